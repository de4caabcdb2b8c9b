// Watching over both families: the host's watch socket takes a watcher on
// ::1 and one on 127.0.0.1; a watcher given a name of both families asks
// each address and keeps the first that answers, so the host admits it
// once; a name that resolves to nothing is reported and nothing is sent.
// Names come from the resolver seam. Ports 22370-22379.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "PeerText.h"
#include "RawSockets.h"
#include "WatchEvents.h"
#include "net/HostLookup.h"
#include "net/NetSession.h"
#include "watch/WatchProtocol.h"
#include "watch/Watchers.h"

namespace {

int TestResolver(const char* name, PeerAddress* found, int capacity) {
  if (std::strcmp(name, "both.test") != 0 || capacity < 2) return 0;
  found[0] = Loopback6(0);
  found[1] = Loopback4(0);
  return 2;
}

class WatchDualStack : public WatchTest {
 protected:
  void SetUp() override {
    WatchTest::SetUp();
    g_nameLookupHook = TestResolver;
  }
  void TearDown() override {
    g_nameLookupHook = nullptr;
    WatchTest::TearDown();
  }
  int HostWatchers() {
    WatchHostCounters c;
    ReadWatchHostCounters(&c);
    return c.watchers;
  }
};

TEST_F(WatchDualStack, ANameOfBothFamiliesIsAdmittedOnce) {
  ASSERT_EQ(StartWatchHost(22370, 4, &players_, RecordWatchEvent, &hostEvents_), 1);
  ASSERT_EQ(StartWatchClient("both.test", 22370, RecordWatchEvent, &watcherEvents_), 1);
  ASSERT_TRUE(watcherEvents_.WaitFor(WatchAccepted, 5000));
  ASSERT_TRUE(hostEvents_.WaitFor(WatcherJoined, 5000));
  Sleep(1000);  // a second admission, or the Leave that undoes it, shows by now
  EXPECT_EQ(HostWatchers(), 1);
  EXPECT_EQ(hostEvents_.Count(WatcherJoined) - hostEvents_.Count(WatcherLeft), 1);
  // It still watches: the start reaches it, from the address it kept.
  const uint8_t states[3] = {1, 1, 1};
  WatchHostPlay(states);
  ASSERT_TRUE(watcherEvents_.WaitFor(WatchStarts, 5000));
  EXPECT_EQ(watcherEvents_.Count(WatchHostLeft) + watcherEvents_.Count(WatchHostSilent), 0);
}

TEST_F(WatchDualStack, WatchersOnBothFamiliesAreNamedByTheirAddresses) {
  ASSERT_EQ(StartWatchHost(22372, 4, &players_, RecordWatchEvent, &hostEvents_), 1);
  ASSERT_EQ(StartWatchClient("::1", 22372, RecordWatchEvent, &watcherEvents_), 1);
  ASSERT_TRUE(hostEvents_.WaitFor(WatcherJoined, 5000));
  // A second watcher, on IPv4, speaks the protocol from a raw socket.
  SOCKET raw = BindRawSocket(Loopback4(0));
  ASSERT_NE(raw, INVALID_SOCKET);
  // It proves its address first: an ask draws the cookie it returns.
  uint8_t request[kWatchBufferSize];
  RawSendTo(raw, request, BuildWatchAsk(request, kProtocolVersion, checksumSeed), Loopback4(22373));
  uint8_t answer[kWatchBufferSize];
  uint8_t cookie[kWatchCookieBytes];
  bool gotCookie = false;
  for (int k = 0; k < 200 && !gotCookie; ++k) {
    const int got = RawReceiveFrom(raw, answer, sizeof answer, nullptr);
    gotCookie = got > 0 && ParseWatchCookie(answer, got, checksumSeed, cookie);
    if (!gotCookie) Sleep(10);
  }
  ASSERT_TRUE(gotCookie);
  RawSendTo(raw, request, BuildWatchCookieRequest(request, kProtocolVersion, cookie, checksumSeed),
            Loopback4(22373));
  ASSERT_TRUE(hostEvents_.WaitFor(WatcherJoined, 5000, 2));
  {
    std::lock_guard<std::mutex> lock(hostEvents_.mutex);
    EXPECT_EQ(TextOf(hostEvents_.records[0].address), "::1");
    EXPECT_EQ(TextOf(hostEvents_.records[1].address), "127.0.0.1") << "held as IPv4, not ::ffff:";
  }
  closesocket(raw);
}

TEST_F(WatchDualStack, AnUnknownNameIsReportedAndNothingIsSent) {
  SOCKET four = BindRawSocket(Loopback4(22375)), six = BindRawSocket(Loopback6(22375));
  ASSERT_NE(four, INVALID_SOCKET);
  ASSERT_NE(six, INVALID_SOCKET);
  ASSERT_EQ(StartWatchClient("nowhere.test", 22374, RecordWatchEvent, &watcherEvents_), 1);
  ASSERT_TRUE(watcherEvents_.WaitFor(WatchClosed, 5000));
  {
    std::lock_guard<std::mutex> lock(watcherEvents_.mutex);
    ASSERT_EQ(watcherEvents_.codes.size(), 2u);
    EXPECT_EQ(watcherEvents_.codes[0], WatchHostNotFound);
    EXPECT_EQ(watcherEvents_.hostTexts[0], "nowhere.test");
  }
  Sleep(500);
  uint8_t buffer[kWatchBufferSize];
  int arrived = 0;
  for (SOCKET s : {four, six})
    while (RawReceiveFrom(s, buffer, sizeof buffer, nullptr) >= 0) ++arrived;
  EXPECT_EQ(arrived, 0);
  EXPECT_EQ(StartWatchClient("1.2.3", 22374, RecordWatchEvent, &watcherEvents_), 0)
      << "no address at all";
  closesocket(four);
  closesocket(six);
}

}  // namespace
