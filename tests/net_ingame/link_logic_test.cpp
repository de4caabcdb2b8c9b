// The pure rules of the round-trip measurement and the desync check: sample
// windows and their figures, the suggested delay, when a shown figure is out
// of date, the digest, the verdict over three digests, the host's period
// bookkeeping, and the datagrams of the link range.
#include <gtest/gtest.h>

#include <cstring>

#include "net/DesyncWatch.h"
#include "net/LinkProtocol.h"
#include "net/LinkQuality.h"

namespace {

RttWindow WindowOf(std::initializer_list<uint32_t> samples) {
  RttWindow w;
  ClearRttWindow(&w);
  for (uint32_t ms : samples) {
    NoteRttQuestion(&w);
    AddRttSample(&w, ms, true);
  }
  return w;
}

TEST(RttWindow, FiguresOverRecentAndAllSamples) {
  RttWindow w = WindowOf({40, 200, 42, 41, 43, 44, 45, 46, 47, 48});
  const RttFigures all = SummarizeRtt(w, 0);
  EXPECT_EQ(all.samples, 10u);
  EXPECT_EQ(all.minMs, 40u);
  EXPECT_EQ(all.maxMs, 200u);
  EXPECT_EQ(all.medianMs, 44u);  // the lower middle of ten
  const RttFigures recent = SummarizeRtt(w, kRttRecentSamples);  // the newest eight: 42..48
  EXPECT_EQ(recent.samples, 8u);
  EXPECT_EQ(recent.minMs, 41u);
  EXPECT_EQ(recent.maxMs, 48u);
  EXPECT_EQ(recent.medianMs, 44u);
  EXPECT_EQ(recent.upperMs, 46u);
  EXPECT_EQ(all.upperMs, 47u);
  EXPECT_EQ(all.lost, 0u);
  EXPECT_EQ(all.asked, 10u);
}

TEST(RttWindow, LossCountsQuestionsReplacedUnanswered) {
  RttWindow w;
  ClearRttWindow(&w);
  for (int k = 0; k < 20; ++k) {
    NoteRttQuestion(&w);
    if (k % 4 != 3) AddRttSample(&w, 30, true);  // every fourth goes unanswered
  }
  NoteRttQuestion(&w);  // still waiting: not decided yet
  RttFigures f = SummarizeRtt(w, 0);
  EXPECT_EQ(f.asked, 20u);
  EXPECT_EQ(f.lost, 5u);
  EXPECT_EQ(f.lossPermille, 250u);
  // A second answer to one question, and a late answer beyond the limit,
  // give no sample.
  AddRttSample(&w, 31, true);
  AddRttSample(&w, 32, true);
  AddRttSample(&w, kRttSampleLimitMs + 1, false);
  f = SummarizeRtt(w, 0);
  EXPECT_EQ(f.samples, 16u);
  EXPECT_EQ(f.maxMs, 31u);
}

TEST(RttWindow, KeepsTheNewestSamplesWhenFull) {
  RttWindow w;
  ClearRttWindow(&w);
  for (int k = 0; k < kRttWindowSize + 10; ++k) {
    NoteRttQuestion(&w);
    AddRttSample(&w, k < 10 ? 500 : 20, true);
  }
  const RttFigures f = SummarizeRtt(w, 0);
  EXPECT_EQ(f.samples, static_cast<uint32_t>(kRttWindowSize));
  EXPECT_EQ(f.medianMs, 20u);
  EXPECT_EQ(f.maxMs, 500u);  // over every sample ever taken
}

TEST(SuggestedDelay, SmallestDelayCoveringRoundTripAndJitter) {
  struct Case {
    uint32_t median, max;
    int delay;
  };
  // A frame is 16.7 ms; the margin is twice the spread from the median to
  // the upper quartile, at least 8 ms.
  const Case cases[] = {
      {0, 0, 1},      // 8 ms: one frame
      {8, 8, 1},      // 16 ms
      {9, 9, 2},      // 17 ms: just over one frame
      {25, 26, 2},    // 33 ms
      {26, 27, 3},    // 34 ms
      {42, 44, 3},    // the launcher's example: 50 ms
      {42, 80, 5},    // jitter of 38 ms: 118 ms, capped
      {40, 48, 4},    // 0 to 40 ms each way: the quartile 8 ms out, 56 ms
      {40, 46, 4},    // 52 ms: just over three frames
      {58, 58, 4},    // 66 ms
      {60, 62, 5},    // 30 ms each way: 68 ms
      {160, 165, 5},  // 80 ms each way: more than five frames, capped
      {1000, 1200, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SuggestedInputDelay(c.median, c.max), c.delay) << c.median << "/" << c.max;
  }
  // One answer that waited for a sleeping thread does not ask for more.
  const RttFigures once = SummarizeRtt(WindowOf({30, 423, 31, 30, 29, 30, 31, 30}), 0);
  EXPECT_EQ(once.maxMs, 423u);
  EXPECT_EQ(SuggestedInputDelay(once), 3);
  const RttFigures wide = SummarizeRtt(WindowOf({30, 60, 31, 62, 29, 61, 31, 30}), 0);
  // 31 ms and half the answers 30 ms slower: twice that spread, 89 ms.
  EXPECT_EQ(SuggestedInputDelay(wide), 5);
  // A line that loses questions asks one frame more, from one in a hundred,
  // and never more than the most.
  struct LossCase {
    uint32_t asked, lost;
    int delay;
  } losses[] = {{0, 0, 3}, {200, 1, 3}, {200, 2, 4}, {20, 1, 4}, {100, 40, 4}};
  for (const LossCase& c : losses) {
    RttFigures f = once;
    f.asked = c.asked;
    f.lost = c.lost;
    f.lossPermille = c.asked ? (c.lost * 1000 + c.asked / 2) / c.asked : 0;
    EXPECT_EQ(SuggestedInputDelay(f), c.delay) << c.lost << "/" << c.asked;
  }
  RttFigures lossyWide = wide;
  lossyWide.asked = 10;
  lossyWide.lost = 5;
  lossyWide.lossPermille = 500;
  EXPECT_EQ(SuggestedInputDelay(lossyWide), kMaxSuggestedDelay);
}

TEST(RttChangedMarkedly, FirstFigureAndChangesOfAFifthAndTenMs) {
  RttFigures none = {};
  RttFigures at = {};
  at.samples = 8;
  at.medianMs = 60;
  at.maxMs = 61;
  EXPECT_TRUE(RttChangedMarkedly(none, at));
  EXPECT_FALSE(RttChangedMarkedly(at, none));
  RttFigures early = at;
  early.samples = kRttFirstSamples - 1;  // one or two answers are not shown yet
  EXPECT_FALSE(RttChangedMarkedly(none, early));
  struct Case {
    uint32_t shown, now;
    bool marked;
  };
  const Case cases[] = {
      {60, 60, false}, {60, 71, false},  // 11 ms but less than a fifth
      {60, 72, true},  {60, 48, true},   // a fifth, 12 ms
      {5, 14, false},                    // more than a fifth but under 10 ms
      {5, 15, true},   {0, 10, true},
  };
  for (const Case& c : cases) {
    RttFigures a = at, b = at;
    a.medianMs = a.maxMs = c.shown;
    b.medianMs = b.maxMs = c.now;
    EXPECT_EQ(RttChangedMarkedly(a, b), c.marked) << c.shown << " -> " << c.now;
  }
}

TEST(LinkQuality, NewPeerInASlotStartsAfresh) {
  LinkQuality link;
  ClearLinkQuality(&link);
  NoteLinkPeer(&link, 1, PeerAddressFromIn4(0x0100007F, 1000));
  NoteStatusSent(&link, 1, 1000);
  NoteStatusAnswered(&link, 1, 1042);
  NoteStatusAnswered(&link, 1, 1090);  // a duplicate answer: no second sample
  RttFigures f = ReadLinkFigures(&link, 1, LinkPhase::Lobby, 0);
  EXPECT_EQ(f.samples, 1u);
  EXPECT_EQ(f.medianMs, 42u);
  NoteLinkPeer(&link, 1, PeerAddressFromIn4(0x0100007F, 1000));  // the same peer keeps its figures
  EXPECT_EQ(ReadLinkFigures(&link, 1, LinkPhase::Lobby, 0).samples, 1u);
  NoteLinkPeer(&link, 1, PeerAddressFromIn4(0x0100007F, 1001));  // another port: another peer
  EXPECT_EQ(ReadLinkFigures(&link, 1, LinkPhase::Lobby, 0).samples, 0u);
  // Echo replies are timed by the time they carry; an older sequence gives
  // a sample but leaves the newest question pending.
  const uint8_t first = NoteEchoSent(&link, 1, LinkPhase::Play, 5000);
  const uint8_t second = NoteEchoSent(&link, 1, LinkPhase::Play, 5500);
  NoteEchoAnswered(&link, 1, LinkPhase::Play, first, 5000, 5530);
  NoteEchoAnswered(&link, 1, LinkPhase::Play, second, 5500, 5531);
  f = ReadLinkFigures(&link, 1, LinkPhase::Play, 0);
  EXPECT_EQ(f.samples, 2u);
  EXPECT_EQ(f.minMs, 31u);
  EXPECT_EQ(f.maxMs, 530u);
  EXPECT_EQ(f.lost, 1u);
  EXPECT_EQ(f.asked, 2u);
}

// A phase's first samples come one echo after another: each answer to the
// newest echo asks for the next at once, until kQuickEchoSamples are in;
// meanwhile the timed round leaves a peer alone whose quick echo is still
// under way (it would be counted lost), but not one whose echo went
// unanswered for the interval.
TEST(LinkQuality, FirstSamplesComeOneEchoAfterAnother) {
  LinkQuality link;
  ClearLinkQuality(&link);
  NoteLinkPeer(&link, 0, PeerAddressFromIn4(0x0100007F, 1000));
  DWORD now = 1000;
  EXPECT_TRUE(TimedEchoDue(&link, 0, LinkPhase::Lobby, now));  // nothing asked yet
  uint32_t chained = 0;
  for (uint32_t k = 0; k < kQuickEchoSamples + 4; ++k) {
    const uint8_t sequence = NoteEchoSent(&link, 0, LinkPhase::Lobby, now);
    if (k + 1 < kQuickEchoSamples) {
      EXPECT_FALSE(TimedEchoDue(&link, 0, LinkPhase::Lobby, now + 10)) << k;
    }
    const bool next = NoteEchoAnswered(&link, 0, LinkPhase::Lobby, sequence, now, now + 40);
    // A second answer to the same echo never asks again.
    EXPECT_FALSE(NoteEchoAnswered(&link, 0, LinkPhase::Lobby, sequence, now, now + 41));
    if (next) ++chained;
    EXPECT_EQ(next, k + 1 < kQuickEchoSamples) << k;
    now += 40;
  }
  EXPECT_EQ(chained, kQuickEchoSamples - 1);
  RttFigures f = ReadLinkFigures(&link, 0, LinkPhase::Lobby, 0);
  EXPECT_EQ(f.lost, 0u);
  EXPECT_EQ(f.samples, kQuickEchoSamples + 4);
  // The other phase has its own first samples.
  const uint8_t play = NoteEchoSent(&link, 0, LinkPhase::Play, now);
  EXPECT_TRUE(NoteEchoAnswered(&link, 0, LinkPhase::Play, play, now, now + 40));
  // A quick echo lost: the timed round takes over after the interval.
  NoteEchoSent(&link, 0, LinkPhase::Play, now + 40);
  EXPECT_FALSE(TimedEchoDue(&link, 0, LinkPhase::Play, now + 40 + kEchoIntervalMs - 1));
  EXPECT_TRUE(TimedEchoDue(&link, 0, LinkPhase::Play, now + 40 + kEchoIntervalMs));
  // An answer to an older echo gives a sample but does not chain.
  const uint8_t older = NoteEchoSent(&link, 0, LinkPhase::Play, now + 600);
  NoteEchoSent(&link, 0, LinkPhase::Play, now + 1100);
  EXPECT_FALSE(NoteEchoAnswered(&link, 0, LinkPhase::Play, older, now + 600, now + 1150));
  f = ReadLinkFigures(&link, 0, LinkPhase::Play, 0);
  EXPECT_EQ(f.samples, 2u);
}

TEST(Digest, EachPartOfAFrameChangesIt) {
  const uint16_t inputs[3] = {1, 2, 3};
  const int32_t x[3] = {100, 400, -1000};
  const int32_t y[3] = {235, 1000, 1000};
  const uint32_t base = SealPeriodDigest(FoldFrameDigest(kDigestSeed, inputs, x, y), 60);
  EXPECT_EQ(base, SealPeriodDigest(FoldFrameDigest(kDigestSeed, inputs, x, y), 60));
  for (int s = 0; s < 3; ++s) {
    uint16_t i2[3] = {1, 2, 3};
    int32_t x2[3] = {100, 400, -1000};
    int32_t y2[3] = {235, 1000, 1000};
    i2[s] ^= 0x100;
    EXPECT_NE(base, SealPeriodDigest(FoldFrameDigest(kDigestSeed, i2, x, y), 60)) << s;
    x2[s] += 1;
    EXPECT_NE(base, SealPeriodDigest(FoldFrameDigest(kDigestSeed, inputs, x2, y), 60)) << s;
    y2[s] -= 1;
    EXPECT_NE(base, SealPeriodDigest(FoldFrameDigest(kDigestSeed, inputs, x, y2), 60)) << s;
  }
  EXPECT_NE(base, SealPeriodDigest(FoldFrameDigest(kDigestSeed, inputs, x, y), 120));
  // Swapping two players' anchors is a different game.
  const int32_t swapped[3] = {400, 100, -1000};
  EXPECT_NE(base, SealPeriodDigest(FoldFrameDigest(kDigestSeed, inputs, swapped, y), 60));
}

TEST(Digest, VerdictNamesTheOddSlotOnlyWhenTwoAgree) {
  struct Case {
    uint32_t d[3];
    bool present[3];
    int32_t verdict;
  };
  const Case cases[] = {
      {{7, 7, 7}, {true, true, true}, kDigestsAgree},
      {{7, 7, 9}, {true, true, true}, 2},
      {{7, 9, 7}, {true, true, true}, 1},
      {{9, 7, 7}, {true, true, true}, 0},
      {{1, 2, 3}, {true, true, true}, kDigestsDifferNoOdd},
      {{7, 9, 0}, {true, true, false}, kDigestsDifferNoOdd},  // two PCs: nobody named
      {{7, 0, 7}, {true, false, true}, kDigestsAgree},
      {{7, 0, 0}, {true, false, false}, kDigestsAgree},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DigestVerdict(c.d, c.present), c.verdict) << c.d[0] << c.d[1] << c.d[2];
  }
}

