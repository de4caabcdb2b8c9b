// The loop-number agreement between three real sessions in play on loopback
// (a host and two clients, each with its in-game receive thread), the host
// through LoadDataHook and SaveDataHook as the game calls them. UDP ports
// 24100-24199.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "TestFiles.h"
#include "core/GameContext.h"
#include "integration/FileGuards.h"
#include "integration/LoopAgreement.h"
#include "net/NetSession.h"
#include "net/lobby/Lobby.h"
#include "net/play/EndSession.h"
#include "net/play/InGameReceive.h"
#include "net/play/ReliableSend.h"
#include "replay/ReplayLog.h"

namespace {

using testfiles::Builder;
using testfiles::Bytes;

constexpr int kAgreementLimitMs = 15000;  // far above a loopback round, far below ctest's limit

PeerAddress Loopback(std::uint16_t port) { return PeerAddressFromIn4(inet_addr("127.0.0.1"), port); }

SOCKET OpenSocket(std::uint16_t port) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return s;
  sockaddr_storage self;
  const int selfLength = ToSockaddr(Loopback(port), AF_INET, &self);
  if (bind(s, reinterpret_cast<const sockaddr*>(&self), selfLength) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  return s;
}

// One PC: its session and the records its in-game reporter keeps.
struct Pc {
  NetSession session;
  LoopNumberRecords* records;
  std::atomic<int> dataReceived{0};

  explicit Pc(LoopNumberRecords* r) : records(r) {
    ConstructNetSession(&session);
    session.eventHandler = Handler;
    session.eventContext = this;
  }
  ~Pc() { DestructNetSession(&session); }

  // As the game's in-game reporter does on the receive thread.
  static void Handler(int32_t code, SessionEvent* event, void* context) {
    Pc* pc = static_cast<Pc*>(context);
    if (code == DataReceived && event != nullptr) {
      NoteLoopNumberRecord(pc->records, event->slot, event->data, event->length);
      ++pc->dataReceived;
    }
  }
};

// A host and two clients in play (as the start of play leaves them).
class ThreePcs : public ::testing::Test {
 protected:
  void StartPlay(std::uint16_t basePort) {
    ResetGameContext();
    ResetLoopNumberRecords(&g_loopNumberRecords);
    host_ = std::make_unique<Pc>(&g_loopNumberRecords);
    client_[0] = std::make_unique<Pc>(&clientRecords_[0]);
    client_[1] = std::make_unique<Pc>(&clientRecords_[1]);
    const std::uint8_t playing[3] = {kSlotPlaying, kSlotPlaying, kSlotPlaying};

    NetSession& h = host_->session;
    h.socket = OpenSocket(basePort);
    h.localSlot = 0;
    h.peers[0] = NoPeerAddress();
    h.peers[0].port = kHostMarkerPort;
    h.peers[1] = Loopback(basePort + 1);
    h.peers[2] = Loopback(basePort + 2);
    SetSlotStates(&h, playing);
    for (int i = 0; i < 2; ++i) {
      NetSession& c = client_[i]->session;
      c.socket = OpenSocket(static_cast<std::uint16_t>(basePort + 1 + i));
      c.localSlot = 1 + i;
      c.peers[0] = Loopback(basePort);
      SetSlotStates(&c, playing);
    }
    ASSERT_NE(h.socket, INVALID_SOCKET);
    ASSERT_NE(client_[0]->session.socket, INVALID_SOCKET);
    ASSERT_NE(client_[1]->session.socket, INVALID_SOCKET);
    ASSERT_EQ(StartInGame(&h), 1);
    ASSERT_EQ(StartInGame(&client_[0]->session), 1);
    ASSERT_EQ(StartInGame(&client_[1]->session), 1);

    // The host's side of the process, as the start of online play sets it.
    g_context.session = &h;
    g_context.localSlot = 0;
    g_context.inPlay = 1;
    g_context.mode = SessionMode::Recording;
    g_context.replay = CreateReplayLog();
    realLoadData = HostLoad;
    realSaveData = HostSave;
  }

  void TearDown() override {
    // Every wait ends when the peers stop playing: end them all first.
    for (auto& c : client_) {
      if (c) EndSession(&c->session);
    }
    if (host_) EndSession(&host_->session);
    for (std::future<std::uint32_t>* f : {&hostRound_, &clientRound_[0], &clientRound_[1]}) {
      if (f->valid()) f->wait();
    }
    client_[0].reset();
    client_[1].reset();
    host_.reset();
    DiscardReplay();
    ResetGameContext();
  }

  // The host's game reads its data block holding loopNum = value; returns
  // the value it ends up with.
  static std::uint32_t HostGameLoads(std::uint32_t value) {
    s_block = Builder().Ascii("progress").U8(0).Ascii("loopNum").Fill(4, 0).U32(value).bytes;
    Bytes buffer(s_block.size());
    LoadDataHook(0, 0, buffer.data());
    std::uint32_t v;
    std::memcpy(&v, buffer.data() + 9 + 11, 4);
    return v;
  }
  // The host's game saves a block holding loopNum = value; returns what the
  // host's routine received.
  static std::uint32_t HostGameSaves(std::uint32_t value) {
    Bytes block = Builder().Ascii("progress").U8(0).Ascii("loopNum").Fill(4, 0).U32(value).bytes;
    SaveDataHook(block.data(), static_cast<std::int32_t>(block.size()), 0);
    std::uint32_t v;
    std::memcpy(&v, s_saved.data() + 9 + 11, 4);
    return v;
  }
  static std::int32_t __cdecl HostLoad(std::uint32_t, std::uint32_t, std::uint8_t* buffer) {
    std::memcpy(buffer, s_block.data(), s_block.size());
    return static_cast<std::int32_t>(s_block.size());
  }
  static std::int32_t __cdecl HostSave(std::uint8_t* buffer, std::int32_t length, std::uint32_t) {
    s_saved.assign(buffer, buffer + length);
    return 1;
  }

