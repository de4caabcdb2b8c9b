// A real host lobby and start against scripted raw clients that send exact
// datagrams: repeated requests, versions, probes, seeds, late and missing
// start acknowledgements, newcomers during the start.
#include <gtest/gtest.h>

#include "LobbyTestSupport.h"

namespace {

// Plays the clients' side of the protocol by hand against a real host session, and checks the
// exact bytes it answers as well as the events, slots and counts it ends up with. Open starts the
// host and waits until it answers, then Request and Admit bring raw peers into slots, and the
// tests go on from there with single datagrams. The buffers in and out are shared by all steps, so
// a reply has to be checked before the next receive overwrites it. Each test has a port of its
// own.
constexpr DWORD kWait = 5000;

class ScriptedHost : public ::testing::Test {
 protected:
  // Declared before host: members are destroyed in reverse order, so Winsock stays up until the
  // session is gone.
  WinsockScope ws;
  SessionUnderTest host;
  uint16_t port = 0;
  uint8_t in[kReceiveBufferSize] = {};
  uint8_t out[kReceiveBufferSize] = {};

  void Open(uint16_t p, int32_t limit) {
    port = p;
    ASSERT_EQ(1, StartHost(host.s, port, limit));
    ASSERT_TRUE(WaitHostListening(host, p));
  }
  // Sends a JoinRequest from peer and returns the answer's length (the
  // Status datagrams of the timed passes are skipped).
  int Request(RawPeer& peer, uint16_t version = 0x0202) {
    // The builder fills out and returns the length. The other argument is just the array's
    // address, so the order in which the two are evaluated does not matter.
    peer.SendTo(port, out, BuildJoinRequest(out, version));
    // A timeout returns -1 at once; ten Status datagrams in a row give -1 as well, so a host that
    // never answers cannot hold the loop.
    for (int i = 0; i < 10; ++i) {
      int n = peer.Receive(in, sizeof in, kWait);
      if (n < 0 || !IsType(in, n, DatagramType::Status)) return n;
    }
    return -1;
  }
  void Admit(RawPeer& peer, uint8_t expectedSlot) {
    ASSERT_EQ(kJoinAcceptLength, Request(peer));
    // The length alone is not enough, because a refusal in the lobby is also five bytes long.
    ASSERT_TRUE(IsType(in, kJoinAcceptLength, DatagramType::JoinAccept));
    ASSERT_EQ(expectedSlot, in[2]);
  }
  // Any datagram breaks the silence, Status included, so this suits peers that hold no slot or a
  // host that has left the lobby stage.
  bool Silent(RawPeer& peer, DWORD ms) {
    return peer.Receive(in, sizeof in, ms) < 0;
  }
};

TEST_F(ScriptedHost, RepeatedRequestGetsTheSameSlotAndOneEvent) {
  Open(20200, 3);
  RawPeer c;
  ASSERT_EQ(5, Request(c));
  // Type, slot 1, count 2, limit 3. The check byte at index 0 is tested apart. The repeated
  // request below must give the same count, not 3.
  EXPECT_EQ((std::vector<uint8_t>{0x41, 1, 2, 3}), std::vector<uint8_t>(in + 1, in + 5));
  EXPECT_TRUE(CheckByteValid(in, 5));
  ASSERT_EQ(5, Request(c));
  EXPECT_EQ((std::vector<uint8_t>{0x41, 1, 2, 3}), std::vector<uint8_t>(in + 1, in + 5));
  Sleep(200);
  EXPECT_EQ(1, host.log.Count(PeerJoined));
  EXPECT_EQ(2, host.s->participantCount);
}

TEST_F(ScriptedHost, OtherVersionsAreRefusedWithReasonZero) {
  Open(20201, 3);
  RawPeer c;
  ASSERT_EQ(5, Request(c, 0x0201));
  EXPECT_EQ((std::vector<uint8_t>{0x42, 0, 0x02, 0x02}), std::vector<uint8_t>(in + 1, in + 5));
  EXPECT_TRUE(CheckByteValid(in, 5));

  // A 2-byte JoinRequest reads version 0.
  uint8_t shortRequest[2] = {0, 0x40};
  SealDatagram(shortRequest, 2);
  c.SendTo(port, shortRequest, 2);
  ASSERT_EQ(5, c.Receive(in, sizeof in, kWait));
  EXPECT_EQ(0, in[2]);
  Sleep(200);
  EXPECT_TRUE(host.log.Events().empty());
  // The host counts itself, so 1 means that no client is held.
  EXPECT_EQ(1, host.s->participantCount);
  EXPECT_TRUE(PeerEmpty(host.s->peers[1]));
}

TEST_F(ScriptedHost, ProbesEchoesSeedsAndStrangers) {
  Open(20202, 3);
  RawPeer c;
  // The 0x80 stands at index 2 here; in the echo below it stands at index 1, where the other
  // datagrams have their type.
  const uint8_t probe[5] = {0x12, 0x34, 0x80, 0x56, 0x00};
  c.SendTo(port, probe, 4);
  ASSERT_EQ(4, c.Receive(in, sizeof in, kWait)) << "probe answered despite its check byte";
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0x82, 0x30}), std::vector<uint8_t>(in, in + 4));
  c.SendTo(port, probe, 5);
  EXPECT_TRUE(Silent(c, 700)) << "5 bytes are no probe, and the check byte is wrong";

  uint8_t echo[3] = {0, 0x80, 0x11};
  SealDatagram(echo, 3);
  c.SendTo(port, echo, 3);
  ASSERT_EQ(4, c.Receive(in, sizeof in, kWait));
  // The 0x11 that was sent does not come back: the answer ends in two zero bytes.
  EXPECT_EQ((std::vector<uint8_t>{0x82, 0, 0}), std::vector<uint8_t>(in + 1, in + 4));
  EXPECT_TRUE(CheckByteValid(in, 4));

  // Apart from the seed this is a request the host would accept, so the silence can only come from
  // the seed.
  c.SendTo(port, out, BuildJoinRequest(out, 0x0202, 0x6C));
  EXPECT_TRUE(Silent(c, 700)) << "another seed is dropped";

  c.SendTo(port, out, BuildBare(out, DatagramType::Leave));
  ASSERT_EQ(2, c.Receive(in, sizeof in, kWait));
  EXPECT_TRUE(IsType(in, 2, DatagramType::LeaveAck));
  Sleep(200);
  EXPECT_TRUE(host.log.Events().empty()) << "the stranger's Leave changes nothing";
  EXPECT_EQ(1, host.s->participantCount);
}