TEST(Digest, HostDecidesPeriodsInOrderAndRaisesTheFirstDifferenceOnce) {
  DesyncWatch w;
  ClearDesyncWatch(&w);
  const DigestParties three = {{true, true, true}};
  for (uint32_t f = 60; f <= 180; f += 60) {
    StoreDigest(&w, 0, f, f);
    w.newestLocal = f;
  }
  StoreDigest(&w, 1, 60, 60);
  StoreDigest(&w, 2, 60, 60);
  StoreDigest(&w, 1, 120, 120);
  EXPECT_FALSE(DecidePeriods(&w, three));  // 120 waits for slot 2
  EXPECT_EQ(w.decidedUpTo, 60u);
  StoreDigest(&w, 2, 120, 121);  // slot 2 went its own way
  StoreDigest(&w, 2, 120, 120);  // a later copy does not replace what arrived
  StoreDigest(&w, 1, 180, 180);
  StoreDigest(&w, 2, 180, 999);
  EXPECT_TRUE(DecidePeriods(&w, three));
  EXPECT_EQ(w.noticeFrame, 120u);
  EXPECT_EQ(w.noticeOdd, 2);
  EXPECT_FALSE(DecidePeriods(&w, three));  // once per session
  uint32_t frame = 0;
  uint8_t odd = 0;
  EXPECT_TRUE(TakeDesyncNotice(&w, &frame, &odd));
  EXPECT_EQ(frame, 120u);
  EXPECT_EQ(odd, 2);
  EXPECT_FALSE(TakeDesyncNotice(&w, &frame, &odd));
}

