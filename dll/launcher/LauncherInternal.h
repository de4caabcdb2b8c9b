// Pieces shared by the connection window's files; not part of the launcher's
// interface (see Launcher.h).
#pragma once

#include <windows.h>

// Launcher thread, at window creation: the session stamp line in mlo.log.
void WriteLogStamp();

// Launcher thread: writes a log line to mlo.log and the log box.
void AppendLogLineHere(const wchar_t* text);

// Subclass procedure of the address and port boxes (launcher thread).
LRESULT CALLBACK EditBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam);

// The Idle controls: mode buttons, boxes and recruitment buttons as the mode
// says, "接続" shown and enabled, "切断" hidden. Any thread.
void RestoreIdleControls(HWND window);
