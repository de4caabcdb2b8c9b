// The round-trip and desync findings in play, each with its datagram, from
// the address of the peer it names, against a host and a client whose peers
// are raw sockets (the test thread is the game's input thread): with the
// rules off the fault shows, with them on it does not and the real thing
// (a true round trip, a real difference) still does. Then three PCs in paced
// play through a relay that forges all of them: the game plays on unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "LockstepChecks.h"
#include "PlaySupport.h"
#include "net/link/LinkExchange.h"
#include "net/SpoofRules.h"

namespace {

const uint8_t kAllPlaying[3] = {kSlotPlaying, kSlotPlaying, kSlotPlaying};
const InputWord kInputs[kSlotCount] = {0x001, 0x022, 0x103};
const int32_t kAnchorX[kSlotCount] = {107, 400, 93};
const int32_t kAnchorY[kSlotCount] = {235, 1000, 300};

struct Rules {
  explicit Rules(bool on) { g_spoofRules = on; }
  ~Rules() { g_spoofRules = true; }
};

// The digest every PC seals for the period ending at `frame` of this game.
uint32_t PeriodDigest(uint32_t frame) {
  uint32_t d = kDigestSeed;
  for (int k = 0; k < kDigestPeriodFrames; ++k) d = FoldFrameDigest(d, kInputs, kAnchorX, kAnchorY);
  return SealPeriodDigest(d, frame);
}

std::vector<uint8_t> Bytes(const uint8_t* b, int n) { return std::vector<uint8_t>(b, b + n); }

// One PC in play (the host, or the client in slot 1) whose peers are raw
// sockets: peer[0] the host for a client, peer[1] and peer[2] the clients for
// the host. Each raw socket is also where a forger sends from.
struct Rig {
  PlayPeer pc;
  std::vector<std::unique_ptr<RawPeer>> peer;
  bool host;
  uint16_t base;
  Rig(bool asHost, uint16_t b) : peer(3), host(asHost), base(b) {
    if (host) {
      peer[1].reset(new RawPeer(b + 1));
      peer[2].reset(new RawPeer(b + 2));
      pc.SetUpHost(b, peer[1]->address(), peer[2]->address(), kAllPlaying);
    } else {
      peer[0].reset(new RawPeer(b + 1));
      pc.SetUpClient(b, 1, peer[0]->address(), kAllPlaying);
    }
  }
  bool Start() { return StartInGame(&pc.session) == 1; }
  NetSession* s() { return &pc.session; }
  PeerAddress self() const { return LoopbackPeer(base); }
  int localSlot() const { return host ? 0 : 1; }
  // The raw peers answer the echoes they get, as every build of ours does.
  void AnswerEchoes() {
    uint8_t in[kReceiveBufferSize];
    for (auto& p : peer) {
      if (!p) continue;
      for (int k = 0; k < 20; ++k) {
        const int n = p->Receive(in, sizeof in, 0);
        if (n < 0) break;
        LinkEchoDatagram echo;
        if (n >= 2 && in[1] == static_cast<uint8_t>(LinkType::Echo) && ReadLinkEcho(in, n, &echo)) {
          uint8_t out[kReceiveBufferSize];
          const int m = BuildLinkEcho(out, LinkType::EchoReply, echo.slot, echo.sequence, echo.sentAt);
          p->Send(out, m, self());
        }
      }
    }
  }
  void Frame(uint32_t f) { NoteOnlineFrame(s(), kInputs, kAnchorX, kAnchorY, f); }
};

struct Side {
  const char* name;
  bool host;
  uint16_t base;
};
const Side kSides[] = {{"host", true, 23500}, {"client", false, 23510}};

TEST(SpoofedRoundTrips, AForgedReplyFromAPeersAddressMakesNoSample) {
  for (const Side& side : kSides) {
    for (bool on : {false, true}) {
      SCOPED_TRACE(std::string(side.name) + (on ? ", rules on" : ", rules off"));
      Rules rules(on);
      Rig rig(side.host, static_cast<uint16_t>(side.base + (on ? 5 : 0)));
      ASSERT_TRUE(rig.Start());
      const int peerSlot = side.host ? 1 : 0;
      RawPeer& forger = *rig.peer[side.host ? 1 : 0];
      uint8_t d[kReceiveBufferSize];
      int forged = 0;
      for (uint32_t f = 1; f <= 240; ++f) {
        rig.Frame(f);
        rig.AnswerEchoes();
        if (f % 10 == 0) {
          // The finding's replies: any sequence, a send time of the victim's
          // clock less 4 900 ms (for the host: 59 51 00 81 ...), or of now
          // (a claim of 0 ms, which held the balance every frame).
          const DWORD claim = f % 20 == 0 ? timeGetTime() - 4900 : timeGetTime();
          const int n = BuildLinkEcho(d, LinkType::EchoReply,
                                      static_cast<uint8_t>(rig.localSlot()), 0x81, claim);
          if (side.host) {
            EXPECT_EQ(Bytes(d, 4), (std::vector<uint8_t>{d[0], 0x51, 0x00, 0x81}));
          }
          forger.Send(d, n, rig.self());
          ++forged;
        }
        Sleep(5);
      }
      Sleep(50);
      const RttFigures f = ReadLinkFigures(&rig.s()->link, peerSlot, LinkPhase::Play, 0);
      uint32_t slowest = 0;
      const int delay = SuggestedDelayOf(rig.s(), LinkPhase::Play, 1, &slowest);
      std::printf("%s, rules %s: %u samples, max %u ms, suggested delay %d, %u replies dropped\n",
                  side.name, on ? "on" : "off", f.samples, f.maxMs, delay,
                  UnmatchedEchoReplies(&rig.s()->link));
      if (on) {
        EXPECT_GT(f.samples, 3u) << "the true round trips are measured";
        EXPECT_LE(f.samples, f.asked) << "one sample per echo at most";
        EXPECT_LT(f.maxMs, 1000u);
        EXPECT_LE(delay, 2);
        EXPECT_GE(UnmatchedEchoReplies(&rig.s()->link), static_cast<uint32_t>(forged));
      } else {
        EXPECT_GE(f.maxMs, 4800u) << "the forged claim was a sample";
        EXPECT_GT(f.samples, f.asked) << "the 0 ms claims were samples too";
        EXPECT_EQ(delay, kMaxSuggestedDelay);
      }
      EndSession(rig.s());
      EXPECT_TRUE(rig.pc.events.WaitFor(SessionEnded, 1, 10000));
    }
  }
}

// The host's clients report their newest four periods every period, as a
// client does; client 1 goes its own way from frame 780 on.
void ReportAsClients(Rig& rig, uint32_t f) {
  uint8_t d[kReceiveBufferSize];
  for (int slot = 1; slot <= 2; ++slot) {
    uint32_t digests[kDigestsPerReport];
    uint8_t count = 0;
    for (uint32_t back = 0; count < kDigestsPerReport && back < f; back += kDigestPeriodFrames) {
      const uint32_t g = f - back;
      digests[count++] = slot == 1 && g >= 780 ? PeriodDigest(g) ^ 0x55 : PeriodDigest(g);
    }
    const int n = BuildDigestReport(d, static_cast<uint8_t>(slot), f, digests, count);
    rig.peer[slot]->Send(d, n, rig.self());
  }
}

TEST(SpoofedDesync, AForgedReportToTheHostNeitherNamesAWrongPcNorEndsDetection) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "rules on" : "rules off");
    Rules rules(on);
    Rig rig(true, static_cast<uint16_t>(23520 + (on ? 5 : 0)));
    ASSERT_TRUE(rig.Start());
    uint8_t d[kReceiveBufferSize];
    const uint32_t forgedDigests[kDigestsPerReport] = {0x12345678u};
    const int forged = BuildDigestReport(d, 2, 360, forgedDigests, 1);
    ASSERT_EQ(Bytes(d, forged), (std::vector<uint8_t>{0x5d, 0x52, 0x02, 0x01, 0x68, 0x01, 0x00, 0x00,
                                                      0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0}));
    std::vector<std::pair<uint32_t, uint8_t>> shown;
    for (uint32_t f = 1; f <= 1200; ++f) {
      rig.Frame(f);
      if (f == 300) rig.peer[2]->Send(d, forged, rig.self());  // in client 2's name
      if (f % kDigestPeriodFrames == 0) {
        ReportAsClients(rig, f);
        Sleep(3);
      }
      uint32_t frame = 0;
      uint8_t odd = 0;
      if (TakeSessionDesyncNotice(rig.s(), &frame, &odd)) shown.emplace_back(frame, odd);
    }
    Sleep(100);
    uint32_t frame = 0;
    uint8_t odd = 0;
    if (TakeSessionDesyncNotice(rig.s(), &frame, &odd)) shown.emplace_back(frame, odd);
    for (const auto& n : shown) std::printf("rules %s: notice frame %u, %uP\n", on ? "on" : "off", n.first, n.second + 1u);
    ASSERT_EQ(shown.size(), 1u);
    if (on) {
      EXPECT_EQ(shown[0], std::make_pair(780u, static_cast<uint8_t>(1))) << "the real difference";
      // Client 1 is told, with the digests it can weigh.
      int n = 0;
      DesyncEvidenceDatagram e = {};
      for (int k = 0; k < 200 && n != kDesyncEvidenceLength; ++k)
        n = rig.peer[1]->ReceiveType(static_cast<DatagramType>(LinkType::DesyncEvidence), d, 50);
      ASSERT_EQ(n, kDesyncEvidenceLength);
      ASSERT_TRUE(ReadDesyncEvidence(d, n, &e));
      EXPECT_EQ(e.frame, 780u);
      EXPECT_EQ(e.digests[1], PeriodDigest(780) ^ 0x55);
    } else {
      EXPECT_EQ(shown[0], std::make_pair(360u, static_cast<uint8_t>(2)))
          << "the forged period, naming the wrong PC";
    }
    EndSession(rig.s());
    EXPECT_TRUE(rig.pc.events.WaitFor(SessionEnded, 1, 10000));
  }
}

