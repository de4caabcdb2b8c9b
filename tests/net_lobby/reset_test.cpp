// Connection resets through the receive seam (Wine reports none on a socket
// not connected anywhere, as the host's): a reset is "the peer at this
// address left". And one real refusal on a client's connected socket.
#include <gtest/gtest.h>

#include <atomic>

#include "LobbyTestSupport.h"

namespace {

// Makes the receive of a chosen session fail on demand and checks what the lobby, join and start
// code then reports and clears. Arm stores one fault, FaultHook hands it to the target's next
// receive and takes it away again, and the test waits for the events that follow. A reset costs
// the host one peer or ends a client's join, WSAEMSGSIZE is passed over, and WSAENETDOWN ends the
// whole session. RawPeer sockets play the other side, and each hosting test has a port of its own.
constexpr DWORD kWait = 5000;

// One armed fault: the next receive of `target` fails with `error` from `from`.
std::atomic<NetSession*> g_target{nullptr};
std::atomic<int> g_error{0};
PeerAddress g_from;

int FaultHook(NetSession* session, PeerAddress* source) {
  if (session != g_target.load()) return 0;
  int error = g_error.exchange(0);
  if (error != 0) *source = g_from;
  return error;
}

void Arm(NetSession* s, const PeerAddress& from, int error = WSAECONNRESET) {
  g_from = from;
  g_target = s;
  g_error = error;
}

class Reset : public ::testing::Test {
 protected:
  void SetUp() override { g_receiveFaultHook = FaultHook; }
  // Sessions declared in a test body are destroyed before TearDown runs, so the hook is still
  // installed while they shut down.
  void TearDown() override {
    g_error = 0;
    g_target = nullptr;
    g_receiveFaultHook = nullptr;
  }
  WinsockScope ws;
  uint8_t in[kReceiveBufferSize] = {};
  uint8_t out[kReceiveBufferSize] = {};
};

TEST_F(Reset, HostLobbyLosesThePeerAtTheSourceAddress) {
  SessionUnderTest host;
  ASSERT_EQ(1, StartHost(host.s, 20300, 3));
  RawPeer a, b, stranger;
  ASSERT_TRUE(WaitHostListening(host, 20300));
  for (RawPeer* p : {&a, &b}) {
    ASSERT_EQ(p->Join(20300, in), kJoinAcceptLength);
  }
  Arm(host.s, stranger.Address());
  ASSERT_TRUE(WaitUntil([] { return g_error == 0; }, kWait));
  Arm(host.s, a.Address());
  ASSERT_TRUE(host.log.WaitFor(PeerLeft, kWait));
  RecordedEvent e = host.log.Of(PeerLeft)[0];
  EXPECT_EQ("127.0.0.1", TextOf(e.record.peerAddress));
  EXPECT_EQ(2, e.record.count);
  EXPECT_EQ(3, e.record.limit);
  EXPECT_TRUE(PeerEmpty(host.s->peers[1]));
  EXPECT_FALSE(PeerEmpty(host.s->peers[2]));
  EXPECT_EQ(1, host.log.Count(PeerLeft)) << "the stranger's reset changed nothing";
  EXPECT_TRUE(host.s->acceptRunning) << "the lobby goes on";
}

TEST_F(Reset, OtherReceiveErrorsEndTheLobby) {
  SessionUnderTest host;
  ASSERT_EQ(1, StartHost(host.s, 20301, 3));
  ASSERT_TRUE(WaitHostListening(host, 20301));
  RawPeer a;
  Arm(host.s, a.Address(), WSAEMSGSIZE);  // ignored
  ASSERT_TRUE(WaitUntil([] { return g_error == 0; }, kWait));
  // The error has been handed out but may not be dealt with yet, so a wrong event gets time to
  // appear.
  Sleep(100);
  EXPECT_TRUE(host.log.Events().empty());
  Arm(host.s, a.Address(), WSAENETDOWN);
  ASSERT_TRUE(host.log.WaitFor(SocketError, kWait));
  EXPECT_EQ(WSAENETDOWN, host.log.Of(SocketError)[0].record.errorCode);
  EXPECT_TRUE(WaitUntil([&] { return host.s->socket == INVALID_SOCKET && !host.s->acceptRunning; }, kWait));
}

struct ClientResetCase {
  const char* name;
  bool accept;       // the host accepts first
  int requests;      // JoinRequests the host has seen before the reset
  int32_t expected;
};

// How far the join has come decides the code: a reset after a single unanswered request means that
// no host was there, while one after a repeated request or an acceptance means that the host left.
// Either way it is the last event, carries no record, and the client closes its socket and clears
// the host's entry.
TEST_F(Reset, ClientLobby) {
  const ClientResetCase cases[] = {
      {"before acceptance, first request only", false, 1, HostUnreachable},
      {"before acceptance, request repeated", false, 2, PeerLeft},
      {"after acceptance", true, 1, PeerLeft},
  };
  for (const auto& c : cases) {
    RawPeer host;
    SessionUnderTest client;
    ASSERT_EQ(1, StartJoin(client.s, "127.0.0.1", host.Port())) << c.name;
    uint16_t from = 0;
    for (int i = 0; i < c.requests; ++i)
      ASSERT_GT(host.ReceiveType(DatagramType::JoinRequest, in, kWait, &from), 0) << c.name;
    if (c.accept) {
      host.SendTo(from, out, BuildJoinAccept(out, 1, 2, 3));
      ASSERT_TRUE(client.log.WaitFor(JoinAccepted, kWait)) << c.name;
    }
    Arm(client.s, host.Address());
    ASSERT_TRUE(client.log.WaitFor(c.expected, kWait)) << c.name;
    std::vector<RecordedEvent> e = client.log.Events();
    EXPECT_EQ(c.expected, e.back().code) << c.name;
    EXPECT_FALSE(e.back().hasRecord) << c.name;
    EXPECT_TRUE(WaitUntil([&] { return client.s->socket == INVALID_SOCKET; }, kWait)) << c.name;
    EXPECT_TRUE(PeerEmpty(client.s->peers[0])) << c.name;
  }
}

TEST_F(Reset, DuringTheStartTheSlotIsGone) {
  SessionUnderTest host;
  ASSERT_EQ(1, StartHost(host.s, 20302, 3));
  ASSERT_TRUE(WaitHostListening(host, 20302));
  RawPeer a, b;
  for (RawPeer* p : {&a, &b}) {
    ASSERT_EQ(p->Join(20302, in), kJoinAcceptLength);
  }
  ASSERT_EQ(1, StartPlay(host.s));
  ASSERT_GT(a.ReceiveType(DatagramType::StartNotice, in, kWait), 0);
  // Slot 2's port is reported closed while slot 1 is being notified.
  Arm(host.s, b.Address());
  ASSERT_TRUE(host.log.WaitFor(PeerLeft, kWait));
  EXPECT_EQ(2, host.log.Of(PeerLeft)[0].record.count);
  a.SendTo(20302, out, BuildBare(out, DatagramType::StartAck));
  ASSERT_TRUE(host.log.WaitFor(PlayStarts, kWait));
  EXPECT_EQ(2, host.s->slotState[2]);
  EXPECT_EQ(1, host.s->slotState[1]);
  EXPECT_LT(b.ReceiveType(DatagramType::StartNotice, in, 300), 0) << "gone slots are not notified";
}

TEST_F(Reset, OnlyClientResetDuringTheStartLeavesNobody) {
  SessionUnderTest host;
  ASSERT_EQ(1, StartHost(host.s, 20303, 2));
  ASSERT_TRUE(WaitHostListening(host, 20303));
  RawPeer a;
  ASSERT_EQ(a.Join(20303, in), kJoinAcceptLength);
  ASSERT_EQ(1, StartPlay(host.s));
  ASSERT_GT(a.ReceiveType(DatagramType::StartNotice, in, kWait), 0);
  Arm(host.s, a.Address());
  ASSERT_TRUE(host.log.WaitFor(NobodyJoined, kWait));
  EXPECT_EQ(std::vector<int32_t>({PeerJoined, PeerLeft, NobodyJoined}), host.log.Codes());
  EXPECT_EQ(INVALID_SOCKET, host.s->socket);
  EXPECT_EQ(1, a.ReceiveType(DatagramType::StartNotice, in, 300) < 0 ? 1 : 0) << "one notice only";
}

TEST_F(Reset, OtherReceiveErrorsEndTheJoinAndTheStart) {
  {
    RawPeer host;
    SessionUnderTest client;
    ASSERT_EQ(1, StartJoin(client.s, "127.0.0.1", host.Port()));
    ASSERT_GT(host.ReceiveType(DatagramType::JoinRequest, in, kWait), 0);
    Arm(client.s, host.Address(), WSAENETDOWN);
    ASSERT_TRUE(client.log.WaitFor(SocketError, kWait));
    EXPECT_EQ(WSAENETDOWN, client.log.Of(SocketError)[0].record.errorCode);
    EXPECT_TRUE(WaitUntil([&] { return client.s->socket == INVALID_SOCKET && !client.s->joinRunning; }, kWait));
  }
  SessionUnderTest host;
  ASSERT_EQ(1, StartHost(host.s, 20304, 3));
  ASSERT_TRUE(WaitHostListening(host, 20304));
  RawPeer a;
  ASSERT_EQ(a.Join(20304, in), kJoinAcceptLength);
  ASSERT_EQ(1, StartPlay(host.s));
  ASSERT_GT(a.ReceiveType(DatagramType::StartNotice, in, kWait), 0);
  Arm(host.s, a.Address(), WSAENETDOWN);
  ASSERT_TRUE(host.log.WaitFor(SocketError, kWait));
  ASSERT_TRUE(WaitUntil([&] { return !ThreadStillRunning(host.s->startThread); }, kWait));
  EXPECT_EQ(std::vector<int32_t>({PeerJoined, SocketError}), host.log.Codes()) << "no start report";
  EXPECT_EQ(INVALID_SOCKET, host.s->socket);
  EXPECT_TRUE(PeerEmpty(host.s->peers[1]));
}

}  // namespace

