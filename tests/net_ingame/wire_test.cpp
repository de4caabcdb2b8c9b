// Exact datagrams from raw peers against a session in play: what is taken,
// what is passed on, what is answered and what is dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "PlaySupport.h"
#include "ThreadStop.h"

namespace {

const uint8_t kAllPlaying[3] = {kSlotPlaying, kSlotPlaying, kSlotPlaying};

// A host in play whose clients are two raw peers.
struct HostWithRawClients {
  PlayPeer host;
  RawPeer client1;
  RawPeer client2;
  explicit HostWithRawClients(uint16_t base, const uint8_t state[3] = kAllPlaying)
      : client1(base + 1), client2(base + 2) {
    host.SetUpHost(base, client1.address(), client2.address(), state);
  }
  bool Start() { return client1.ok() && client2.ok() && StartInGame(&host.session) == 1; }
};

// A window early in play, as a peer sends it: value for the frames from 3
// to frame, 0 for the frames before 3 (which everybody plays with no input).
int Inputs(uint8_t* out, uint8_t source, uint8_t frame, InputWord value) {
  uint16_t words[kInputWindow];
  for (int k = 0; k < kInputWindow; ++k) {
    words[k] = frame - (kInputWindow - 1) + k >= kFirstUnknownCell ? value : 0;
  }
  return BuildInputs(out, source, frame, words);
}

TEST(HostInputs, TakenOnlyForTheSendersOwnSlotAndPassedOnWithTheHostsKnownCells) {
  HostWithRawClients h(21600);
  ASSERT_TRUE(h.Start());
  const PeerAddress host = LoopbackPeer(21600);
  uint8_t d[kReceiveBufferSize];
  // Client 1 claims client 2's inputs: dropped, nothing passed on.
  int n = Inputs(d, 2, 5, 0x1AA);
  h.client1.Send(d, n, host);
  // A truncated window of its own: dropped too.
  n = Inputs(d, 1, 8, 0x1BB);
  h.client1.Send(d, 20, host);
  EXPECT_EQ(h.client2.ReceiveType(DatagramType::Inputs, d, 300), -1);
  EXPECT_EQ(h.host.session.slots[2].ring[5], kInputUnknown);
  EXPECT_EQ(h.host.session.slots[1].ring[8], kInputUnknown);

  // Its own window (newest index 5): cells 3..5 are new; the rest the host
  // already knew (frames 54..63 and 0..2 are 0) and passes on with its value.
  n = Inputs(d, 1, 5, 0x1AA);
  h.client1.Send(d, n, host);
  n = h.client2.ReceiveType(DatagramType::Inputs, d, 1000);
  ASSERT_EQ(n, kInputsLength);
  EXPECT_EQ(d[2], 1);
  EXPECT_EQ(d[3], 5);
  EXPECT_TRUE(CheckByteValid(d, n));
  for (int k = 0; k < kInputWindow; ++k) {
    EXPECT_EQ(ReadU16(d + 4 + 2 * k), k >= 13 ? 0x1AA : 0) << "word " << k;
  }
  EXPECT_EQ(h.host.session.slots[1].ring[5], 0x1AA);
  EXPECT_EQ(h.client1.ReceiveType(DatagramType::Inputs, d, 100), -1) << "not echoed to its writer";
}

TEST(HostData, TakenOnlyWithTheSendersOwnOriginOnceAndWithItsTrueLength) {
  HostWithRawClients h(21610);
  ASSERT_TRUE(h.Start());
  const PeerAddress host = LoopbackPeer(21610);
  uint8_t d[kReceiveBufferSize];
  uint8_t payload[kMaxPayload];
  for (int i = 0; i < kMaxPayload; ++i) payload[i] = static_cast<uint8_t>('A' + i % 26);

  // Client 1 speaks as client 2: no acknowledgement, no report.
  int n = BuildData(d, 2, 1, payload, 8);
  h.client1.Send(d, n, host);
  EXPECT_EQ(h.client1.ReceiveType(DatagramType::DataAck, d, 300), -1);
  EXPECT_EQ(h.host.events.Count(DataReceived), 0);

  // As itself, 512 bytes with no terminating zero.
  n = BuildData(d, 1, 1, payload, kMaxPayload);
  ASSERT_EQ(n, kReceiveBufferSize);
  for (int copy = 0; copy < 2; ++copy) {
    h.client1.Send(d, n, host);
    uint8_t ack[kReceiveBufferSize];
    int a = h.client1.ReceiveType(DatagramType::DataAck, ack, 1000);
    ASSERT_EQ(a, kDataAckLength) << "copy " << copy;
    EXPECT_EQ(ack[2], 1) << "the acknowledgement names the sequence number";
    EXPECT_TRUE(CheckByteValid(ack, a));
  }
  ASSERT_TRUE(h.host.events.WaitFor(DataReceived, 1, 1000));
  Sleep(100);
  std::vector<RecordedEvent> events = h.host.events.Snapshot();
  ASSERT_EQ(h.host.events.Count(DataReceived), 1) << "a repeat is acknowledged, not taken again";
  for (const RecordedEvent& e : events) {
    if (e.code != DataReceived) continue;
    EXPECT_EQ(e.record.slot, 1);
    EXPECT_EQ(e.record.length, kMaxPayload);
    EXPECT_EQ(e.record.data, h.host.session.messageBuffer[1]);
    EXPECT_EQ(e.payload, std::vector<uint8_t>(payload, payload + kMaxPayload));
  }
  for (uint8_t b : h.host.session.messageBuffer[2]) ASSERT_EQ(b, 0);

  // A shorter message clears what the longer one left behind.
  const uint8_t shortText[4] = {1, 6, 0, 0};
  n = BuildData(d, 1, 2, shortText, 4);
  h.client1.Send(d, n, host);
  ASSERT_TRUE(h.host.events.WaitFor(DataReceived, 2, 1000));
  for (int i = 4; i < kMaxPayload; ++i) ASSERT_EQ(h.host.session.messageBuffer[1][i], 0);

  // A message from the client's address numbered far ahead (forged, and
  // taken: that address speaks for the client) holds back none of the
  // client's own next messages; a copy of an earlier one held back past
  // them is still not taken again.
  const int sequences[] = {60, 3, 4, 2, 3};
  const int takenAfter[] = {3, 4, 5, 5, 5};
  for (int i = 0; i < 5; ++i) {
    n = BuildData(d, 1, static_cast<uint8_t>(sequences[i]), shortText, 4);
    h.client1.Send(d, n, host);
    uint8_t ack[kReceiveBufferSize];
    ASSERT_EQ(h.client1.ReceiveType(DatagramType::DataAck, ack, 1000), kDataAckLength);
    // A message taken is reported a moment after its acknowledgement: wait
    // for it (bounded), then see that nothing more comes.
    h.host.events.WaitFor(DataReceived, takenAfter[i], 1000);
    Sleep(50);
    EXPECT_EQ(h.host.events.Count(DataReceived), takenAfter[i]) << "sequence " << sequences[i];
  }
}

TEST(ClientInputs, TakenOnlyFromTheHostAndNeverForItsOwnSlot) {
  RawPeer host(21620), stranger(21622);
  ASSERT_TRUE(host.ok() && stranger.ok());
  PlayPeer client;
  client.SetUpClient(21621, 1, host.address(), kAllPlaying);
  ASSERT_EQ(StartInGame(&client.session), 1);
  const PeerAddress to = LoopbackPeer(21621);
  uint8_t d[kReceiveBufferSize];
  struct Case {
    RawPeer* from;
    uint8_t source;
    bool taken;
  } cases[] = {{&stranger, 2, false}, {&host, 1, false}, {&host, 2, true}, {&host, 0, true}};
  for (const Case& c : cases) {
    int n = Inputs(d, c.source, 4, 0x155);
    c.from->Send(d, n, to);
    Sleep(150);
    EXPECT_EQ(client.session.slots[c.source].ring[4] != kInputUnknown, c.taken)
        << "source " << int(c.source);
  }
  // Data from anyone but the host: no acknowledgement, no report.
  const uint8_t text[6] = {1, 6, 0, 0, 'x', 0};
  int n = BuildData(d, 2, 1, text, sizeof text);
  stranger.Send(d, n, to);
  EXPECT_EQ(stranger.ReceiveType(DatagramType::DataAck, d, 300), -1);
  // From the host every origin is heard.
  host.Send(d, n, to);
  EXPECT_EQ(host.ReceiveType(DatagramType::DataAck, d, 1000), kDataAckLength);
  EXPECT_TRUE(client.events.WaitFor(DataReceived, 1, 1000));
}

TEST(InGameAnswers, JoinersProbesLateStartNoticesAndRequests) {
  HostWithRawClients h(21630);
  ASSERT_TRUE(h.Start());
  const PeerAddress hostAddress = LoopbackPeer(21630);
  RawPeer newcomer(21633);
  uint8_t d[kReceiveBufferSize];

  // A new PC asking to join during play: the 3-byte refusal.
  int n = BuildJoinRequest(d, kProtocolVersion);
  newcomer.Send(d, n, hostAddress);
  n = newcomer.Receive(d, sizeof d, 1000);
  ASSERT_EQ(n, kJoinRefuseClosedLength);
  EXPECT_EQ(d[1], static_cast<uint8_t>(DatagramType::JoinRefuse));
  EXPECT_EQ(d[2], kRefuseClosed);

  // A probe, check byte wrong or not: the fixed reply.
  const uint8_t probe[4] = {0x12, 0x34, 0x80, 0x56};
  newcomer.Send(probe, 4, hostAddress);
  n = newcomer.Receive(d, sizeof d, 1000);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::vector<uint8_t>(d, d + 4), (std::vector<uint8_t>{0x00, 0x00, 0x82, 0x30}));

