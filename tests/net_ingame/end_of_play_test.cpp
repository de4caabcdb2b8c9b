// A game that ends on every PC at the same frame (each PC ends its session
// as soon as it has played its last frame, as the game's end of play does)
// ends the same everywhere, however the last datagrams travel: a goodbye
// that overtakes the last relayed inputs, or a last input that is lost and
// asked for while its sender is already saying goodbye. Rounds of a short
// game through a relay, each with fresh sessions on the same ports.
#include <gtest/gtest.h>

#include <string>

#include "ThreePcGame.h"

namespace {

constexpr int kFrames = 120;
constexpr int kRounds = 4;

struct EndCase {
  const char* name;
  FaultPlan plan;
};

FaultPlan Jitter() {
  FaultPlan p;
  p.maxDelayMs = 40;
  return p;
}

FaultPlan LossAndJitter() {
  FaultPlan p;
  p.lossPercent = 20;
  p.maxDelayMs = 10;
  return p;
}

TEST(EndOfPlay, EveryPcPlaysTheLastFramesAlike) {
  const EndCase cases[] = {{"jitter 0-40 ms", Jitter()}, {"20 % loss, jitter 0-10 ms", LossAndJitter()}};
  for (const EndCase& c : cases) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      ThreePcGame game({21900, 21901, 21902, 21904}, &c.plan, 100 + round);
      ASSERT_TRUE(game.ready());
      ASSERT_TRUE(game.StartAll());
      GameScript scripts[3];
      for (int s = 0; s < 3; ++s) {
        scripts[s].frames = kFrames;
        scripts[s].seed = 500 + 31 * round + s;
        // Client 2 is the slowest PC: the others wait for its inputs, and
        // the host relays its last one a moment before it says goodbye.
        scripts[s].frameMs = s == 2 ? 18 : 16;
        scripts[s].endAfter = true;
      }
      game.Play(scripts);
      game.JoinAll();
      for (int pc = 0; pc < 3; ++pc) {
        ASSERT_EQ(game.game(pc).record().framesPlayed, kFrames) << "PC " << pc;
        EXPECT_TRUE(game.pc(pc).events.WaitFor(SessionEnded, 1, 15000)) << "PC " << pc;
      }
      for (int pc = 1; pc < 3; ++pc) {
        const int differs =
            FirstDifference(game.game(0).record(), game.game(pc).record(), 0, kFrames);
        EXPECT_EQ(differs, -1) << "PC " << pc << " differs from the host at frame " << differs;
      }
    }
  }
}

}  // namespace
