// The round trip as the PCs measure it, through a relay that holds every
// datagram back a fixed time each way (0, 30 and 80 ms): a real host and a
// real client go through the lobby (the host times its Status and the
// StatusAck it draws, the client its echoes to the host), start play, and
// time each other with the echo pair while the frame driver's duty runs.
// The figures lie within 3 ms plus the polling of the threads that take
// the answers of the true round trip (see ExpectNear), and suggest the
// delay the rule gives for them. The three run one at a time, with nothing
// else of the suite beside them: what is measured is a millisecond, and a
// loaded machine's thread wake-ups are several.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "FaultRelay.h"
#include "PlaySupport.h"
#include "net/link/LinkExchange.h"
#include "net/lobby/Lobby.h"
#include "net/play/EndSession.h"
#include "net/play/InGameReceive.h"

namespace {

// What may lie between the true round trip and the figure: the 3 ms of the
// rule, plus the polling. The relay waits on its sockets (up to 1 ms each
// way); the two lobby threads that take a question and its answer wait on
// their sockets, at most kLobbyPollMs at a time; the in-game receive threads
// poll every 1 ms.
constexpr uint32_t kRuleMs = 3;
constexpr uint32_t kRelayPollMs = 2;
constexpr uint32_t kLobbyAnswerPollMs = 2 * kLobbyPollMs;
constexpr uint32_t kPlayPollMs = 2;
constexpr int kWantedSamples = 12;
constexpr DWORD kWaitLimitMs = 30000;

struct Case {
  int delayMs;      // each way
  uint16_t base;    // this case's ports: base .. base+2
};

class LinkRelay : public ::testing::TestWithParam<Case> {};

bool WaitForSamples(NetSession* session, int slot, LinkPhase phase) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < kWaitLimitMs) {
    if (ReadLinkFigures(&session->link, slot, phase, 0).samples >= kWantedSamples) return true;
    Sleep(50);
  }
  return false;
}

// The figure is never below the true round trip, its best sample lies
// within 3 ms plus the polling of it (the measurement adds nothing of its
// own: a delay of its own would show in every sample, the best one too), and
// its median within that plus what a loaded machine adds to thread wake-ups
// (seen: 8 ms at a load of 12 on fifteen processors; over 20 ms on two).
constexpr uint32_t kLoadSlackMs = 30;
// The millisecond clock's step, at each of the relay's two holds and at the
// measurement: a round trip may read up to 3 ms short of the holds.
constexpr uint32_t kClockStepsMs = 3;

void ExpectNear(const char* what, const RttFigures& f, uint32_t trueMs, uint32_t pollMs) {
  std::printf("%s: min %u median %u max %u ms over %u samples, loss %u/1000, true %u ms\n", what,
              f.minMs, f.medianMs, f.maxMs, f.samples, f.lossPermille, trueMs);
  EXPECT_GE(f.minMs + kClockStepsMs, trueMs) << what;
  EXPECT_LE(f.minMs, trueMs + kRuleMs + pollMs) << what;
  EXPECT_LE(f.medianMs, trueMs + kRuleMs + pollMs + kLoadSlackMs) << what;
}

