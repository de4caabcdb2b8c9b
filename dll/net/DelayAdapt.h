// The input delay that follows the line during play ([Option] AutoDelay):
// one step up when this PC keeps waiting for inputs, one step down after a
// long calm in which, but for a few frames, every input would still have
// come in time with one frame less (and with some slack to spare), never below the delay play started with, and at
// most one step every few seconds. Each PC changes only its own delay,
// which the lockstep allows at any frame (the delay keys do the same).
//
// Pure logic over plain data, one call per online frame.
#pragma once

#include <cstdint>

constexpr float kAdaptStallMs = 5.0f;          // a frame that waited longer stalled
// Stalls in the last kAdaptStallWindow frames that raise the delay: one
// in ten over 5 s, so that a single pause of the line or the PC (a few
// hundred ms) does not, and a line that keeps stalling does.
constexpr int32_t kAdaptStallWindow = 300;
constexpr int32_t kAdaptStallsToRaise = 30;
constexpr int32_t kAdaptRaiseGapFrames = 180;  // at least 3 s between two raises
constexpr int32_t kAdaptCalmFrames = 480;      // 8 s of calm before a lowering
constexpr int32_t kAdaptCalmStalls = 12;       // frames a calm may hold that stalled or had
                                               // too little slack (a busy PC's hiccups)
constexpr float kAdaptLowerMarginMs = 8.0f;    // slack beyond one frame a calm frame keeps
constexpr int32_t kAdaptMaxDelay = 5;

struct DelayAdapt {
  uint8_t stalled[kAdaptStallWindow];  // ring of the last frames: 1 = stalled
  int32_t next;                        // where the next frame goes
  int32_t stalls;                      // stalls in the ring
  int32_t sinceChange;                 // frames since the delay last changed (or the start)
  int32_t calm;                        // frames of the calm so far
  int32_t calmStalls;                  // frames within it that stalled or had too little slack
  int32_t floorDelay;                  // never lowered below this
};

// At the start of play (or when the delay was set by other means): counts
// start afresh from delay, which is also the floor from now on.
void StartDelayAdapt(DelayAdapt* adapt, int32_t floorDelay);

// One online frame: how long it waited for the peers' inputs, this PC's
// least advantage over its peers in that frame (ms), and the delay in
// force. Returns the delay to use from the next frame, or -1 for no change.
int32_t AdaptDelay(DelayAdapt* adapt, float waitedMs, float leastAdvantageMs, int32_t delay);