TEST(Digest, APeriodThatNeverCompletesIsDecidedWithWhatArrived) {
  DesyncWatch w;
  ClearDesyncWatch(&w);
  const DigestParties three = {{true, true, true}};
  StoreDigest(&w, 0, 60, 5);
  StoreDigest(&w, 1, 60, 6);  // slot 2's report never came
  w.newestLocal = 60;
  EXPECT_FALSE(DecidePeriods(&w, three));
  for (uint32_t f = 120; f <= 60 + kDigestPeriodFrames * kDigestGiveUpPeriods; f += 60) {
    StoreDigest(&w, 0, f, f);
    w.newestLocal = f;
  }
  EXPECT_TRUE(DecidePeriods(&w, three));
  EXPECT_EQ(w.noticeFrame, 60u);
  EXPECT_EQ(w.noticeOdd, kNoOddSlot);  // two digests: nobody can be named
  // A host alone with a gone client compares nothing.
  DesyncWatch alone;
  ClearDesyncWatch(&alone);
  const DigestParties hostOnly = {{true, false, false}};
  StoreDigest(&alone, 0, 60, 1);
  alone.newestLocal = 60;
  EXPECT_FALSE(DecidePeriods(&alone, hostOnly));
  EXPECT_EQ(alone.decidedUpTo, 60u);
}