  // Client 1 asks for the host's frame 3, which the host has recorded.
  InputWord input = 0x0F0;
  RecordInput(&h.host.session, -1, 0, &input);  // frame 0's input is frame 3's
  for (int k = 0; k < 100 && h.client1.Receive(d, sizeof d, 50) >= 0; ++k) {
  }
  Sleep(20);
  n = BuildInputRequest(d, 0, 3);
  h.client1.Send(d, n, hostAddress);
  uint8_t r[kReceiveBufferSize];
  n = h.client1.ReceiveType(DatagramType::Inputs, r, 1000);
  ASSERT_EQ(n, kInputsLength);
  EXPECT_EQ(r[2], 0);
  EXPECT_EQ(r[3], 3);
  EXPECT_EQ(ReadU16(r + 4 + 2 * 15), 0x0F0);
  Sleep(20);
  h.client1.Send(d, BuildInputRequest(d, 0, 3), hostAddress);
  EXPECT_EQ(h.client1.ReceiveType(DatagramType::Inputs, r, 1000), kInputsLength);
  // Frames not yet known are not answered.
  Sleep(20);
  h.client1.Send(d, BuildInputRequest(d, 0, 9), hostAddress);
  EXPECT_EQ(h.client1.ReceiveType(DatagramType::Inputs, r, 200), -1);
  EXPECT_EQ(h.host.events.Count(SocketError), 0);
}

