#!/usr/bin/env python3
"""The connection window with the relay in the carrier-NAT lab
(routerlab.CarrierLab, its home router running miniupnpd behind the carrier).

    test_relay_launcher_lab.py launcher

The stand-in game's launcher hosts behind the carrier NAT, with coturn from
the sample configuration (docs/turnserver.conf) named in mlo.ini and both
「ルーターのポートを自動で開く」 and 「中継を使う」 ticked. After 接続 the log
tells that the router's port cannot help (friends cannot reach this host),
that the relay accepts, and one address to give out: the relayed one, which
the copy button copies. A friend behind its own NAT joins that address
(mlo_netcheck join) and the host's log shows the join. 切断 ends the lobby,
and the server then holds no allocation of the host's. The time from the
click to the relayed address's line is printed as a FIGURE; the window is
kept as build/artifacts/relay_launcher_carrier.png.

Where the lab cannot be made (not root, no namespaces, no miniupnpd or
turnserver) it prints one SKIP line and exits with 77."""
import os
import pathlib
import re
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "portmap"))
import routerlab  # noqa: E402
from labwindow import (ID_CONNECT, ID_COPY, ID_DISCONNECT, ID_PORTMAP, ID_RELAY, game_folder, ini_text,  # noqa: E402
                       log_reader, overlaps, start_window, wait_for, wait_window)

BIN = pathlib.Path(os.environ.get("MLO_BIN", routerlab.ROOT / "build" / "bin"))
NETCHECK = BIN / "mlo_netcheck.exe"
USER, PASSWORD, REALM = "mlo-window", "lab-window-password", "mlo.lab"
SERVER_PORT = 24980
RELAYED_PORTS = (24982, 24993)
HOST_PORT = 24996
# The figure is one second; the bound only catches a window that
# waits for something it should not (a timeout, a second discovery).
OPEN_BOUND_MS = 5000

# The launcher's texts (dll/launcher/RelayText.h, PortMapText.h, LauncherText.h).
RELAY_BOX = "\u4e2d\u7d99\u3092\u4f7f\u3046"
PORTMAP_BOX = "\u30eb\u30fc\u30bf\u30fc\u306e\u30dd\u30fc\u30c8\u3092\u81ea\u52d5\u3067\u958b\u304f"
RELAY_OPENED = "\u4e2d\u7d99\u30b5\u30fc\u30d0\u30fc\u3067\u53c2\u52a0\u3092\u53d7\u3051\u4ed8\u3051\u307e\u3059\u3002"
FRIENDS_ENTER = "\u53c2\u52a0\u8005\u304c\u5165\u529b\u3059\u308b\u30a2\u30c9\u30ec\u30b9\uff1a"
UNREACHABLE = "\u53c2\u52a0\u8005\u306f\u3053\u306e\u30db\u30b9\u30c8\u306b\u63a5\u7d9a\u3067\u304d\u307e\u305b\u3093\u3002"
WOULD_HELP = "\u4e2d\u7d99\u30b5\u30fc\u30d0\u30fc\u3092\u4f7f\u3048\u3070"
JOINED = "\u53c2\u52a0\u3092\u53d7\u3051\u4ed8\u3051\u307e\u3057\u305f\u3002"
ROUTER_ASKED = "\u30eb\u30fc\u30bf\u30fc\u306b\u30dd\u30fc\u30c8\u306e\u8ee2\u9001\u3092\u4f9d\u983c"
RELAY_REFUSED = "\u4e2d\u7d99\u30b5\u30fc\u30d0\u30fc\u304c\u62d2\u5426\u3057\u307e\u3057\u305f\u3002"
SESSION_ENDED = "\u901a\u4fe1\u3092\u7d42\u4e86\u3057\u307e\u3057\u305f\u3002"
COPIED = "\u53c2\u52a0\u8005\u304c\u5165\u529b\u3059\u308b\u30a2\u30c9\u30ec\u30b9\u3092\u30b3\u30d4\u30fc\u3057\u307e\u3057\u305f\u3002"

# The display's clipboard as X clients see it (Wine hands the game's
# clipboard to X), read with Tk inside the lab.
READ_CLIPBOARD = ("import tkinter\n"
                  "root = tkinter.Tk()\n"
                  "root.withdraw()\n"
                  "print(root.clipboard_get())\n")


def check(condition, message, *texts):
    if not condition:
        raise AssertionError(message + "".join("\n--- " + t for t in texts))