TEST_F(ScriptedHost, StatusToEveryClientAndLeave) {
  Open(20203, 3);
  RawPeer c;
  Admit(c, 1);
  // Five Status datagrams: about 500 ms apart on average.
  DWORD first = 0, last = 0;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(5, c.ReceiveType(DatagramType::Status, in, kWait));
    EXPECT_EQ((std::vector<uint8_t>{0x47, 1, 2, 3}), std::vector<uint8_t>(in + 1, in + 5));
    EXPECT_TRUE(CheckByteValid(in, 5));
    last = GetTickCount();
    if (i == 0) first = last;
    c.SendTo(port, out, BuildBare(out, DatagramType::StatusAck));
  }
  // Five datagrams span four gaps, hence the division by 4: 2000 ms from first to last is a pace
  // of 500 ms.
  EXPECT_GE((last - first) / 4, 450u);
  EXPECT_LE((last - first) / 4, 1000u);
  c.SendTo(port, out, BuildBare(out, DatagramType::Leave));
  ASSERT_EQ(2, c.ReceiveType(DatagramType::LeaveAck, in, kWait));
  ASSERT_TRUE(host.log.WaitFor(PeerLeft, kWait));
  RecordedEvent left = host.log.Of(PeerLeft)[0];
  EXPECT_EQ("127.0.0.1", TextOf(left.record.peerAddress));
  EXPECT_EQ(1, left.record.count);
  EXPECT_EQ(3, left.record.limit);
  EXPECT_TRUE(PeerEmpty(host.s->peers[1]));
}

// Answers the n-th StartNotice (0 = never within the notices read).
int AnswerNotice(RawPeer& c, uint16_t port, int answerAt, int maxNotices, DWORD timeoutMs,
                 std::vector<std::vector<uint8_t>>* notices) {
  uint8_t in[kReceiveBufferSize], out[8];
  int seen = 0;
  const DWORD t0 = GetTickCount();
  // Ends after maxNotices, after timeoutMs, or when 1500 ms pass without a notice. The result
  // counts the answered notice too, so answering the fourth returns 4.
  while (seen < maxNotices && GetTickCount() - t0 < timeoutMs) {
    int n = c.ReceiveType(DatagramType::StartNotice, in, 1500);
    if (n < 0) break;
    ++seen;
    if (notices) notices->push_back(std::vector<uint8_t>(in, in + n));
    // The count is at least 1 by now, so an answerAt of 0 never matches.
    if (seen == answerAt) {
      c.SendTo(port, out, BuildBare(out, DatagramType::StartAck));
      break;
    }
  }
  return seen;
}

TEST_F(ScriptedHost, ClientAnsweringTheFourthNoticeIsKept) {
  Open(20204, 3);
  RawPeer c;
  Admit(c, 1);
  ASSERT_EQ(1, StartPlay(host.s));
  std::vector<std::vector<uint8_t>> notices;
  EXPECT_EQ(4, AnswerNotice(c, port, 4, 10, 6000, &notices));
  ASSERT_TRUE(host.log.WaitFor(PlayStarts, kWait));
  EXPECT_EQ(1, host.log.Count(StartAcknowledged));
  EXPECT_EQ(0, host.log.Count(PeerTimedOut));
  EXPECT_TRUE(Silent(c, 700)) << "no notice after the acknowledgement";
  // All four notices must be identical: slot 1, count 2, limit 3, then one state per slot, with 0
  // for the empty slot 2.
  for (const auto& n : notices)
    EXPECT_EQ((std::vector<uint8_t>{0x45, 1, 2, 3, 1, 1, 0}), std::vector<uint8_t>(n.begin() + 1, n.end()));
  EXPECT_NE(INVALID_SOCKET, host.s->socket);
}

