// The watchers' port against forged senders: a Request in a victim's name
// gets the victim nothing and takes no place, so four of them no longer
// keep the real watcher out; and wants in a watcher's name draw no more than
// its budget. With the rules off each fault shows.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "RawWatcher.h"
#include "WatchEvents.h"
#include "net/NetSession.h"
#include "net/SpoofRules.h"
#include "watch/WatchBook.h"
#include "watch/Watchers.h"

namespace {

struct Rules {
  explicit Rules(bool on) { g_spoofRules = on; }
  ~Rules() { g_spoofRules = true; }
};

class SpoofedWatch : public WatchTest {
 protected:
  void TearDown() override {
    WatchTest::TearDown();
    g_spoofRules = true;
  }
};

// The finding's datagram: the older 4-byte Request, 0d 60 02 02.
std::vector<uint8_t> PlainRequest() {
  uint8_t b[kWatchBufferSize];
  const int n = BuildWatchRequest(b, kProtocolVersion, checksumSeed);
  return std::vector<uint8_t>(b, b + n);
}

TEST_F(SpoofedWatch, RequestsInVictimsNamesTakeNoPlaceAndTheRealWatcherGetsIn) {
  ASSERT_EQ(PlainRequest(), (std::vector<uint8_t>{0x0d, 0x60, 0x02, 0x02}));
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "rules on" : "rules off");
    Rules rules(on);
    hostEvents_.Clear();
    watcherEvents_.Clear();
    const uint16_t port = static_cast<uint16_t>(on ? 23600 : 23610);
    ASSERT_EQ(StartWatchHost(port, kDefaultWatcherLimit, &players_, RecordWatchEvent, &hostEvents_), 1);
    // Four victims' addresses; the forger sends the plain Request, the ask
    // and Alives in their names but never sees a cookie to return.
    std::vector<std::unique_ptr<RawWatcher>> victims;
    const std::vector<uint8_t> request = PlainRequest();
    uint8_t b[kWatchBufferSize];
    for (int k = 0; k < kDefaultWatcherLimit; ++k) {
      victims.emplace_back(new RawWatcher(port));
      victims.back()->Send(request.data(), static_cast<int>(request.size()));
      victims.back()->Send(b, BuildWatchAsk(b, kProtocolVersion, checksumSeed));
      WatchAliveFields alive = {kWatchPhaseLobby, 0, 0};
      victims.back()->Send(b, BuildWatchAlive(b, alive, checksumSeed));
    }
    Sleep(300);
    WatchHostCounters c;
    ReadWatchHostCounters(&c);
    ASSERT_EQ(StartWatchClient("127.0.0.1", port, RecordWatchEvent, &watcherEvents_), 1);
    const bool accepted = watcherEvents_.WaitFor(WatchAccepted, 6000);
    Sleep(1200);
    uint32_t toVictims = 0, sentByForger = 0;
    for (auto& v : victims) {
      toVictims += v->Drain();
      sentByForger += v->bytesOut;
    }
    std::printf("rules %s: %d places held by forged requests; the forger sent %u bytes, the "
                "victims got %u\n",
                on ? "on" : "off", c.watchers, sentByForger, toVictims);
    if (on) {
      EXPECT_EQ(c.watchers, 0);
      EXPECT_TRUE(accepted) << "the real watcher has its place";
      EXPECT_LE(toVictims, sentByForger);
      EXPECT_EQ(c.cookiesSent, static_cast<uint32_t>(kDefaultWatcherLimit));
    } else {
      EXPECT_EQ(c.watchers, kDefaultWatcherLimit);
      EXPECT_FALSE(accepted);
      EXPECT_TRUE(watcherEvents_.Has(WatchRefused));
      EXPECT_GT(toVictims, sentByForger) << "Accepts and a Status every 500 ms";
    }
    LeaveWatch();
    WaitWatchClientDone(5000);
    StopWatchHost();
  }
}

TEST_F(SpoofedWatch, WantsInAWatchersNameDrawNoMoreThanItsBudget) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "rules on" : "rules off");
    Rules rules(on);
    const uint16_t port = static_cast<uint16_t>(on ? 23620 : 23630);
    ASSERT_EQ(StartWatchHost(port, kDefaultWatcherLimit, &players_, RecordWatchEvent, &hostEvents_), 1);
    RawWatcher watcher(port);
    if (on) {
      ASSERT_EQ(watcher.Ask(), static_cast<uint8_t>(WatchType::Accept));
    } else {
      const std::vector<uint8_t> request = PlainRequest();
      watcher.Send(request.data(), static_cast<int>(request.size()));
      for (int k = 0; k < 300 && watcher.datagramsIn == 0; ++k) {
        Sleep(10);
        watcher.Drain();
      }
      ASSERT_GE(watcher.datagramsIn, 1u) << "the Accept";
    }
    const uint8_t states[3] = {1, 1, 1};
    WatchHostPlay(states);
    // A long game's worth of history, then nothing new: what the watcher
    // gets from here on answers wants only.
    for (uint32_t f = 0; f < 30000; ++f) {
      const InputWord w[3] = {static_cast<InputWord>(f & 0x1FF), 1, 2};
      WatchHostFrame(w);
    }
    Sleep(500);
    uint8_t b[kWatchBufferSize];
    WatchAliveFields alive = {kWatchPhaseStarted, 0, 0};
    watcher.Send(b, BuildWatchAlive(b, alive, checksumSeed));
    watcher.Drain();
    const uint32_t before = watcher.bytesIn, sentBefore = watcher.bytesOut;
    // A Want from the start every 2 ms for 3 s, an Alive every 500 ms.
    const DWORD t0 = GetTickCount();
    DWORD lastAlive = t0;
    while (GetTickCount() - t0 < 3000) {
      watcher.Send(b, BuildWatchWant(b, 0, checksumSeed));
      if (GetTickCount() - lastAlive >= 500) {
        lastAlive = GetTickCount();
        watcher.Send(b, BuildWatchAlive(b, alive, checksumSeed));
      }
      watcher.Drain();
      Sleep(2);
    }
    const DWORD spent = GetTickCount() - t0;
    Sleep(100);
    watcher.Drain();
    const uint32_t got = watcher.bytesIn - before, sent = watcher.bytesOut - sentBefore;
    WatchHostCounters c;
    ReadWatchHostCounters(&c);
    std::printf("rules %s: %u bytes of wants drew %u bytes in %lu ms (%u answers cut)\n",
                on ? "on" : "off", sent, got, static_cast<unsigned long>(spent), c.wantsCut);
    // Status once a second besides.
    const uint32_t statusAllowance = 4 * kWatchStatusLength;
    if (on) {
      EXPECT_LE(got, kWatchWantBurstBytes + kWatchWantBytesPerSecond * (spent + 200) / 1000 +
                         statusAllowance);
      EXPECT_GT(c.wantsCut, 0u);
    } else {
      EXPECT_GT(got, 4 * (kWatchWantBurstBytes + kWatchWantBytesPerSecond * 3));
    }
    StopWatchHost();
  }
}

}  // namespace
