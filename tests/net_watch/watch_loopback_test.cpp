// The host's and the watcher's watch threads on loopback, in one process:
// frames, notes and the end pass on exactly; a watcher seconds behind
// catches up from the whole history; refusals; a silent watcher is dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "net/NetSession.h"
#include "net/Protocol.h"
#include "watch/WatchProtocol.h"
#include "PeerText.h"
#include "RawWatcher.h"
#include "WatchEvents.h"
#include "watch/WatchBook.h"
#include "watch/Watchers.h"

namespace {

InputWord Input(uint32_t frame, int slot) {
  return static_cast<InputWord>(((frame * 2654435761u) >> 7 ^ (85u * slot)) & 0x1FF);
}

// The host's game plays frames [0, count) at once, with a 1 ms pause
// every pauseEvery frames.
void HostPlays(uint32_t count, uint32_t pauseEvery) {
  for (uint32_t f = 0; f < count; ++f) {
    InputWord w[3] = {Input(f, 0), Input(f, 1), Input(f, 2)};
    WatchHostFrame(w);
    if (f % pauseEvery == 0) Sleep(1);
  }
}

struct Watched {
  uint32_t played = 0;
  uint32_t wrong = 0;  // frames' inputs that are not the host's
};

// The watcher's game plays every frame it is given, from frame 0 until
// watching ends; a 1 ms pause after every pauseEvery frames makes it a slow
// game.
Watched WatcherPlays(uint32_t pauseEvery = 0) {
  Watched r;
  InputWord w[3];
  for (uint32_t f = 0; WatchWaitFrame(f, w); ++f) {
    for (int s = 0; s < 3; ++s) r.wrong += w[s] != Input(f, s);
    ++r.played;
    if (pauseEvery && f % pauseEvery == 0) Sleep(1);
  }
  return r;
}

// The host's game and the watcher's in step, one frame every 5 ms, for
// forMs. Each frame reaches the watcher as the host plays it; how many frames
// fit depends on how long a 5 ms sleep really takes on the machine, so a
// watcher kept waiting shows in its longest wait, not in the count.
struct PacedPlay {
  uint32_t played = 0, wrong = 0;
  DWORD longestWaitMs = 0;
  bool ended = false;  // the watcher's game was refused a frame
  void ExpectKeptPace() const {
    EXPECT_FALSE(ended);
    EXPECT_GT(played, 100u);
    EXPECT_LT(longestWaitMs, 2000u);
    EXPECT_EQ(wrong, 0u);
  }
};

PacedPlay PlayPaced(DWORD forMs) {
  PacedPlay p;
  InputWord w[3];
  const DWORD t0 = GetTickCount();
  for (uint32_t f = 0; GetTickCount() - t0 < forMs; ++f) {
    InputWord in[3] = {Input(f, 0), Input(f, 1), Input(f, 2)};
    WatchHostFrame(in);
    const DWORD asked = GetTickCount();
    if (!WatchWaitFrame(f, w)) {
      p.ended = true;
      break;
    }
    p.longestWaitMs = std::max<DWORD>(p.longestWaitMs, GetTickCount() - asked);
    for (int s = 0; s < 3; ++s) p.wrong += w[s] != in[s];
    ++p.played;
    Sleep(5);
  }
  return p;
}

class WatchLoopback : public WatchTest {
 protected:
  // Host on port, one real watcher accepted and started.
  void StartBoth(uint16_t port, int limit) {
    ASSERT_EQ(StartWatchHost(port, limit, &players_, RecordWatchEvent, &hostEvents_), 1);
    ASSERT_EQ(StartWatchClient("127.0.0.1", port, RecordWatchEvent, &watcherEvents_), 1);
    ASSERT_TRUE(watcherEvents_.WaitFor(WatchAccepted, 5000));
    ASSERT_TRUE(hostEvents_.WaitFor(WatcherJoined, 5000));
  }
  void Play() {
    const uint8_t states[3] = {1, 1, 1};
    WatchHostPlay(states);
    ASSERT_TRUE(watcherEvents_.WaitFor(WatchStarts, 5000));
  }
};

TEST_F(WatchLoopback, WatcherPlaysEveryFrameTheNotesAndTheEnd) {
  StartBoth(25010, 4);
  Play();
  const uint32_t frames = 900;
  std::atomic<uint32_t> wrong{0}, played{0};
  std::vector<std::pair<int32_t, std::wstring>> chat;
  uint32_t loop = 0;
  std::thread game([&] {
    InputWord w[3];
    wchar_t text[254];
    int32_t stamp, slot;
    for (uint32_t f = 0;; ++f) {
      if (!WatchWaitFrame(f, w)) break;
      for (int s = 0; s < 3; ++s) {
        if (w[s] != Input(f, s)) ++wrong;
      }
      ++played;
      while (TakeDueWatchChat(f + 1, &stamp, &slot, text)) chat.emplace_back(stamp, text);
    }
  });
  std::thread loader([&] { WatchTakeLoopNumber(&loop); });
  for (uint32_t f = 0; f < frames; ++f) {
    InputWord w[3] = {Input(f, 0), Input(f, 1), Input(f, 2)};
    WatchHostFrame(w);
    if (f == 100) WatchHostLoopNumber(7);
    if (f == 300) WatchHostChat(301, 1, L"\u3053\u3093\u306b\u3061\u306f");
    if (f == 600) WatchHostChat(601, 2, L"second");
    Sleep(1);
  }
  WatchHostFinish();
  game.join();
  loader.join();
  EXPECT_EQ(played.load(), frames);
  EXPECT_EQ(wrong.load(), 0u);
  uint32_t end = 0;
  ASSERT_TRUE(WatchEndKnown(&end));
  EXPECT_EQ(end, frames);
  EXPECT_EQ(loop, 7u);
  ASSERT_EQ(chat.size(), 2u);
  EXPECT_EQ(chat[0], std::make_pair(301, std::wstring(L"\u3053\u3093\u306b\u3061\u306f")));
  EXPECT_EQ(chat[1].first, 601);
  // The host lets the watcher go once it holds everything, and ends by itself.
  EXPECT_TRUE(WaitWatchHostDone(10000));
  EXPECT_TRUE(WaitWatchClientDone(10000));
}

TEST_F(WatchLoopback, AWatcherSecondsBehindCatchesUpFromTheWholeHistory) {
  StartBoth(25020, 4);
  Play();
  // Over ten minutes of play go by before the watcher's game plays its
  // first: far more than the players' 64-frame ring and the watcher's own
  // window, so the frames beyond it come from the host's history on request.
  const uint32_t frames = kWatchAheadFrames + 6000;
  HostPlays(frames, 100);
  WatchHostFinish();
  WatchHostCounters before;
  ReadWatchHostCounters(&before);
  const DWORD t0 = GetTickCount();
  const Watched r = WatcherPlays();
  const DWORD spent = GetTickCount() - t0;
  EXPECT_EQ(r.played, frames);
  EXPECT_EQ(r.wrong, 0u);
  WatchHostCounters c;
  ReadWatchHostCounters(&c);
  // What catching up takes, against the budget for wants (watch/WatchBook.h).
  std::printf("caught up %u frames in %lu ms: %u bytes, %.1f KB/s; %u want answers cut\n", frames,
              static_cast<unsigned long>(spent), c.bytesSent - before.bytesSent,
              (c.bytesSent - before.bytesSent) / 1.024 / (spent ? spent : 1), c.wantsCut);
  EXPECT_EQ(c.framesPlayed, frames);
  EXPECT_TRUE(WaitWatchHostDone(10000));
}

TEST_F(WatchLoopback, ASlowWatcherFallingOutOfItsWindowCatchesUpWhileTheHostPlaysOn) {
  StartBoth(25070, 4);
  Play();
  // The host plays its frames many times faster than the watcher's game
  // (a pause every 2000 frames against one every 16): the watcher falls more
  // than its window behind, live frames beyond the window are not taken, and
  // it asks for them later.
  const uint32_t frames = kWatchAheadFrames + 12000;
  Watched r;
  std::thread game([&] { r = WatcherPlays(16); });
  HostPlays(frames, 2000);
  WatchHostFinish();
  game.join();
  EXPECT_EQ(r.played, frames);
  EXPECT_EQ(r.wrong, 0u);
}

TEST_F(WatchLoopback, AWatcherHoldingEveryFramePlaysThemAllLongAfterTheHostLetItGo) {
  StartBoth(25080, 4);
  Play();
  // The host plays 600 frames and ends; the watcher holds them all (its
  // window is larger) and the host lets it go. Its game, stalled (a slow
  // PC), plays them only after longer than the host's silence limit: it
  // still plays every one and ends by the host's end, not by its silence.
  const uint32_t frames = 600;
  HostPlays(frames, 50);
  WatchHostFinish();
  ASSERT_TRUE(WaitWatchHostDone(10000)) << "the host has let the watcher go";
  Sleep(kWatchHostSilenceMs + 2000);
  const Watched r = WatcherPlays();
  EXPECT_EQ(r.played, frames);
  EXPECT_EQ(r.wrong, 0u);
  EXPECT_TRUE(WaitWatchClientDone(5000));
  EXPECT_TRUE(watcherEvents_.Has(WatchHostLeft));
  EXPECT_FALSE(watcherEvents_.Has(WatchHostSilent));
}

TEST_F(WatchLoopback, RefusesAnotherVersionAFullTableAndLateComers) {
  StartBoth(25030, 1);
  RawWatcher other(25030);
  other.Ask(0x0201);
  uint8_t reason = 9;
  uint16_t version = 0;
  ASSERT_TRUE(ParseWatchRefuse(other.answer, other.answerLength, checksumSeed, &reason, &version));
  EXPECT_EQ(reason, kWatchRefuseVersion);
  EXPECT_EQ(version, kProtocolVersion);
  other.Ask(kProtocolVersion);
  ASSERT_TRUE(ParseWatchRefuse(other.answer, other.answerLength, checksumSeed, &reason, &version));
  EXPECT_EQ(reason, kWatchRefuseFull) << "limit 1, and one watcher is in";
  Play();
  RawWatcher late(25030);
  late.Ask(kProtocolVersion);
  ASSERT_TRUE(ParseWatchRefuse(late.answer, late.answerLength, checksumSeed, &reason, &version));
  EXPECT_EQ(reason, kWatchRefuseClosed);
  // The host's lobby reported both refusals, with the address.
  std::lock_guard<std::mutex> lock(hostEvents_.mutex);
  int refusals = 0;
  for (size_t i = 0; i < hostEvents_.codes.size(); ++i) {
    if (hostEvents_.codes[i] != WatcherRefused) continue;
    ++refusals;
    EXPECT_EQ(TextOf(hostEvents_.records[i].address), "127.0.0.1");
  }
  EXPECT_EQ(refusals, 2) << "the late one is refused in play, where nothing is reported";
}

TEST_F(WatchLoopback, ASilentWatcherIsDroppedAndNothingElseChanges) {
  StartBoth(25040, 4);
  RawWatcher quiet(25040);
  ASSERT_EQ(quiet.Ask(), static_cast<uint8_t>(WatchType::Accept));
  Play();
  WatchHostCounters c;
  ReadWatchHostCounters(&c);
  EXPECT_EQ(c.watchers, 2);
  // The quiet one never answers; the real one keeps playing meanwhile.
  const PacedPlay p = PlayPaced(kWatcherSilenceMs + 3000);
  ReadWatchHostCounters(&c);
  EXPECT_EQ(c.watchers, 1);
  p.ExpectKeptPace();
  // The dropped one, speaking again, is told to stop. What the host sent it
  // before the drop is read away first: a full receive buffer would lose
  // the answer.
  quiet.Drain();
  uint8_t b[kWatchBufferSize + 1];
  WatchAliveFields alive = {kWatchPhaseStarted, 0, 0};
  quiet.Send(b, BuildWatchAlive(b, alive, checksumSeed));
  EXPECT_GT(quiet.Expect(WatchType::Leave, b, 3000), 0);
}

TEST_F(WatchLoopback, AWatcherWhosePortClosedChangesNothingForTheOthers) {
  StartBoth(25060, 4);
  {
    RawWatcher gone(25060);
    ASSERT_EQ(gone.Ask(), static_cast<uint8_t>(WatchType::Accept));
  }  // its port is closed now: every datagram to it is refused
  Play();
  PlayPaced(kWatcherSilenceMs + 4000).ExpectKeptPace();
}

TEST_F(WatchLoopback, WatchingOffOrAPortInUseStartsNothing) {
  EXPECT_EQ(StartWatchHost(25050, 0, &players_, RecordWatchEvent, &hostEvents_), 0);
  EXPECT_FALSE(WatchHostRunning());
  SOCKET busy = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(25051 + kWatchPortOffset);
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(StartWatchHost(25051, 4, &players_, RecordWatchEvent, &hostEvents_), 0);
  EXPECT_TRUE(hostEvents_.Has(WatchPortFailed));
  closesocket(busy);
}

}  // namespace
