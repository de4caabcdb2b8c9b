// A real client lobby against a scripted raw host: refusals, lost
// acceptances, acceptance implied by Status or StartNotice, strangers, the
// host leaving, and slot bytes a host never sends.
#include <gtest/gtest.h>

#include "LobbyTestSupport.h"

namespace {

// Plays the host by hand against a real joining session. SetUp starts the join and catches the
// first JoinRequest, which gives the port that Send writes to; each test then sends datagrams in
// the order it wants and reads the answers from the raw socket, the events from client.log and the
// resulting slots from client.s. The session runs alongside the test, so an expected result is
// waited for, and a test that expects nothing pauses before it looks.
constexpr DWORD kWait = 5000;

class ScriptedClient : public ::testing::Test {
 protected:
  WinsockScope ws;
  RawPeer host;
  SessionUnderTest client;
  uint16_t clientPort = 0;
  uint8_t in[kReceiveBufferSize] = {};
  uint8_t out[kReceiveBufferSize] = {};

  // Leaves the client with one request for version 2.02 sent and no answer yet, the point each
  // test starts from. A fatal failure here keeps the test body from running.
  void SetUp() override {
    ASSERT_EQ(1, StartJoin(client.s, "127.0.0.1", host.Port()));
    ASSERT_EQ(4, host.ReceiveType(DatagramType::JoinRequest, in, kWait, &clientPort));
    ASSERT_EQ((std::vector<uint8_t>{0x40, 0x02, 0x02}), std::vector<uint8_t>(in + 1, in + 4));
  }
  // Takes the return value of a builder that has just written to out, so the two calls can be
  // nested.
  void Send(int length) { host.SendTo(clientPort, out, length); }
  // The last event may be logged before the join has wound up, so both signs of the end are waited
  // for.
  bool Closed() {
    return WaitUntil([&] { return client.s->socket == INVALID_SOCKET && !client.s->joinRunning; },
                     kWait);
  }
};

TEST_F(ScriptedClient, VersionRefusalCarriesTheHostVersion) {
  Send(BuildJoinRefuseVersion(out, 0x0201));
  ASSERT_TRUE(client.log.WaitFor(JoinRefused, kWait));
  RecordedEvent e = client.log.Of(JoinRefused)[0];
  EXPECT_EQ(0, e.record.reason);
  EXPECT_EQ(0x0201u, e.record.hostVersion);
  EXPECT_TRUE(Closed());
}

// A Status names slot, count and limit as a JoinAccept does, so the first one is logged as
// JoinAccepted and the next one as HostStatus. Both are acknowledged.
TEST_F(ScriptedClient, StatusBeforeAnyAcceptIsTheAcceptance) {
  Sleep(100);  // the first request goes unanswered (its JoinAccept "lost")
  Send(BuildStatus(out, 2, 3, 3));
  ASSERT_EQ(2, host.ReceiveType(DatagramType::StatusAck, in, kWait));
  ASSERT_TRUE(client.log.WaitFor(JoinAccepted, kWait));
  RecordedEvent e = client.log.Of(JoinAccepted)[0];
  EXPECT_EQ(2, e.record.slot);
  EXPECT_EQ(3, e.record.count);
  EXPECT_EQ(3, e.record.limit);
  EXPECT_EQ(2, client.s->localSlot);
  // Offers slot 1 where the client already has slot 2, so obeying it would show in localSlot.
  Send(BuildJoinAccept(out, 1, 2, 3));  // a late JoinAccept is ignored
  Send(BuildStatus(out, 2, 2, 3));
  ASSERT_EQ(2, host.ReceiveType(DatagramType::StatusAck, in, kWait));
  ASSERT_TRUE(client.log.WaitFor(HostStatus, kWait));
  EXPECT_EQ(2, client.log.Of(HostStatus)[0].record.count);
  EXPECT_EQ(1, client.log.Count(JoinAccepted));
  EXPECT_EQ(2, client.s->localSlot);
  EXPECT_EQ(0, client.log.Count(PeerTimedOut));
  // Accepted: no more requests.
  EXPECT_LT(host.ReceiveType(DatagramType::JoinRequest, in, 1200), 0);
}

TEST_F(ScriptedClient, LostAcceptIsRequestedAgain) {
  ASSERT_EQ(4, host.ReceiveType(DatagramType::JoinRequest, in, kWait)) << "second request";
  Send(BuildJoinAccept(out, 1, 2, 2));
  ASSERT_TRUE(client.log.WaitFor(JoinAccepted, kWait));
  RecordedEvent e = client.log.Of(JoinAccepted)[0];
  EXPECT_EQ(1, e.record.slot);
  EXPECT_EQ(2, e.record.count);
  EXPECT_EQ(2, e.record.limit);
  EXPECT_EQ(host.Port(), client.s->peers[0].port);
}

// One StartNotice does two jobs: it accepts the client into slot 2 and then starts play. Its three
// state bytes end up in slotState by index, so slot 1 is known to be gone.
TEST_F(ScriptedClient, StartNoticeBeforeAnyAcceptStartsHalfASecondLater) {
  const uint8_t states[3] = {1, 2, 1};
  Send(BuildStartNotice(out, 2, 2, 3, states));
  ASSERT_EQ(2, host.ReceiveType(DatagramType::StartAck, in, kWait));
  ASSERT_TRUE(client.log.WaitFor(PlayStarts, kWait));
  std::vector<RecordedEvent> e = client.log.Events();
  ASSERT_EQ(2u, e.size());
  EXPECT_EQ(JoinAccepted, e[0].code);
  EXPECT_EQ(2, e[0].record.slot);
  EXPECT_EQ(2, e[0].record.count);
  EXPECT_EQ(3, e[0].record.limit);
  EXPECT_EQ(PlayStarts, e[1].code);
  EXPECT_FALSE(e[1].hasRecord);
  // The bound leaves 50 ms of slack below the half second.
  EXPECT_GE(e[1].time - e[0].time, 450u);
  EXPECT_EQ(1, client.s->slotState[0]);
  EXPECT_EQ(2, client.s->slotState[1]);
  EXPECT_EQ(1, client.s->slotState[2]);
  EXPECT_NE(INVALID_SOCKET, client.s->socket) << "kept for play";
}

TEST_F(ScriptedClient, OnlyTheHostAddressCounts) {
  RawPeer stranger;
  // These datagrams are well formed and sealed, so the sender's address is what rules them out.
  stranger.SendTo(clientPort, out, BuildJoinAccept(out, 1, 2, 3));
  stranger.SendTo(clientPort, out, BuildBare(out, DatagramType::Leave));
  Sleep(300);
  EXPECT_TRUE(client.log.Events().empty());
  ASSERT_EQ(4, host.ReceiveType(DatagramType::JoinRequest, in, kWait)) << "still requesting";
  // A wrong check byte from the host is dropped as well.
  int n = BuildJoinAccept(out, 1, 2, 3);
  // Spoiled after the build, so type and fields stay right and the check byte alone is wrong.
  out[0] ^= 0xFF;
  Send(n);
  Sleep(300);
  EXPECT_TRUE(client.log.Events().empty());
  EXPECT_TRUE(PeerEmpty(client.s->peers[0]));
}

TEST_F(ScriptedClient, SlotBytesAHostNeverSendsAreDropped) {
  // The five datagrams have one bad field each: slots 0, 0xFE, 3 and 9 are not 1 or 2, and state 7
  // is above 2.
  const uint8_t badStates[3] = {1, 7, 0};
  const uint8_t states[3] = {1, 1, 0};
  Send(BuildJoinAccept(out, 0, 2, 3));
  Send(BuildJoinAccept(out, 0xFE, 2, 3));
  Send(BuildStatus(out, 3, 2, 3));
  Send(BuildStartNotice(out, 9, 2, 3, states));
  Send(BuildStartNotice(out, 1, 2, 3, badStates));
  Sleep(300);
  EXPECT_TRUE(client.log.Events().empty());
  EXPECT_TRUE(PeerEmpty(client.s->peers[0]));
  EXPECT_EQ(0, client.s->localSlot);
  // A valid acceptance still works, so the dropped ones have not ended the join.
  Send(BuildJoinAccept(out, 1, 2, 3));
  ASSERT_TRUE(client.log.WaitFor(JoinAccepted, kWait));
  EXPECT_EQ(1, client.s->localSlot);
}

TEST_F(ScriptedClient, HostLeavingInTheLobby) {
  Send(BuildJoinAccept(out, 1, 2, 3));
  ASSERT_TRUE(client.log.WaitFor(JoinAccepted, kWait));
  Send(BuildBare(out, DatagramType::Leave));
  ASSERT_EQ(2, host.ReceiveType(DatagramType::LeaveAck, in, kWait));
  ASSERT_TRUE(client.log.WaitFor(PeerLeft, kWait));
  EXPECT_FALSE(client.log.Of(PeerLeft)[0].hasRecord);
  EXPECT_TRUE(Closed());
  EXPECT_TRUE(PeerEmpty(client.s->peers[0]));
}

TEST_F(ScriptedClient, FullLobbyRefusal) {
  Send(BuildJoinRefuseFull(out, 2));
  ASSERT_TRUE(client.log.WaitFor(JoinRefused, kWait));
  RecordedEvent e = client.log.Of(JoinRefused)[0];
  EXPECT_EQ(1, e.record.reason);
  // For this reason the field holds the count from the refusal, not a version.
  EXPECT_EQ(2u, e.record.hostVersion);
  EXPECT_TRUE(Closed());
}

// A host counts itself among at most three players and admits one or two
// clients: a JoinAccept, Status or StartNotice with another count or limit
// (forged, for example "count=207 limit=74") is dropped unanswered and never
// reported, before and after the acceptance.
TEST_F(ScriptedClient, CountsAndLimitsNoHostAnnouncesAreDropped) {
  struct Announced {
    uint8_t count, limit;
  };
  // The first pair breaks both ranges, the next two the count (1 to 3) and the last three the
  // limit (2 or 3).
  const Announced forged[] = {{207, 74}, {0, 3}, {4, 3}, {2, 1}, {2, 4}, {1, 0}};
  const uint8_t states[3] = {1, 1, 0};
  for (const Announced& f : forged) {
    Send(BuildJoinAccept(out, 1, f.count, f.limit));
    Send(BuildStatus(out, 1, f.count, f.limit));
    Send(BuildStartNotice(out, 1, f.count, f.limit, states));
  }
  Sleep(300);
  EXPECT_TRUE(client.log.Events().empty()) << ::testing::PrintToString(client.log.Codes());
  EXPECT_TRUE(PeerEmpty(client.s->peers[0]));
  EXPECT_TRUE(client.s->joinRunning);

  Send(BuildJoinAccept(out, 1, 2, 3));
  ASSERT_TRUE(client.log.WaitFor(JoinAccepted, kWait));
  // Empties the host's queue, which may hold repeated JoinRequests, before acknowledgements are
  // counted.
  host.Drain();
  for (const Announced& f : forged) Send(BuildStatus(out, 1, f.count, f.limit));
  Send(BuildStatus(out, 1, 3, 3));
  ASSERT_TRUE(client.log.WaitFor(HostStatus, kWait));
  // Six forged Status datagrams and a true one have been sent; the pause lets a wrong
  // acknowledgement or event arrive before the counting.
  Sleep(300);
  int acks = 0;
  while (host.ReceiveType(DatagramType::StatusAck, in, 100) > 0 && acks < 20) ++acks;
  EXPECT_EQ(1, acks) << "only the true Status is answered";
  for (const RecordedEvent& e : client.log.Events()) {
    EXPECT_TRUE(e.code == JoinAccepted || e.code == HostStatus) << SessionEventName(e.code);
    EXPECT_TRUE(e.record.count >= 1 && e.record.count <= 3) << e.record.count;
    EXPECT_TRUE(e.record.limit == 2 || e.record.limit == 3) << e.record.limit;
  }
  EXPECT_EQ(1, client.log.Count(HostStatus));
}

}  // namespace
