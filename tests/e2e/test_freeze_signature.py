#!/usr/bin/env python3
"""The known freeze of Wine's X11 is told from other hangs by a frozen
game's backtraces (e2elib.stacks_show_x11_deadlock): the demo plays once
more for it alone. The fixtures are gdb's output for games seen frozen,
cut to the frames that matter."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402

GDB_HEAD = ("[New LWP 31637]\n[Thread debugging using libthread_db enabled]\n"
            "0xf7ef1ccc in __kernel_vsyscall ()\n\n")

# The chat dialog's ShowWindow against the game's drawing (seen in the demo).
WINDOW_THREAD_IN_XSYNC = """Thread 1 (Thread 0xf7ee9580 (LWP 31305) "testhost.exe"):
#3  0xf7d38421 in pthread_cond_wait () from /lib/i386-linux-gnu/libc.so.6
#5  0x7f8ad5ee in _XReply () from /lib/i386-linux-gnu/libX11.so.6
#6  0x7f8a897d in XSync () from /lib/i386-linux-gnu/libX11.so.6
#11 0x7fee80d2 in NtUserSetWindowPos () from /usr/lib/i386-linux-gnu/wine/i386-unix/win32u.so
#13 0x7feebbf4 in NtUserShowWindow () from /usr/lib/i386-linux-gnu/wine/i386-unix/win32u.so
"""
DRAWING_THREAD_IN_XERROR = """Thread 3 (Thread 0x4d9fb40 (LWP 31640) "testhost.exe"):
#3  0xf7d38421 in pthread_cond_wait () from /lib/i386-linux-gnu/libc.so.6
#7  0x7f8af81e in _XError () from /lib/i386-linux-gnu/libX11.so.6
#10 0x7f8ad60c in _XReply () from /lib/i386-linux-gnu/libX11.so.6
#11 0x7f89122c in XGetGeometry () from /lib/i386-linux-gnu/libX11.so.6
#18 0x7fa91073 in ?? () from /usr/lib/i386-linux-gnu/wine/i386-unix/opengl32.so
"""
# A game waiting for its peers' inputs: frames stop, nothing is stuck in X.
WAITING_FOR_PEERS = """Thread 2 (Thread 0x499fb40 (LWP 31637) "testhost.exe"):
#5  0xf7c453bd in NtWaitForMultipleObjects () from /usr/lib/wine/../i386-linux-gnu/wine/i386-unix/ntdll.so
"""
# One thread that met an error inside its own XSync: no second thread held.
ERROR_INSIDE_OWN_XSYNC = """Thread 1 (Thread 0xf7ee9580 (LWP 31305) "testhost.exe"):
#4  0x7f8af81e in _XError () from /lib/i386-linux-gnu/libX11.so.6
#6  0x7f8a897d in XSync () from /lib/i386-linux-gnu/libX11.so.6
"""

CASES = [
    ("window thread in XSync, drawing thread in _XError", [WINDOW_THREAD_IN_XSYNC, DRAWING_THREAD_IN_XERROR,
                                                           WAITING_FOR_PEERS], True),
    ("the same, threads listed the other way", [DRAWING_THREAD_IN_XERROR, WINDOW_THREAD_IN_XSYNC], True),
    ("only a thread in XSync", [WINDOW_THREAD_IN_XSYNC, WAITING_FOR_PEERS], False),
    ("only a thread in _XError", [DRAWING_THREAD_IN_XERROR, WAITING_FOR_PEERS], False),
    ("both in one thread", [ERROR_INSIDE_OWN_XSYNC, WAITING_FOR_PEERS], False),
    ("gdb attached to nothing", [], False),
]


class FreezeSignature(unittest.TestCase):
    def test_only_the_x11_deadlock_is_told(self):
        with tempfile.TemporaryDirectory() as temp:
            for what, threads, expected in CASES:
                with self.subTest(what):
                    path = os.path.join(temp, "stacks.txt")
                    with open(path, "w") as f:
                        f.write(GDB_HEAD + "\n".join(threads))
                    self.assertEqual(e2elib.stacks_show_x11_deadlock(path), expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