TEST(LinkProtocol, DatagramsRoundTripAndOutOfRangeFieldsAreRefused) {
  uint8_t out[kReceiveBufferSize];
  int n = BuildLinkEcho(out, LinkType::Echo, 2, 17, 0x12345678u);
  ASSERT_EQ(n, kLinkEchoLength);
  EXPECT_TRUE(CheckByteValid(out, n));
  EXPECT_EQ(out[1], 0x50);
  LinkEchoDatagram echo;
  ASSERT_TRUE(ReadLinkEcho(out, n, &echo));
  EXPECT_EQ(echo.slot, 2);
  EXPECT_EQ(echo.sequence, 17);
  EXPECT_EQ(echo.sentAt, 0x12345678u);
  EXPECT_FALSE(ReadLinkEcho(out, n - 1, &echo));
  out[2] = 3;
  EXPECT_FALSE(ReadLinkEcho(out, n, &echo));

  const uint32_t digests[kDigestsPerReport] = {11, 22, 33, 44};
  n = BuildDigestReport(out, 1, 240, digests, 3);
  ASSERT_EQ(n, kDigestReportLength);
  EXPECT_TRUE(CheckByteValid(out, n));
  DigestReportDatagram report;
  ASSERT_TRUE(ReadDigestReport(out, n, &report));
  EXPECT_EQ(report.newestFrame, 240u);
  EXPECT_EQ(report.count, 3);
  EXPECT_EQ(report.digests[2], 33u);
  EXPECT_EQ(report.digests[3], 0u);  // beyond the count
  out[3] = 0;
  EXPECT_FALSE(ReadDigestReport(out, n, &report));
  out[3] = 5;
  EXPECT_FALSE(ReadDigestReport(out, n, &report));

  n = BuildDesyncNotice(out, LinkType::DesyncNotice, kNoOddSlot, 1234);
  DesyncNoticeDatagram notice;
  ASSERT_TRUE(ReadDesyncNotice(out, n, &notice));
  EXPECT_EQ(notice.frame, 1234u);
  out[2] = 3;
  EXPECT_FALSE(ReadDesyncNotice(out, n, &notice));

  // The link range meets no type of the players' exchange (0x40..0x4C) and
  // no probe (4 bytes with 0x80 at byte 2).
  for (int t = 0x40; t <= 0x4C; ++t) EXPECT_FALSE(IsLinkType(static_cast<uint8_t>(t)));
  EXPECT_FALSE(IsLinkType(0x80));
  EXPECT_FALSE(IsLinkType(0x82));
  EXPECT_TRUE(IsLinkType(0x50));
  EXPECT_TRUE(IsLinkType(0x5F));
  EXPECT_FALSE(IsLinkType(0x60));
}

}  // namespace