def case_launcher(work):
    with routerlab.CarrierLab(work) as lab:
        lab.start_relay_server(SERVER_PORT, *RELAYED_PORTS, USER, PASSWORD, REALM,
                               conf=routerlab.ROOT / "docs" / "turnserver.conf")
        server = f"{routerlab.RELAY_SERVER}:{SERVER_PORT}"
        ini = ini_text(Network={"IsHost": 1, "Port": HOST_PORT, "PortMapping": 1},
                       Relay={"Use": 1, "Server": server, "User": USER, "Password": PASSWORD},
                       Option={"LogFile": 1, "Caution": 0})
        game_dir = game_folder(work, "host", ini)
        read_log = log_reader(game_dir)
        turn_log = lambda: (work / f"turnserver-{SERVER_PORT}.log").read_text(errors="replace")[-4000:]
        game, display = start_window(lab, game_dir)
        friend = friend_out = None
        try:
            controls = wait_window(display)
            for control_id, text in ((ID_PORTMAP, PORTMAP_BOX), (ID_RELAY, RELAY_BOX)):
                box = controls[control_id][0]
                check(box["text"] == text and box["visible"], f"check box {box}")
            shown = [c for each in controls.values() for c in each if c["visible"]]
            check(not overlaps(shown), f"controls overlap: {overlaps(shown)}")

            pressed = time.monotonic()  # the click itself (xdotool in the lab) is counted in
            display.click(controls[ID_CONNECT][0])
            opened = f"{RELAY_OPENED}\uff08{server}\uff09"
            wait_for(lambda: opened in read_log(), 15, "the relay's opening line in mlo.log")
            open_ms = (time.monotonic() - pressed) * 1000
            address_line = re.compile(rf"{FRIENDS_ENTER}{re.escape(routerlab.RELAY_SERVER)}:(\d+)")
            found = wait_for(lambda: address_line.search(read_log()), 15, "the relayed address in mlo.log")
            opened_ms = (time.monotonic() - pressed) * 1000
            relayed = f"{routerlab.RELAY_SERVER}:{found.group(1)}"
            text = read_log()
            check(UNREACHABLE in text, "no line that the router's port cannot be reached", text)
            # The relay is told open as soon as it is; the one address waits
            # for the router's answer.
            check(text.index(opened) < text.index(FRIENDS_ENTER) and text.index(UNREACHABLE) < text.index(FRIENDS_ENTER),
                  "the relay's line, the router's and the address out of order", text)
            check(text.count(FRIENDS_ENTER) == 1, "more than one address to give out", text)
            check(WOULD_HELP not in text, "told to tick the relay's box that is ticked", text)
            check(RELAYED_PORTS[0] <= int(found.group(1)) <= RELAYED_PORTS[1], f"relayed {relayed}", text)
            held = lab.relayed_ports_held()
            check(int(found.group(1)) in held, f"the server holds {held}, not {relayed}", turn_log())
            print(f"FIGURE relay launcher: the relay's opening line in mlo.log {open_ms:.0f} ms after the click on 接続 "
                  f"began (target 1000 ms), the one address to give out {opened_ms:.0f} ms after it (the router's "
                  f"answer awaited; log polled every 50 ms); the server holds ports {sorted(held)}")
            check(open_ms < OPEN_BOUND_MS, f"the relay's opening came {open_ms:.0f} ms after the click", text)
            check(opened_ms < OPEN_BOUND_MS, f"the relayed address came {opened_ms:.0f} ms after the click", text)

            controls = wait_for(lambda: (lambda c: c if c[ID_COPY][0]["visible"] else None)(display.controls()),
                                10, "the copy button")
            check(not controls[ID_PORTMAP][0]["visible"], "the router's box is still shown beside the copy button")
            shown = [c for each in controls.values() for c in each if c["visible"]]
            check(not overlaps(shown), f"controls overlap: {overlaps(shown)}")

            # A friend behind its own NAT enters the relayed address.
            friend_out = open(work / "friend.out", "w+", encoding="utf-8", errors="replace")
            friend = lab.start("fr", lab.prefix("fr"), NETCHECK, "join", routerlab.RELAY_SERVER, found.group(1),
                               stdout=friend_out)
            joined = f"{JOINED}\uff08{routerlab.FRIEND_ROUTER}\uff09"
            wait_for(lambda: joined in read_log(), 60, "the friend's join in the host's log")

            shot = display.screenshot("relay_launcher_carrier.png")
            print(f"ARTIFACT {shot}")
            display.click(controls[ID_COPY][0])
            wait_for(lambda: f"{COPIED}\uff08{relayed}\uff09" in read_log(), 10, "the copy line")
            pasted = display.run(sys.executable, "-c", READ_CLIPBOARD, timeout=20).strip()
            check(pasted == relayed, f"the clipboard holds {pasted!r}, not {relayed!r}")
            print(f"PASS relay launcher: router unreachable, relay opened, one address {relayed} given and copied; "
                  f"the friend joined from {routerlab.FRIEND_ROUTER}")

            display.click(controls[ID_DISCONNECT][0])
            wait_for(lambda: lab.relayed_ports_held() == set(), 10, "the host's allocations deleted after 切断")
            print(f"PASS relay launcher: 切断 gave back the allocations {sorted(held)}")

            # 接続 once more, and again right after its 切断: the server keeps
            # a deleted allocation for a moment on this PC's address and port,
            # which the next allocation from that port meets.
            for again in range(2):
                lines = read_log().count(FRIENDS_ENTER)
                ended = read_log().count(SESSION_ENDED)
                pressed = time.monotonic()
                display.click(controls[ID_CONNECT][0])
                wait_for(lambda: read_log().count(FRIENDS_ENTER) > lines or RELAY_REFUSED in read_log(), 15,
                         "the relayed address once more")
                opened_ms = (time.monotonic() - pressed) * 1000
                check(read_log().count(FRIENDS_ENTER) > lines, "the relay refused 接続 after 切断", read_log(),
                      turn_log())
                print(f"FIGURE relay launcher: 接続 {'right after 切断' if again else 'again'}, relayed address "
                      f"{opened_ms:.0f} ms after the click")
                display.click(controls[ID_DISCONNECT][0])
                wait_for(lambda: read_log().count(SESSION_ENDED) > ended, 10, "the end of the lobby")
            wait_for(lambda: lab.relayed_ports_held() == set(), 10, "the host's allocations deleted after 切断")
            print("PASS relay launcher: 接続 after 切断, and at once after it, opened the relay again; "
                  "nothing held after the last 切断")

            # The router's box unticked: what the relay takes by itself, with
            # no router's answer to wait for.
            idle = wait_for(lambda: (lambda c: c if c[ID_PORTMAP][0]["visible"] and c[ID_CONNECT][0]["visible"]
                                     else None)(display.controls()), 10, "the idle window")
            display.click(idle[ID_PORTMAP][0])
            lines = read_log().count(FRIENDS_ENTER)
            asked = read_log().count(ROUTER_ASKED)
            pressed = time.monotonic()
            display.click(idle[ID_CONNECT][0])
            wait_for(lambda: read_log().count(FRIENDS_ENTER) > lines, 15, "the relayed address without the router")
            alone_ms = (time.monotonic() - pressed) * 1000
            check(read_log().count(ROUTER_ASKED) == asked, "the router was asked with its box unticked", read_log())
            print(f"FIGURE relay launcher: the relay alone (router's box unticked), relayed address {alone_ms:.0f} ms "
                  "after the click")
            display.click(idle[ID_DISCONNECT][0])
            wait_for(lambda: lab.relayed_ports_held() == set(), 10, "the host's allocations deleted after 切断")

            # A game killed while its relay is open leaves its allocations,
            # which the server keeps for their lifetime; the next game on this
            # port meets them (437), deletes them and opens its own.
            lines = read_log().count(FRIENDS_ENTER)
            display.click(idle[ID_CONNECT][0])
            wait_for(lambda: read_log().count(FRIENDS_ENTER) > lines, 15, "the relayed address before the kill")
            killed = lab.relayed_ports_held()
            game.kill()  # the Wine process itself: nothing is given back
            game.wait(20)
            display.close()
            check(killed and lab.relayed_ports_held() == killed, f"the killed game's allocations {killed}")
            game, display = start_window(lab, game_dir)
            controls = wait_window(display)
            lines = read_log().count(FRIENDS_ENTER)
            pressed = time.monotonic()
            display.click(controls[ID_CONNECT][0])
            wait_for(lambda: read_log().count(FRIENDS_ENTER) > lines or RELAY_REFUSED in read_log(), 15,
                     "the next game's relayed address")
            again_ms = (time.monotonic() - pressed) * 1000
            check(read_log().count(FRIENDS_ENTER) > lines, "the relay refused the game after a killed one",
                  read_log(), turn_log())
            print(f"FIGURE relay launcher: after a killed game's allocations {sorted(killed)}, the next game's "
                  f"relayed address {again_ms:.0f} ms after the click")
            # The watchers' socket meets its own leftover: both of the new
            # game's allocations held, and nothing of the killed game's.
            port = int(address_line.findall(read_log())[-1])
            wait_for(lambda: lab.relayed_ports_held() == {port, port + 1}, 10,
                     f"the next game's two allocations alone on {port} and {port + 1}")
            display.click(controls[ID_DISCONNECT][0])
            wait_for(lambda: lab.relayed_ports_held() == set(), 10, "every allocation gone after the next 切断")
            print("PASS relay launcher: a killed game's allocations deleted by the next game, which opened the relay")
        finally:
            game.kill()
            game.wait(20)
            display.close()
            if friend is not None:
                try:
                    friend.wait(20)
                except subprocess.TimeoutExpired:
                    friend.kill()
                    friend.wait(20)
            if friend_out is not None:
                friend_out.seek(0)
                print("--- the friend's lines:\n" + friend_out.read().strip())
                friend_out.close()


CASES = {"launcher": case_launcher}


def main(argv):
    return routerlab.run_carrier_case(argv, CASES, __doc__, "relay-window")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
