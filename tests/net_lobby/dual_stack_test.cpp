// The lobby over both families: a host's one dual-stack socket takes a
// client on ::1 and one on 127.0.0.1; a client given a name asks each of
// its addresses and keeps the first that answers; a name that resolves to
// nothing is reported and nothing is sent. Names other than "localhost"
// come from the resolver seam, never from the network's resolver.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "LobbyTestSupport.h"
#include "RawSockets.h"
#include "net/HostLookup.h"

namespace {

constexpr DWORD kWait = 5000;

// Names the seam knows: "both.test" has both families, "six.test" IPv6
// alone; any other name does not resolve.
int TestResolver(const char* name, PeerAddress* found, int capacity) {
  int n = 0;
  if (std::strcmp(name, "both.test") == 0 || std::strcmp(name, "six.test") == 0) {
    if (n < capacity) found[n++] = Loopback6(0);
  }
  if (std::strcmp(name, "both.test") == 0 && n < capacity) found[n++] = Loopback4(0);
  return n;
}

class DualStackLobby : public ::testing::Test {
 protected:
  void SetUp() override { g_nameLookupHook = TestResolver; }
  void TearDown() override { g_nameLookupHook = nullptr; }
  void Host(uint16_t port, int32_t limit) {
    ASSERT_EQ(1, StartHost(host.s, port, limit));
    ASSERT_TRUE(WaitHostListening(host, port));
  }
  WinsockScope ws;
  SessionUnderTest host, a, b;
};

TEST_F(DualStackLobby, ClientsOnBothFamiliesJoinOneHostAndStart) {
  Host(22300, 3);
  EXPECT_EQ(AF_INET6, host.s->socketPath.family) << "one socket for both families";
  EXPECT_TRUE(host.s->socketPath.dualStack);
  ASSERT_EQ(1, StartJoin(a.s, "::1", 22300));
  ASSERT_TRUE(a.log.WaitFor(JoinAccepted, kWait));
  ASSERT_EQ(1, StartJoin(b.s, "127.0.0.1", 22300));
  ASSERT_TRUE(b.log.WaitFor(JoinAccepted, kWait));
  EXPECT_EQ(AF_INET6, a.s->socketPath.family) << "a client's socket has its address's family";
  EXPECT_EQ(AF_INET, b.s->socketPath.family);
  EXPECT_EQ("::1", TextOf(a.s->peers[0]));
  EXPECT_EQ("127.0.0.1", TextOf(b.s->peers[0]));

  ASSERT_TRUE(host.log.WaitFor(PeerJoined, kWait, 2));
  const std::vector<RecordedEvent> joined = host.log.Of(PeerJoined);
  EXPECT_EQ("::1", TextOf(joined[0].record.peerAddress));
  EXPECT_EQ("127.0.0.1", TextOf(joined[1].record.peerAddress)) << "held as IPv4, not ::ffff:";
  EXPECT_EQ(AddressFamily::V4, host.s->peers[2].family);

  ASSERT_EQ(1, StartPlay(host.s));
  ASSERT_TRUE(a.log.WaitFor(PlayStarts, kWait));
  ASSERT_TRUE(b.log.WaitFor(PlayStarts, kWait));
  ASSERT_TRUE(host.log.WaitFor(StartAcknowledged, kWait, 2));
  EXPECT_EQ(0, host.log.Count(PeerTimedOut));
}

// Both addresses are asked; the first answer's is the host, and the other
// is told to forget this PC, so the host holds it once: a second client
// still gets the last slot.
TEST_F(DualStackLobby, NameOfBothFamiliesKeepsTheFirstAddressThatAnswers) {
  Host(22302, 3);
  ASSERT_EQ(1, StartJoin(a.s, "both.test", 22302));
  ASSERT_TRUE(a.log.WaitFor(JoinAccepted, kWait));
  const std::string chosen = TextOf(a.s->peers[0]);
  EXPECT_TRUE(chosen == "::1" || chosen == "127.0.0.1") << chosen;
  EXPECT_EQ(22302, a.s->peers[0].port);
  EXPECT_TRUE(WaitUntil([&] { return host.s->participantCount == 2; }, kWait)) << host.s->participantCount;
  Sleep(1000);  // a Leave still under way, or a late second request, would show by now
  EXPECT_EQ(2, host.s->participantCount);
  EXPECT_EQ(1, host.log.Count(PeerJoined) - host.log.Count(PeerLeft));

  ASSERT_EQ(1, StartJoin(b.s, "127.0.0.1", 22302));
  ASSERT_TRUE(b.log.WaitFor(JoinAccepted, kWait));
  EXPECT_EQ(3, b.log.Of(JoinAccepted)[0].record.count);
  // The chosen host keeps answering: no silence, no departure on either side.
  Sleep(1500);
  EXPECT_EQ(0, a.log.Count(PeerLeft) + a.log.Count(HostSilent) + a.log.Count(PeerTimedOut));
  EXPECT_GE(a.log.Count(HostStatus), 1);
}

TEST_F(DualStackLobby, NameOfIpv6AloneAndLocalhostJoin) {
  Host(22304, 3);
  ASSERT_EQ(1, StartJoin(a.s, "six.test", 22304));
  ASSERT_TRUE(a.log.WaitFor(JoinAccepted, kWait));
  EXPECT_EQ("::1", TextOf(a.s->peers[0]));
  // The system's resolver, from the hosts file: no query leaves this PC.
  g_nameLookupHook = nullptr;
  ASSERT_EQ(1, StartJoin(b.s, "localhost", 22304));
  ASSERT_TRUE(b.log.WaitFor(JoinAccepted, kWait));
  const std::string local = TextOf(b.s->peers[0]);
  EXPECT_TRUE(local == "127.0.0.1" || local == "::1") << local;
}

// A port named in the text wins over the one given beside it.
TEST_F(DualStackLobby, PortInTheTextWins) {
  Host(22306, 3);
  ASSERT_EQ(1, StartJoin(a.s, "[::1]:22306", 1));
  ASSERT_TRUE(a.log.WaitFor(JoinAccepted, kWait));
  ASSERT_EQ(1, StartJoin(b.s, "both.test:22306", 1));
  ASSERT_TRUE(b.log.WaitFor(JoinAccepted, kWait));
}

// Counts what arrives on a port, on both families.
struct CountingPorts {
  explicit CountingPorts(uint16_t port) : four(BindRawSocket(Loopback4(port))), six(BindRawSocket(Loopback6(port))) {}
  ~CountingPorts() {
    closesocket(four);
    closesocket(six);
  }
  int Count(DWORD forMs) {
    int n = 0;
    const DWORD t0 = GetTickCount();
    uint8_t buffer[kReceiveBufferSize];
    for (int polls = 0; polls < 10000 && GetTickCount() - t0 < forMs; ++polls) {
      for (SOCKET s : {four, six})
        while (RawReceiveFrom(s, buffer, sizeof buffer, nullptr) >= 0) ++n;
      Sleep(5);
    }
    return n;
  }
  SOCKET four, six;
};

TEST_F(DualStackLobby, UnknownNameIsReportedAndNothingIsSent) {
  CountingPorts listener(22308);
  ASSERT_NE(listener.four, INVALID_SOCKET);
  ASSERT_NE(listener.six, INVALID_SOCKET);
  ASSERT_EQ(1, StartJoin(a.s, "nowhere.test", 22308));
  ASSERT_TRUE(a.log.WaitFor(HostNotFound, kWait));
  const RecordedEvent e = a.log.Of(HostNotFound)[0];
  ASSERT_TRUE(e.hasRecord);
  EXPECT_STREQ(e.record.hostText, "nowhere.test");
  EXPECT_EQ(0, listener.Count(1500)) << "no datagram to anyone";
  EXPECT_EQ(INVALID_SOCKET, a.s->socket);
  EXPECT_EQ(std::vector<int32_t>{HostNotFound}, a.log.Codes());
  EXPECT_TRUE(WaitUntil([&] { return LobbyMayStart(a.s); }, kWait)) << "a new attempt may start";

  // Text that is no address at all is refused before any thread starts.
  for (const char* text : {"1.2.3", "2001:db8::g", "my_host", "", "[::1"})
    EXPECT_EQ(0, StartJoin(b.s, text, 22308)) << text;
  EXPECT_EQ(0, listener.Count(300));
}

}  // namespace
