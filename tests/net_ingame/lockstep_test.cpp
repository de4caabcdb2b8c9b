// A host and two clients on loopback play several thousand frames with
// random inputs and delay changes; every PC sees the same game.
#include <memory>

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
  ExpectDelayChangesAtFrameTen(game);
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

namespace {

// The whole road: lobby, start, play and end with the session's own
// threads, as the session controller drives them.
TEST(Lockstep, FromTheLobbyThroughPlayToTheEnd) {
  PlayPeer host, client1, client2;
  ASSERT_EQ(StartHost(&host.session, 21020, 3), 1);
  Sleep(300);
  char address[16] = "127.0.0.1";
  ASSERT_EQ(StartJoin(&client1.session, address, 21020), 1);
  ASSERT_TRUE(client1.events.WaitFor(JoinAccepted, 1, 5000));
  ASSERT_EQ(StartJoin(&client2.session, address, 21020), 1);
  ASSERT_TRUE(client2.events.WaitFor(JoinAccepted, 1, 5000));
  ASSERT_EQ(StartPlay(&host.session), 1);
  PlayPeer* pcs[3] = {&host, &client1, &client2};
  for (PlayPeer* pc : pcs) ASSERT_TRUE(pc->events.WaitFor(PlayStarts, 1, 15000));
  // As soon as each PC hears PlayStarts, as the session controller does.
  for (PlayPeer* pc : pcs) ASSERT_EQ(StartInGame(&pc->session), 1);
  EXPECT_EQ(client1.session.localSlot, 1);
  EXPECT_EQ(client2.session.localSlot, 2);
  const int frames = 1000;
  std::unique_ptr<GameThread> games[3];
  for (int s = 0; s < 3; ++s) {
    GameScript script;
    script.frames = frames;
    script.seed = 50 + s;
    games[s].reset(new GameThread(&pcs[s]->session, script));
  }
  for (auto& g : games) g->Join();
  for (int s = 1; s < 3; ++s) {
    EXPECT_EQ(FirstDifference(games[0]->record(), games[s]->record(), 0, frames), -1);
  }
  for (int s = 0; s < 3; ++s) {
    std::vector<int> expected = ExpectedSchedule(games[s]->record().polled, {}, frames);
    for (int n = 0; n < frames; ++n) {
      ASSERT_EQ(games[0]->record().seen[n][s], expected[n]) << "slot " << s << " frame " << n;
    }
  }
  // The host ends; the clients hear it go and end in turn.
  EndSession(&host.session);
  for (int s = 1; s < 3; ++s) {
    ASSERT_TRUE(pcs[s]->events.WaitFor(PeerLeft, 1, 5000)) << "client " << s;
    EndSession(&pcs[s]->session);
  }
  for (PlayPeer* pc : pcs) {
    EXPECT_TRUE(pc->events.WaitFor(SessionEnded, 1, 8000));
    EXPECT_EQ(pc->session.socket, INVALID_SOCKET);
  }
  Sleep(100);
  for (PlayPeer* pc : pcs) EXPECT_EQ(pc->events.Count(SessionEnded), 1);
}

}  // namespace
