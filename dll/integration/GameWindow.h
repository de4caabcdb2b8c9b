// Game-window commands: the procedure put on the host game's main window.
// Function keys for delay, overlay, replay and the end of communication,
// quick-message keys, Enter for the chat dialog, the network notices, and
// the end of a replay playback (RunEnd.h). Everything else goes to the game's own
// procedure (GameContext.gameWindowProc). Host main thread.
#pragma once
#include <windows.h>

LRESULT CALLBACK GameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Index into quickMessages of a digit or letter key (0..9, A = 10 .. Z = 35),
// or -1 for any other virtual key.
int QuickMessageIndex(WPARAM virtualKey);