TEST(InputRequests, AtOnceThenOncePerRequestInterval) {
  HostWithRawClients h(21680);
  ASSERT_TRUE(h.Start());
  std::atomic<bool> done{false};
  const DWORD t0 = timeGetTime();
  std::atomic<DWORD> t1{0}, began{0};
  // Nobody sends client 1's input of frame 3: the host waits and asks until
  // the end releases it.
  std::thread game([&] {
    began = timeGetTime() - t0;  // a loaded machine may start the thread late
    WaitInput(&h.host.session, 1, 3);
    t1 = timeGetTime();
    done = true;
  });
  uint8_t d[kReceiveBufferSize];
  std::vector<DWORD> requests;
  for (int polls = 0; polls < 2000 && timeGetTime() - t0 < 400; ++polls) {
    int n = h.client1.Receive(d, sizeof d, 5);
    if (n == kInputRequestLength && d[1] == static_cast<uint8_t>(DatagramType::InputRequest)) {
      EXPECT_EQ(d[2], 1);
      EXPECT_EQ(d[3], 3);
      requests.push_back(timeGetTime() - t0);
    }
  }
  EndSession(&h.host.session);
  game.join();
  ASSERT_TRUE(done.load());
  const DWORD waited = t1.load() - t0;
  ASSERT_FALSE(requests.empty());
  // The first request goes out at once, not after a request interval of
  // waits. On a quiet machine it comes within a millisecond; a loaded one
  // can hold either thread back for tens of ms (67 seen on two processors),
  // so the bound only tells "at once" from a wait of its own.
  EXPECT_LT(requests.front() - began.load(), 200u) << "the first request goes out at once";
  // Each gap is at least kInputRequestEvery sleeps of 1 ms, so no more than
  // one request per that many ms of waiting (plus the first); and they keep
  // coming to the end of the wait. How many come depends on how long a 1 ms
  // sleep really takes, which on a loaded machine can be ten times that.
  EXPECT_LE(requests.size(), 2 + waited / kInputRequestEvery) << "waited " << waited << " ms";
  EXPECT_GE(requests.size(), 3u) << "waited " << waited << " ms";
  EXPECT_GE(requests.back(), requests.front() + 200) << "waited " << waited << " ms";
  EXPECT_EQ(h.client2.ReceiveType(DatagramType::InputRequest, d, 50), -1)
      << "the host asks only the slot's owner";
}

