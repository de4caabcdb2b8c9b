// The relay client against Debian's coturn on 127.0.0.1, driven by a plain
// socket the way the session's socket module will drive it. Started by
// coturn_test.py, which runs the servers and names their ports:
//   MLO_TURN_PORT         a server with server-relay (any peer may send)
//   MLO_TURN_STRICT_PORT  a server without it (TURN's permission check)
//   MLO_TURN_SILENT_PORT  a port where nothing answers
//   MLO_TURN_CLIENT_PORT  the first of the 20 ports this program binds
//   MLO_TURN_USER, MLO_TURN_PASSWORD
//   MLO_TURN_LIFETIME     the longest lifetime the first server grants (s)
//   MLO_TURN_SAMPLE_PORT  a server run from docs/turnserver.conf, with its
//   MLO_TURN_SAMPLE_USER, MLO_TURN_SAMPLE_PASSWORD  first user
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "relay/RelayCrypto.h"
#include "relay/StunMessage.h"
#include "relay/TurnClient.h"

namespace {

int EnvInt(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : 0;
}
std::string EnvText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

uint16_t ClientPort(int n) { return static_cast<uint16_t>(EnvInt("MLO_TURN_CLIENT_PORT") + n); }

RelayAddress Loopback(uint16_t port) { return MakeRelayAddressV4(0x7F000001, port); }

sockaddr_in ToSockaddr(const RelayAddress& a) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_port = htons(a.port);
  std::memcpy(&s.sin_addr, a.ip, 4);
  return s;
}

RelayAddress FromSockaddr(const sockaddr_in& s) {
  RelayAddress a{};
  a.family = 4;
  a.port = ntohs(s.sin_port);
  std::memcpy(a.ip, &s.sin_addr, 4);
  return a;
}

// A non-blocking UDP socket on 127.0.0.1:port.
class Socket {
 public:
  explicit Socket(uint16_t port) {
    s_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = ToSockaddr(Loopback(port));
    bound_ = s_ != INVALID_SOCKET && bind(s_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    u_long on = 1;
    ioctlsocket(s_, FIONBIO, &on);
    address = Loopback(port);
  }
  ~Socket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  bool Bound() const { return bound_; }
  void SendTo(const RelayAddress& to, const uint8_t* bytes, int length) {
    sockaddr_in dest = ToSockaddr(to);
    sendto(s_, reinterpret_cast<const char*>(bytes), length, 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest);
  }
  // One datagram, or -1.
  int Receive(uint8_t* buffer, int capacity, RelayAddress* from) {
    sockaddr_in source{};
    int sourceLength = sizeof source;
    const int n = recvfrom(s_, reinterpret_cast<char*>(buffer), capacity, 0, reinterpret_cast<sockaddr*>(&source),
                           &sourceLength);
    if (n >= 0) *from = FromSockaddr(source);
    return n;
  }
  RelayAddress address;

 private:
  SOCKET s_ = INVALID_SOCKET;
  bool bound_ = false;
};

struct Received {
  RelayAddress from;
  std::vector<uint8_t> data;
  bool channelData;  // came in a ChannelData message (else a Data indication)
};

// One client on its own socket, with the loop the socket module runs:
// datagrams from the server into the client, the client's ticks.
class RelayHost {
 public:
  RelayHost(uint16_t localPort, uint16_t serverPort) : socket(localPort) {
    std::memset(&client, 0, sizeof client);
    config = TurnConfig{};
    config.server = Loopback(serverPort);
    std::strncpy(config.user, EnvText("MLO_TURN_USER").c_str(), kTurnTextLength - 1);
    std::strncpy(config.password, EnvText("MLO_TURN_PASSWORD").c_str(), kTurnTextLength - 1);
  }
  ~RelayHost() {
    // Leave the server nothing: an allocation kept would fill the user's quota.
    if (client.state == TurnState::Open) {
      TurnDelete(&client, timeGetTime());
      RunUntil([&] { return client.state != TurnState::Deleting; }, 3000);
    }
  }

  bool Start() {
    return socket.Bound() && TurnStart(&client, config, SystemRelayCrypto(), &RelayHost::Send, this, timeGetTime());
  }

  // Runs the loop until done() or timeoutMs; true when done() came.
  template <typename Done>
  bool RunUntil(Done done, uint32_t timeoutMs) {
    const uint32_t start = timeGetTime();
    for (int pass = 0; pass < 100000; ++pass) {
      if (done()) return true;
      if (timeGetTime() - start > timeoutMs) return false;
      Pump();
      Sleep(2);
    }
    return false;
  }

