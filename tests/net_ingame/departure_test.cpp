// A client leaves during play (its Leave, or its port reported closed), or
// the host does: what the PCs that stay play from then on.
#include "DepartureChecks.h"

namespace {

enum class HowGone { Leave, PortClosed };

struct DepartureCase {
  const char* name;
  HowGone how;
  int follows;  // absentFollowsHost for slot 2
  uint16_t basePort;
};

// Reports one connection reset from client 2 to the host's receive path.
NetSession* g_resetSession = nullptr;
PeerAddress g_resetSource;
volatile LONG g_resetsLeft = 0;

int ResetOnce(NetSession* session, PeerAddress* source) {
  if (session != g_resetSession || InterlockedCompareExchange(&g_resetsLeft, 0, 1) != 1) return 0;
  *source = g_resetSource;
  return WSAECONNRESET;
}

class ClientDeparture : public ::testing::TestWithParam<DepartureCase> {};

TEST_P(ClientDeparture, HostFeedsSubstitutesThatTheOtherClientReceives) {
  const DepartureCase& c = GetParam();
  const uint16_t p = c.basePort;
  ThreePcGame game({p, static_cast<uint16_t>(p + 1), static_cast<uint16_t>(p + 2), 0}, nullptr);
  ASSERT_TRUE(game.ready());
  game.pc(0).session.absentFollowsHost[1] = c.follows;
  ASSERT_TRUE(game.StartAll());
  const int frames = 800, leaveAfter = 300;
  GameScript scripts[3];
  for (int s = 0; s < 3; ++s) {
    scripts[s].frames = frames;
    scripts[s].seed = 77 + s;
  }
  scripts[2].stopAfter = leaveAfter;
  game.Play(scripts);
  game.game(2).Join();
  if (c.how == HowGone::Leave) {
    EndSession(&game.pc(2).session);
    EXPECT_TRUE(game.pc(2).events.WaitFor(SessionEnded, 1, 3000));
  } else {
    game.Vanish(2);
    // The host must have read client 2's last input (for the frame its
    // last poll plays) before the port is reported closed: the report
    // comes first in the receive path, and a reset taken while that input
    // still waits in the queue would fill that cell from the host's own.
    const int lastCell = (leaveAfter - 1 + 3) % kRingSize;
    const volatile InputWord* cell = &game.pc(0).session.slots[2].ring[lastCell];
    for (int waited = 0; *cell == kInputUnknown && waited < 3000; waited += 5) Sleep(5);
    ASSERT_NE(*cell, kInputUnknown) << "client 2's last input never reached the host";
    g_resetSession = &game.pc(0).session;
    g_resetSource = LoopbackPeer(p + 2);
    g_receiveFaultHook = &ResetOnce;
    g_resetsLeft = 1;
  }
  game.JoinAll();
  g_receiveFaultHook = nullptr;

  ASSERT_EQ(game.pc(0).events.Count(PeerLeft), 1);
  for (const RecordedEvent& e : game.pc(0).events.Snapshot()) {
    if (e.code != PeerLeft) continue;
    EXPECT_TRUE(e.hasRecord);
    EXPECT_EQ(TextOf(e.record.peerAddress), "127.0.0.1");
  }
  EXPECT_EQ(game.pc(0).session.slotState[2], kSlotGone);
  EXPECT_EQ(game.pc(0).session.slotState[1], kSlotPlaying);
  EXPECT_EQ(game.pc(1).events.Count(PeerLeft), 0);
  // Client 2 polled frames 0..leaveAfter-1; its last input plays at +3.
  ExpectSubstitutes(game, frames, leaveAfter - 1 + 3, c.follows);
  if (c.how == HowGone::Leave) {
    EXPECT_EQ(game.pc(2).events.Count(SessionEnded), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Departures, ClientDeparture,
    ::testing::Values(DepartureCase{"LeaveFollowingHost", HowGone::Leave, 1, 21100},
                      DepartureCase{"LeaveWithNoInput", HowGone::Leave, 0, 21110},
                      DepartureCase{"PortClosedFollowingHost", HowGone::PortClosed, 1, 21120},
                      DepartureCase{"PortClosedWithNoInput", HowGone::PortClosed, 0, 21130}),
    [](const ::testing::TestParamInfo<DepartureCase>& info) { return std::string(info.param.name); });

TEST(HostDeparture, ClientsEndTheirExchangeAndPlayOnWithNoInput) {
  ThreePcGame game({21140, 21141, 21142, 0}, nullptr);
  ASSERT_TRUE(game.ready());
  ASSERT_TRUE(game.StartAll());
  const int frames = 600, hostStops = 200;
  GameScript scripts[3];
  for (int s = 0; s < 3; ++s) {
    scripts[s].frames = frames;
    scripts[s].seed = 5 + s;
  }
  scripts[0].stopAfter = hostStops;
  game.Play(scripts);
  game.game(0).Join();
  EndSession(&game.pc(0).session);
  game.JoinAll();
  EXPECT_TRUE(game.pc(0).events.WaitFor(SessionEnded, 1, 3000));
  for (int pc = 1; pc < 3; ++pc) {
    EXPECT_EQ(game.pc(pc).events.Count(PeerLeft), 1) << "client " << pc;
    for (const RecordedEvent& e : game.pc(pc).events.Snapshot()) {
      if (e.code == PeerLeft) {
        EXPECT_EQ(TextOf(e.record.peerAddress), "127.0.0.1");
      }
    }
    NetSession& s = game.pc(pc).session;
    EXPECT_EQ(s.socket, INVALID_SOCKET);
    EXPECT_EQ(s.playRunning, 0);
    const GameRecord& r = game.game(pc).record();
    ASSERT_EQ(r.framesPlayed, frames);
    // The host's inputs until the client's exchange ended, then the inputs
    // that had arrived (at most one window beyond the host's last frame),
    // zeros from then on.
    const std::array<uint16_t, 3> none{0, 0, 0};
    int cleared = frames;
    for (int n = frames - 1; n >= 0 && r.seen[n] == none; --n) cleared = n;
    EXPECT_GE(cleared, hostStops - 10) << "client " << pc;
    EXPECT_LE(cleared, hostStops + kInputWindow) << "client " << pc;
    const int compared = cleared < hostStops ? cleared : hostStops;
    EXPECT_EQ(FirstDifference(game.game(0).record(), r, 0, compared), -1) << "client " << pc;
    // The exchange is over: every wait returns 0 at once.
    DWORD t0 = timeGetTime();
    for (int p = 0; p < 3; ++p) EXPECT_EQ(WaitInput(&s, p, 7), 0);
    EXPECT_LT(timeGetTime() - t0, 50u);
  }
}

}  // namespace