TEST(InGameAnswers, ClientAnswersALateStartNoticeFromTheHostOnly) {
  RawPeer host(21640), stranger(21642);
  PlayPeer client;
  client.SetUpClient(21641, 2, host.address(), kAllPlaying);
  ASSERT_EQ(StartInGame(&client.session), 1);
  uint8_t d[kReceiveBufferSize];
  int n = BuildStartNotice(d, 2, 3, 3, kAllPlaying);
  stranger.Send(d, n, LoopbackPeer(21641));
  EXPECT_EQ(stranger.ReceiveType(DatagramType::StartAck, d, 300), -1);
  n = BuildStartNotice(d, 2, 3, 3, kAllPlaying);
  host.Send(d, n, LoopbackPeer(21641));
  EXPECT_EQ(host.ReceiveType(DatagramType::StartAck, d, 1000), kBareLength);
  // And it ignores a JoinRequest (only a host refuses joiners).
  n = BuildJoinRequest(d, kProtocolVersion);
  stranger.Send(d, n, LoopbackPeer(21641));
  EXPECT_EQ(stranger.Receive(d, sizeof d, 300), -1);
}

TEST(HostDepartures, LeaveIsAnsweredAndTheSlotFilledFromTheHost) {
  HostWithRawClients h(21650);
  ASSERT_TRUE(h.Start());
  InputWord input = 0x0AB;
  for (int f = 0; f < 4; ++f) RecordInput(&h.host.session, -1, f, &input);  // frames 3..6
  uint8_t d[kReceiveBufferSize];
  int n = BuildBare(d, DatagramType::Leave);
  h.client2.Send(d, n, LoopbackPeer(21650));
  EXPECT_EQ(h.client2.ReceiveType(DatagramType::LeaveAck, d, 1000), kBareLength);
  ASSERT_TRUE(h.host.events.WaitFor(PeerLeft, 1, 1000));
  NetSession& s = h.host.session;
  EXPECT_EQ(s.slotState[2], kSlotGone);
  EXPECT_TRUE(PeerEmpty(s.peers[2]));
  for (int f = 3; f <= 6; ++f) EXPECT_EQ(s.slots[2].ring[f], 0x0AB) << "frame " << f;
  // From now on the host's own inputs go on to client 1 for slot 2 as well.
  for (int k = 0; k < 100 && h.client1.Receive(d, sizeof d, 50) >= 0; ++k) {
  }
  RecordInput(&s, -1, 4, &input);  // frame 7
  bool sawSubstitute = false;
  for (int k = 0; k < 4 && !sawSubstitute; ++k) {
    n = h.client1.ReceiveType(DatagramType::Inputs, d, 500);
    if (n == kInputsLength && d[2] == 2 && d[3] == 7) sawSubstitute = true;
  }
  EXPECT_TRUE(sawSubstitute);
  // A Leave from nobody in the table is answered and changes nothing.
  RawPeer stranger(21653);
  n = BuildBare(d, DatagramType::Leave);
  stranger.Send(d, n, LoopbackPeer(21650));
  EXPECT_EQ(stranger.ReceiveType(DatagramType::LeaveAck, d, 1000), kBareLength);
  Sleep(50);
  EXPECT_EQ(h.host.events.Count(PeerLeft), 1);
}