// A real refusal, not the seam: a client's socket connected to a port that
// was closed, a datagram to it, then the next receive. It reads as a reset
// from that peer (under Wine too, which says WSAECONNREFUSED with no
// address); a socket not connected anywhere hears nothing of it.
TEST(RefusedDatagram, OnAConnectedSocketReadsAsAResetFromItsPeer) {
  WinsockScope ws;
  // A port that nothing holds: the system's choice, let go again.
  SOCKET gone = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_NE(INVALID_SOCKET, gone);
  sockaddr_in bound = {};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof bound;
  ASSERT_EQ(0, bind(gone, reinterpret_cast<sockaddr*>(&bound), sizeof bound));
  ASSERT_EQ(0, getsockname(gone, reinterpret_cast<sockaddr*>(&bound), &length));
  closesocket(gone);
  const PeerAddress closed = Loopback4(ntohs(bound.sin_port));
  const uint8_t word[4] = {1, 2, 3, 4};
  for (bool connected : {true, false}) {
    SCOPED_TRACE(connected ? "connected" : "not connected");
    UdpPath path{};
    int error = 0;
    SOCKET s = OpenClientSocket(&closed, 1, &path, &error);
    ASSERT_NE(INVALID_SOCKET, s) << error;
    if (connected) ASSERT_EQ(0, ConnectUdp(s, path, closed));
    uint8_t in[64];
    PeerAddress from = NoPeerAddress();
    error = WSAEWOULDBLOCK;
    // The refusal of one datagram may go unreported (seen under Wine with
    // the first); one of a few in a row is.
    for (int tries = 0; tries < 20 && error == WSAEWOULDBLOCK; ++tries) {
      ASSERT_EQ(4, UdpSend(s, path, word, 4, closed));
      Sleep(20);
      if (UdpReceive(s, path, in, sizeof in, &from, &error) != SOCKET_ERROR) error = 0;
    }
    if (connected) {
      EXPECT_EQ(WSAECONNRESET, error);
      EXPECT_EQ("127.0.0.1", TextOf(from));
      EXPECT_EQ(closed.port, from.port);
    } else {
      EXPECT_TRUE(error == WSAEWOULDBLOCK || error == WSAECONNRESET) << error;
    }
    closesocket(s);
  }
}