TEST_P(LinkRelay, FiguresFollowTheTrueRoundTripInTheLobbyAndInPlay) {
  const Case c = GetParam();
  const uint16_t hostPort = c.base, clientFacing = c.base + 1, hostFacing = c.base + 2;
  const uint32_t trueMs = 2 * static_cast<uint32_t>(c.delayMs);
  FaultPlan plan;
  plan.fixedDelayMs = c.delayMs;
  FaultRelay relay(hostPort, {{clientFacing, hostFacing, 0}}, plan, 15);
  ASSERT_TRUE(relay.ok());

  NetSession* host = CreateNetSession();
  NetSession* client = CreateNetSession();
  EventLog hostEvents, clientEvents;
  hostEvents.Attach(host);
  clientEvents.Attach(client);
  ASSERT_EQ(StartHost(host, hostPort, 2), 1);
  char address[16] = "127.0.0.1";
  ASSERT_EQ(StartJoin(client, address, clientFacing), 1);
  ASSERT_TRUE(clientEvents.WaitFor(JoinAccepted, 1, 10000));

  ASSERT_TRUE(WaitForSamples(host, 1, LinkPhase::Lobby));
  ASSERT_TRUE(WaitForSamples(client, 0, LinkPhase::Lobby));
  // The figure over every sample of the phase, as mlo_netcheck prints it
  // and as the start's suggested delay takes it.
  const RttFigures hostLobby = ReadLinkFigures(&host->link, 1, LinkPhase::Lobby, 0);
  const RttFigures clientLobby = ReadLinkFigures(&client->link, 0, LinkPhase::Lobby, 0);
  ExpectNear("host, lobby (Status)", hostLobby, trueMs, kRelayPollMs + kLobbyAnswerPollMs);
  ExpectNear("client, lobby (echo)", clientLobby, trueMs, kRelayPollMs + kLobbyAnswerPollMs);
  uint32_t slowest = 0;
  EXPECT_EQ(SessionSuggestedDelay(host, &slowest),
            SuggestedInputDelay(ReadLinkFigures(&host->link, 1, LinkPhase::Lobby, 0)));
  EXPECT_EQ(slowest, ReadLinkFigures(&host->link, 1, LinkPhase::Lobby, 0).medianMs);
  EXPECT_EQ(SessionSuggestedDelay(client, nullptr),
            SuggestedInputDelay(ReadLinkFigures(&client->link, 0, LinkPhase::Lobby, 0)));

  ASSERT_EQ(StartPlay(host), 1);
  ASSERT_TRUE(hostEvents.WaitFor(PlayStarts, 1, 15000));
  ASSERT_TRUE(clientEvents.WaitFor(PlayStarts, 1, 15000));
  ASSERT_EQ(StartInGame(host), 1);
  ASSERT_EQ(StartInGame(client), 1);

  // The frame driver's duty at 60 frames per second on each side.
  std::atomic<bool> playing{true};
  auto frames = [&playing](NetSession* s) {
    const InputWord inputs[kSlotCount] = {0, 0, 0};
    const int32_t x[kSlotCount] = {0, 0, 0}, y[kSlotCount] = {0, 0, 0};
    for (uint32_t frame = 1; playing && frame < 60 * 60; ++frame) {
      NoteOnlineFrame(s, inputs, x, y, frame);
      Sleep(16);
    }
  };
  std::thread hostFrames(frames, host), clientFrames(frames, client);
  const bool hostPlayed = WaitForSamples(host, 1, LinkPhase::Play);
  const bool clientPlayed = WaitForSamples(client, 0, LinkPhase::Play);
  playing = false;
  hostFrames.join();
  clientFrames.join();
  ASSERT_TRUE(hostPlayed);
  ASSERT_TRUE(clientPlayed);
  ExpectNear("host, play (echo)", ReadLinkFigures(&host->link, 1, LinkPhase::Play, 0), trueMs,
             kRelayPollMs + kPlayPollMs);
  ExpectNear("client, play (echo)", ReadLinkFigures(&client->link, 0, LinkPhase::Play, 0), trueMs,
             kRelayPollMs + kPlayPollMs);
  // Nothing was lost on the way.
  EXPECT_EQ(ReadLinkFigures(&host->link, 1, LinkPhase::Lobby, 0).lost, 0u);
  EXPECT_EQ(ReadLinkFigures(&client->link, 0, LinkPhase::Play, 0).lost, 0u);

  HANDLE end = EndSession(client);
  if (end) WaitForSingleObject(end, 20000);
  end = EndSession(host);
  if (end) WaitForSingleObject(end, 20000);
  client->eventHandler = nullptr;
  host->eventHandler = nullptr;
  DestroyNetSession(client);
  DestroyNetSession(host);
}

INSTANTIATE_TEST_SUITE_P(Delays, LinkRelay,
                         ::testing::Values(Case{0, 26500}, Case{30, 26510}, Case{80, 26520}));

}  // namespace