TEST(ReliableSend, AnAcknowledgementOfAnotherMessageDoesNotCount) {
  const uint8_t state[3] = {kSlotPlaying, kSlotPlaying, kSlotNoPlayer};
  HostWithRawClients h(21660, state);
  ASSERT_TRUE(h.Start());
  const uint8_t payload[8] = {0x01, 0x05, 0, 0, 9, 0, 0, 0};
  std::atomic<bool> done{false};
  std::thread sender([&] {
    SendReliable(&h.host.session, sizeof payload, payload, 0);
    done = true;
  });
  // The end of the session lets a blocked send go.
  StopAndJoin stop([&] { EndSession(&h.host.session); }, {&sender});
  uint8_t d[kReceiveBufferSize];
  int n = h.client1.ReceiveType(DatagramType::Data, d, 1000);
  ASSERT_EQ(n, 12);
  const uint8_t sequence = d[3];
  EXPECT_EQ(d[2], 0);
  // A late acknowledgement of the previous message.
  uint8_t stale[3] = {0, static_cast<uint8_t>(DatagramType::DataAck),
                      static_cast<uint8_t>(sequence - 1)};
  SealDatagram(stale, 3);
  h.client1.Send(stale, 3, LoopbackPeer(21660));
  // The repeat comes after 500 checks of a 1 ms sleep each: on a loaded
  // machine those take seconds (over 3 s seen on two processors).
  EXPECT_EQ(h.client1.ReceiveType(DatagramType::Data, d, 15000), 12) << "repeated after 500 checks";
  EXPECT_FALSE(done.load());
  // A bare 2-byte acknowledgement (a peer that does not echo) counts.
  n = BuildBare(d, DatagramType::DataAck);
  h.client1.Send(d, n, LoopbackPeer(21660));
  sender.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(h.client2.ReceiveType(DatagramType::Data, d, 100), -1) << "slot 2 does not play";
}

// Reliable messages from each sending peer arrive one at a time (the sender
// waits for every acknowledgement), so a number among the last ones taken
// from that peer is a repeat or a copy held back by the network:
// acknowledged, never taken again. Any other number is taken, wherever it
// lies: a number far ahead may be forged, and must not hold back the peer's
// own next messages.
struct DataStep {
  int from;     // 0: the raw host (client under test); 1, 2: raw clients (host under test)
  uint8_t origin;
  uint8_t sequence;
  bool taken;
  bool acknowledged;
};

