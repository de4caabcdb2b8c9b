// The host's watch thread and the watchers' relay, on loopback: the
// players' relay is set up by hand in each case's state, and a plain socket
// stands where the relay server would be, so that what the watch thread
// asks of the server (or does not) can be seen. The watchers' allocation
// waits for the players' relay to be tried, starts with its reservation,
// and every way it cannot be had is reported.
#include <winsock2.h>
#include <windows.h>
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "net/NetSession.h"
#include "net/RelayPath.h"
#include "relay/StunMessage.h"
#include "watch/Watchers.h"

namespace {

constexpr uint16_t kPlayersPort = 26670;  // the watchers' socket is the port after it
constexpr uint16_t kServerPort = 26674;
constexpr uint16_t kAllocateRequest = 0x0003;
constexpr uint16_t kReservationTokenAttribute = 0x0022;

struct Seen {
  int32_t code;
  int32_t reason;
};
std::mutex g_seenLock;
std::vector<Seen> g_seen;

void Record(int32_t code, const WatchEvent* e, void*) {
  if (code != WatchRelayOpened && code != WatchRelayFailed) return;
  std::lock_guard<std::mutex> guard(g_seenLock);
  g_seen.push_back({code, e->reason});
}

std::vector<Seen> SeenSoFar() {
  std::lock_guard<std::mutex> guard(g_seenLock);
  return g_seen;
}

// Where the relay server would be: takes what the watch thread sends it.
class StandInServer {
 public:
  StandInServer() {
    s_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kServerPort);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(s_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    u_long on = 1;
    ioctlsocket(s_, FIONBIO, &on);
  }
  ~StandInServer() { closesocket(s_); }
  bool Bound() const { return bound_; }
  // The first datagram within waitMs, or an empty one.
  std::vector<uint8_t> Next(DWORD waitMs) {
    uint8_t buffer[1500];
    const DWORD t0 = timeGetTime();
    for (int pass = 0; pass < 10000 && timeGetTime() - t0 <= waitMs; ++pass) {
      const int n = recv(s_, reinterpret_cast<char*>(buffer), sizeof buffer, 0);
      if (n > 0) return std::vector<uint8_t>(buffer, buffer + n);
      Sleep(5);
    }
    return {};
  }

 private:
  SOCKET s_ = INVALID_SOCKET;
  bool bound_ = false;
};

bool HasAttribute(const std::vector<uint8_t>& message, uint16_t type, const uint8_t* value, size_t length) {
  for (size_t at = kStunHeaderLength; at + 4 <= message.size();) {
    const uint16_t t = static_cast<uint16_t>(message[at] << 8 | message[at + 1]);
    const size_t n = static_cast<size_t>(message[at + 2] << 8 | message[at + 3]);
    if (t == type) return n == length && at + 4 + n <= message.size() && std::memcmp(&message[at + 4], value, n) == 0;
    at += 4 + ((n + 3) & ~static_cast<size_t>(3));
  }
  return false;
}

template <typename F>
bool WaitUntil(F condition, DWORD timeoutMs) {
  const DWORD t0 = timeGetTime();
  for (int pass = 0; pass < 10000; ++pass) {
    if (condition()) return true;
    if (timeGetTime() - t0 > timeoutMs) return false;
    Sleep(10);
  }
  return condition();
}

class WatchRelay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    timeBeginPeriod(1);
  }
  void SetUp() override {
    {
      std::lock_guard<std::mutex> guard(g_seenLock);
      g_seen.clear();
    }
    players = CreateNetSession();
    ASSERT_NE(players, nullptr);
    RelaySettings& r = players->relaySettings;
    r.use = true;
    std::strcpy(r.server, "127.0.0.1:26674");
    std::strcpy(r.user, "mlo");
    std::strcpy(r.password, "password");
    // As StartHost leaves it before its accept thread has tried the relay.
    ExpectRelayPath(&players->relay);
  }
  void TearDown() override {
    StopWatchHost();
    DestroyNetSession(players);
  }
  // The players' allocation as its accept thread would leave it.
  void PlayersRelay(TurnState state, bool reservation) {
    RelayAllocation& link = players->relay.link;
    AcquireSRWLockExclusive(&link.lock);
    link.started = true;
    link.client.state = state;
    link.client.haveReservation = reservation;
    for (int i = 0; i < kReservationTokenLength; ++i) link.client.reservation[i] = static_cast<uint8_t>(0xA0 + i);
    ReleaseSRWLockExclusive(&link.lock);
  }
  NetSession* players = nullptr;
};

TEST_F(WatchRelay, TheWatchersAllocationWaitsForThePlayersTryAndTakesItsReservation) {
  StandInServer server;
  ASSERT_TRUE(server.Bound());
  ASSERT_EQ(StartWatchHost(kPlayersPort, 2, players, Record, nullptr), 1);
  // The players' accept thread has not tried yet (its server's name still
  // resolving; its allocation reads as idle): the watch thread asks nothing
  // and gives nothing up.
  EXPECT_TRUE(server.Next(400).empty());
  EXPECT_TRUE(SeenSoFar().empty());
  PlayersRelay(TurnState::Open, true);
  players->relay.tried = RelayTry::Started;
  const std::vector<uint8_t> allocate = server.Next(3000);
  ASSERT_GE(allocate.size(), static_cast<size_t>(kStunHeaderLength));
  EXPECT_EQ(allocate[0] << 8 | allocate[1], kAllocateRequest);
  EXPECT_TRUE(HasAttribute(allocate, kReservationTokenAttribute, players->relay.link.client.reservation,
                           kReservationTokenLength))
      << "the port the players' allocation kept";
  // Nobody answers: given up within some 4 s, and the host is told.
  ASSERT_TRUE(WaitUntil([] { return !SeenSoFar().empty(); }, 8000));
  const std::vector<Seen> seen = SeenSoFar();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, WatchRelayFailed);
  EXPECT_EQ(seen[0].reason, static_cast<int32_t>(TurnFailure::NoAnswer));
}

// The players' relay settled otherwise: what the watchers' side does.
TEST_F(WatchRelay, WithoutAUsablePlayersRelayNothingIsAskedAndOnlyAMissingReservationIsTold) {
  const struct {
    const char* name;
    RelayTry tried;
    TurnState state;
    bool reservation;
    bool told;  // a WatchRelayFailed with kWatchRelayNoReservation
  } cases[] = {
      {"no port kept", RelayTry::Started, TurnState::Open, false, true},
      {"the players' relay failed (its own line says so)", RelayTry::Started, TurnState::Failed, true, false},
      {"the players' relay never started (its own line says so)", RelayTry::NotStarted, TurnState::Idle, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> guard(g_seenLock);
      g_seen.clear();
    }
    StandInServer server;
    ASSERT_TRUE(server.Bound());
    InitRelayPath(&players->relay);
    if (c.tried == RelayTry::Started) PlayersRelay(c.state, c.reservation);
    players->relay.tried = c.tried;
    ASSERT_EQ(StartWatchHost(kPlayersPort, 2, players, Record, nullptr), 1);
    if (c.told) ASSERT_TRUE(WaitUntil([] { return !SeenSoFar().empty(); }, 3000));
    EXPECT_TRUE(server.Next(600).empty());
    const std::vector<Seen> seen = SeenSoFar();
    if (c.told) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].code, WatchRelayFailed);
      EXPECT_EQ(seen[0].reason, kWatchRelayNoReservation);
    } else {
      EXPECT_TRUE(seen.empty());
    }
    StopWatchHost();
  }
}

}  // namespace