  void Pump() {
    uint8_t buffer[2048];
    RelayAddress from;
    for (int i = 0; i < 64; ++i) {
      const int n = socket.Receive(buffer, sizeof buffer, &from);
      if (n < 0) break;
      if (!SameRelayAddress(from, config.server)) {
        direct.push_back({from, std::vector<uint8_t>(buffer, buffer + n), false});
        continue;
      }
      TurnDelivery d;
      if (TurnReceive(&client, buffer, n, timeGetTime(), &d) == TurnInput::PeerData) {
        received.push_back({d.from, std::vector<uint8_t>(d.data, d.data + d.length), LooksLikeChannelData(buffer, n)});
      }
    }
    TurnTick(&client, timeGetTime());
    events |= TurnTakeEvents(&client);
  }

  bool Open(uint32_t timeoutMs = 5000) {
    return Start() && RunUntil([&] { return client.state != TurnState::Allocating; }, timeoutMs) &&
           client.state == TurnState::Open;
  }

  Socket socket;
  TurnConfig config;
  TurnClient client;
  uint32_t events = 0;
  int sends = 0;
  std::vector<Received> received, direct;

 private:
  static void Send(void* context, const uint8_t* bytes, int length) {
    RelayHost* h = static_cast<RelayHost*>(context);
    ++h->sends;
    h->socket.SendTo(h->config.server, bytes, length);
  }
};

// A friend that knows nothing of TURN: a plain socket.
struct Friend {
  explicit Friend(uint16_t port) : socket(port) {}
  bool WaitFor(std::vector<uint8_t>* data, RelayAddress* from, RelayHost* host, uint32_t timeoutMs) {
    uint8_t buffer[2048];
    return host->RunUntil([&] {
      const int n = socket.Receive(buffer, sizeof buffer, from);
      if (n < 0) return false;
      data->assign(buffer, buffer + n);
      return true;
    }, timeoutMs);
  }
  Socket socket;
};

class Coturn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    timeBeginPeriod(1);
  }
  void SetUp() override {
    if (EnvInt("MLO_TURN_PORT") == 0) GTEST_SKIP() << "run by coturn_test.py, which starts the servers";
  }
  uint16_t RelayPort() const { return static_cast<uint16_t>(EnvInt("MLO_TURN_PORT")); }
  uint16_t StrictPort() const { return static_cast<uint16_t>(EnvInt("MLO_TURN_STRICT_PORT")); }
};

TEST_F(Coturn, EvenPortKeepsTheNextPortForASecondAllocation) {
  RelayHost game(ClientPort(0), RelayPort());
  game.config.reserveNextPort = true;
  ASSERT_TRUE(game.Open()) << TurnFailureName(game.client.failure) << " " << game.client.errorCode;
  EXPECT_EQ(game.client.relayed.port % 2, 0);
  ASSERT_TRUE(game.client.haveReservation);
  EXPECT_TRUE(SameRelayAddress(game.client.mapped, game.socket.address));

  RelayHost watchers(ClientPort(1), RelayPort());
  watchers.config.useReservation = true;
  std::memcpy(watchers.config.reservationToken, game.client.reservation, kReservationTokenLength);
  ASSERT_TRUE(watchers.Open()) << TurnFailureName(watchers.client.failure) << " " << watchers.client.errorCode;
  EXPECT_EQ(watchers.client.relayed.port, game.client.relayed.port + 1);
}

