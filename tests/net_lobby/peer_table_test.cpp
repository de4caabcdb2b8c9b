// The peer table, the starters' refusal rules, the run flags set before a
// thread starts, and destruction waiting for a running thread.
#include <gtest/gtest.h>

#include <cstring>

#include "LobbyTestSupport.h"

namespace {

PeerAddress Peer(const char* address, uint16_t port) { return AddressFrom(address, port); }

class PeerTable : public ::testing::Test {
 protected:
  // Slot 0 belongs to the host and is marked by its port alone, so the first remote peer lands in
  // slot 1. A test may call this again to reset the table between cases.
  void SetUp() override {
    ClearPeers(u.s);
    u.s->peers[0].port = kHostMarkerPort;
  }
  SessionUnderTest u;
};

TEST_F(PeerTable, LimitDecidesTheSlots) {
  struct Case { int32_t limit; int32_t first, second; };
  const Case cases[] = {{2, 1, -1}, {3, 1, 2}, {5, 1, 2}, {1, -1, -1}, {0, -1, -1}, {-4, -1, -1}};
  for (const auto& c : cases) {
    SetUp();
    PeerAddress a = Peer("10.1.2.3", 4000), b = Peer("10.1.2.4", 4000);
    EXPECT_EQ(c.first, FindOrAddPeer(u.s, c.limit, &a)) << "limit " << c.limit;
    EXPECT_EQ(c.second, FindOrAddPeer(u.s, c.limit, &b)) << "limit " << c.limit;
  }
}

TEST_F(PeerTable, KnownPeerIsFlaggedAndNotCopiedAgain) {
  PeerAddress a = Peer("10.1.2.3", 4000);
  ASSERT_EQ(1, FindOrAddPeer(u.s, 3, &a));
  // The same PC heard on a dual-stack socket comes from a mapped address,
  // which is held as the plain IPv4 one.
  PeerAddress again = Peer("::ffff:10.1.2.3", 4000);
  EXPECT_EQ(0x8001, FindOrAddPeer(u.s, 3, &again));
  EXPECT_EQ(AddressFamily::V4, u.s->peers[1].family);
  EXPECT_TRUE(PeerEmpty(u.s->peers[2]));
  EXPECT_EQ(1, FindPeer(u.s, &a));
  EXPECT_EQ(1, RemovePeer(u.s, &a));
  EXPECT_TRUE(PeerEmpty(u.s->peers[1]));
  EXPECT_EQ(-1, RemovePeer(u.s, &a));
  EXPECT_EQ(-1, FindPeer(u.s, &a));
}

TEST_F(PeerTable, SameAddressOtherPortIsAnotherPeer) {
  PeerAddress a = Peer("10.1.2.3", 4000), b = Peer("10.1.2.3", 4001);
  EXPECT_EQ(1, FindOrAddPeer(u.s, 3, &a));
  EXPECT_EQ(2, FindOrAddPeer(u.s, 3, &b));
  EXPECT_EQ(2, FindPeer(u.s, &b));
}

// An IPv6 peer is told apart by all its bytes and, on a link-local address,
// by its zone; the other family with the same port is another peer.
TEST_F(PeerTable, IPv6PeersAreToldApartByAddressAndZone) {
  const struct {
    const char* name;
    const char* first;
    const char* second;
    bool same;
  } cases[] = {
      {"same address", "2001:db8::5", "2001:db8:0:0::5", true},
      {"last group differs", "2001:db8::5", "2001:db8::6", false},
      {"first group differs", "2001:db8::5", "2001:db9::5", false},
      {"zone differs", "fe80::1%3", "fe80::1%4", false},
      {"same zone", "fe80::1%3", "fe80::1%3", true},
      {"other family", "::1", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SetUp();
    PeerAddress a = Peer(c.first, 4000), b = Peer(c.second, 4000);
    ASSERT_EQ(1, FindOrAddPeer(u.s, 3, &a)) << c.name;
    EXPECT_EQ(c.same ? 0x8001 : 2, FindOrAddPeer(u.s, 3, &b)) << c.name;
  }
}

TEST_F(PeerTable, EmptySlotsMatchNothing) {
  PeerAddress none = NoPeerAddress();
  EXPECT_EQ(-1, FindPeer(u.s, &none));
  EXPECT_EQ(-1, RemovePeer(u.s, &none));
  EXPECT_EQ(-1, FindOrAddPeer(u.s, 3, &none));
  EXPECT_EQ(kHostMarkerPort, u.s->peers[0].port);
  EXPECT_FALSE(PeerIsRemote(u.s->peers[0]));
}

TEST(Construction, InitialValues) {
  SessionUnderTest u;
  NetSession* s = u.s;
  EXPECT_EQ(0x0202, s->version);
  EXPECT_EQ(checksumSeed, s->checksumSeed);
  EXPECT_EQ(INVALID_SOCKET, s->socket);
  EXPECT_EQ(-1, s->inputDelay);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(2, s->slots[i].ringHead);
    EXPECT_EQ(1, s->slots[i].messageAcked);
    EXPECT_TRUE(PeerEmpty(s->peers[i]));
  }
  EXPECT_EQ(1, s->absentFollowsHost[0]);
  EXPECT_EQ(1, s->absentFollowsHost[1]);
}

TEST(Starters, RefuseWhileSocketOrThreadIsBusy) {
  WinsockScope ws;
  RawPeer silentHost;  // never answers: the join thread keeps requesting
  SessionUnderTest u;
  EXPECT_EQ(0, StartPlay(u.s)) << "no socket";
  ASSERT_EQ(1, StartJoin(u.s, "127.0.0.1", silentHost.Port()));
  // The join thread opens the socket, so it may not exist yet when StartJoin returns.
  ASSERT_TRUE(WaitUntil([&] { return u.s->socket != INVALID_SOCKET; }, 10000));
  EXPECT_EQ(0, StartHost(u.s, 20010, 3));
  EXPECT_EQ(0, StartJoin(u.s, "127.0.0.1", silentHost.Port()));
  EXPECT_EQ(0, StartPlay(u.s)) << "join thread runs";

  // Thread still running but the socket gone: still refused.
  SOCKET kept = u.s->socket;
  // With the socket hidden, the running thread is the one remaining ground for refusal. The real
  // handle is put back afterwards so that the session still owns it.
  u.s->socket = INVALID_SOCKET;
  EXPECT_EQ(0, StartHost(u.s, 20010, 3));
  u.s->socket = kept;
  EXPECT_TRUE(u.log.Events().empty());
}

// Every way the lobby cannot open its socket ends the same: one SocketError
// with the Winsock code, no socket, the run flag down, the thread gone, an
// empty table, and the starters free again.
TEST(Starters, OpeningFailuresAreSocketErrors) {
  struct Case {
    const char* name;
    bool host;
    bool winsockDown;  // the process's Winsock torn down: no socket at all
    uint16_t port;
    int errorCode;     // 0: any nonzero code
  };
  const Case cases[] = {
      {"host without Winsock", true, true, 20012, WSANOTINITIALISED},
      {"client without Winsock", false, true, 20013, WSANOTINITIALISED},
      // An empty port box gives port 0: the first request cannot be sent.
      {"client to port 0", false, false, 0, 0},
  };
  for (const auto& c : cases) {
    SessionUnderTest u;  // its own WSAStartup is the only one
    if (c.winsockDown) WSACleanup();
    const int32_t started = c.host ? StartHost(u.s, c.port, 3) : StartJoin(u.s, "127.0.0.1", c.port);
    ASSERT_EQ(1, started) << c.name;
    HANDLE thread = c.host ? u.s->acceptThread : u.s->joinThread;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 3000)) << c.name;
    if (c.winsockDown) {
      WSADATA wsa;
      WSAStartup(MAKEWORD(2, 0), &wsa);  // for the session's own cleanup
    }
    ASSERT_EQ(std::vector<int32_t>{SocketError}, u.log.Codes()) << c.name;
    const int code = u.log.Of(SocketError)[0].record.errorCode;
    if (c.errorCode != 0) {
      EXPECT_EQ(c.errorCode, code) << c.name;
    } else {
      EXPECT_NE(0, code) << c.name;
    }
    EXPECT_EQ(INVALID_SOCKET, u.s->socket) << c.name;
    EXPECT_EQ(0, c.host ? u.s->acceptRunning : u.s->joinRunning) << c.name;
    for (const PeerAddress& p : u.s->peers) EXPECT_TRUE(PeerEmpty(p)) << c.name;
    EXPECT_TRUE(LobbyMayStart(u.s)) << c.name;
  }
}

