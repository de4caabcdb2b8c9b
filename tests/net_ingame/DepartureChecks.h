// What the remaining PCs must see after client 2 has gone: until its last
// input its own inputs, then the host's substitutes on the host and on
// client 1 alike.
#pragma once

#include <gtest/gtest.h>

#include "ThreePcGame.h"

// lastOwn: the last frame that carries client 2's own input. The host's
// departure fill may give up to 16 frames after it the host's inputs; from
// then on slot 2 is the host's input (follows 1) or 0 (follows 0).
inline void ExpectSubstitutes(ThreePcGame& game, int frames, int lastOwn, int follows) {
  const GameRecord& host = game.game(0).record();
  const GameRecord& client1 = game.game(1).record();
  const GameRecord& gone = game.game(2).record();
  ASSERT_EQ(host.framesPlayed, frames);
  ASSERT_EQ(client1.framesPlayed, frames);
  EXPECT_EQ(FirstDifference(host, client1, 0, frames), -1) << "host and client 1 differ";
  for (int n = 0; n <= lastOwn && n < gone.framesPlayed; ++n) {
    EXPECT_EQ(host.seen[n], gone.seen[n]) << "frame " << n << " was played by all three";
  }
  int firstZero = -1;
  for (int n = lastOwn + 1; n < frames; ++n) {
    const auto& f = host.seen[n];
    if (follows) {
      EXPECT_EQ(f[2], f[0]) << "frame " << n;
      continue;
    }
    if (f[2] == 0 && firstZero < 0) firstZero = n;
    if (firstZero < 0) {
      EXPECT_EQ(f[2], f[0]) << "frame " << n << ": the departure fill takes the host's input";
    } else {
      EXPECT_EQ(f[2], 0) << "frame " << n;
    }
  }
  if (!follows) {
    EXPECT_GE(firstZero, 0);
    EXPECT_LE(firstZero, lastOwn + 1 + kInputWindow);
  }
}
