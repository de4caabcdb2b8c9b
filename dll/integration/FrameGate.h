// The frame gate between the frame driver and the end of a run: it counts
// the keyboard reads inside the frame driver, so that the end of online
// play, of playback or of watching frees the session and the replay only
// once no frame that started before inPlay, watching or the mode changed
// still uses them (an input thread held up past the hand-over under load).
#pragma once
#include <windows.h>

// Around one keyboard read's frame (online, watched, played back or offline).
// Thread: game's input thread; no lock.
void EnterFrameDriver();
void LeaveFrameDriver();

// Waits until no keyboard read is inside the frame driver, at most limitMs;
// false when one still is. Thread: the end of a run; no lock.
bool WaitForFrameDriver(DWORD limitMs);
constexpr DWORD kFrameDriverWaitMs = 2000;
