// The pure rules against forged senders: the keyed hash, the budget of
// addresses that have not answered, the watchers' cookies and want budget,
// the matching of echo replies, and the weighing of digest reports and
// desync notices. Each rule also with the rules off, where the fault shows.
#include <gtest/gtest.h>

#include <cstring>

#include "net/AddressBudget.h"
#include "net/DesyncWatch.h"
#include "net/KeyedHash.h"
#include "net/LinkQuality.h"
#include "net/SpoofRules.h"
#include "watch/WatchBook.h"
#include "watch/WatchProtocol.h"

namespace {

// Switches the rules off for its scope.
struct RulesOff {
  RulesOff() { g_spoofRules = false; }
  ~RulesOff() { g_spoofRules = true; }
};

TEST(KeyedHash, SipHashReferenceVectors) {
  // The authors' reference key 00 01 .. 0f and messages 00 01 .. (n-1).
  uint8_t key[16], message[64];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 64; ++i) message[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(SipHash24(key, message, 0), 0x726fdb47dd0e0e31ull);
  EXPECT_EQ(SipHash24(key, message, 15), 0xa129ca6149be45e5ull);
  EXPECT_EQ(SipHash24(key, message, 8), 0x93f5f5799a932462ull);
  EXPECT_EQ(SipHash24(key, message, 63), 0x958a324ceb064572ull);
}

TEST(AddressBudget, AnUnansweredAddressGetsNoMoreThanItSent) {
  AddressBudget b;
  ClearAddressBudget(&b);
  const PeerAddress victim = PeerAddressFromIn4(0x0100007F, 0x1234);
  EXPECT_FALSE(SpendBytesOut(&b, victim, 1, 0)) << "nothing heard: nothing sent";
  struct Step {
    int in, out;
    bool sent;
  };
  // A 2-byte request and a 5-byte refusal; a 4-byte echo and a 4-byte reply.
  const Step steps[] = {{2, 5, false}, {2, 5, false}, {2, 5, true}, {0, 5, false},
                        {4, 4, true},  {0, 1, true},  {0, 1, false}};
  uint32_t now = 100;
  for (const Step& s : steps) {
    NoteBytesIn(&b, victim, s.in, now);
    EXPECT_EQ(SpendBytesOut(&b, victim, s.out, now), s.sent) << s.in << " " << s.out;
    uint32_t in = 0, out = 0;
    ReadBudget(&b, victim, &in, &out);
    EXPECT_LE(out, in);
    now += 10;
  }
  EXPECT_EQ(b.withheld.load(), 5u);
  MarkAnswered(&b, victim, now);
  EXPECT_TRUE(SpendBytesOut(&b, victim, 5000, now)) << "an address that answered is free";
}

TEST(AddressBudget, TheTableIsBoundedAndKeepsThoseWhoAnswered) {
  AddressBudget b;
  ClearAddressBudget(&b);
  const PeerAddress player = PeerAddressFromIn4(0x0100007F, 1);
  NoteBytesIn(&b, player, 4, 0);
  MarkAnswered(&b, player, 0);
  for (int k = 0; k < kBudgetEntries - 1; ++k) NoteBytesIn(&b, PeerAddressFromIn4(0x0A000000u + k, 7), 4, 0);
  const PeerAddress late = PeerAddressFromIn4(0x0B000000u, 7);
  NoteBytesIn(&b, late, 4, 10);
  EXPECT_FALSE(SpendBytesOut(&b, late, 1, 10)) << "a stranger beyond a full table gets nothing";
  EXPECT_EQ(b.tableFull.load(), 1u);
  // Once the others are idle, a new address takes one of their entries;
  // the player who answered keeps its own.
  const uint32_t later = kBudgetIdleMs + 10;
  NoteBytesIn(&b, late, 4, later);
  EXPECT_TRUE(SpendBytesOut(&b, late, 4, later));
  for (int k = 0; k < kBudgetEntries; ++k) NoteBytesIn(&b, PeerAddressFromIn4(0x0C000000u + k, 7), 4, later);
  EXPECT_TRUE(IsAnswered(&b, player));
  EXPECT_TRUE(SpendBytesOut(&b, player, 100, later));
}

TEST(AddressBudget, AnswersToStrangersAreLimitedPerSecond) {
  StrangerAnswerGate gate = {0, 0};
  int answered = 0;
  for (int k = 0; k < 100; ++k) answered += StrangerMayBeAnswered(&gate, 500) ? 1 : 0;
  EXPECT_EQ(answered, kStrangerAnswersPerWindow);
  EXPECT_TRUE(StrangerMayBeAnswered(&gate, 500 + kStrangerAnswerWindowMs));
}

TEST(WatchCookie, OnlyTheAddressItWasMadeForReturnsIt) {
  uint8_t key[16], other[16];
  for (int i = 0; i < 16; ++i) {
    key[i] = static_cast<uint8_t>(3 * i + 1);
    other[i] = static_cast<uint8_t>(3 * i + 2);
  }
  const uint32_t now = 123456;
  const PeerAddress from = PeerAddressFromIn4(0x0100007F, 0x3412);
  uint8_t v6bytes[16] = {0xfe, 0x80};
  v6bytes[15] = 1;
  const PeerAddress v6 = PeerAddressV6(v6bytes, 3, 0x3412);
  PeerAddress otherZone = v6;
  otherZone.scope = 4;
  uint8_t cookie[kWatchCookieBytes], cookie6[kWatchCookieBytes];
  MakeWatchCookie(key, from, now / kWatchCookieWindowMs, cookie);
  MakeWatchCookie(key, v6, now / kWatchCookieWindowMs, cookie6);
  EXPECT_TRUE(WatchCookieValid(key, from, now, cookie));
  EXPECT_TRUE(WatchCookieValid(key, v6, now, cookie6));
  EXPECT_TRUE(WatchCookieValid(key, from, now + kWatchCookieWindowMs, cookie))
      << "still good in the next window";
  EXPECT_FALSE(WatchCookieValid(key, from, now + 2 * kWatchCookieWindowMs, cookie));
  EXPECT_FALSE(WatchCookieValid(key, PeerAddressFromIn4(0x0100007F, 0x3413), now, cookie));
  EXPECT_FALSE(WatchCookieValid(key, PeerAddressFromIn4(0x0200007F, 0x3412), now, cookie));
  EXPECT_FALSE(WatchCookieValid(key, otherZone, now, cookie6));
  EXPECT_FALSE(WatchCookieValid(other, from, now, cookie));
  for (int bit = 0; bit < 8 * kWatchCookieBytes; ++bit) {
    uint8_t flipped[kWatchCookieBytes];
    std::memcpy(flipped, cookie, sizeof flipped);
    flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(WatchCookieValid(key, from, now, flipped)) << bit;
  }
}

TEST(WatchCookie, TheAskIsAsLongAsEveryAnswerToIt) {
  uint8_t b[kWatchBufferSize];
  const int ask = BuildWatchAsk(b, 0x0202, checksumSeed);
  uint16_t version = 0;
  WatchRequestForm form = WatchRequestForm::Plain;
  ASSERT_TRUE(ParseWatchRequest(b, ask, checksumSeed, &version, &form));
  EXPECT_EQ(form, WatchRequestForm::Ask);
  const uint8_t cookie[kWatchCookieBytes] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_LE(BuildWatchCookie(b, cookie, checksumSeed), ask);
  EXPECT_LE(BuildWatchRefuse(b, 1, 0x0202, checksumSeed), ask);
  const int withCookie = BuildWatchCookieRequest(b, 0x0202, cookie, checksumSeed);
  uint8_t back[kWatchCookieBytes] = {};
  ASSERT_TRUE(ParseWatchRequest(b, withCookie, checksumSeed, &version, &form, back));
  EXPECT_EQ(form, WatchRequestForm::WithCookie);
  EXPECT_EQ(std::memcmp(back, cookie, sizeof back), 0);
  // Other lengths are no Request.
  EXPECT_FALSE(ParseWatchRequest(b, withCookie + 1, checksumSeed, &version, &form));
}

TEST(WantBudget, AnswersToAWatchersWantsKeepItsRate) {
  WatcherEntry w = {};
  w.wantBytes = kWatchWantBurstBytes;
  w.wantFilledAt = 1000;
  uint32_t sent = 0;
  // 824 bytes (one want's answer) asked for every millisecond for 10 s.
  for (uint32_t t = 1000; t < 11000; ++t) {
    for (int d = 0; d < 8; ++d)
      if (TakeWantBudget(&w, 103, t)) sent += 103;
  }
  EXPECT_LE(sent, kWatchWantBurstBytes + 10 * kWatchWantBytesPerSecond);
  EXPECT_GE(sent, 10 * kWatchWantBytesPerSecond - 103 * 8);
}

// A forged reply (the victim's clock less 4 900 ms, any sequence) and a
// replay of a true one against the outstanding echoes.
TEST(EchoMatching, OnlyAnOpenEchoOfThisPcMakesASample) {
  LinkQuality link;
  ClearLinkQuality(&link);
  NoteLinkPeer(&link, 1, PeerAddressFromIn4(0x0100007F, 1000));
  const DWORD now = 50000;
  const uint8_t seq = NoteEchoSent(&link, 1, LinkPhase::Play, now, 0x9E3779B9u);
  EXPECT_FALSE(NoteEchoAnswered(&link, 1, LinkPhase::Play, 0x81, now - 4900, now + 20));
  EXPECT_FALSE(NoteEchoAnswered(&link, 1, LinkPhase::Play, seq, now - 4900, now + 20));
  EXPECT_FALSE(NoteEchoAnswered(&link, 1, LinkPhase::Lobby, seq, 0x9E3779B9u, now + 20))
      << "another phase's echo";
  EXPECT_EQ(ReadLinkFigures(&link, 1, LinkPhase::Play, 0).samples, 0u);
  NoteEchoAnswered(&link, 1, LinkPhase::Play, seq, 0x9E3779B9u, now + 30);
  RttFigures f = ReadLinkFigures(&link, 1, LinkPhase::Play, 0);
  EXPECT_EQ(f.samples, 1u);
  EXPECT_EQ(f.maxMs, 30u) << "timed by this PC's clock";
  EXPECT_FALSE(NoteEchoAnswered(&link, 1, LinkPhase::Play, seq, 0x9E3779B9u, now + 900))
      << "a replay";
  EXPECT_EQ(ReadLinkFigures(&link, 1, LinkPhase::Play, 0).samples, 1u);
  EXPECT_EQ(UnmatchedEchoReplies(&link), 4u);
}

TEST(EchoMatching, WithTheRulesOffAForgedClaimIsASample) {
  RulesOff off;
  LinkQuality link;
  ClearLinkQuality(&link);
  NoteLinkPeer(&link, 1, PeerAddressFromIn4(0x0100007F, 1000));
  const DWORD now = 50000;
  NoteEchoSent(&link, 1, LinkPhase::Play, now, now);
  NoteEchoAnswered(&link, 1, LinkPhase::Play, 0x81, now - 4900, now + 20);
  EXPECT_EQ(ReadLinkFigures(&link, 1, LinkPhase::Play, 0).maxMs, 4920u);
}

constexpr uint32_t kForgedFrame = 0x168;  // 360
constexpr uint32_t kForgedDigest = 0x12345678u;

uint32_t TrueDigest(uint32_t frame) { return frame * 2654435761u; }

// A host whose own digests and both clients' true reports agree up to
// `upTo`, each report heard as the clients send them (every period in four
// reports in a row); client `odd` goes its own way from `oddFrom` on.
void PlayPeriods(DesyncWatch* w, uint32_t from, uint32_t upTo, int odd = -1, uint32_t oddFrom = 0) {
  const DigestParties three = {{true, true, true}};
  for (uint32_t f = from; f <= upTo; f += kDigestPeriodFrames) {
    StoreOwnDigest(w, 0, f, TrueDigest(f));
    w->newestLocal = f;
    for (int slot = 1; slot <= 2; ++slot) {
      uint32_t digests[kDigestsPerReport];
      int count = 0;
      for (uint32_t back = 0; count < kDigestsPerReport && back < f; back += kDigestPeriodFrames) {
        const uint32_t g = f - back;
        digests[count++] = slot == odd && g >= oddFrom ? ~TrueDigest(g) : TrueDigest(g);
      }
      TakeReport(w, slot, f, digests, count);
    }
    DecidePeriods(w, three);
  }
}

TEST(DesyncWeighing, AForgedReportNamesNobodyAndALaterDifferenceIsStillTold) {
  DesyncWatch w;
  ClearDesyncWatch(&w);
  PlayPeriods(&w, 60, 300);
  // The report from the finding, in client 2's name, before its own.
  const uint32_t forged[kDigestsPerReport] = {kForgedDigest, 0, 0, 0};
  EXPECT_TRUE(TakeReport(&w, 2, kForgedFrame, forged, 1));
  EXPECT_TRUE(TakeReport(&w, 2, kForgedFrame, forged, 1)) << "sent twice";
  PlayPeriods(&w, 360, 600);
  uint32_t frame = 0;
  uint8_t odd = 0;
  EXPECT_FALSE(TakeDesyncNotice(&w, &frame, &odd));
  // A report far ahead of the host is nobody's.
  EXPECT_FALSE(TakeReport(&w, 1, 600 + 3 * kDigestPeriodFrames, forged, 1));
  // Client 1 really goes its own way at 780.
  PlayPeriods(&w, 660, 1200, 1, 780);
  ASSERT_TRUE(TakeDesyncNotice(&w, &frame, &odd));
  EXPECT_EQ(frame, 780u);
  EXPECT_EQ(odd, 1);
  EXPECT_EQ(w.noticeRaised, 1);
}

TEST(DesyncWeighing, WithTheRulesOffAForgedReportEndsDetection) {
  RulesOff off;
  DesyncWatch w;
  ClearDesyncWatch(&w);
  PlayPeriods(&w, 60, 300);
  const uint32_t forged[kDigestsPerReport] = {kForgedDigest, 0, 0, 0};
  TakeReport(&w, 2, kForgedFrame, forged, 1);
  PlayPeriods(&w, 360, 1200, 1, 780);
  uint32_t frame = 0;
  uint8_t odd = 0;
  ASSERT_TRUE(TakeDesyncNotice(&w, &frame, &odd));
  EXPECT_EQ(frame, kForgedFrame) << "the forged period";
  EXPECT_EQ(odd, 2) << "the wrong PC";
  EXPECT_FALSE(TakeDesyncNotice(&w, &frame, &odd)) << "the real difference at 780 is never told";
}

TEST(DesyncWeighing, AClientTakesOnlyANoticeThatCarriesItsOwnDigest) {
  DesyncWatch w;
  ClearDesyncWatch(&w);
  const int self = 1;
  for (uint32_t f = 60; f <= 900; f += kDigestPeriodFrames) {
    StoreOwnDigest(&w, self, f, TrueDigest(f));
    w.newestLocal = f;
  }
  struct Case {
    const char* what;
    uint32_t frame;
    uint8_t present;
    uint32_t digests[3];
    uint8_t odd;
    bool taken;
  };
  const uint32_t t = TrueDigest(600);
  const Case cases[] = {
      {"a guess at this PC's digest", 600, 7, {t, 5, t}, 1, false},
      {"not a period end", 601, 7, {t, TrueDigest(601), t}, 1, false},
      {"this PC's digest left out", 600, 5, {t, t, 9}, kNoOddSlot, false},
      {"digests that agree", 600, 7, {t, t, t}, kNoOddSlot, false},
      {"an odd slot the digests do not bear out", 600, 7, {t, t, 9}, 1, false},
      {"a period this PC has not played", 960, 7, {1, 1, 2}, 2, false},
      {"the host's true notice", 600, 7, {t, t, 9}, 2, true},
      {"the same notice again", 600, 7, {t, t, 9}, 2, false},
      {"an older period", 540, 7, {TrueDigest(540), TrueDigest(540), 9}, 2, false},
      {"a later, new difference", 840, 3, {5, TrueDigest(840), 0}, kNoOddSlot, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WeighNotice(&w, self, c.frame, c.present, c.digests, c.odd), c.taken) << c.what;
  }
  uint32_t frame = 0;
  uint8_t odd = 0;
  ASSERT_TRUE(TakeDesyncNotice(&w, &frame, &odd));
  EXPECT_EQ(frame, 840u);
}

}  // namespace
