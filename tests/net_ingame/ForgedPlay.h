// The runs that forge datagrams with a peer's address in the middle of paced
// play: three PCs through a relay that changes nothing itself (it is there
// to inject the forgeries so that they arrive from the address they name),
// started together and ended together.
#pragma once

#include <gtest/gtest.h>

#include "ThreePcGame.h"

struct ForgedPlayPlan {
  int frames;        // every PC plays this many
  int frameMs;       // the frame budget
  uint32_t seed;     // slot s's inputs come from seed + s
  int framesBefore;  // the forgeries begin once the host has played this many
  bool sealed;       // the host's pairs are sealed before play
};

// Seals (as the plan says) and starts play on every PC of game, plays the
// plan's scripts and waits, a minute at the most, until the host has played
// framesBefore frames. A failure when the game was not ready or a PC could
// not be sealed or started. Test thread.
::testing::AssertionResult StartForgedPlay(ThreePcGame& game, const ForgedPlayPlan& plan);

// After play: ends every PC's session and expects each to report its end
// within 15 s. Test thread.
void EndForgedPlay(ThreePcGame& game);
