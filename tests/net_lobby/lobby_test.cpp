// A host session and two client sessions on 127.0.0.1 completing the lobby
// and the start of play with real sockets.
#include <gtest/gtest.h>

#include "LobbyTestSupport.h"

namespace {

constexpr DWORD kWait = 5000;

class Lobby : public ::testing::Test {
 protected:
  WinsockScope ws;
  SessionUnderTest host, a, b;

  void Host(uint16_t port, int32_t limit) {
    ASSERT_EQ(1, StartHost(host.s, port, limit));
    ASSERT_TRUE(WaitHostListening(host, port));
  }
  static void Join(SessionUnderTest& c, uint16_t port) {
    ASSERT_EQ(1, StartJoin(c.s, "127.0.0.1", port));
  }
};

TEST_F(Lobby, LimitTwoAcceptsOneAndRefusesTheSecond) {
  Host(20100, 2);
  Join(a, 20100);
  ASSERT_TRUE(a.log.WaitFor(JoinAccepted, kWait));
  RecordedEvent acc = a.log.Of(JoinAccepted)[0];
  EXPECT_EQ(1, acc.record.slot);
  EXPECT_EQ(2, acc.record.count);
  EXPECT_EQ(2, acc.record.limit);
  EXPECT_EQ(1, a.s->localSlot);

  ASSERT_TRUE(host.log.WaitFor(PeerJoined, kWait));
  RecordedEvent joined = host.log.Of(PeerJoined)[0];
  EXPECT_EQ("127.0.0.1", TextOf(joined.record.peerAddress));
  EXPECT_EQ(2, joined.record.count);
  EXPECT_EQ(2, joined.record.limit);

  Join(b, 20100);
  ASSERT_TRUE(b.log.WaitFor(JoinRefused, kWait));
  RecordedEvent refused = b.log.Of(JoinRefused)[0];
  EXPECT_EQ(1, refused.record.reason);
  EXPECT_EQ(2u, refused.record.hostVersion & 0xFF) << "the count";
  EXPECT_TRUE(WaitUntil([&] { return b.s->socket == INVALID_SOCKET; }, kWait));
  Sleep(600);
  EXPECT_EQ(std::vector<int32_t>{PeerJoined}, host.log.Codes()) << "host reports nothing for the refused PC";
  EXPECT_EQ(2, host.s->participantCount);
}

TEST_F(Lobby, LimitThreeStatusAndStartOnAllThree) {
  Host(20101, 3);
  Join(a, 20101);
  ASSERT_TRUE(a.log.WaitFor(JoinAccepted, kWait));
  Join(b, 20101);
  ASSERT_TRUE(b.log.WaitFor(JoinAccepted, kWait));
  RecordedEvent second = b.log.Of(JoinAccepted)[0];
  EXPECT_EQ(2, second.record.slot);
  EXPECT_EQ(3, second.record.count);
  EXPECT_EQ(3, second.record.limit);
  EXPECT_EQ(3, host.s->participantCount);

  // Status about every 500 ms: count the client's HostStatus over 6 s, 12
  // at that pace (the bounds leave room for a loaded machine, which held
  // the count of 3 s to 3 on two processors, and still tell a pace of 1 s;
  // the spacing of the datagrams themselves is measured by a raw client in
  // the scripted host tests).
  const int before = a.log.Count(HostStatus);
  Sleep(6000);
  std::vector<RecordedEvent> status = a.log.Of(HostStatus);
  const int seen = static_cast<int>(status.size()) - before;
  EXPECT_GE(seen, 8);
  EXPECT_LE(seen, 13);
  EXPECT_EQ(3, status.back().record.count) << "the second joiner is counted";
  EXPECT_EQ(3, status.back().record.limit);

  ASSERT_EQ(1, StartPlay(host.s));
  ASSERT_TRUE(host.log.WaitFor(PlayStarts, kWait));
  ASSERT_TRUE(a.log.WaitFor(PlayStarts, kWait));
  ASSERT_TRUE(b.log.WaitFor(PlayStarts, kWait));
  std::vector<RecordedEvent> acks = host.log.Of(StartAcknowledged);
  ASSERT_EQ(2u, acks.size());
  EXPECT_EQ(1, acks[0].record.slot);
  EXPECT_EQ(2, acks[1].record.slot);
  EXPECT_EQ("127.0.0.1", TextOf(acks[0].record.peerAddress));
  EXPECT_FALSE(host.log.Of(PlayStarts)[0].hasRecord);
  EXPECT_FALSE(a.log.Of(PlayStarts)[0].hasRecord);
  for (NetSession* s : {host.s, a.s, b.s}) {
    EXPECT_EQ(1, s->slotState[0]);
    EXPECT_EQ(1, s->slotState[1]);
    EXPECT_EQ(1, s->slotState[2]);
    EXPECT_NE(INVALID_SOCKET, s->socket) << "kept for play";
  }
  EXPECT_EQ(nullptr, host.s->acceptThread) << "the start thread stopped the accept thread";
  EXPECT_EQ(0, host.log.Count(PeerTimedOut));
}

TEST_F(Lobby, HostAloneStartsNobody) {
  Host(20102, 3);
  ASSERT_EQ(1, StartPlay(host.s));
  ASSERT_TRUE(host.log.WaitFor(NobodyJoined, kWait));
  EXPECT_FALSE(host.log.Of(NobodyJoined)[0].hasRecord);
  EXPECT_EQ(INVALID_SOCKET, host.s->socket);
  EXPECT_EQ(0, host.log.Count(PlayStarts));
  // Back to the state before the lobby: a new lobby may start.
  ASSERT_TRUE(WaitUntil([&] { return !ThreadStillRunning(host.s->startThread); }, kWait));
  EXPECT_EQ(1, StartHost(host.s, 20102, 2));
}

TEST_F(Lobby, BindFailureIsASocketError) {
  RawPeer taken(20103);  // the port is already bound
  SessionUnderTest second;
  ASSERT_EQ(1, StartHost(second.s, 20103, 3));
  ASSERT_TRUE(second.log.WaitFor(SocketError, kWait));
  EXPECT_EQ(WSAEADDRINUSE, second.log.Of(SocketError)[0].record.errorCode);
  EXPECT_EQ(INVALID_SOCKET, second.s->socket);
}

// The lobby threads' timed pass: due by the clock, taken early only when the
// queue is empty, at most kLobbyPassOverdueMs late under a flood; the clock's
// wrap after 49 days changes nothing.
TEST(LobbyPace, DueByTheClock) {
  struct Case {
    uint32_t nextPass, now;
    bool queueEmpty, due;
  };
  const Case cases[] = {
      {1000, 999, true, false},
      {1000, 1000, true, true},
      {1000, 1000, false, false},
      {1000, 1000 + kLobbyPassOverdueMs - 1, false, false},
      {1000, 1000 + kLobbyPassOverdueMs, false, true},
      {1000, 500000, false, true},
      {0xFFFFFF00u, 0x00000010u, false, true},
      {0x00000010u, 0xFFFFFF00u, true, false},
  };
  for (const Case& c : cases) {
    LobbyPace pace = {c.nextPass};
    EXPECT_EQ(c.due, LobbyPassDue(pace, c.now, c.queueEmpty)) << c.nextPass << " at " << c.now;
  }
  LobbyPace pace = {0};
  LobbyPassDone(&pace, 0xFFFFFF00u);
  EXPECT_FALSE(LobbyPassDue(pace, 0xFFFFFF00u + kLobbyPassMs - 1, true));
  EXPECT_TRUE(LobbyPassDue(pace, 0xFFFFFF00u + kLobbyPassMs, true));
}

}  // namespace