TEST(SpoofedDesync, AForgedNoticeToAClientIsNotShownAndTheRealOneIs) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "rules on" : "rules off");
    Rules rules(on);
    Rig rig(false, static_cast<uint16_t>(23530 + (on ? 5 : 0)));
    ASSERT_TRUE(rig.Start());
    RawPeer& host = *rig.peer[0];
    uint8_t d[kReceiveBufferSize];
    const int forged = BuildDesyncNotice(d, LinkType::DesyncNotice, 1, 600);
    ASSERT_EQ(Bytes(d, forged), (std::vector<uint8_t>{0x65, 0x53, 0x01, 0x00, 0x58, 0x02, 0x00, 0x00}));
    std::vector<std::pair<uint32_t, uint8_t>> shown;
    for (uint32_t f = 1; f <= 960; ++f) {
      rig.Frame(f);
      if (f == 700) host.Send(d, forged, rig.self());
      if (f == 930) {
        // The host's real notice of a difference in client 2 at 840, in
        // both forms, as a host sends it.
        const uint32_t digests[3] = {PeriodDigest(840), PeriodDigest(840), PeriodDigest(840) ^ 9};
        uint8_t e[kReceiveBufferSize];
        host.Send(e, BuildDesyncNotice(e, LinkType::DesyncNotice, 2, 840), rig.self());
        host.Send(e, BuildDesyncEvidence(e, 2, 7, 840, digests), rig.self());
      }
      if (f % 30 == 0) Sleep(5);
      uint32_t frame = 0;
      uint8_t odd = 0;
      if (TakeSessionDesyncNotice(rig.s(), &frame, &odd)) shown.emplace_back(frame, odd);
    }
    Sleep(100);
    uint32_t frame = 0;
    uint8_t odd = 0;
    if (TakeSessionDesyncNotice(rig.s(), &frame, &odd)) shown.emplace_back(frame, odd);
    ASSERT_EQ(shown.size(), 1u);
    if (on) {
      EXPECT_EQ(shown[0], std::make_pair(840u, static_cast<uint8_t>(2)));
    } else {
      EXPECT_EQ(shown[0], std::make_pair(600u, static_cast<uint8_t>(1))) << "the forged one";
    }
    EndSession(rig.s());
    EXPECT_TRUE(rig.pc.events.WaitFor(SessionEnded, 1, 10000));
  }
}

