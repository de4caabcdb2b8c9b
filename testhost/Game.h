// What the main thread and the game thread share. The main thread sets
// everything before it starts the game thread; afterwards only stop,
// the pending save and the window handle's messages cross.
#pragma once

#include "HostConfig.h"
#include "KeyConfig.h"
#include "ProgressData.h"

#include <windows.h>

namespace testhost {

// Window messages of the game (below the system's extension range).
constexpr UINT kMsgQuit = WM_APP + 1;         // the game thread has ended
constexpr UINT kMsgSaveProgress = WM_APP + 2; // save pendingSave

struct GameShared {
    HostConfig config;
    KeyConfig keys;
    Progress progress;       // as loaded at start
    HWND window = nullptr;
    volatile long stop = 0;  // set by the main thread: end the game thread
    Progress pendingSave{};  // written by the game thread before kMsgSaveProgress
};

extern GameShared game;

// Entry of the game thread: devices, then one frame after another.
DWORD WINAPI GameThreadMain(void*);

}  // namespace testhost