TEST(Starters, StopRequestBeforeTheLoopIsKept) {
  WinsockScope ws;
  RawPeer silentHost;
  SessionUnderTest host, client;
  ASSERT_EQ(1, StartHost(host.s, 20011, 3));
  // The flag is cleared right after the start, possibly before the thread has reached its loop.
  // Were the thread to set the flag itself on entry, it would overwrite this 0, run on, and the
  // wait would time out.
  host.s->acceptRunning = 0;
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(host.s->acceptThread, 2000));
  ASSERT_EQ(1, StartJoin(client.s, "127.0.0.1", silentHost.Port()));
  client.s->joinRunning = 0;
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(client.s->joinThread, 2000));
}

TEST(Destruction, WaitsForARunningThread) {
  WinsockScope ws;
  RawPeer silentHost;
  NetSession* s = CreateNetSession();
  ASSERT_EQ(1, StartJoin(s, "127.0.0.1", silentHost.Port()));
  ASSERT_TRUE(WaitUntil([&] { return s->joinRunning && s->socket != INVALID_SOCKET; }, 10000));
  // The session's own handle cannot be used once the session is destroyed; the duplicate keeps the
  // thread object available for the check afterwards.
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), s->joinThread, GetCurrentProcess(), &copy, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  const DWORD t0 = GetTickCount();
  DestroyNetSession(s);
  // The unsigned difference stays right even if the tick count wraps between the two readings.
  EXPECT_LT(GetTickCount() - t0, 2000u);
  // A timeout of 0 only polls, so a thread still finishing at this moment fails the test.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(copy, 0)) << "thread ended before destruction returned";
  CloseHandle(copy);
}

TEST(Handler, NullHandlerSkipsReportsOnly) {
  WinsockScope ws;
  RawPeer host;
  NetSession* s = CreateNetSession();
  ASSERT_EQ(1, StartJoin(s, "127.0.0.1", host.Port()));
  uint8_t in[kReceiveBufferSize], out[8];
  uint16_t from = 0;
  ASSERT_GT(host.ReceiveType(DatagramType::JoinRequest, in, 2000, &from), 0);
  host.SendTo(from, out, BuildJoinRefuseFull(out, 3));
  // With no handler there is no event to wait for, so the refusal is seen by its effects: the
  // socket is closed and the run flag is down.
  EXPECT_TRUE(WaitUntil([&] { return s->socket == INVALID_SOCKET && !s->joinRunning; }, 3000));
  DestroyNetSession(s);
}

}  // namespace