TEST_F(Coturn, APlainSocketReachesTheHostAndChannelsCarryBothWays) {
  RelayHost host(ClientPort(2), RelayPort());
  ASSERT_TRUE(host.Open());
  Friend peer(ClientPort(3));

  // The friend sends to the relayed address as to a host's own.
  const uint8_t join[] = {0x5A, 0x01, 0x02, 0x02};
  peer.socket.SendTo(host.client.relayed, join, sizeof join);
  ASSERT_TRUE(host.RunUntil([&] { return !host.received.empty(); }, 3000));
  EXPECT_TRUE(SameRelayAddress(host.received[0].from, peer.socket.address));
  EXPECT_EQ(host.received[0].data, std::vector<uint8_t>(join, join + sizeof join));
  EXPECT_FALSE(host.received[0].channelData);

  // The answer: first in a Send indication, the channel bound meanwhile.
  const uint8_t accept[] = {0x33, 0x02, 0x01, 0x02, 0x03};
  ASSERT_TRUE(TurnSendToPeer(&host.client, peer.socket.address, accept, sizeof accept, timeGetTime()));
  std::vector<uint8_t> got;
  RelayAddress from;
  ASSERT_TRUE(peer.WaitFor(&got, &from, &host, 3000));
  EXPECT_EQ(got, std::vector<uint8_t>(accept, accept + sizeof accept));
  EXPECT_TRUE(SameRelayAddress(from, host.client.relayed));  // the friend sees the relayed address only

  ASSERT_TRUE(host.RunUntil([&] { return TurnPeerBound(host.client, peer.socket.address); }, 3000));
  const uint8_t status[] = {0x44, 0x03, 0x01, 0x02, 0x03, 0x04};
  ASSERT_TRUE(TurnSendToPeer(&host.client, peer.socket.address, status, sizeof status, timeGetTime()));
  ASSERT_TRUE(peer.WaitFor(&got, &from, &host, 3000));
  EXPECT_EQ(got, std::vector<uint8_t>(status, status + sizeof status));
  EXPECT_TRUE(SameRelayAddress(from, host.client.relayed));

  // Now the friend's datagrams come as ChannelData.
  host.received.clear();
  const uint8_t ack[] = {0x45, 0x04};
  peer.socket.SendTo(host.client.relayed, ack, sizeof ack);
  ASSERT_TRUE(host.RunUntil([&] { return !host.received.empty(); }, 3000));
  EXPECT_TRUE(host.received[0].channelData);
  EXPECT_TRUE(SameRelayAddress(host.received[0].from, peer.socket.address));
  EXPECT_EQ(host.received[0].data, std::vector<uint8_t>(ack, ack + sizeof ack));
}

TEST_F(Coturn, TheAllocationIsRefreshed) {
  const uint32_t lifetime = static_cast<uint32_t>(EnvInt("MLO_TURN_LIFETIME"));
  RelayHost host(ClientPort(4), RelayPort());
  ASSERT_TRUE(host.Open());
  ASSERT_EQ(host.client.lifetimeSeconds, lifetime);  // the server grants less than asked
  const uint32_t firstExpiry = host.client.expiresAt;
  // Past half the lifetime and a little: refreshed and still open.
  host.RunUntil([] { return false; }, lifetime * 500 + 1500);
  EXPECT_EQ(host.client.state, TurnState::Open);
  EXPECT_GT(static_cast<int32_t>(host.client.expiresAt - firstExpiry), 0);
  // And past the first lifetime's end, the relayed address still works.
  host.RunUntil([] { return false; }, lifetime * 500 + 500);
  Friend peer(ClientPort(5));
  const uint8_t hello[] = {1, 2, 3};
  peer.socket.SendTo(host.client.relayed, hello, sizeof hello);
  EXPECT_TRUE(host.RunUntil([&] { return !host.received.empty(); }, 3000));
}

TEST_F(Coturn, DeleteLeavesTheServerNothing) {
  RelayHost host(ClientPort(6), RelayPort());
  ASSERT_TRUE(host.Open());
  const RelayAddress relayed = host.client.relayed;
  const uint32_t start = timeGetTime();
  TurnDelete(&host.client, start);
  ASSERT_TRUE(host.RunUntil([&] { return host.client.state == TurnState::Deleted; }, 5000));
  EXPECT_LT(timeGetTime() - start, 1000u);  // answered, not given up
  // coturn ends an allocation refreshed to lifetime 0 at its next second's
  // timer; after that, nothing sent to the old relayed address reaches this
  // PC any more.
  host.RunUntil([] { return false; }, 3000);
  host.received.clear();
  Friend peer(ClientPort(7));
  const uint8_t hello[] = {1, 2, 3};
  peer.socket.SendTo(relayed, hello, sizeof hello);
  uint8_t buffer[256];
  RelayAddress from;
  Sleep(500);
  EXPECT_LT(host.socket.Receive(buffer, sizeof buffer, &from), 0);
  // The server holds no allocation for this address and port: a new one is
  // granted at once (one still held would be refused with 437).
  std::memset(&host.client, 0, sizeof host.client);
  ASSERT_TRUE(host.Open()) << TurnFailureName(host.client.failure) << " " << host.client.errorCode;
  EXPECT_FALSE(host.client.clearedStale);
}

TEST_F(Coturn, AWrongPasswordIsRefused) {
  RelayHost host(ClientPort(8), RelayPort());
  std::strcpy(host.config.password, "not-the-password");
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(host.RunUntil([&] { return host.client.state != TurnState::Allocating; }, 5000));
  EXPECT_EQ(host.client.state, TurnState::Failed);
  EXPECT_EQ(host.client.failure, TurnFailure::CredentialsRefused);
  EXPECT_EQ(host.client.errorCode, 401);
}

