// Forgeries with a peer's address against a sealed session, in paced play
// through a relay that makes them arrive from that address: Inputs windows
// for the slot that address speaks for, at the index two ahead of the
// target's own head (three in a row would split an unsealed game), echo
// replies with an old send time, digest reports and desync notices. Sealed,
// they change nothing: every PC plays every frame with the same inputs, no
// desync is seen, no round trip is taken from them, and each is dropped and
// counted by its target. Against the host (from client 1's and client 2's
// addresses) and against a client (from the host's), at a trickle and at a
// flood's rate.
#include <cstring>
#include <string>
#include <functional>
#include <memory>
#include <vector>

#include "ForgedPlay.h"
#include "HostileTraffic.h"
#include "LockstepChecks.h"
#include "net/LinkProtocol.h"
#include "net/link/LinkExchange.h"

namespace {

constexpr int kFrameMs = 16;
constexpr int kFramesBefore = 240;  // about 4 s before the forgeries
constexpr DWORD kForgeMs = 5000;
constexpr int kFramesAfter = 240;

typedef std::vector<uint8_t> Bytes;

struct Forgery {
  const char* what;
  int link;     // whose address: client 1's (0) or client 2's (1) link
  bool toHost;  // toward the host from the client's address, else toward the client
  std::function<Bytes(NetSession& target, uint32_t n)> make;
};

Bytes Datagram(const uint8_t* bytes, int length) { return Bytes(bytes, bytes + length); }

// An Inputs window for slot at the index two ahead of the target's own head,
// its words random after the header.
Bytes ForgedInputs(NetSession& target, int slot, uint32_t n) {
  HostileRng rng(0x5EA1u + n);
  uint16_t words[kInputWindow];
  for (uint16_t& w : words) w = static_cast<uint16_t>(rng.Next() & 0x1FF);
  const int head = target.slots[target.localSlot].ringHead;
  uint8_t out[kReceiveBufferSize];
  return Datagram(out, BuildInputs(out, static_cast<uint8_t>(slot), static_cast<uint8_t>((head + 2) % 64),
                                   words));
}

const Forgery kAgainstHost[] = {
    {"Inputs for slot 1", 0, true, [](NetSession& t, uint32_t n) { return ForgedInputs(t, 1, n); }},
    {"echo reply", 0, true,
     [](NetSession&, uint32_t) {
       uint8_t out[kReceiveBufferSize];
       return Datagram(out, BuildLinkEcho(out, LinkType::EchoReply, 0, 0x81, timeGetTime() - 5000));
     }},
    {"digest of slot 2", 1, true,
     [](NetSession&, uint32_t) {
       const uint32_t digests[kDigestsPerReport] = {0x12345678, 0, 0, 0};
       uint8_t out[kReceiveBufferSize];
       return Datagram(out, BuildDigestReport(out, 2, 0x168, digests, 1));
     }},
};

const Forgery kAgainstClient[] = {
    {"Inputs for slot 2", 0, false, [](NetSession& t, uint32_t n) { return ForgedInputs(t, 2, n); }},
    {"echo reply", 0, false,
     [](NetSession&, uint32_t) {
       uint8_t out[kReceiveBufferSize];
       return Datagram(out, BuildLinkEcho(out, LinkType::EchoReply, 1, 0x81, timeGetTime() - 5000));
     }},
    {"desync notice", 0, false,
     [](NetSession&, uint32_t) {
       uint8_t out[kReceiveBufferSize];
       return Datagram(out, BuildDesyncNotice(out, LinkType::DesyncNotice, 1, 0x258));
     }},
};

struct Case {
  const char* name;
  bool againstHost;
  int perSecond;  // each forgery's rate
};

class SealedForgery : public ::testing::TestWithParam<Case> {};

TEST_P(SealedForgery, ChangesNothing) {
  const Case& c = GetParam();
  FaultPlan clean;
  const uint16_t base = c.againstHost ? 24240 : 24250;
  ThreePcGame game({base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2),
                    static_cast<uint16_t>(base + 4)},
                   &clean);
  const int frames = kFramesBefore + static_cast<int>(kForgeMs / kFrameMs) + kFramesAfter;
  ASSERT_TRUE(StartForgedPlay(game, {frames, kFrameMs, 500, kFramesBefore, true}));

