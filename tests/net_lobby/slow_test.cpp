// The real-time limits of the lobby and the start: 10 start notices (also
// with a second client waiting behind the silent one), 10 join requests,
// 20 s of silence on either side. Each case is its own CTest entry (selected
// with --gtest_filter) so they run concurrently.
#include <gtest/gtest.h>

#include "LobbyTestSupport.h"

namespace {

// Measures the real-time retry and silence limits by setting a session under test against raw
// peers that answer only when a case makes them. A case opens the session, usually takes a peer
// through the join, then counts or times what arrives while that peer stays mute. The session's
// event log gives the outcome, and its fields are read afterwards to see which slot or socket was
// given up. The two buffers are shared by the helpers and the cases, so a datagram in them must be
// checked before the next receive or build.
uint8_t in[kReceiveBufferSize];
uint8_t out[kReceiveBufferSize];

// A failed ASSERT returns from this helper only; the test that called it runs on with the failure
// recorded.
void OpenHost(SessionUnderTest& host, uint16_t port, int32_t limit) {
  ASSERT_EQ(1, StartHost(host.s, port, limit));
  ASSERT_TRUE(WaitHostListening(host, port));
}

// Waiting for the accept before returning makes slots follow call order: the first peer admitted
// is slot 1, the second slot 2.
void Admit(RawPeer& c, uint16_t port) {
  c.SendTo(port, out, BuildJoinRequest(out, 0x0202));
  ASSERT_GT(c.ReceiveType(DatagramType::JoinAccept, in, 3000), 0);
}

TEST(Slow, StartNoticesUnansweredTenTimes) {
  WinsockScope ws;
  SessionUnderTest host;
  OpenHost(host, 20400, 2);
  RawPeer c;
  Admit(c, 20400);
  ASSERT_EQ(1, StartPlay(host.s));
  std::vector<DWORD> times;
  for (int i = 0; i < 12; ++i) {
    if (c.ReceiveType(DatagramType::StartNotice, in, 1500) < 0) break;
    times.push_back(GetTickCount());
  }
  ASSERT_EQ(10u, times.size());
  // About 500 ms apart on average (single gaps jitter on a loaded machine).
  EXPECT_GE((times.back() - times.front()) / 9, 450u);
  EXPECT_LE((times.back() - times.front()) / 9, 1000u);
  ASSERT_TRUE(host.log.WaitFor(NobodyJoined, 3000));
  EXPECT_EQ(std::vector<int32_t>({PeerJoined, PeerTimedOut, NobodyJoined}), host.log.Codes());
  RecordedEvent timedOut = host.log.Of(PeerTimedOut)[0];
  EXPECT_EQ("127.0.0.1", TextOf(timedOut.record.peerAddress));
  EXPECT_EQ(1, timedOut.record.count);
  EXPECT_EQ(2, timedOut.record.limit);
  EXPECT_EQ(INVALID_SOCKET, host.s->socket);
  EXPECT_EQ(2, host.s->slotState[1]);
}

TEST(Slow, TimedOutSlotIsGoneInTheNextNotice) {
  WinsockScope ws;
  SessionUnderTest host;
  OpenHost(host, 20420, 3);
  RawPeer mute, answering;
  Admit(mute, 20420);
  Admit(answering, 20420);
  ASSERT_EQ(1, StartPlay(host.s));
  int muteNotices = 0;
  for (int i = 0; i < 12; ++i) {
    if (mute.ReceiveType(DatagramType::StartNotice, in, 1500) < 0) break;
    ++muteNotices;
    EXPECT_EQ((std::vector<uint8_t>{1, 3, 3, 1, 1, 1}), std::vector<uint8_t>(in + 2, in + 8))
        << "slot 1's notice shows slot 2 playing";
  }
  EXPECT_EQ(10, muteNotices);
  ASSERT_EQ(8, answering.ReceiveType(DatagramType::StartNotice, in, 3000));
  EXPECT_EQ((std::vector<uint8_t>{2, 2, 3, 1, 2, 1}), std::vector<uint8_t>(in + 2, in + 8))
      << "slot 1 timed out: gone, and counted out";
  answering.SendTo(20420, out, BuildBare(out, DatagramType::StartAck));
  ASSERT_TRUE(host.log.WaitFor(PlayStarts, 3000));
  EXPECT_EQ(std::vector<int32_t>({PeerJoined, PeerJoined, PeerTimedOut, StartAcknowledged, PlayStarts}),
            host.log.Codes());
  RecordedEvent timedOut = host.log.Of(PeerTimedOut)[0];
  EXPECT_EQ("127.0.0.1", TextOf(timedOut.record.peerAddress));
  EXPECT_EQ(2, timedOut.record.count);
  EXPECT_EQ(3, timedOut.record.limit);
  EXPECT_EQ(2, host.log.Of(StartAcknowledged)[0].record.slot);
  EXPECT_EQ(kSlotGone, host.s->slotState[1]);
  EXPECT_EQ(kSlotPlaying, host.s->slotState[2]);
  EXPECT_NE(INVALID_SOCKET, host.s->socket);
}

TEST(Slow, JoinRequestsUnansweredTenTimes) {
  WinsockScope ws;
  RawPeer host;
  SessionUnderTest client;
  ASSERT_EQ(1, StartJoin(client.s, "127.0.0.1", host.Port()));
  std::vector<DWORD> times;
  for (int i = 0; i < 12; ++i) {
    if (host.ReceiveType(DatagramType::JoinRequest, in, 1500) < 0) break;
    times.push_back(GetTickCount());
  }
  ASSERT_EQ(10u, times.size());
  // About 500 ms apart on average (single gaps jitter on a loaded machine).
  EXPECT_GE((times.back() - times.front()) / 9, 450u);
  EXPECT_LE((times.back() - times.front()) / 9, 1000u);
  ASSERT_TRUE(client.log.WaitFor(PeerTimedOut, 3000));
  EXPECT_EQ(std::vector<int32_t>({PeerTimedOut}), client.log.Codes());
  EXPECT_FALSE(client.log.Of(PeerTimedOut)[0].hasRecord);
  // The client's socket may close a little after the event is logged, so this polls.
  EXPECT_TRUE(WaitUntil([&] { return client.s->socket == INVALID_SOCKET; }, 2000));
}

TEST(Slow, SilentClientIsDroppedByTheHost) {
  WinsockScope ws;
  SessionUnderTest host;
  OpenHost(host, 20410, 3);
  RawPeer quiet, lively;
  Admit(quiet, 20410);
  const DWORD joined = GetTickCount();
  Admit(lively, 20410);
  // The lively client answers every Status; the quiet one never does.
  while (GetTickCount() - joined < 26000 && host.log.Count(PeerTimedOut) == 0) {
    if (lively.ReceiveType(DatagramType::Status, in, 700) > 0)
      lively.SendTo(20410, out, BuildBare(out, DatagramType::StatusAck));
  }
  ASSERT_EQ(1, host.log.Count(PeerTimedOut));
  RecordedEvent e = host.log.Of(PeerTimedOut)[0];
  const DWORD after = GetTickCount() - joined;
  EXPECT_GE(after, 19500u);
  EXPECT_LE(after, 23500u);
  EXPECT_EQ("127.0.0.1", TextOf(e.record.peerAddress));
  EXPECT_EQ(2, e.record.count);
  EXPECT_EQ(3, e.record.limit);
  EXPECT_TRUE(PeerEmpty(host.s->peers[1]));
  EXPECT_FALSE(PeerEmpty(host.s->peers[2]));
  EXPECT_EQ(2, host.s->participantCount);
}

TEST(Slow, SilentHostIsGivenUpByTheClient) {
  WinsockScope ws;
  RawPeer host;
  SessionUnderTest client;
  ASSERT_EQ(1, StartJoin(client.s, "127.0.0.1", host.Port()));
  uint16_t from = 0;
  ASSERT_GT(host.ReceiveType(DatagramType::JoinRequest, in, 3000, &from), 0);
  // The accept goes to the port the request came from; it is the last thing the client hears from
  // this host.
  host.SendTo(from, out, BuildJoinAccept(out, 1, 2, 3));
  ASSERT_TRUE(client.log.WaitFor(JoinAccepted, 3000));
  const DWORD accepted = GetTickCount();
  ASSERT_TRUE(client.log.WaitFor(HostSilent, 26000));
  const DWORD after = GetTickCount() - accepted;
  EXPECT_GE(after, 19500u);
  EXPECT_LE(after, 23500u);
  EXPECT_FALSE(client.log.Of(HostSilent)[0].hasRecord);
  EXPECT_EQ(std::vector<int32_t>({JoinAccepted, HostSilent}), client.log.Codes());
  EXPECT_TRUE(WaitUntil([&] { return client.s->socket == INVALID_SOCKET; }, 2000));
}

}  // namespace
