// Hostile datagrams against the in-game receive thread of the host and of a
// client during play: random bytes, mutated datagrams of every type, stale
// and forged windows, requests and messages for any slot. From strangers,
// the three PCs must still play the same game and end normally; from a
// peer's own address (which speaks for that peer's slot by design, so its
// inputs may change), nothing may crash or stall and the game must end
// normally, with the PCs the forgery did not address still agreeing.
// One CTest entry per case, side by side, each on its own ports.
#include <memory>

#include "HostileTraffic.h"
#include "LockstepChecks.h"

namespace {

constexpr int kFrames = 6000;
constexpr int kFrameMs = 4;
// The flood stops a while before the end, so the game is seen going on
// without it.
constexpr DWORD kFloodMs = 18000;
constexpr int kStrangers = 3;

// Counts the receives of one session through the receive seam: the flood
// reached the thread, not only the socket.
std::atomic<NetSession*> g_counted{nullptr};
std::atomic<int> g_receives{0};
int CountingHook(NetSession* s, PeerAddress*) {
  if (s == g_counted.load()) ++g_receives;
  return 0;
}

struct FuzzCase {
  const char* name;
  int target;        // slot whose receive thread is flooded
  bool peerAddress;  // from the address of the peer it hears (through the relay)
  uint16_t basePort;
};

void ExpectNormalEnd(ThreePcGame& game) {
  for (int pc = 0; pc < 3; ++pc) {
    NetSession& s = game.pc(pc).session;
    EndSession(&s);
  }
  for (int pc = 0; pc < 3; ++pc) {
    EXPECT_TRUE(game.pc(pc).events.WaitFor(SessionEnded, 1, 15000)) << "PC " << pc;
  }
}

class InGameFuzz : public ::testing::TestWithParam<FuzzCase> {};

TEST_P(InGameFuzz, PlayGoesOnAndEndsNormally) {
  const FuzzCase& c = GetParam();
  const uint16_t b = c.basePort;
  FaultPlan clean;
  ThreePcGame game({b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2),
                    static_cast<uint16_t>(b + 4)},
                   c.peerAddress ? &clean : nullptr);
  ASSERT_TRUE(game.ready());
  ASSERT_TRUE(game.StartAll());
  NetSession* target = &game.pc(c.target).session;
  g_receives = 0;
  g_counted = target;
  g_receiveFaultHook = CountingHook;

  std::vector<std::unique_ptr<RawPeer>> strangers;
  std::vector<std::unique_ptr<HostileFlood>> floods;
  const uint32_t seed = 0x51ED0000u + b;
  if (c.peerAddress) {
    // Toward the host as client 1, or toward client 1 as the host.
    FaultRelay* relay = game.relay();
    const bool toHost = c.target == 0;
    for (int i = 0; i < 2; ++i) {
      floods.emplace_back(new HostileFlood(
          seed + i, 0, kFloodMs,
          [relay, toHost](const std::vector<uint8_t>& d) {
            relay->Inject(0, toHost, d.data(), static_cast<int>(d.size()));
            return true;
          },
          true));
    }
  } else {
    const PeerAddress to = LoopbackPeer(static_cast<uint16_t>(b + c.target));
    for (int i = 0; i < kStrangers; ++i) {
      strangers.emplace_back(new RawPeer(static_cast<uint16_t>(b + 8 + i)));
      RawPeer* p = strangers.back().get();
      floods.emplace_back(new HostileFlood(seed + i, 0, kFloodMs,
                                           [p, to](const std::vector<uint8_t>& d) {
                                             p->Send(d.data(), static_cast<int>(d.size()), to);
                                             return true;
                                           }));
    }
  }
  GameScript scripts[3];
  LockstepScripts(scripts, kFrames);
  for (auto& s : scripts) s.frameMs = kFrameMs;
  game.Play(scripts);
  game.JoinAll();
  int sent = 0;
  for (auto& f : floods) {
    f->Stop();
    sent += f->sent();
  }
  g_receiveFaultHook = nullptr;
  g_counted = nullptr;
  std::printf("%s: %d hostile datagrams, %d receives by PC %d; %d frames in %lu ms\n", c.name,
              sent, g_receives.load(), c.target, kFrames,
              static_cast<unsigned long>(game.game(0).record().elapsedMs));
  EXPECT_GT(sent, 40000);

  for (int pc = 0; pc < 3; ++pc) ASSERT_EQ(game.game(pc).record().framesPlayed, kFrames);
  for (int pc = 0; pc < 3; ++pc) {
    for (const RecordedEvent& e : game.pc(pc).events.Snapshot()) {
      EXPECT_EQ(e.code, DataReceived) << "PC " << pc << ": " << SessionEventName(e.code);
    }
    for (int slot = 0; slot < 3; ++slot) {
      EXPECT_EQ(game.pc(pc).session.slotState[slot], kSlotPlaying) << "PC " << pc;
    }
  }
  if (c.peerAddress) {
    // The forgery addressed one PC; the other two agree with each other.
    const int honest = c.target == 0 ? 2 : 0;
    const int other = c.target == 0 ? 0 : 2;
    EXPECT_EQ(FirstDifference(game.game(honest).record(), game.game(other).record(), 0, kFrames), -1);
  } else {
    ExpectSameGameEverywhere(game, scripts, kFrames);
    for (int pc = 0; pc < 3; ++pc) EXPECT_EQ(game.pc(pc).events.Count(DataReceived), 0);
  }
  ExpectNormalEnd(game);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InGameFuzz,
    ::testing::Values(FuzzCase{"HostFromStrangers", 0, false, 21740},
                      FuzzCase{"ClientFromStrangers", 1, false, 21752},
                      FuzzCase{"HostFromAPeersAddress", 0, true, 21764},
                      FuzzCase{"ClientFromAPeersAddress", 1, true, 21776}),
    [](const ::testing::TestParamInfo<FuzzCase>& info) { return std::string(info.param.name); });

}  // namespace