TEST_F(Coturn, NoServerIsGivenUpWithinAFewSeconds) {
  RelayHost host(ClientPort(9), static_cast<uint16_t>(EnvInt("MLO_TURN_SILENT_PORT")));
  const uint32_t start = timeGetTime();
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(host.RunUntil([&] { return host.client.state != TurnState::Allocating; }, 10000));
  const uint32_t took = timeGetTime() - start;
  EXPECT_EQ(host.client.failure, TurnFailure::NoAnswer);
  EXPECT_GE(took, 3000u);
  EXPECT_LE(took, 6000u);
  EXPECT_EQ(host.sends, kTurnSends);
}

// The self-test as the host runs it: right after the allocation, a
// datagram from another socket of its own to the relayed address.
void RunSelfTest(RelayHost* host, uint16_t otherPort) {
  host->config.selfTest = true;
  ASSERT_TRUE(host->Start());
  ASSERT_TRUE(host->RunUntil([&] { return (host->events & kTurnEventAllocated) != 0 ||
                                          host->client.state == TurnState::Failed; }, 5000));
  ASSERT_EQ(host->client.state, TurnState::Open);
  uint8_t probe[kSelfTestPayloadLength];
  TurnSelfTestPayload(host->client, probe);
  Socket other(otherPort);
  other.SendTo(host->client.relayed, probe, sizeof probe);
  host->RunUntil([&] { return (host->events & (kTurnEventOpened | kTurnEventFailed)) != 0; }, kSelfTestWaitMs + 2000);
}

TEST_F(Coturn, TheSelfTestPassesWithServerRelay) {
  RelayHost host(ClientPort(10), RelayPort());
  RunSelfTest(&host, ClientPort(11));
  EXPECT_EQ(host.client.state, TurnState::Open);
  EXPECT_NE(host.events & kTurnEventOpened, 0u);
  EXPECT_TRUE(host.received.empty());  // the self-test's datagram is not a peer's
}

TEST_F(Coturn, TheSelfTestFailsWithoutServerRelay) {
  RelayHost host(ClientPort(12), StrictPort());
  RunSelfTest(&host, ClientPort(13));
  EXPECT_EQ(host.client.state, TurnState::Failed);
  EXPECT_EQ(host.client.failure, TurnFailure::SelfTestFailed);
  // The allocation is given back: the delete is answered.
  host.RunUntil([&] { return host.client.allocation.kind == TurnRequestKind::None; }, 3000);
  EXPECT_EQ(host.client.allocation.kind, TurnRequestKind::None);
}

TEST_F(Coturn, TheSampleConfigurationAllocatesAndNeverSendsToLoopback) {
  RelayHost host(ClientPort(14), static_cast<uint16_t>(EnvInt("MLO_TURN_SAMPLE_PORT")));
  std::strncpy(host.config.user, EnvText("MLO_TURN_SAMPLE_USER").c_str(), kTurnTextLength - 1);
  std::strncpy(host.config.password, EnvText("MLO_TURN_SAMPLE_PASSWORD").c_str(), kTurnTextLength - 1);
  ASSERT_TRUE(host.Open()) << TurnFailureName(host.client.failure) << " " << host.client.errorCode;
  // With server-relay what a peer sends arrives, whatever its address...
  Friend peer(ClientPort(15));
  const uint8_t hello[] = {1, 2, 3};
  peer.socket.SendTo(host.client.relayed, hello, sizeof hello);
  ASSERT_TRUE(host.RunUntil([&] { return !host.received.empty(); }, 2000));
  // ...but the server binds no channel and grants no permission for an
  // address in a denied range (127.0.0.0/8 here). (coturn 4.6 with
  // server-relay still passes a Send indication to it, which is why the
  // sample also asks for a firewall rule.)
  const uint8_t answer[] = {4, 5, 6};
  TurnSendToPeer(&host.client, peer.socket.address, answer, sizeof answer, timeGetTime());
  ASSERT_TRUE(host.RunUntil([&] { return host.client.peerRequest[0].kind == TurnRequestKind::None &&
                                         host.client.peers[0].state != TurnPeerState::Binding; }, 3000));
  EXPECT_FALSE(TurnPeerBound(host.client, peer.socket.address));
  host.RunUntil([&] { return host.client.peerRequest[0].kind == TurnRequestKind::None; }, 3000);
  EXPECT_NE(host.client.peers[0].state, TurnPeerState::Permitted);
}

}  // namespace
