// A replay file dropped on the connection window: while idle its path goes
// to the replay set-up through mlo.ini and the window closes for playback.
#pragma once

#include <windows.h>
#include <shellapi.h>

// WM_DROPFILES of the connection window; finishes the drop.
// Thread: launcher thread; no lock.
void TakeDroppedReplay(HWND window, HDROP drop);
