#include "core/GameContext.h"

#include <cstring>

// Constant-initialised, so it holds its load-time values before any other
// static initialiser or DllMain runs.
GameContext g_context = {
    nullptr,                // module
    nullptr,                // session
    0,                      // inPlay
    nullptr,                // gameWindow
    nullptr,                // gameWindowProc
    {},                     // keyConfig
    0,                      // keyConfigReads
    0,                      // localSlot
    0,                      // localLoopNumber
    nullptr,                // replay
    {},                     // replayDirectory
    SessionMode::NoReplay,  // mode
    0,                      // frameCounter
    0,                      // frameNumber
    0,                      // joystickReads
    0,                      // localInput
    -1,                     // requestedDelay: no delay change pending
    0,                      // playbackPaused
    nullptr,                // device
    nullptr,                // chatOverlay
    nullptr,                // inputPanel
    0,                      // watching
    0,                      // watcherRun
};

// Every byte to zero, padding too, so that a reset context equals a loaded
// one; the atomic fields are lock-free plain words, zero bytes reading as 0.
void ResetGameContext() {
  std::memset(static_cast<void*>(&g_context), 0, sizeof g_context);
  g_context.mode = SessionMode::NoReplay;
  g_context.requestedDelay = -1;
}
