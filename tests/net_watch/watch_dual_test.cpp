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
#include "net/HostLookup.h"
#include "net/NetSession.h"
#include "watch/WatchProtocol.h"
#include "watch/Watchers.h"

namespace {

struct Events {
  std::mutex mutex;
  std::vector<int32_t> codes;
  std::vector<WatchEvent> records;
  std::vector<std::string> hostTexts;
  int Count(int32_t code) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (int32_t c : codes) n += c == code;
    return n;
  }
  bool WaitFor(int32_t code, DWORD ms, int count = 1) {
    for (DWORD t = 0; t < ms; t += 10) {
      if (Count(code) >= count) return true;
      Sleep(10);
    }
    return false;
  }
};

void Record(int32_t code, const WatchEvent* event, void* context) {
  Events* e = static_cast<Events*>(context);
  std::lock_guard<std::mutex> lock(e->mutex);
  e->codes.push_back(code);
  e->records.push_back(*event);
  e->hostTexts.push_back(event->hostText ? event->hostText : "");
}

int TestResolver(const char* name, PeerAddress* found, int capacity) {
  if (std::strcmp(name, "both.test") != 0 || capacity < 2) return 0;
  found[0] = Loopback6(0);
  found[1] = Loopback4(0);
  return 2;
}

class WatchDualStack : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    ConstructNetSession(&players_);
    players_.participantCount = 3;
    players_.participantLimit = 3;
    g_nameLookupHook = TestResolver;
  }
  void TearDown() override {
    g_nameLookupHook = nullptr;
    LeaveWatch();
    WaitWatchClientDone(5000);
    SetWatchClientHandler(nullptr, nullptr);
    StopWatchHost();
    DestructNetSession(&players_);
    WSACleanup();
  }
  int HostWatchers() {
    WatchHostCounters c;
    ReadWatchHostCounters(&c);
    return c.watchers;
  }
  NetSession players_;
  Events host_, watcher_;
};

TEST_F(WatchDualStack, ANameOfBothFamiliesIsAdmittedOnce) {
  ASSERT_EQ(StartWatchHost(22370, 4, &players_, Record, &host_), 1);
  ASSERT_EQ(StartWatchClient("both.test", 22370, Record, &watcher_), 1);
  ASSERT_TRUE(watcher_.WaitFor(WatchAccepted, 5000));
  ASSERT_TRUE(host_.WaitFor(WatcherJoined, 5000));
  Sleep(1000);  // a second admission, or the Leave that undoes it, shows by now
  EXPECT_EQ(HostWatchers(), 1);
  EXPECT_EQ(host_.Count(WatcherJoined) - host_.Count(WatcherLeft), 1);
  // It still watches: the start reaches it, from the address it kept.
  const uint8_t states[3] = {1, 1, 1};
  WatchHostPlay(states);
  ASSERT_TRUE(watcher_.WaitFor(WatchStarts, 5000));
  EXPECT_EQ(watcher_.Count(WatchHostLeft) + watcher_.Count(WatchHostSilent), 0);
}

TEST_F(WatchDualStack, WatchersOnBothFamiliesAreNamedByTheirAddresses) {
  ASSERT_EQ(StartWatchHost(22372, 4, &players_, Record, &host_), 1);
  ASSERT_EQ(StartWatchClient("::1", 22372, Record, &watcher_), 1);
  ASSERT_TRUE(host_.WaitFor(WatcherJoined, 5000));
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
  ASSERT_TRUE(host_.WaitFor(WatcherJoined, 5000, 2));
  {
    std::lock_guard<std::mutex> lock(host_.mutex);
    EXPECT_EQ(TextOf(host_.records[0].address), "::1");
    EXPECT_EQ(TextOf(host_.records[1].address), "127.0.0.1") << "held as IPv4, not ::ffff:";
  }
  closesocket(raw);
}

TEST_F(WatchDualStack, AnUnknownNameIsReportedAndNothingIsSent) {
  SOCKET four = BindRawSocket(Loopback4(22375)), six = BindRawSocket(Loopback6(22375));
  ASSERT_NE(four, INVALID_SOCKET);
  ASSERT_NE(six, INVALID_SOCKET);
  ASSERT_EQ(StartWatchClient("nowhere.test", 22374, Record, &watcher_), 1);
  ASSERT_TRUE(watcher_.WaitFor(WatchClosed, 5000));
  {
    std::lock_guard<std::mutex> lock(watcher_.mutex);
    ASSERT_EQ(watcher_.codes.size(), 2u);
    EXPECT_EQ(watcher_.codes[0], WatchHostNotFound);
    EXPECT_EQ(watcher_.hostTexts[0], "nowhere.test");
  }
  Sleep(500);
  uint8_t buffer[kWatchBufferSize];
  int arrived = 0;
  for (SOCKET s : {four, six})
    while (RawReceiveFrom(s, buffer, sizeof buffer, nullptr) >= 0) ++arrived;
  EXPECT_EQ(arrived, 0);
  EXPECT_EQ(StartWatchClient("1.2.3", 22374, Record, &watcher_), 0) << "no address at all";
  closesocket(four);
  closesocket(six);
}

}  // namespace
