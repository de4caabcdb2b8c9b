// The end of communication against raw peers: one Leave per answering peer,
// one SessionEnded per EndSession, waiters released at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "PlaySupport.h"

namespace {

const uint8_t kAllPlaying[3] = {kSlotPlaying, kSlotPlaying, kSlotPlaying};

// What a GoodbyePeer sends back for a Leave. With OwnLeave both sides say goodbye, so the session
// under test owes a LeaveAck in return; with Nothing the Leave is only counted.
enum class Answer { LeaveAck, OwnLeave, Nothing };

// A raw peer that answers every Leave from its answerFrom-th on (until
// stopped) and counts them.
class GoodbyePeer {
 public:
  GoodbyePeer(uint16_t port, Answer answer, int answerFrom = 1)
      : raw_(port), answer_(answer), answerFrom_(answerFrom) {
    thread_ = std::thread([this] { Run(); });
  }
  ~GoodbyePeer() { Stop(); }
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  PeerAddress address() const { return raw_.address(); }
  void Send(const uint8_t* bytes, int length, const PeerAddress& to) { raw_.Send(bytes, length, to); }
  int leaves() const { return leaves_; }
  int leaveAcks() const { return leaveAcks_; }

 private:
  void Run() {
    uint8_t d[kReceiveBufferSize];
    for (int polls = 0; running_ && polls < 60000; ++polls) {
      PeerAddress from;
      int n = raw_.Receive(d, sizeof d, 1, &from);
      if (n < 2 || !CheckByteValid(d, n)) continue;
      if (d[1] == static_cast<uint8_t>(DatagramType::LeaveAck)) ++leaveAcks_;
      if (d[1] != static_cast<uint8_t>(DatagramType::Leave)) continue;
      ++leaves_;
      if (answer_ == Answer::Nothing || leaves_ < answerFrom_) continue;
      uint8_t reply[kBareLength];
      BuildBare(reply, answer_ == Answer::LeaveAck ? DatagramType::LeaveAck : DatagramType::Leave);
      raw_.Send(reply, kBareLength, from);
    }
  }
  RawPeer raw_;
  Answer answer_;
  int answerFrom_;
  std::atomic<bool> running_{true};
  std::atomic<int> leaves_{0};
  std::atomic<int> leaveAcks_{0};
  std::thread thread_;
};

// The host binds port and the clients port + 1 and port + 2, so the cases need base ports at least
// three apart.
struct EndCase {
  const char* name;
  Answer client1;
  Answer client2;
  uint16_t port;
};

class HostEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(HostEnd, OneLeaveForEachAnsweringClientThenOneSessionEnded) {
  const EndCase& c = GetParam();
  GoodbyePeer client1(c.port + 1, c.client1), client2(c.port + 2, c.client2);
  PlayPeer host;
  host.SetUpHost(c.port, client1.address(), client2.address(), kAllPlaying);
  ASSERT_EQ(StartInGame(&host.session), 1);
  Sleep(50);
  DWORD t0 = timeGetTime();
  EndSession(&host.session);
  ASSERT_TRUE(host.events.WaitFor(SessionEnded, 1, 3000));
  // A client that stays silent is sent Leaves about 500 ms apart, ten in all, so an end this quick
  // means the answers were taken.
  EXPECT_LT(timeGetTime() - t0, 1500u);
  EXPECT_EQ(client1.leaves(), 1);
  EXPECT_EQ(client2.leaves(), 1);
  // A peer that says its own Leave is answered with a LeaveAck.
  EXPECT_EQ(client1.leaveAcks(), c.client1 == Answer::OwnLeave ? 1 : 0);
  // Nothing of the session may be left over: no socket, peer, player or thread handle. The second
  // EndSession below starts from this state.
  EXPECT_EQ(host.session.socket, INVALID_SOCKET);
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(PeerEmpty(host.session.peers[k]));
    EXPECT_EQ(host.session.slotState[k], kSlotNoPlayer);
  }
  EXPECT_EQ(host.session.playThread, nullptr);

