// Answers to InputRequests against a host in play whose clients are raw
// peers: an answer right after the regular datagram it stands in for, a
// request the host cannot answer itself passed on to the slot's owner, and
// the second copies of regular datagrams to a peer that asks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PlaySupport.h"

namespace {

const uint8_t kAllPlaying[3] = {kSlotPlaying, kSlotPlaying, kSlotPlaying};

struct HostWithRawClients {
  PlayPeer host;
  RawPeer client1;
  RawPeer client2;
  PeerAddress hostAddress;
  explicit HostWithRawClients(uint16_t base)
      : client1(base + 1), client2(base + 2), hostAddress(LoopbackPeer(base)) {
    host.SetUpHost(base, client1.address(), client2.address(), kAllPlaying);
  }
  bool Start() { return client1.ok() && client2.ok() && StartInGame(&host.session) == 1; }
};

void Drain(RawPeer* peer) {
  uint8_t d[kReceiveBufferSize];
  for (int k = 0; k < 100 && peer->Receive(d, sizeof d, 30) >= 0; ++k) {
  }
}

TEST(RequestAnswers, ARequestRightAfterTheRegularDatagramIsAnswered) {
  HostWithRawClients h(21830);
  ASSERT_TRUE(h.Start());
  uint8_t d[kReceiveBufferSize], r[kReceiveBufferSize];
  // The host's frame 0 goes out to both clients; client 1 lost it and asks
  // at once: answered at once.
  InputWord input = 0x0F0;
  RecordInput(&h.host.session, -1, 0, &input);
  ASSERT_EQ(h.client1.ReceiveType(DatagramType::Inputs, r, 1000), kInputsLength);
  const int n = BuildInputRequest(d, 0, 3);
  h.client1.Send(d, n, h.hostAddress);
  ASSERT_EQ(h.client1.ReceiveType(DatagramType::Inputs, r, 1000), kInputsLength);
  EXPECT_EQ(r[2], 0);
  EXPECT_EQ(r[3], 3);
  EXPECT_EQ(ReadU16(r + 4 + 2 * 15), 0x0F0);
  // Answers to the other client are counted apart.
  h.client2.Send(d, n, h.hostAddress);
  EXPECT_EQ(h.client2.ReceiveType(DatagramType::Inputs, r, 1000), kInputsLength);
  EXPECT_EQ(r[3], 3);
  EndSession(&h.host.session);
}

TEST(RequestAnswers, AnAnswerHoldsTheCellAskedForWhereverTheHeadIs) {
  HostWithRawClients h(21850);
  ASSERT_TRUE(h.Start());
  uint8_t d[kReceiveBufferSize], r[kReceiveBufferSize];
  uint16_t words[kInputWindow];
  // As a peer early in play sends it: frames 0 to 2 were played on no input.
  for (int k = 0; k < kInputWindow; ++k) words[k] = k >= 13 ? static_cast<uint16_t>(0x40 + k) : 0;
  h.client1.Send(d, BuildInputs(d, 1, 5, words), h.hostAddress);
  ASSERT_EQ(h.client2.ReceiveType(DatagramType::Inputs, r, 1000), kInputsLength);
  // Wherever the slot's head is (a late or forged window can move it), the
  // answer is the window that holds the cell asked for.
  struct Case {
    const char* name;
    int head;  // where slot 1's head is when client 2 asks for cell 5
  };
  const Case cases[] = {
      {"head on the cell", 5}, {"head moved far away", 40}, {"head behind the cell", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.host.session.slots[1].ringLock.lock();
    h.host.session.slots[1].ringHead = c.head;
    h.host.session.slots[1].ringLock.unlock();
    Sleep(2 * kResendIntervalMs);
    h.client2.Send(d, BuildInputRequest(d, 1, 5), h.hostAddress);
    ASSERT_EQ(h.client2.ReceiveType(DatagramType::Inputs, r, 1000), kInputsLength);
    EXPECT_EQ(r[2], 1);
    EXPECT_EQ(r[3], 5);
    EXPECT_EQ(ReadU16(r + 4 + 2 * 15), 0x4F);
    EXPECT_EQ(h.client2.ReceiveType(DatagramType::Inputs, r, 100), -1);
  }
  EndSession(&h.host.session);
}

TEST(RequestAnswers, AnswersToOnePeerForOneSlotStayApartByTheInterval) {
  PlayPeer host;
  RawPeer client1(21861), client2(21862);
  ASSERT_TRUE(client1.ok() && client2.ok());
  host.SetUpHost(21860, client1.address(), client2.address(), kAllPlaying);
  PrepareInGameState(&host.session);  // no receive thread: the answers are called here
  uint8_t r[kReceiveBufferSize];
  // A second request within the interval is not answered. Whether the two
  // calls fall within it is up to the machine (a loaded one can stop this
  // thread between them), so a round counts only when the clock says they
  // did; three such rounds are wanted.
  int judged = 0;
  for (int round = 0; round < 50 && judged < 3; ++round) {
    SCOPED_TRACE(round);
    const DWORD t0 = timeGetTime();
    ResendInput(&host.session, 0, 1, 2);
    ResendInput(&host.session, 0, 1, 2);  // at once: not answered again
    const bool atOnce = timeGetTime() - t0 < kResendIntervalMs;
    ResendInput(&host.session, 0, 2, 2);  // another peer: answered
    EXPECT_EQ(client1.ReceiveType(DatagramType::Inputs, r, 1000), kInputsLength);
    const int second = client1.ReceiveType(DatagramType::Inputs, r, 50);
    if (atOnce) {
      EXPECT_EQ(second, -1);
      ++judged;
    }
    EXPECT_EQ(client2.ReceiveType(DatagramType::Inputs, r, 1000), kInputsLength);
    Sleep(kResendIntervalMs + 2);
  }
  EXPECT_EQ(judged, 3);
}

TEST(RequestAnswers, TheHostPassesARequestItCannotAnswerToTheSlotsOwner) {
  HostWithRawClients h(21840);
  ASSERT_TRUE(h.Start());
  uint8_t d[kReceiveBufferSize], r[kReceiveBufferSize];
  // Client 2 asks for client 1's frame 5, which never reached the host.
  int n = BuildInputRequest(d, 1, 5);
  h.client2.Send(d, n, h.hostAddress);
  h.client2.Send(d, n, h.hostAddress);
  ASSERT_EQ(h.client1.ReceiveType(DatagramType::InputRequest, r, 1000), kInputRequestLength);
  EXPECT_EQ(r[2], 1);
  EXPECT_EQ(r[3], 5);
  EXPECT_EQ(h.client1.ReceiveType(DatagramType::InputRequest, r, 100), -1)
      << "at most one request passed on per interval";
  EXPECT_EQ(h.client2.ReceiveType(DatagramType::InputRequest, r, 100), -1);
  // Client 1's answer is passed on to client 2 as any window is.
  uint16_t words[kInputWindow];
  // As a peer early in play sends it: frames 0 to 2 were played on no input.
  for (int k = 0; k < kInputWindow; ++k) words[k] = k >= 13 ? static_cast<uint16_t>(0x100 + k) : 0;
  h.client1.Send(d, BuildInputs(d, 1, 5, words), h.hostAddress);
  ASSERT_EQ(h.client2.ReceiveType(DatagramType::Inputs, r, 1000), kInputsLength);
  EXPECT_EQ(r[2], 1);
  EXPECT_EQ(r[3], 5);
  EXPECT_EQ(ReadU16(r + 4 + 2 * 15), 0x10F);
  // Not passed on: a request for the asker's own slot, for the host's
  // slot, or from a client for a gone slot.
  Drain(&h.client1);
  Drain(&h.client2);
  Sleep(2 * kResendIntervalMs);
  h.client1.Send(d, BuildInputRequest(d, 1, 9), h.hostAddress);
  h.client1.Send(d, BuildInputRequest(d, 0, 9), h.hostAddress);
  EXPECT_EQ(h.client1.ReceiveType(DatagramType::InputRequest, r, 200), -1);
  EXPECT_EQ(h.client2.ReceiveType(DatagramType::InputRequest, r, 100), -1);
  h.host.session.slotState[1] = kSlotGone;
  h.client2.Send(d, BuildInputRequest(d, 1, 9), h.hostAddress);
  EXPECT_EQ(h.client1.ReceiveType(DatagramType::InputRequest, r, 200), -1);
  EXPECT_EQ(h.host.events.Count(SocketError), 0);
  EndSession(&h.host.session);
}

// A peer that asks for inputs waits for them; for a while after its request
// it gets every regular datagram twice (its own input's and the ones the
// host passes on), byte for byte the same. A peer that did not ask, or
// asked long ago, gets each once.
TEST(RepeatCopies, APeerThatAskedGetsEachRegularDatagramTwiceForAWhile) {
  HostWithRawClients h(21880);
  ASSERT_TRUE(h.Start());
  uint8_t d[kReceiveBufferSize], first[kReceiveBufferSize], r[kReceiveBufferSize];
  // Client 1 asks for the host's frame 10, which nobody knows yet.
  h.client1.Send(d, BuildInputRequest(d, 0, 10), h.hostAddress);
  Sleep(50);
  EXPECT_EQ(h.client1.ReceiveType(DatagramType::Inputs, r, 50), -1) << "nothing to answer";
  InputWord input = 0x0F0;
  RecordInput(&h.host.session, -1, 0, &input);
  ASSERT_EQ(h.client1.ReceiveType(DatagramType::Inputs, first, 1000), kInputsLength);
  ASSERT_EQ(h.client1.ReceiveType(DatagramType::Inputs, r, 1000), kInputsLength) << "the copy";
  EXPECT_EQ(std::memcmp(first, r, kInputsLength), 0);
  EXPECT_EQ(first[2], 0);
  EXPECT_EQ(first[3], 3);
  EXPECT_EQ(h.client1.ReceiveType(DatagramType::Inputs, r, 100), -1) << "one copy only";
  ASSERT_EQ(h.client2.ReceiveType(DatagramType::Inputs, r, 1000), kInputsLength);
  EXPECT_EQ(h.client2.ReceiveType(DatagramType::Inputs, r, 100), -1) << "client 2 did not ask";

  // Client 2's window, passed on to client 1, is copied as well.
  uint16_t words[kInputWindow];
  for (int k = 0; k < kInputWindow; ++k) words[k] = k >= 13 ? static_cast<uint16_t>(0x200 + k) : 0;
  h.client2.Send(d, BuildInputs(d, 2, 5, words), h.hostAddress);
  ASSERT_EQ(h.client1.ReceiveType(DatagramType::Inputs, first, 1000), kInputsLength);
  ASSERT_EQ(h.client1.ReceiveType(DatagramType::Inputs, r, 1000), kInputsLength) << "the copy";
  EXPECT_EQ(std::memcmp(first, r, kInputsLength), 0);
  EXPECT_EQ(first[2], 2);
  EXPECT_EQ(first[3], 5);

  // No request since: the copies stop.
  Sleep(kRepeatWhileAskedMs + 100);
  RecordInput(&h.host.session, -1, 1, &input);
  ASSERT_EQ(h.client1.ReceiveType(DatagramType::Inputs, r, 1000), kInputsLength);
  EXPECT_EQ(r[3], 4);
  EXPECT_EQ(h.client1.ReceiveType(DatagramType::Inputs, r, 200), -1) << "no copy any more";
  EndSession(&h.host.session);
}

}  // namespace
