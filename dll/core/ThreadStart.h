// Every thread of the DLL and of its tools starts here. Under Wine 8.0 a
// process that ends while one of its threads is still inside Wine's thread
// start-up dies of SIGSEGV (Windows allows that end), so a start returns
// only once the new thread runs its body: an end of the process that comes
// after the start returned finds every thread it started running.
#pragma once

#include <windows.h>

using ThreadBody = unsigned(__stdcall*)(void*);

// Starts body(argument) on a new thread and returns the thread's handle
// once the thread runs, or nullptr when it cannot be started. With slot,
// the handle is also stored there as soon as the thread exists, before its
// start is waited for, as a field other threads read would get it from
// _beginthreadex. Never called under the loader's lock (DllMain): a
// thread's start waits for that lock. Any thread; takes no lock.
HANDLE StartRunningThread(ThreadBody body, void* argument, HANDLE* slot = nullptr);
