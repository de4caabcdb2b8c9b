// The address and port boxes: what typing and pasting may put into them.
#pragma once

#include <windows.h>

// Subclass procedure of the address and port boxes. Thread: launcher thread.
LRESULT CALLBACK EditBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam);
