// The end of communication against raw peers: one Leave per answering peer,
// one SessionEnded per EndSession, waiters released at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PlaySupport.h"

namespace {

const uint8_t kAllPlaying[3] = {kSlotPlaying, kSlotPlaying, kSlotPlaying};

enum class Answer { LeaveAck, OwnLeave, Nothing };

// A raw peer that answers every Leave (until stopped) and counts them.
class GoodbyePeer {
 public:
  GoodbyePeer(uint16_t port, Answer answer) : raw_(port), answer_(answer) {
    thread_ = std::thread([this] { Run(); });
  }
  ~GoodbyePeer() { Stop(); }
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  PeerSlot address() const { return raw_.address(); }
  int leaves() const { return leaves_; }
  int leaveAcks() const { return leaveAcks_; }

 private:
  void Run() {
    uint8_t d[kReceiveBufferSize];
    for (int polls = 0; running_ && polls < 60000; ++polls) {
      PeerSlot from;
      int n = raw_.Receive(d, sizeof d, 1, &from);
      if (n < 2 || !CheckByteValid(d, n)) continue;
      if (d[1] == static_cast<uint8_t>(DatagramType::LeaveAck)) ++leaveAcks_;
      if (d[1] != static_cast<uint8_t>(DatagramType::Leave)) continue;
      ++leaves_;
      if (answer_ == Answer::Nothing) continue;
      uint8_t reply[kBareLength];
      BuildBare(reply, answer_ == Answer::LeaveAck ? DatagramType::LeaveAck : DatagramType::Leave);
      raw_.Send(reply, kBareLength, from);
    }
  }
  RawPeer raw_;
  Answer answer_;
  std::atomic<bool> running_{true};
  std::atomic<int> leaves_{0};
  std::atomic<int> leaveAcks_{0};
  std::thread thread_;
};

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
  EXPECT_LT(timeGetTime() - t0, 1500u);
  EXPECT_EQ(client1.leaves(), 1);
  EXPECT_EQ(client2.leaves(), 1);
  // A peer that says its own Leave is answered with a LeaveAck.
  EXPECT_EQ(client1.leaveAcks(), c.client1 == Answer::OwnLeave ? 1 : 0);
  EXPECT_EQ(host.session.socket, INVALID_SOCKET);
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(PeerEmpty(host.session.peers[k]));
    EXPECT_EQ(host.session.slotState[k], kSlotNoPlayer);
  }
  EXPECT_EQ(host.session.playThread, nullptr);

  // Again: the second end finds no socket, sends nothing, and still ends once.
  EndSession(&host.session);
  ASSERT_TRUE(host.events.WaitFor(SessionEnded, 2, 3000));
  Sleep(100);
  EXPECT_EQ(host.events.Count(SessionEnded), 2);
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
  EndSession(&idle.session);
  ASSERT_TRUE(idle.events.WaitFor(SessionEnded, 1, 2000));
  EXPECT_EQ(idle.events.Count(SessionEnded), 1);
}

TEST(EndSession, ReleasesABlockedInputWaitAndABlockedReliableSend) {
  GoodbyePeer client1(21421, Answer::LeaveAck), client2(21422, Answer::LeaveAck);
  PlayPeer host;
  host.SetUpHost(21420, client1.address(), client2.address(), kAllPlaying);
  ASSERT_EQ(StartInGame(&host.session), 1);
  std::atomic<int> waited{-1};
  std::atomic<bool> sent{false};
  std::atomic<DWORD> waitEnd{0}, sendEnd{0};
  // Nobody sends inputs or acknowledges data: both block.
  std::thread input([&] {
    waited = WaitInput(&host.session, 1, 3);
    waitEnd = timeGetTime();
  });
  std::thread reliable([&] {
    const uint8_t payload[8] = {0x01, 0x05, 0, 0, 1, 0, 0, 0};
    SendReliable(&host.session, sizeof payload, payload, 0);
    sent = true;
    sendEnd = timeGetTime();
  });
  Sleep(700);
  EXPECT_EQ(waited.load(), -1);
  EXPECT_FALSE(sent.load());
  const DWORD t0 = timeGetTime();
  EndSession(&host.session);
  input.join();
  reliable.join();
  EXPECT_EQ(waited.load(), 0);
  EXPECT_TRUE(sent.load());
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
  client.SetUpClient(21431, 1, host.address(), kAllPlaying);
  ASSERT_EQ(StartInGame(&client.session), 1);
  EndSession(&client.session);
  ASSERT_TRUE(client.events.WaitFor(SessionEnded, 1, 3000));
  EXPECT_EQ(host.leaves(), 1);
  EXPECT_EQ(client.session.socket, INVALID_SOCKET);
}

}  // namespace