  void HostRound(std::uint32_t value) {
    hostRound_ = std::async(std::launch::async, [value] { return HostGameLoads(value); });
  }
  void ClientRound(int i, std::uint32_t value) {
    Pc* pc = client_[i].get();
    clientRound_[i] = std::async(std::launch::async, [pc, value] {
      return AgreeLoopNumber(&pc->session, pc->session.localSlot, value, pc->records);
    });
  }
  static bool Done(std::future<std::uint32_t>& f) {
    return f.wait_for(std::chrono::milliseconds(kAgreementLimitMs)) == std::future_status::ready;
  }
  // All three rounds end, each with the agreed value.
  void ExpectAllAgreeOn(std::uint32_t agreed) {
    ASSERT_TRUE(Done(hostRound_));
    ASSERT_TRUE(Done(clientRound_[0]));
    ASSERT_TRUE(Done(clientRound_[1]));
    EXPECT_EQ(hostRound_.get(), agreed);
    EXPECT_EQ(clientRound_[0].get(), agreed);
    EXPECT_EQ(clientRound_[1].get(), agreed);
  }
  void SendChat(int i, const wchar_t* text) {
    const Bytes chat = Builder().U32(0x601).Utf16(text).U16(0).bytes;
    SendReliable(&client_[i]->session, static_cast<std::int32_t>(chat.size()), chat.data(),
                 static_cast<std::uint8_t>(1 + i));
  }
  bool WaitForData(Pc& pc, int count) {
    for (int i = 0; i < 2000 && pc.dataReceived < count; ++i) Sleep(1);
    return pc.dataReceived >= count;
  }

  static Bytes s_block, s_saved;
  std::unique_ptr<Pc> host_, client_[2];
  LoopNumberRecords clientRecords_[2] = {};
  std::future<std::uint32_t> hostRound_, clientRound_[2];
};

Bytes ThreePcs::s_block, ThreePcs::s_saved;

TEST_F(ThreePcs, FiveThreeAndSevenAgreeOnThreeEverywhere) {
  StartPlay(24100);
  HostRound(5);
  ClientRound(0, 3);
  ClientRound(1, 7);
  ASSERT_NO_FATAL_FAILURE(ExpectAllAgreeOn(3u));
  EXPECT_EQ(g_context.replay->loopNumber, 3u) << "the recording keeps the agreed value";
  EXPECT_EQ(g_context.localLoopNumber, 5u);
  EXPECT_EQ(HostGameSaves(3), 5u) << "the host's later save stores its own 5 again";

  // The game reads its data again: the second agreement waits for new
  // records instead of taking the first round's 3 and 7.
  HostRound(9);
  Sleep(200);
  EXPECT_NE(hostRound_.wait_for(std::chrono::milliseconds(0)), std::future_status::ready)
      << "the host waits for this round's records";
  ClientRound(0, 8);
  ClientRound(1, 6);
  ASSERT_NO_FATAL_FAILURE(ExpectAllAgreeOn(6u));
}

TEST_F(ThreePcs, AChatLineAfterAClientsRecordDoesNotHangTheAgreement) {
  StartPlay(24110);
  ClientRound(0, 3);
  ASSERT_TRUE(WaitForData(*host_, 1)) << "client 1's record reached the host";
  SendChat(0, L"\u3088\u308d\u3057\u304f");  // overwrites the host's messageBuffer[1]
  ASSERT_TRUE(WaitForData(*host_, 2));
  std::uint32_t kind;
  std::memcpy(&kind, host_->session.messageBuffer[1], 4);
  EXPECT_EQ(kind, 0x601u) << "the chat line now stands where the record stood";

  HostRound(5);
  ClientRound(1, 7);
  Sleep(50);
  SendChat(1, L"gl");
  ASSERT_NO_FATAL_FAILURE(ExpectAllAgreeOn(3u));
}

TEST_F(ThreePcs, AHostWhoseClientLeavesDuringTheWaitAgreesOnTheRest) {
  StartPlay(24120);
  HostRound(5);
  ClientRound(0, 4);
  Sleep(300);
  EXPECT_NE(hostRound_.wait_for(std::chrono::milliseconds(0)), std::future_status::ready)
      << "the host waits for client 2";
  EndSession(&client_[1]->session);  // client 2 leaves without sending its value
  ASSERT_TRUE(Done(hostRound_));
  ASSERT_TRUE(Done(clientRound_[0]));
  EXPECT_EQ(hostRound_.get(), 4u);
  EXPECT_EQ(clientRound_[0].get(), 4u);
  EXPECT_EQ(host_->session.slotState[2], kSlotGone);
}

TEST_F(ThreePcs, AClientWhoseHostLeavesKeepsItsOwnValue) {
  StartPlay(24130);
  ClientRound(0, 4);
  Sleep(300);
  EXPECT_NE(clientRound_[0].wait_for(std::chrono::milliseconds(0)), std::future_status::ready)
      << "the client waits for the host's value";
  EndSession(&host_->session);
  ASSERT_TRUE(Done(clientRound_[0]));
  EXPECT_EQ(clientRound_[0].get(), 4u);
}

}  // namespace
