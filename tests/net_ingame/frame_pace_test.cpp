// The frame pace in play: three PCs, each game on an absolute 60 fps
// schedule (a frame that waited is made up), their frames released by the
// frame pace, through a relay.
//
// LateStartEndsBalanced: jitter of 0 to 40 ms each way, client 2's game
// starts 100 ms late. Left alone, the host and client 1 make up their wait
// for it and play at the edge of the delay; paced, after 10 s the two
// sides of every pair have advantages within a few ms of each other (45 ms
// apart unpaced), well clear of 0, and every PC plays the same game.
//
// DelayFollowsTheLine: with the adaptation on, the line is clean, then
// 60 ms each way for 12 s, then clean again: every PC raises its delay
// while the line is slow and comes back to the start delay after it, the
// PCs agree frame by frame throughout and each slot's inputs are what its
// owner polled under the delays it chose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "LockstepChecks.h"
#include "ThreePcGame.h"

namespace {

constexpr int kFps = 60;
// How far apart the two sides' mean advantages on each other may end.
constexpr float kSidesApartMs = 8.0f;

void PacedScripts(GameScript scripts[3], int frames, bool autoDelay) {
  for (int s = 0; s < 3; ++s) {
    scripts[s].frames = frames;
    scripts[s].seed = 300 + 11 * s;
    scripts[s].fps = kFps;
    scripts[s].paced = true;
    scripts[s].autoDelay = autoDelay;
    scripts[s].endAfter = true;
  }
}

// The mean of the filtered advantage of `from` on slot `on` over frames
// [first, last).
float MeanAdvantage(const GameRecord& from, int on, int first, int last) {
  double sum = 0;
  for (int n = first; n < last; ++n) sum += from.advantage[n][on];
  return static_cast<float>(sum / (last - first));
}

TEST(FramePace, LateStartEndsBalanced) {
  FaultPlan plan;
  plan.maxDelayMs = 40;
  ThreePcGame game({21960, 21961, 21962, 21964}, &plan, 4242);
  ASSERT_TRUE(game.ready());
  ASSERT_TRUE(game.StartAll());
  const int frames = 20 * kFps;
  GameScript scripts[3];
  PacedScripts(scripts, frames, false);
  scripts[2].startLateMs = 100;
  game.Play(scripts);
  game.JoinAll();
  for (int pc = 0; pc < 3; ++pc) ASSERT_EQ(game.game(pc).record().framesPlayed, frames);
  ExpectSameGameEverywhere(game, scripts, frames);

  const int from = 10 * kFps;
  for (int client = 1; client < 3; ++client) {
    const float hostOnClient = MeanAdvantage(game.game(0).record(), client, from, frames);
    const float clientOnHost = MeanAdvantage(game.game(client).record(), 0, from, frames);
    std::printf("host on client %d: %.1f ms, client %d on host: %.1f ms\n", client, hostOnClient,
                client, clientOnHost);
    // Left alone the two sides end some 45 ms apart. Paced, the side below
    // its share comes up to it, within a few ms: the lower side stops within
    // the dead band of its share, and what the two shares leave of the
    // pair's slack (each rests on its own estimate of the round trip) stays
    // with the other. Alone on 15 processors the two ended 0 to 4 ms apart,
    // once 7 ms.
    EXPECT_NEAR(hostOnClient, clientOnHost, kSidesApartMs) << "host and client " << client;
    // Both well clear of the edge: a third of the pair's slack or more.
    EXPECT_GT(hostOnClient, 10.0f) << "client " << client;
    EXPECT_GT(clientOnHost, 10.0f) << "client " << client;
  }
  // The clients, balanced with the host, are balanced with each other.
  const float oneOnTwo = MeanAdvantage(game.game(1).record(), 2, from, frames);
  const float twoOnOne = MeanAdvantage(game.game(2).record(), 1, from, frames);
  std::printf("client 1 on client 2: %.1f ms, client 2 on client 1: %.1f ms\n", oneOnTwo, twoOnOne);
  EXPECT_NEAR(oneOnTwo, twoOnOne, kSidesApartMs);
}

TEST(FramePace, DelayFollowsTheLine) {
  FaultPlan plan;
  ThreePcGame game({21970, 21971, 21972, 21974}, &plan, 99);
  ASSERT_TRUE(game.ready());
  ASSERT_TRUE(game.StartAll());
  const int frames = 50 * kFps;
  GameScript scripts[3];
  PacedScripts(scripts, frames, true);
  game.Play(scripts);
  Sleep(5000);
  game.relay()->SetFixedDelay(60);
  Sleep(12000);
  game.relay()->SetFixedDelay(0);
  game.JoinAll();

  for (int pc = 0; pc < 3; ++pc) {
    const GameRecord& r = game.game(pc).record();
    ASSERT_EQ(r.framesPlayed, frames) << "PC " << pc;
    ASSERT_FALSE(r.adapted.empty()) << "PC " << pc << " never changed its delay";
    int highest = kStartInputDelay;
    for (const DelayChange& c : r.adapted) highest = std::max(highest, c.delay);
    EXPECT_GT(highest, kStartInputDelay) << "PC " << pc;
    EXPECT_EQ(r.adapted.front().delay, kStartInputDelay + 1) << "PC " << pc << ": first a raise";
    std::string changes;
    for (const DelayChange& c : r.adapted) {
      changes += " " + std::to_string(c.frame) + ":" + std::to_string(c.delay);
    }
    EXPECT_EQ(r.delay[frames - 1], kStartInputDelay) << "PC " << pc << ": back to the start;"
                                                      << changes;
    // The delay changes as each PC made them are the schedule its inputs kept.
    scripts[pc].delayChanges = r.adapted;
  }
  ExpectSameGameEverywhere(game, scripts, frames);
}

}  // namespace
