// The starters of the kinds of run, one each, called by the session
// controller once the game window exists and its procedure is in place.
#pragma once
#include <windows.h>

#include "integration/RunPlan.h"

// Carries out the start of plan's kind in window.
// Thread: game's main thread, inside the creation of the game window; no lock.
void StartRun(const RunPlan& plan, HWND window);

// Destroys the session (waiting for its threads) and clears the pointer.
// Thread: game's main thread; no lock.
void DropSession();
