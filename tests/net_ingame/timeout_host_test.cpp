// Real time (about a minute): a client vanishes without a word and its port
// stays silent; the host gives it up after 60 000 waits with PeerTimedOut
// and feeds the other client substitutes.
#include "DepartureChecks.h"
#include "RequestTally.h"

namespace {

TEST(InputWaitLimit, HostGivesUpAVanishedClient) {
  ThreePcGame game({21200, 21201, 21202, 0}, nullptr);
  ASSERT_TRUE(game.ready());
  ASSERT_TRUE(game.StartAll());
  const int frames = 400, vanishAfter = 100;
  GameScript scripts[3];
  for (int s = 0; s < 3; ++s) {
    scripts[s].frames = frames;
    scripts[s].seed = 300 + s;
  }
  scripts[2].stopAfter = vanishAfter;
  game.Play(scripts);
  game.game(2).Join();
  game.Silence(2);
  const DWORD t0 = timeGetTime();
  InputRequestTally tally(game.pc(2).session.socket);
  // The limit is a count of 1 ms waits: on a loaded machine each lasts longer.
  ASSERT_TRUE(game.pc(0).events.WaitFor(PeerTimedOut, 1, 220000));
  const DWORD gaveUp = timeGetTime() - t0;
  game.JoinAll();
  Sleep(200);  // the last requests arrive
  tally.Stop();
  std::printf("given up after %lu ms\n", static_cast<unsigned long>(gaveUp));
  EXPECT_GE(gaveUp, 59000u);
  // The host asks at waits 0, kInputRequestEvery, ..., 60 000 for the frame
  // it waits on. Those sent before the client fell silent (well under half
  // a second's worth) went to its receive thread, not to the tally. Before
  // the host reaches that frame, the other client, a frame ahead, may ask
  // the host for it, and the host passes such a request on (at most one per
  // 4 ms): a few more for the same frame.
  const int passedOnAtMost = 8;
  const int all = kHostWaitLimit / kInputRequestEvery + 1 + passedOnAtMost;
  const int halfSecond = 500 / kInputRequestEvery;
  const int asked = tally.MostForOneFrame(21200);
  std::printf("the host asked %d times for the missing input\n", asked);
  EXPECT_LE(asked, all) << "the host waited longer than 60 000 waits";
  EXPECT_GE(asked, all - passedOnAtMost - halfSecond) << "the host gave up before 60 000 waits";
  std::vector<RecordedEvent> events = game.pc(0).events.Snapshot();
  for (const RecordedEvent& e : events) {
    if (e.code != PeerTimedOut) continue;
    EXPECT_TRUE(e.hasRecord);
    EXPECT_EQ(TextOf(e.record.peerAddress), "127.0.0.1");
  }
  EXPECT_EQ(game.pc(0).events.Count(PeerTimedOut), 1);
  EXPECT_EQ(game.pc(0).session.slotState[2], kSlotGone);
  EXPECT_TRUE(PeerEmpty(game.pc(0).session.peers[2]));
  EXPECT_EQ(game.pc(1).events.Count(PeerTimedOut), 0) << "client 1 heard the host throughout";
  ExpectSubstitutes(game, frames, vanishAfter - 1 + 3, 1);
}

}  // namespace
