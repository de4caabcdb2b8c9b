// The pure rules of the frame pace: the balance controller (filter, share,
// dead band, rate limit, which peer decides), the release clock, the
// arrival stamps, and the in-play delay adaptation.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "net/DelayAdapt.h"
#include "net/FrameBalance.h"
#include "net/play/InputRing.h"

namespace {

// A balance whose peers have each seen `samples` frames of one advantage.
FrameBalance Steady(float a0, float a1, float a2, int samples = kBalanceWarmUpFrames) {
  FrameBalance b;
  ClearFrameBalance(&b);
  const float a[3] = {a0, a1, a2};
  for (int n = 0; n < samples; ++n)
    for (int k = 0; k < 3; ++k) NoteAdvantage(&b, k, a[k]);
  return b;
}

struct CorrectionCase {
  const char* what;
  float advantage[3];  // this PC's filtered advantage on each slot
  bool controlled[3];
  float share[3];
  int samples;
  float expected;  // ms, positive: hold back
};

TEST(FrameBalance, CorrectionByGapDeadBandAndLimits) {
  const float g = kBalanceGain;
  const CorrectionCase cases[] = {
      {"at its share: nothing", {0, 30, 0}, {false, true, false}, {0, 30, 0}, 60, 0.0f},
      {"within the dead band", {0, 28.5f, 0}, {false, true, false}, {0, 30, 0}, 60, 0.0f},
      {"below its share: holds the gap beyond the band",
       {0, 20, 0}, {false, true, false}, {0, 30, 0}, 60, g * (10 - kBalanceDeadBandMs)},
      {"far below: at most the hold limit",
       {0, -400, 0}, {false, true, false}, {0, 30, 0}, 60, kBalanceHoldLimitMs},
      {"above its share: never earlier than the clock",
       {0, 40, 0}, {false, true, false}, {0, 30, 0}, 60, 0.0f},
      {"host: the client it is most below its share on decides",
       {0, 40, 10}, {false, true, true}, {0, 30, 30}, 60, g * (20 - kBalanceDeadBandMs)},
      {"host: above on one client, at share on the other: nothing",
       {0, 60, 30}, {false, true, true}, {0, 30, 30}, 60, 0.0f},
      {"a peer without a round trip takes no part",
       {-50, 30, 0}, {false, true, false}, {0, 30, 0}, 60, 0.0f},
      {"nothing before the warm-up",
       {0, -50, 0}, {false, true, false}, {0, 30, 0}, kBalanceWarmUpFrames - 1, 0.0f},
  };
  for (const CorrectionCase& c : cases) {
    const FrameBalance b = Steady(c.advantage[0], c.advantage[1], c.advantage[2], c.samples);
    BalancePeerView views[3];
    for (int k = 0; k < 3; ++k) views[k] = {c.controlled[k], c.share[k]};
    EXPECT_NEAR(BalanceCorrectionMs(b, views), c.expected, 1e-4f) << c.what;
  }
}

TEST(FrameBalance, SharesOfAPairAddUpToItsSlack) {
  // (d_i + d_j) frames less the round trip, whatever the two delays.
  const int delays[][2] = {{3, 3}, {3, 4}, {1, 5}, {0, 2}};
  for (const auto& d : delays) {
    const float sum = BalanceShareMs(d[0], 48.0f) + BalanceShareMs(d[1], 48.0f);
    EXPECT_NEAR(sum, (d[0] + d[1]) * kBalanceFrameMs - 48.0f, 1e-3f) << d[0] << "+" << d[1];
  }
}

TEST(FrameBalance, FilterSeedsWithTheFirstSampleAndFollowsSlowly) {
  FrameBalance b;
  ClearFrameBalance(&b);
  NoteAdvantage(&b, 1, 20.0f);
  EXPECT_FLOAT_EQ(b.peers[1].filteredMs, 20.0f);
  NoteAdvantage(&b, 1, 30.0f);
  EXPECT_NEAR(b.peers[1].filteredMs, 20.0f + kBalanceFilter * 10.0f, 1e-4f);
  EXPECT_NEAR(MeanAdvantageMs(b, 1), 25.0f, 1e-4f);
  EXPECT_EQ(MeanAdvantageMs(b, 2), 0.0f);
  // A burst's frames pull it by at most a frame's reach each; the mean
  // over the session takes them whole.
  FrameBalance burst;
  ClearFrameBalance(&burst);
  for (int n = 0; n < 60; ++n) NoteAdvantage(&burst, 0, 30.0f);
  for (int n = 0; n < 6; ++n) NoteAdvantage(&burst, 0, -90.0f);
  EXPECT_NEAR(burst.peers[0].filteredMs, 30.0f - 6 * kBalanceFilter * kBalanceSampleReachMs, 1e-3f);
  EXPECT_GT(burst.peers[0].filteredMs, 23.0f);
  EXPECT_NEAR(MeanAdvantageMs(burst, 0), (60 * 30.0f - 6 * 90.0f) / 66, 1e-3f);
  // A line that turns 60 ms slower is followed all the same.
  for (int n = 0; n < 240; ++n) NoteAdvantage(&burst, 0, -30.0f);
  EXPECT_NEAR(burst.peers[0].filteredMs, -30.0f, 1.0f);
}

TEST(FrameBalance, ConvergesWithoutOvershootAndSmallSteps) {
  // One PC 60 ms below its share on its one peer, the advantage following
  // each hold as a real pair would; the steps stay small and the gap closes
  // to the dead band within a few seconds without swinging past it.
  FrameBalance b;
  ClearFrameBalance(&b);
  const BalancePeerView views[3] = {{true, 30.0f}, {false, 0}, {false, 0}};
  float advantage = -30.0f;
  float largestStep = 0.0f, highest = advantage;
  for (int n = 0; n < 600; ++n) {
    NoteAdvantage(&b, 0, advantage);
    const float c = BalanceCorrectionMs(b, views);
    largestStep = std::max(largestStep, c);
    advantage += c;
    highest = std::max(highest, advantage);
  }
  EXPECT_LE(largestStep, kBalanceHoldLimitMs);
  EXPECT_NEAR(advantage, 30.0f, kBalanceDeadBandMs + 1.0f);
  EXPECT_LE(highest, 30.0f + kBalanceDeadBandMs);
}

TEST(ReleaseClock, OneFrameAfterTheLastPlusCorrectionNeverBeforeTheCall) {
  ReleaseClock clock = {};
  EXPECT_DOUBLE_EQ(ReleaseTimeMs(clock, 100.0, 2.0f), 100.0);  // the first frame goes at once
  NoteRelease(&clock, 100.0);
  struct Case {
    const char* what;
    double call;
    float correction;
    double expected;
  } cases[] = {
      {"game early: held to the clock", 110.0, 0.0f, 100.0 + kBalanceFrameMs},
      {"held a little more", 110.0, 1.5f, 100.0 + kBalanceFrameMs + 1.5},
      {"comes earlier, not before the call", 110.0, -1.0f, 100.0 + kBalanceFrameMs - 1.0},
      {"a late game is followed", 140.0, 2.0f, 140.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ReleaseTimeMs(clock, c.call, c.correction), c.expected, 1e-9) << c.what;
  }
}

// Plays frames through the clock as a game of either kind would call it:
// refresh-paced (each read right after a refresh of a fixed grid, the next
// at the first refresh after the work) or on an absolute schedule that
// catches up (the next read as soon as the work is done while behind).
// Each frame waits waitMs(n) for its inputs after the release. Returns the
// frames whose call came a refresh late (over one and a half frames after
// the last one).
struct PlayedGame {
  int longFrames;
  double longestHoldMs;  // release minus call, after the clock knew the game
  bool refreshPaced;
};
PlayedGame PlayThroughClock(bool refresh, double workMs, float correctionMs, int frames,
                            double (*waitMs)(int), double (*stallMs)(int) = nullptr) {
  ReleaseClock clock = {};
  const double f = kBalanceFrameMs;
  double call = 1000.0, schedule = 1000.0;
  PlayedGame out = {0, 0.0, false};
  for (int n = 0; n < frames; ++n) {
    NoteCall(&clock, call);
    const double release = ReleaseTimeMs(clock, call, correctionMs);
    NoteRelease(&clock, release);
    if (clock.refreshPaced) out.longestHoldMs = std::max(out.longestHoldMs, release - call);
    const double back = release + waitMs(n);
    NoteReturn(&clock, back);
    const double done = back + workMs + (stallMs ? stallMs(n) : 0.0);
    double next;
    if (refresh) {
      next = call + f;
      while (next < done) next += f;
    } else {
      schedule += f;
      next = done > schedule ? done : schedule;
    }
    if (next - call > 1.5 * f) ++out.longFrames;
    call = next;
  }
  out.refreshPaced = clock.refreshPaced;
  return out;
}

TEST(ReleaseClock, AGamePacedByTheRefreshIsHeldOnlyWithinItsRefresh) {
  auto none = [](int) { return 0.0; };
  auto stalls = [](int n) { return n % 97 == 50 ? 45.0 : 0.0; };  // a long wait now and then
  auto workStalls = [](int n) { return n % 41 == 20 ? 25.0 : 0.0; };  // the game's own
  // A PC held a little more every frame: on a refresh-paced game the hold
  // grows to the end of the refresh and the frame loses it, twice, then the
  // clock knows and the hold stays within the limit.
  const PlayedGame refresh = PlayThroughClock(true, 1.0, 0.5f, 600, none);
  EXPECT_TRUE(refresh.refreshPaced);
  EXPECT_LE(refresh.longestHoldMs, kRefreshHoldLimitMs + 1e-6);
  EXPECT_EQ(refresh.longFrames, kRefreshLossesToKnow);
  // Games that catch up, light or with heavy work, with long waits or
  // stalls of their own while held, are never taken for refresh-paced.
  struct Case {
    const char* what;
    double workMs;
    float correctionMs;
    double (*waitMs)(int);
    double (*stallMs)(int);
  } cases[] = {
      {"light work, held", 1.0, 0.5f, none, nullptr},
      {"heavy work, long waits", 12.0, 0.5f, stalls, nullptr},
      {"heavy work, not held", 12.0, 0.0f, stalls, nullptr},
      {"held, stalls of its own", 1.0, 0.5f, none, workStalls},
      {"heavy work, held, stalls of its own", 8.0, 0.5f, stalls, workStalls},
  };
  for (const Case& c : cases) {
    const PlayedGame g =
        PlayThroughClock(false, c.workMs, c.correctionMs, 600, c.waitMs, c.stallMs);
    EXPECT_FALSE(g.refreshPaced) << c.what;
  }
  // A long wait on a refresh-paced game loses refreshes too: the clock
  // then knows it as well, and never holds past the limit.
  const PlayedGame waited = PlayThroughClock(true, 1.0, 0.5f, 600, stalls);
  EXPECT_LE(waited.longestHoldMs, kRefreshHoldLimitMs + 1e-6);
}

TEST(FrameArrivals, StampsOnlyTheCellsAWindowFilled) {
  uint16_t ring[64];
  for (uint16_t& c : ring) c = 0;
  for (int f = 10; f <= 20; ++f) ring[f] = kRingCellUnknown;
  const uint16_t mask = UnknownCellMask(ring, 20);  // cells 5..20
  EXPECT_EQ(mask, 0xFFE0u);                        // 10..20 unknown: bits 5..15
  FrameArrivals arrivals = {};
  StampArrivals(&arrivals, 1, 20, mask, 777u);
  for (int c = 0; c < 64; ++c) {
    EXPECT_EQ(arrivals.micros[1][c], (c >= 10 && c <= 20) ? 777u : 0u) << c;
  }
  // A window across the ring's end.
  for (uint16_t& c : ring) c = 0;
  ring[62] = ring[1] = kRingCellUnknown;
  EXPECT_EQ(UnknownCellMask(ring, 2), (1u << 11) | (1u << 14));
}

// Feeds the adaptation frames of one kind; returns each change (frame, delay).
struct Phase {
  int frames;
  float waitedMs;
  float leastAdvantageMs;
};
std::vector<std::pair<int, int>> RunAdapt(int startDelay, const std::vector<Phase>& phases) {
  DelayAdapt adapt;
  StartDelayAdapt(&adapt, startDelay);
  int delay = startDelay, frame = 0;
  std::vector<std::pair<int, int>> changes;
  for (const Phase& p : phases) {
    for (int n = 0; n < p.frames; ++n, ++frame) {
      const int d = AdaptDelay(&adapt, p.waitedMs, p.leastAdvantageMs, delay);
      if (d >= 0) {
        delay = d;
        changes.push_back({frame, d});
      }
    }
  }
  return changes;
}

TEST(DelayAdapt, RaisesWhenStallingLowersAfterCalmWithinLimits) {
  using Changes = std::vector<std::pair<int, int>>;
  const float fine = kBalanceFrameMs + kAdaptLowerMarginMs + 1.0f;  // slack for one frame less
  struct Case {
    const char* what;
    int start;
    std::vector<Phase> phases;
    Changes expected;
  } cases[] = {
      {"calm at the start delay: never lowered below it", 3, {{2000, 0, 60}}, {}},
      {"a stall now and then: no change", 3, {{2000, 0, 30}, {1, 8, -5}, {200, 0, 30}}, {}},
      {"one pause of a quarter second: no change", 3,
       {{400, 0, 30}, {15, 8, -5}, {1000, 0, 30}}, {}},
      {"a few stalls in a calm: still lowered", 3,
       {{kAdaptRaiseGapFrames, 8, -5}, {100, 0, fine}, {1, 8, -5}, {100, 0, fine}, {1, 8, -5},
        {1200, 0, fine}},
       {{kAdaptRaiseGapFrames - 1, 4}, {kAdaptRaiseGapFrames + kAdaptCalmFrames - 1, 3}}},
      {"many stalls: the calm starts again after them", 3,
       {{kAdaptRaiseGapFrames, 8, -5}, {100, 0, fine}, {kAdaptCalmStalls + 1, 8, -5},
        {1200, 0, fine}},
       {{kAdaptRaiseGapFrames - 1, 4},
        {kAdaptRaiseGapFrames + 100 + kAdaptCalmStalls + 1 + kAdaptCalmFrames - 1, 3}}},
      {"stalling every frame: one step, then one every 3 s, up to 5", 3,
       {{1000, 8, -5}},
       {{kAdaptRaiseGapFrames - 1, 4}, {2 * kAdaptRaiseGapFrames - 1, 5}}},
      {"stalling, then calm with slack: down again one step per calm, to the start", 3,
       {{kAdaptRaiseGapFrames, 8, -5}, {1200, 0, fine}},
       {{kAdaptRaiseGapFrames - 1, 4}, {kAdaptRaiseGapFrames + kAdaptCalmFrames - 1, 3}}},
      {"calm, but one frame less would leave no slack: stays", 3,
       {{kAdaptRaiseGapFrames, 8, -5}, {1200, 0, kBalanceFrameMs + 1.0f}},
       {{kAdaptRaiseGapFrames - 1, 4}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunAdapt(c.start, c.phases), c.expected) << c.what;
  }
}

}  // namespace
