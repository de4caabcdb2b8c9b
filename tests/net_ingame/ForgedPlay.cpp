/*
 * Brings a three-PC game into mid-play and later ends it: StartForgedPlay returns with the game
 * threads still running, so the caller acts while frames go by.
 */
#include "ForgedPlay.h"

::testing::AssertionResult StartForgedPlay(ThreePcGame& game, const ForgedPlayPlan& plan) {
  if (!game.ready()) return ::testing::AssertionFailure() << "the PCs or the relay did not open";
  if (plan.sealed && !game.SealAll()) return ::testing::AssertionFailure() << "not sealed";
  if (!game.StartAll()) return ::testing::AssertionFailure() << "play did not start on every PC";
  GameScript scripts[3];
  for (int s = 0; s < 3; ++s) {
    scripts[s].frames = plan.frames;
    scripts[s].seed = plan.seed + s;
    scripts[s].frameMs = plan.frameMs;
  }
  game.Play(scripts);
  const DWORD t0 = timeGetTime();
  while (game.game(0).record().framesPlayed < plan.framesBefore && timeGetTime() - t0 < 60000)
    Sleep(5);
  return ::testing::AssertionSuccess();
}

void EndForgedPlay(ThreePcGame& game) {
  // Every session is told to end before the first wait, so no PC's wait delays the ending of
  // another.
  for (int pc = 0; pc < 3; ++pc) EndSession(&game.pc(pc).session);
  for (int pc = 0; pc < 3; ++pc)
    EXPECT_TRUE(game.pc(pc).events.WaitFor(SessionEnded, 1, 15000)) << "PC " << pc;
}