void PlayDataSteps(EventLog* events, RawPeer* senders[3], const PeerAddress& to,
                   const std::vector<DataStep>& steps) {
  uint8_t d[kReceiveBufferSize];
  std::vector<uint8_t> takenSteps;
  for (size_t i = 0; i < steps.size(); ++i) {
    const DataStep& step = steps[i];
    const uint8_t payload[5] = {0x01, 0x06, 0, 0, static_cast<uint8_t>(i)};
    int n = BuildData(d, step.origin, step.sequence, payload, sizeof payload);
    senders[step.from]->Send(d, n, to);
    int ack =
        senders[step.from]->ReceiveType(DatagramType::DataAck, d, step.acknowledged ? 1000 : 200);
    EXPECT_EQ(ack > 0, step.acknowledged) << "step " << i;
    if (ack > 0) {
      EXPECT_EQ(d[2], step.sequence) << "step " << i;
    }
    if (step.taken) takenSteps.push_back(static_cast<uint8_t>(i));
    events->WaitFor(DataReceived, static_cast<int>(takenSteps.size()), 300);
    Sleep(20);
    EXPECT_EQ(events->Count(DataReceived), static_cast<int>(takenSteps.size())) << "step " << i;
  }
  std::vector<uint8_t> seen;
  for (const RecordedEvent& e : events->Snapshot()) {
    if (e.code == DataReceived && e.payload.size() == 5) seen.push_back(e.payload[4]);
  }
  EXPECT_EQ(seen, takenSteps);
}

TEST(ReliableReceive, ClientTakesEachOfTheHostsNumbersOnceInOrder) {
  RawPeer host(21690);
  ASSERT_TRUE(host.ok());
  PlayPeer client;
  client.SetUpClient(21691, 1, host.address(), kAllPlaying);
  ASSERT_EQ(StartInGame(&client.session), 1);
  RawPeer* senders[3] = {&host, nullptr, nullptr};
  PlayDataSteps(&client.events, senders, LoopbackPeer(21691),
                {
                    {0, 0, 1, true, true},
                    {0, 0, 1, false, true},     // a repeat
                    {0, 1, 2, true, true},      // its own line echoed, in the host's numbering
                    {0, 0, 3, true, true},
                    {0, 0, 1, false, true},     // a late copy of the first, after newer ones
                    {0, 2, 5, true, true},      // number 4 never came: a gap is no repeat
                    {0, 0, 3, false, true},     // held back behind 5
                    {0, 2, 4, true, true},      // never taken before: not a repeat
                    {0, 0, 200, false, false},  // not a sequence number
                    {0, 0, 60, true, true},
                    {0, 0, 120, true, true},
                    {0, 0, 0, true, true},      // the numbers wrap
                    {0, 0, 120, false, true},   // a copy from before the wrap
                });
}

TEST(ReliableReceive, HostCountsEachClientsNumbersApart) {
  HostWithRawClients h(21695);
  ASSERT_TRUE(h.Start());
  RawPeer* senders[3] = {nullptr, &h.client1, &h.client2};
  PlayDataSteps(&h.host.events, senders, LoopbackPeer(21695),
                {
                    {1, 1, 1, true, true},
                    {2, 2, 1, true, true},  // the same number from the other client
                    {1, 1, 1, false, true},
                    {2, 2, 2, true, true},
                    {1, 1, 2, true, true},
                });
}

// A client's join thread reports PlayStarts as its last act, so the session
// controller, woken by that report, may call StartInGame while the thread is
// still on its way out: StartInGame waits for it a little, not for ever.
struct FinishingJoin {
  HANDLE playStarts = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD lingerMs = 0;
  ~FinishingJoin() { CloseHandle(playStarts); }
  static void Handler(int32_t code, SessionEvent*, void* context) {
    FinishingJoin* self = static_cast<FinishingJoin*>(context);
    if (code != PlayStarts) return;
    SetEvent(self->playStarts);
    Sleep(self->lingerMs);  // the join thread is still busy after its report
  }
};

