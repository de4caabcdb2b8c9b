// The in-play delay adaptation.
#include "net/DelayAdapt.h"

#include <cstring>

#include "net/FrameBalance.h"

void StartDelayAdapt(DelayAdapt* adapt, int32_t floorDelay) {
  std::memset(adapt, 0, sizeof *adapt);
  adapt->floorDelay = floorDelay;
}

namespace {

void AfterChange(DelayAdapt* adapt) {
  std::memset(adapt->stalled, 0, sizeof adapt->stalled);
  adapt->stalls = 0;
  adapt->sinceChange = 0;
  adapt->calm = 0;
  adapt->calmStalls = 0;
}

}  // namespace

int32_t AdaptDelay(DelayAdapt* adapt, float waitedMs, float leastAdvantageMs, int32_t delay) {
  const bool stalled = waitedMs > kAdaptStallMs;
  adapt->stalls += (stalled ? 1 : 0) - adapt->stalled[adapt->next];
  adapt->stalled[adapt->next] = stalled ? 1 : 0;
  adapt->next = (adapt->next + 1) % kAdaptStallWindow;
  ++adapt->sinceChange;
  // One frame less costs this PC one frame of its advantage: a frame whose
  // least advantage would not cover that (with a margin) breaks the calm
  // as a stall does.
  const bool tight = stalled || leastAdvantageMs - kBalanceFrameMs < kAdaptLowerMarginMs;
  ++adapt->calm;
  if (tight && ++adapt->calmStalls > kAdaptCalmStalls) {
    adapt->calm = 0;
    adapt->calmStalls = 0;
  }
  if (adapt->stalls >= kAdaptStallsToRaise && adapt->sinceChange >= kAdaptRaiseGapFrames &&
      delay < kAdaptMaxDelay) {
    AfterChange(adapt);
    return delay + 1;
  }
  if (adapt->calm >= kAdaptCalmFrames && delay > adapt->floorDelay) {
    AfterChange(adapt);
    return delay - 1;
  }
  return -1;
}
