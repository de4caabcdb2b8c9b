// Checks shared by the lockstep runs: every PC saw the same three inputs for
// every frame, and each slot's inputs are what its owner scheduled.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ThreePcGame.h"

// What each PC saw at frame n, and for a word that is not the owner's input
// of that frame, the frames of the owner's schedule that it belongs to.
inline std::string DifferenceAt(ThreePcGame& game, const GameScript scripts[3], int frames, int n) {
  if (n < 0) return "";
  std::string text;
  for (int slot = 0; slot < 3; ++slot) {
    const std::vector<int> expected =
        ExpectedSchedule(game.game(slot).record().polled, scripts[slot].delayChanges, frames);
    text += "\n  slot " + std::to_string(slot) + " frame " + std::to_string(n) + ": expected " +
            std::to_string(expected[n]) + ", seen";
    for (int pc = 0; pc < 3; ++pc) {
      const int word = game.game(pc).record().seen[n][slot];
      text += " " + std::to_string(word);
      if (word == expected[n]) continue;
      text += " (";
      const int last = std::min(frames - 1, n + 200);
      for (int m = std::max(0, n - 200); m <= last; ++m) {
        if (expected[m] == word) text += std::to_string(m - n) + " ";
      }
      text += ")";
    }
  }
  return text;
}

inline void ExpectSameGameEverywhere(ThreePcGame& game, const GameScript scripts[3], int frames) {
  for (int pc = 1; pc < 3; ++pc) {
    const int n = FirstDifference(game.game(0).record(), game.game(pc).record(), 0, frames);
    EXPECT_EQ(n, -1) << "PC " << pc << " differs from the host"
                     << DifferenceAt(game, scripts, frames, n);
  }
  for (int n = 0; n < 3; ++n) {
    for (int p = 0; p < 3; ++p) EXPECT_EQ(game.game(0).record().seen[n][p], 0) << "frame " << n;
  }
  for (int slot = 0; slot < 3; ++slot) {
    const GameRecord& owner = game.game(slot).record();
    std::vector<int> expected =
        ExpectedSchedule(owner.polled, scripts[slot].delayChanges, frames);
    int wrong = 0;
    for (int n = 0; n < frames && wrong < 5; ++n) {
      if (game.game(0).record().seen[n][slot] != expected[n]) {
        ++wrong;
        ADD_FAILURE() << "slot " << slot << " frame " << n << ": "
                      << game.game(0).record().seen[n][slot] << " instead of " << expected[n];
      }
    }
  }
}

// The delay changes of the lockstep runs: the two kinds at frame 10 (slot 1
// raises 3 -> 5, slot 2 lowers 3 -> 1), then more on every PC.
inline void LockstepScripts(GameScript scripts[3], int frames) {
  for (int s = 0; s < 3; ++s) {
    scripts[s].frames = frames;
    scripts[s].seed = 1000 + 17 * s;
  }
  scripts[0].delayChanges = {{frames / 3, 4}, {frames * 5 / 6, 0}};
  scripts[1].delayChanges = {{10, 5}, {frames / 2, 2}};
  scripts[2].delayChanges = {{10, 1}, {frames * 2 / 3, 5}};
}

// The two frame-10 delay changes as every PC sees them: a raise repeats the
// last input, a lowering drops the inputs it skips.
inline void ExpectDelayChangesAtFrameTen(ThreePcGame& game) {
  const std::vector<uint16_t>& p1 = game.game(1).record().polled;
  const std::vector<uint16_t>& p2 = game.game(2).record().polled;
  for (int pc = 0; pc < 3; ++pc) {
    const auto& seen = game.game(pc).record().seen;
    EXPECT_EQ(seen[12][1], p1[9]);
    EXPECT_EQ(seen[13][1], p1[9]);
    EXPECT_EQ(seen[14][1], p1[9]);
    EXPECT_EQ(seen[15][1], p1[10]);
    EXPECT_EQ(seen[11][2], p2[8]);
    EXPECT_EQ(seen[12][2], p2[9]);
    EXPECT_EQ(seen[13][2], p2[12]);
  }
}
