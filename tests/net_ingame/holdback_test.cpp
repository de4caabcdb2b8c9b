// Single datagrams held back 20, 40 and 60 frames on every path through a
// relay: toward the host, toward each client, and the host passing one
// client's inputs on to the other. Copies that late name frames the 64-frame
// index has wrapped past (40: 24 frames ahead; 60: 4 frames ahead); every PC
// must still play the same game. One CTest entry per hold, side by side.
#include "LockstepChecks.h"

namespace {

struct HoldCase {
  const char* name;
  int frames;
  uint16_t basePort;
};

class HeldBack : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HeldBack, EveryPcPlaysTheSameGame) {
  const HoldCase& c = GetParam();
  FaultPlan plan;
  plan.holdEvery = 23;
  plan.holdFrames = c.frames;
  const uint16_t b = c.basePort;
  ThreePcGame game({b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2),
                    static_cast<uint16_t>(b + 4)},
                   &plan, 99);
  ASSERT_TRUE(game.ready());
  ASSERT_TRUE(game.StartAll());
  const int frames = 2500;
  GameScript scripts[3];
  LockstepScripts(scripts, frames);
  game.Play(scripts);
  game.JoinAll();
  for (int pc = 0; pc < 3; ++pc) ASSERT_EQ(game.game(pc).record().framesPlayed, frames);
  const int toHost = game.relay()->HeldBackSent(true);
  const int toClients = game.relay()->HeldBackSent(false);
  std::printf("held back %d frames: %d copies passed on late toward the host, %d toward the clients\n",
              c.frames, toHost, toClients);
  // Toward the clients: the host's own inputs and each client's passed on.
  EXPECT_GT(toHost, 100);
  EXPECT_GT(toClients, 200);
  ExpectSameGameEverywhere(game, scripts, frames);
  ExpectDelayChangesAtFrameTen(game);
  for (int pc = 0; pc < 3; ++pc) EXPECT_EQ(game.pc(pc).events.Snapshot().size(), 0u) << "PC " << pc;
}

INSTANTIATE_TEST_SUITE_P(Frames, HeldBack,
                         ::testing::Values(HoldCase{"Twenty", 20, 21710},
                                           HoldCase{"Forty", 40, 21720},
                                           HoldCase{"Sixty", 60, 21730}),
                         [](const ::testing::TestParamInfo<HoldCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