// Three PCs in paced play (round trips and digests as the frame driver
// makes them) through a relay that forges, every 100 ms, each finding from a
// peer's address toward the host and toward client 1: the PCs play the same
// game, nobody is told of a desync, and the round trips stay the line's.
TEST(SpoofedPlay, ThreePcsPlayOnUnchanged) {
  FaultPlan clean;
  ThreePcGame game({23650, 23651, 23652, 23654}, &clean);
  ASSERT_TRUE(game.ready());
  ASSERT_TRUE(game.StartAll());
  constexpr int kFrames = 1500;
  GameScript scripts[3];
  LockstepScripts(scripts, kFrames);
  for (auto& s : scripts) {
    s.frameMs = 16;
    s.paced = true;
  }
  game.Play(scripts);
  FaultRelay* relay = game.relay();
  uint8_t d[kReceiveBufferSize];
  int injected = 0;
  const DWORD t0 = timeGetTime();
  while (game.game(0).record().framesPlayed < kFrames - 60 && timeGetTime() - t0 < 60000) {
    const uint32_t digests[kDigestsPerReport] = {0x12345678u};
    const uint32_t frame = static_cast<uint32_t>(game.game(0).record().framesPlayed) / 60 * 60 + 60;
    // Toward the host from client 1's address, toward client 1 from the host's.
    relay->Inject(0, true, d, BuildLinkEcho(d, LinkType::EchoReply, 0, 0x81, timeGetTime() - 4900));
    relay->Inject(0, true, d, BuildDigestReport(d, 1, frame, digests, 1));
    relay->Inject(0, false, d, BuildLinkEcho(d, LinkType::EchoReply, 1, 0x81, timeGetTime() - 4900));
    relay->Inject(0, false, d, BuildDesyncNotice(d, LinkType::DesyncNotice, 1, frame - 60));
    const uint32_t guess[3] = {1, 2, 3};
    relay->Inject(0, false, d, BuildDesyncEvidence(d, 0, 7, frame - 60, guess));
    injected += 5;
    Sleep(100);
  }
  game.JoinAll();
  std::printf("%d forged datagrams\n", injected);
  ExpectSameGameEverywhere(game, scripts, kFrames);
  for (int pc = 0; pc < 3; ++pc) {
    NetSession* s = &game.pc(pc).session;
    uint32_t frame = 0;
    uint8_t odd = 0;
    EXPECT_FALSE(TakeSessionDesyncNotice(s, &frame, &odd)) << "PC " << pc << " frame " << frame;
    for (int k = 0; k < 3; ++k) {
      if (k == pc || (pc != 0 && k != 0)) continue;
      const RttFigures f = ReadLinkFigures(&s->link, k, LinkPhase::Play, 0);
      EXPECT_GT(f.samples, 10u) << "PC " << pc << " to " << k;
      EXPECT_LT(f.maxMs, 1000u) << "PC " << pc << " to " << k;
    }
  }
  EXPECT_GT(UnmatchedEchoReplies(&game.pc(0).session.link), 0u);
  EXPECT_GT(UnmatchedEchoReplies(&game.pc(1).session.link), 0u);
  for (int pc = 0; pc < 3; ++pc) EndSession(&game.pc(pc).session);
  for (int pc = 0; pc < 3; ++pc) EXPECT_TRUE(game.pc(pc).events.WaitFor(SessionEnded, 1, 15000));
}

}  // namespace
