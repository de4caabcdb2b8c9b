// Real time (a little over a minute): the host vanishes without a word; each
// client gives it up after 65 000 waits with PeerTimedOut, ends its
// exchange and plays on with no input.
#include "RequestTally.h"
#include "ThreePcGame.h"

#include <gtest/gtest.h>

namespace {

TEST(InputWaitLimit, ClientsGiveUpAVanishedHost) {
  ThreePcGame game({21300, 21301, 21302, 0}, nullptr);
  ASSERT_TRUE(game.ready());
  ASSERT_TRUE(game.StartAll());
  const int frames = 300, vanishAfter = 100;
  GameScript scripts[3];
  for (int s = 0; s < 3; ++s) {
    scripts[s].frames = frames;
    scripts[s].seed = 400 + s;
  }
  scripts[0].stopAfter = vanishAfter;
  game.Play(scripts);
  game.game(0).Join();
  game.Silence(0);
  const DWORD t0 = timeGetTime();
  InputRequestTally tally(game.pc(0).session.socket);
  for (int pc = 1; pc < 3; ++pc) {
    ASSERT_TRUE(game.pc(pc).events.WaitFor(PeerTimedOut, 1, 220000)) << "client " << pc;
  }
  const DWORD gaveUp = timeGetTime() - t0;
  game.JoinAll();
  Sleep(200);  // the last requests arrive
  tally.Stop();
  std::printf("given up after %lu ms\n", static_cast<unsigned long>(gaveUp));
  EXPECT_GE(gaveUp, 64000u);
  // Each client asks at waits 0, kInputRequestEvery, ..., up to 65 000 for
  // the frame it waits on. Those sent before the host fell silent (well
  // under half a second's worth) went to its receive thread, not to the
  // tally.
  const int all = kClientWaitLimit / kInputRequestEvery + 1;
  const int halfSecond = 500 / kInputRequestEvery;
  const uint16_t clientPorts[] = {21301, 21302};
  for (uint16_t port : clientPorts) {
    const int asked = tally.MostForOneFrame(port);
    std::printf("client on port %u asked %d times for the missing input\n", port, asked);
    EXPECT_LE(asked, all) << "port " << port << ": waited longer than 65 000 waits";
    EXPECT_GE(asked, all - halfSecond) << "port " << port << ": gave up before 65 000 waits";
  }
  const std::array<uint16_t, 3> none{0, 0, 0};
  for (int pc = 1; pc < 3; ++pc) {
    NetSession& s = game.pc(pc).session;
    EXPECT_EQ(game.pc(pc).events.Count(PeerTimedOut), 1);
    EXPECT_EQ(game.pc(pc).events.Count(SocketError), 0);
    for (const RecordedEvent& e : game.pc(pc).events.Snapshot()) {
      if (e.code == PeerTimedOut) {
        EXPECT_FALSE(e.hasRecord);
      }
    }
    EXPECT_EQ(s.socket, INVALID_SOCKET);
    EXPECT_EQ(s.playRunning, 0);
    ASSERT_NE(s.playThread, nullptr);
    EXPECT_EQ(WaitForSingleObject(s.playThread, 2000), WAIT_OBJECT_0)
        << "the receive thread leaves its loop";
    const GameRecord& r = game.game(pc).record();
    ASSERT_EQ(r.framesPlayed, frames);
    EXPECT_EQ(FirstDifference(game.game(0).record(), r, 0, vanishAfter - 8), -1);
    for (int n = vanishAfter + 3; n < frames; ++n) {
      ASSERT_EQ(r.seen[n], none) << "client " << pc << " frame " << n;
    }
  }
}

}  // namespace