  // Again: the second end finds no socket, sends nothing, and still ends once.
  EndSession(&host.session);
  // The log keeps the first SessionEnded, so the count to wait for is 2. The pause that follows
  // gives a surplus third one time to show up.
  ASSERT_TRUE(host.events.WaitFor(SessionEnded, 2, 3000));
  Sleep(100);
  EXPECT_EQ(host.events.Count(SessionEnded), 2);
  // Still one Leave per client, both from the first end.
  EXPECT_EQ(client1.leaves() + client2.leaves(), 2);
  for (const RecordedEvent& e : host.events.Snapshot()) {
    if (e.code == SessionEnded) {
      EXPECT_FALSE(e.hasRecord);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Goodbyes, HostEnd,
    ::testing::Values(EndCase{"BothAcknowledge", Answer::LeaveAck, Answer::LeaveAck, 21400},
                      EndCase{"OneSaysItsOwnLeave", Answer::OwnLeave, Answer::LeaveAck, 21410}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST(EndSession, WithoutASessionReportsSessionEnded) {
  PlayPeer idle;
  // No set-up call came before this, so there is neither a socket nor a peer, yet whoever waits
  // for SessionEnded must still get it.
  EndSession(&idle.session);
  ASSERT_TRUE(idle.events.WaitFor(SessionEnded, 1, 2000));
  EXPECT_EQ(idle.events.Count(SessionEnded), 1);
}

TEST(EndSession, ReleasesABlockedInputWaitAndABlockedReliableSend) {
  GoodbyePeer client1(21421, Answer::LeaveAck), client2(21422, Answer::LeaveAck);
  PlayPeer host;
  host.SetUpHost(21420, client1.address(), client2.address(), kAllPlaying);
  ASSERT_EQ(StartInGame(&host.session), 1);
  // Marks a wait that has not returned. It cannot be 0, because 0 is what a released WaitInput
  // gives back.
  std::atomic<int> waited{-1};
  std::atomic<bool> sent{false};
  std::atomic<DWORD> waitEnd{0}, sendEnd{0};
  // Nobody sends inputs or acknowledges data: both block.
  std::thread input([&] {
    // An input polled at frame n plays at n + 3, so frame 3 is the first that depends on client 1.
    waited = WaitInput(&host.session, 1, 3);
    waitEnd = timeGetTime();
  });
  std::thread reliable([&] {
    const uint8_t payload[8] = {0x01, 0x05, 0, 0, 1, 0, 0, 0};
    SendReliable(&host.session, sizeof payload, payload, 0);
    sent = true;
    sendEnd = timeGetTime();
  });
  // Long enough for both threads to be well inside their calls; the two checks below prove that
  // neither has returned by itself before the end begins.
  Sleep(700);
  EXPECT_EQ(waited.load(), -1);
  EXPECT_FALSE(sent.load());
  const DWORD t0 = timeGetTime();
  EndSession(&host.session);
  input.join();
  reliable.join();
  EXPECT_EQ(waited.load(), 0);
  EXPECT_TRUE(sent.load());
  // The times are taken in the threads themselves, so the order of the joins does not add to them.
  // The subtraction is unsigned: a call that returned before t0 would wrap to a huge value and
  // fail too.
  EXPECT_LT(waitEnd.load() - t0, 700u);
  EXPECT_LT(sendEnd.load() - t0, 700u);
  ASSERT_TRUE(host.events.WaitFor(SessionEnded, 1, 3000));
  // The game goes on with every input 0, at once.
  for (int f = 3; f < 40; ++f) {
    for (int p = 0; p < 3; ++p) ASSERT_EQ(WaitInput(&host.session, p, f), 0);
  }
}

TEST(EndSession, ClientSaysGoodbyeToItsHostOnly) {
  GoodbyePeer host(21430, Answer::LeaveAck);
  PlayPeer client;
  // Slot 2 counts as playing here, but the client is given only the host's address, so its goodbye
  // has one destination.
  client.SetUpClient(21431, 1, host.address(), kAllPlaying);
  ASSERT_EQ(StartInGame(&client.session), 1);
  EndSession(&client.session);
  ASSERT_TRUE(client.events.WaitFor(SessionEnded, 1, 3000));
  EXPECT_EQ(host.leaves(), 1);
  EXPECT_EQ(client.session.socket, INVALID_SOCKET);
}

// A socket whose queue never empties (every receive reports another
// datagram too long for the drain's byte) does not hold the end.
NetSession* g_floodedSession = nullptr;
volatile LONG g_floodedReceives = 0;
int EndlessQueue(NetSession* session, PeerAddress* source) {
  if (session != g_floodedSession) return 0;
  InterlockedIncrement(&g_floodedReceives);
  *source = LoopbackPeer(21469);
  return WSAEMSGSIZE;
}

TEST(EndSession, DrainOfAQueueThatNeverEmptiesStops) {
  PlayPeer host;
  const uint8_t alone[3] = {kSlotPlaying, kSlotNoPlayer, kSlotNoPlayer};
  host.SetUpHost(21460, PeerAddress{}, PeerAddress{}, alone);
  ASSERT_NE(host.session.socket, INVALID_SOCKET);
  g_floodedSession = &host.session;
  g_receiveFaultHook = &EndlessQueue;
  EndSession(&host.session);
  const bool ended = host.events.WaitFor(SessionEnded, 1, 5000);
  g_receiveFaultHook = nullptr;
  ASSERT_TRUE(ended);
  EXPECT_GT(g_floodedReceives, 1) << "the drain kept receiving while datagrams were too long";
  EXPECT_EQ(host.session.socket, INVALID_SOCKET);
}

// The session controller destroys the session 100 ms after EndSession,
// while the end thread may still be telling slow peers goodbye: destruction
// waits for it, and the goodbye goes on until each peer has answered.
struct DestroyCase {
  const char* name;
  bool host;
  int answerFrom;  // each peer answers its answerFrom-th Leave
  uint16_t port;
};

class DestroyDuringGoodbye : public ::testing::TestWithParam<DestroyCase> {};

TEST_P(DestroyDuringGoodbye, WaitsForTheEndThreadBeforeClearingThePeers) {
  const DestroyCase& c = GetParam();
  GoodbyePeer peer1(c.port + 1, Answer::LeaveAck, c.answerFrom);
  GoodbyePeer peer2(c.port + 2, Answer::LeaveAck, c.answerFrom);
  NetSession session;
  EventLog events;
  ConstructNetSession(&session);
  events.Attach(&session);
  session.socket = OpenLoopbackSocket(c.port);
  ASSERT_NE(session.socket, INVALID_SOCKET);
  SetSlotStates(&session, kAllPlaying);
  session.peers[0] = c.host ? HostMarker() : peer1.address();
  session.localSlot = c.host ? 0 : 1;
  if (c.host) {
    session.peers[1] = peer1.address();
    session.peers[2] = peer2.address();
  }
  ASSERT_EQ(StartInGame(&session), 1);
  EndSession(&session);
  Sleep(100);
  const DWORD t0 = timeGetTime();
  DestructNetSession(&session);
  const DWORD destroyMs = timeGetTime() - t0;
  const int ended = events.Count(SessionEnded);
  Sleep(100);
  EXPECT_EQ(ended, 1) << "the end was reported before destruction returned";
  EXPECT_EQ(peer1.leaves(), c.answerFrom);
  EXPECT_EQ(peer2.leaves(), c.host ? c.answerFrom : 0);
  const int peers = c.host ? 2 : 1;
  EXPECT_GE(destroyMs + 100 + 50, static_cast<DWORD>(peers * (c.answerFrom - 1) * 500))
      << "destruction returned before the goodbye was over";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DestroyDuringGoodbye,
    ::testing::Values(DestroyCase{"ClientToItsHost", false, 3, 21440},
                      DestroyCase{"HostToTwoClients", true, 2, 21450}),
    [](const ::testing::TestParamInfo<DestroyCase>& info) { return std::string(info.param.name); });

// The controller may destroy the session while the end thread is still
// stopping the receive thread (here held inside its report of a chat line):
// both then wait for the same thread. Every handle has one closer, so the
// end thread's goodbye runs whole and destruction returns after it.
struct HeldReport {
  EventLog* log = nullptr;
  std::atomic<bool> entered{false};
  static void Handler(int32_t code, SessionEvent* event, void* context) {
    HeldReport* held = static_cast<HeldReport*>(context);
    if (code == DataReceived) {
      // Raised before the sleep, so that the test can act while the receive thread is still held
      // in here. The event reaches the log only afterwards.
      held->entered = true;
      Sleep(150);
    }
    EventLog::Handler(code, event, held->log);
  }
};

TEST(DestroyRightAfterEnd, WhileTheReceiveThreadIsInAReportTheGoodbyeRunsWhole) {
  // The overlap of the two waits depends on thread timing, so it is tried repeatedly.
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // Answering only the second Leave stretches the goodbye, so one that is cut short shows up as
    // a count below 2.
    GoodbyePeer client1(21481, Answer::LeaveAck, 2), client2(21482, Answer::LeaveAck, 2);
    NetSession session;
    EventLog events;
    HeldReport held;
    held.log = &events;
    ConstructNetSession(&session);
    // Takes the place of EventLog's Attach, so that each report passes through the hold before it
    // is logged. held.log must already be set by then.
    session.eventHandler = &HeldReport::Handler;
    session.eventContext = &held;
    SetUpHostSession(&session, 21480, client1.address(), client2.address(), kAllPlaying);
    ASSERT_NE(session.socket, INVALID_SOCKET);
    ASSERT_EQ(StartInGame(&session), 1);
    uint8_t data[sizeof(DataDatagram)];
    const char line[] = "hello";
    const int n = BuildData(data, 1, static_cast<uint8_t>(round + 1), line, sizeof line);
    // Waits about a second at least, sending the line again every 20 passes in case a datagram is
    // lost, and leaves as soon as the handler is entered.
    for (int k = 0; k < 200 && !held.entered; ++k) {
      if (k % 20 == 0) client1.Send(data, n, LoopbackPeer(21480));
      Sleep(5);
    }
    ASSERT_TRUE(held.entered.load()) << "the host never reported the chat line";
    EndSession(&session);
    const DWORD t0 = timeGetTime();
    DestructNetSession(&session);
    const DWORD destroyMs = timeGetTime() - t0;
    EXPECT_EQ(events.Count(SessionEnded), 1) << "destruction returned before the end";
    EXPECT_LT(destroyMs, 5000u);
    // Joins the peers' threads so that the Leave counts below can no longer change.
    client1.Stop();
    client2.Stop();
    EXPECT_EQ(client1.leaves(), 2) << "the goodbye was cut short";
    EXPECT_EQ(client2.leaves(), 2) << "the goodbye was cut short";
  }
}

}  // namespace
