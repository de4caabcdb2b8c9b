// Real time (about a minute): the host's wait for an input that nothing will
// deliver gives the slot up once, sleeping all the while, and the frames
// after it go on without waiting and without another report. Two such
// waits run side by side: the host's own slot on an exchange that never
// started (its rings as the session was made, so that the cells go unknown
// once the first 32 frames have passed), and a silent client whose cells the
// host cannot fill because its own are unknown too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "PlaySupport.h"
#include "ThreadStop.h"

namespace {

struct GiveUpCase {
  const char* name;
  int slot;          // the slot waited for
  bool startedRing;  // false: the rings as the session was made
  uint16_t port;
};

struct Outcome {
  DWORD gaveUpMs = 0;        // the wait that gave up
  DWORD laterFramesMs = 0;   // the frames after it
  uint16_t value = 1;
  int eventsAtReturn = -1;
  ULONGLONG cpuMs = 0;       // the waiting thread's processor time
  std::atomic<bool> done{false};
};

ULONGLONG ThreadCpuMs() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  ULARGE_INTEGER k{{kernel.dwLowDateTime, kernel.dwHighDateTime}};
  ULARGE_INTEGER u{{user.dwLowDateTime, user.dwHighDateTime}};
  return (k.QuadPart + u.QuadPart) / 10000;
}

// The game's input thread of the host, frame by frame from frame 0.
void PlayUntilGivenUp(PlayPeer* host, const GiveUpCase& c, Outcome* out) {
  const int firstWaiting = c.startedRing ? 3 : 32;
  for (int n = 0; n < firstWaiting; ++n) {
    for (int s = 0; s < 2; ++s) WaitInput(&host->session, s, n % kRingSize);
  }
  const DWORD t0 = timeGetTime();
  out->value = WaitInput(&host->session, c.slot, firstWaiting % kRingSize);
  out->gaveUpMs = timeGetTime() - t0;
  out->eventsAtReturn = host->events.Count(PeerTimedOut);
  const DWORD t1 = timeGetTime();
  for (int n = firstWaiting + 1; n < firstWaiting + 20; ++n) {
    WaitInput(&host->session, c.slot, n % kRingSize);
  }
  out->laterFramesMs = timeGetTime() - t1;
  out->cpuMs = ThreadCpuMs();
  out->done = true;
}

TEST(InputWaitGiveUp, TheHostGivesASlotUpOnceAndSleepsMeanwhile) {
  const GiveUpCase cases[] = {
      {"own slot, exchange never started", 0, false, 21810},
      {"silent client, nothing to fill from", 1, true, 21812},
  };
  const uint8_t playing[3] = {1, 1, 0};
  PlayPeer hosts[2];
  RawPeer silent[2] = {RawPeer(21811), RawPeer(21813)};
  Outcome outcomes[2];
  std::thread waits[2];
  // A test that gives up early lets the waits go as a departed host does:
  // no slot playing.
  StopAndJoin stop(
      [&] {
        for (PlayPeer& host : hosts) {
          for (auto& state : host.session.slotState) state = kSlotNoPlayer;
        }
      },
      {&waits[0], &waits[1]});
  for (int i = 0; i < 2; ++i) {
    const GiveUpCase& c = cases[i];
    ASSERT_TRUE(silent[i].ok());
    hosts[i].SetUpHost(c.port, silent[i].address(), PeerAddress{}, playing);
    ASSERT_NE(hosts[i].session.socket, INVALID_SOCKET);
    if (c.startedRing) {
      // Play prepared, but no input of the host's own ever recorded.
      PrepareInGameState(&hosts[i].session);
    }
    waits[i] = std::thread(PlayUntilGivenUp, &hosts[i], c, &outcomes[i]);
  }
  for (int i = 0; i < 2; ++i) {
    // Bounded: a wait that never returns fails here rather than hanging.
    ASSERT_TRUE(hosts[i].events.WaitFor(PeerTimedOut, 1, 160000)) << cases[i].name;
  }
  for (int i = 0; i < 2; ++i) {
    for (int k = 0; k < 1000 && !outcomes[i].done; ++k) Sleep(10);
    ASSERT_TRUE(outcomes[i].done) << cases[i].name << ": the wait did not return after giving up";
  }
  Sleep(1000);  // a looping wait would report again meanwhile
  for (int i = 0; i < 2; ++i) {
    waits[i].join();
    const GiveUpCase& c = cases[i];
    const Outcome& o = outcomes[i];
    SCOPED_TRACE(c.name);
    std::printf("%s: given up after %lu ms, %lu ms of processor time\n", c.name,
                static_cast<unsigned long>(o.gaveUpMs), static_cast<unsigned long>(o.cpuMs));
    EXPECT_GE(o.gaveUpMs, 59000u);
    EXPECT_EQ(o.value, 0) << "a given-up cell that nothing filled reads as no input";
    EXPECT_EQ(o.eventsAtReturn, 1);
    EXPECT_EQ(hosts[i].events.Count(PeerTimedOut), 1) << "reported once";
    EXPECT_LT(o.laterFramesMs, 1000u) << "a gone slot is not waited for again";
    EXPECT_LT(o.cpuMs, o.gaveUpMs / 2) << "the wait sleeps";
    EXPECT_EQ(hosts[i].session.slotState[c.slot], kSlotGone);
  }
}

}  // namespace
