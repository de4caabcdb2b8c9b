// Whether a key is held right now, as the launcher's dialogs and the game
// window's commands ask it.
#pragma once

#include <windows.h>

constexpr SHORT kKeyDownBit = static_cast<SHORT>(0x8000);  // high bit of GetAsyncKeyState

// True while the key is held. Any thread; no lock.
inline bool KeyHeld(int virtualKey) { return (GetAsyncKeyState(virtualKey) & kKeyDownBit) != 0; }