TEST_F(ScriptedHost, DuringTheStartNewcomersAreRefusedAndMembersReaccepted) {
  Open(20205, 3);
  RawPeer a, b, stranger;
  Admit(a, 1);
  Admit(b, 2);
  ASSERT_EQ(1, StartPlay(host.s));
  // The notice proves that the start has reached slot 1. Leaving it unanswered keeps the host
  // there while the others send their requests.
  ASSERT_GT(a.ReceiveType(DatagramType::StartNotice, in, kWait), 0);
  // Slot 1 is being notified: the others ask to join.
  stranger.SendTo(port, out, BuildJoinRequest(out, 0x0202));
  ASSERT_EQ(3, stranger.ReceiveType(DatagramType::JoinRefuse, in, kWait)) << "3-byte form";
  EXPECT_EQ(1, in[2]);
  EXPECT_TRUE(CheckByteValid(in, 3));
  b.SendTo(port, out, BuildJoinRequest(out, 0x0101));  // no version test here
  ASSERT_EQ(5, b.ReceiveType(DatagramType::JoinAccept, in, kWait));
  EXPECT_EQ((std::vector<uint8_t>{0x41, 2, 3, 3}), std::vector<uint8_t>(in + 1, in + 5));
  // Slot 1 leaves instead of acknowledging; slot 2's notice shows it gone.
  a.SendTo(port, out, BuildBare(out, DatagramType::Leave));
  ASSERT_EQ(2, a.ReceiveType(DatagramType::LeaveAck, in, kWait));
  int n = b.ReceiveType(DatagramType::StartNotice, in, kWait);
  ASSERT_EQ(8, n);
  // Slot 2, count 2 of 3, then the states 1, 2, 1: the count has dropped from 3, and slot 1 shows
  // 2 for a member that left, not 0 as for a slot never filled.
  EXPECT_EQ((std::vector<uint8_t>{0x45, 2, 2, 3, 1, 2, 1}), std::vector<uint8_t>(in + 1, in + 8));
  b.SendTo(port, out, BuildBare(out, DatagramType::StartAck));
  ASSERT_TRUE(host.log.WaitFor(PlayStarts, kWait));
  RecordedEvent left = host.log.Of(PeerLeft)[0];
  EXPECT_EQ(2, left.record.count);
  EXPECT_EQ("127.0.0.1", TextOf(left.record.peerAddress));
  EXPECT_EQ(2, host.s->slotState[1]);
  EXPECT_EQ(1, host.s->slotState[2]);
  // The order matters as much as the contents: slot 1 yields PeerLeft and no StartAcknowledged,
  // and PlayStarts comes last, which is why the log can be read without further waits.
  EXPECT_EQ(std::vector<int32_t>({PeerJoined, PeerJoined, PeerLeft, StartAcknowledged, PlayStarts}),
            host.log.Codes());
}

TEST_F(ScriptedHost, NoticeToSlotOneShowsSlotTwoPlaying) {
  Open(20206, 3);
  RawPeer a, b;
  Admit(a, 1);
  Admit(b, 2);
  ASSERT_EQ(1, StartPlay(host.s));
  int n = a.ReceiveType(DatagramType::StartNotice, in, kWait);
  ASSERT_EQ(8, n);
  // Slot 1, count 3, limit 3, and state 1 for all three, although nobody has acknowledged yet.
  EXPECT_EQ((std::vector<uint8_t>{1, 3, 3, 1, 1, 1}), std::vector<uint8_t>(in + 2, in + 8));
  // Acknowledged from another port: not slot 1's answer, ignored.
  b.SendTo(port, out, BuildBare(out, DatagramType::StartAck));
  a.SendTo(port, out, BuildBare(out, DatagramType::StartAck));
  // Slot 2 still gets a notice of its own, so its early acknowledgement was not saved up for it.
  ASSERT_EQ(8, b.ReceiveType(DatagramType::StartNotice, in, kWait));
  b.SendTo(port, out, BuildBare(out, DatagramType::StartAck));
  ASSERT_TRUE(host.log.WaitFor(PlayStarts, kWait));
  std::vector<RecordedEvent> acks = host.log.Of(StartAcknowledged);
  ASSERT_EQ(2u, acks.size());
  EXPECT_EQ(1, acks[0].record.slot);
  EXPECT_EQ(2, acks[1].record.slot);
}

}  // namespace