struct FinishingCase {
  const char* name;
  DWORD lingerMs;
  int32_t started;
  uint16_t hostPort;
};

class StartInGameAfterJoin : public ::testing::TestWithParam<FinishingCase> {};

TEST_P(StartInGameAfterJoin, WaitsBrieflyForAJoinThreadOnItsWayOut) {
  const FinishingCase& c = GetParam();
  RawPeer host(c.hostPort);
  ASSERT_TRUE(host.ok());
  FinishingJoin join;
  join.lingerMs = c.lingerMs;
  NetSession session;
  ConstructNetSession(&session);
  session.eventHandler = &FinishingJoin::Handler;
  session.eventContext = &join;
  char address[16] = "127.0.0.1";
  ASSERT_EQ(StartJoin(&session, address, c.hostPort), 1);
  uint8_t d[kReceiveBufferSize];
  PeerAddress client;
  int n = -1;
  for (int k = 0; k < 20 && n != kJoinRequestLength; ++k) {
    n = host.Receive(d, sizeof d, 500, &client);
  }
  ASSERT_EQ(n, kJoinRequestLength);
  const uint8_t states[3] = {kSlotPlaying, kSlotPlaying, kSlotNoPlayer};
  n = BuildStartNotice(d, 1, 2, 2, states);
  host.Send(d, n, client);
  ASSERT_EQ(WaitForSingleObject(join.playStarts, 5000), WAIT_OBJECT_0);
  const DWORD t0 = timeGetTime();
  EXPECT_EQ(StartInGame(&session), c.started);
  const DWORD waited = timeGetTime() - t0;
  if (c.started) {
    EXPECT_GE(waited + 50, c.lingerMs) << "it waited for the join thread to end";
  } else {
    EXPECT_GE(waited + 50, kFinishingThreadWaitMs);
    EXPECT_LT(waited, c.lingerMs);
  }
  EndSession(&session);
  // The goodbye, answered at once.
  n = host.ReceiveType(DatagramType::Leave, d, 5000);
  EXPECT_EQ(n, kBareLength);
  host.Send(d, BuildBare(d, DatagramType::LeaveAck), client);
  WaitAndCloseThread(&session.endThread);
  EXPECT_EQ(session.socket, INVALID_SOCKET);
  DestructNetSession(&session);
}

INSTANTIATE_TEST_SUITE_P(
    Join, StartInGameAfterJoin,
    ::testing::Values(FinishingCase{"EndsSoon", 300, 1, 21686},
                      FinishingCase{"StaysTooLong", 3000, 0, 21687}),
    [](const ::testing::TestParamInfo<FinishingCase>& info) {
      return std::string(info.param.name);
    });

// Reports one connection reset from client 1 to the host's receive path.
volatile LONG g_resets = 0;
NetSession* g_resetTarget = nullptr;
int ResetFromClient1(NetSession* session, PeerAddress* source) {
  if (session != g_resetTarget || InterlockedCompareExchange(&g_resets, 0, 1) != 1) return 0;
  *source = LoopbackPeer(21671);
  return WSAECONNRESET;
}

TEST(HostDepartures, AClosedPortCountsAsALeave) {
  HostWithRawClients h(21670);
  ASSERT_TRUE(h.Start());
  g_resetTarget = &h.host.session;
  g_receiveFaultHook = &ResetFromClient1;
  g_resets = 1;
  bool left = h.host.events.WaitFor(PeerLeft, 1, 1000);
  g_receiveFaultHook = nullptr;
  ASSERT_TRUE(left);
  EXPECT_EQ(h.host.session.slotState[1], kSlotGone);
  EXPECT_TRUE(PeerEmpty(h.host.session.peers[1]));
  EXPECT_EQ(h.host.session.slotState[2], kSlotPlaying);
  EXPECT_NE(h.host.session.socket, INVALID_SOCKET);
}

}  // namespace
