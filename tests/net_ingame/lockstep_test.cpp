// A host and two clients on loopback play several thousand frames with
// random inputs and delay changes; every PC sees the same game.
#include "LockstepChecks.h"

namespace {

TEST(Lockstep, ThreePcsSeeTheSameInputsForEveryFrame) {
  ThreePcGame game({21000, 21001, 21002, 0}, nullptr);
  ASSERT_TRUE(game.ready());
  ASSERT_TRUE(game.StartAll());
  const int frames = 4000;
  GameScript scripts[3];
  LockstepScripts(scripts, frames);
  game.Play(scripts);
  game.JoinAll();
  for (int pc = 0; pc < 3; ++pc) ASSERT_EQ(game.game(pc).record().framesPlayed, frames);
  ExpectSameGameEverywhere(game, scripts, frames);
  ExpectPartExamples(game);
  std::printf("%d frames in %lu ms\n", frames,
              static_cast<unsigned long>(game.game(0).record().elapsedMs));
  for (int pc = 0; pc < 3; ++pc) {
    EXPECT_EQ(game.pc(pc).events.Count(PeerTimedOut), 0);
    EXPECT_EQ(game.pc(pc).events.Count(SocketError), 0);
  }

  // Everybody ends at once: each EndSession gives exactly one SessionEnded.
  for (int pc = 0; pc < 3; ++pc) EndSession(&game.pc(pc).session);
  for (int pc = 0; pc < 3; ++pc) {
    EXPECT_TRUE(game.pc(pc).events.WaitFor(SessionEnded, 1, 15000)) << "PC " << pc;
  }
  Sleep(200);
  for (int pc = 0; pc < 3; ++pc) {
    EXPECT_EQ(game.pc(pc).events.Count(SessionEnded), 1) << "PC " << pc;
    EXPECT_EQ(game.pc(pc).session.socket, INVALID_SOCKET);
  }
}

}  // namespace