  // Each forgery at its rate for kForgeMs, bounded by count and time.
  const Forgery* forgeries = c.againstHost ? kAgainstHost : kAgainstClient;
  NetSession& target = game.pc(c.againstHost ? 0 : 1).session;
  FaultRelay* relay = game.relay();
  const DWORD step = 1000 / static_cast<DWORD>(c.perSecond);
  const uint32_t rounds = kForgeMs / step;
  uint32_t sent[2] = {0, 0};
  const DWORD start = timeGetTime();
  for (uint32_t n = 0; n < rounds && timeGetTime() - start < 2 * kForgeMs; ++n) {
    for (int f = 0; f < 3; ++f) {
      const Bytes d = forgeries[f].make(target, n);
      relay->Inject(forgeries[f].link, forgeries[f].toHost, d.data(), static_cast<int>(d.size()));
      ++sent[forgeries[f].link];
    }
    const DWORD due = start + (n + 1) * step;
    while (static_cast<int32_t>(due - timeGetTime()) > 0) Sleep(1);
  }
  game.JoinAll();

  for (int pc = 0; pc < 3; ++pc) ASSERT_EQ(game.game(pc).record().framesPlayed, frames) << pc;
  EXPECT_EQ(FirstDifference(game.game(0).record(), game.game(1).record(), 0, frames), -1);
  EXPECT_EQ(FirstDifference(game.game(0).record(), game.game(2).record(), 0, frames), -1);
  for (int pc = 0; pc < 3; ++pc) {
    uint32_t frame = 0;
    uint8_t odd = 0;
    EXPECT_FALSE(TakeSessionDesyncNotice(&game.pc(pc).session, &frame, &odd)) << "PC " << pc;
    for (const RecordedEvent& e : game.pc(pc).events.Snapshot())
      EXPECT_EQ(e.code, DataReceived) << "PC " << pc << ": " << SessionEventName(e.code);
  }
  // No round trip was taken from a forged reply (it would be 5 s long).
  for (int slot : c.againstHost ? std::vector<int>{1, 2} : std::vector<int>{0}) {
    const RttFigures figures = ReadLinkFigures(&target.link, slot, LinkPhase::Play, 0);
    EXPECT_LT(figures.maxMs, 1000u) << "slot " << slot;
  }
  // Every forgery was dropped by the seal and counted against the address
  // it came from (a datagram the socket's queue lost is not counted).
  for (int link = 0; link < 2; ++link) {
    if (sent[link] == 0) continue;
    const PeerAddress& from = c.againstHost ? target.peers[link + 1] : target.peers[0];
    uint32_t forged = 0, replayed = 0;
    ASSERT_TRUE(SessionSealedPeerDrops(&target.seal, SealPeerKeyOf(from), &forged, &replayed));
    std::printf("%s: %u forged datagrams from link %d's address, %u dropped as forged\n", c.name,
                sent[link], link, forged);
    EXPECT_GE(forged + replayed, sent[link] * 95 / 100) << "link " << link;
    EXPECT_LE(forged + replayed, sent[link]) << "link " << link;
  }
  EndForgedPlay(game);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  return std::string(c.againstHost ? "Host" : "Client") + (c.perSecond >= 100 ? "Flood" : "Trickle");
}

INSTANTIATE_TEST_SUITE_P(Rates, SealedForgery,
                         ::testing::Values(Case{"host, a trickle", true, 20},
                                           Case{"host, a flood", true, 500},
                                           Case{"client, a trickle", false, 20},
                                           Case{"client, a flood", false, 500}),
                         CaseName);

}  // namespace
