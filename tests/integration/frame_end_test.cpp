// The end of online play while a keyboard read is still inside the frame
// driver: the session is destroyed only once the read has left, however long
// it stays. The read is held inside by keeping overlayLock, which the driver
// takes to feed the input history. Slow (bounded waits of seconds): its own
// program.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "LoopbackPlay.h"
#include "core/GameContext.h"
#include "integration/InputCapture.h"
#include "integration/FrameGate.h"
#include "integration/RunEnd.h"
#include "integration/SessionController.h"
#include "net/NetSession.h"
#include "net/play/InGameReceive.h"
#include "overlay/Overlay.h"

namespace {

constexpr uint16_t kHostPort = 23401;

// A keyboard device of the test's own behind the state hook.
void* keyboardTable[10];
struct FakeKeyboard {
  void** table;
} keyboard{keyboardTable};

HRESULT WINAPI KeyboardGetState(void*, DWORD size, void* state) {
  std::memset(state, 0, size);
  return S_OK;
}
HRESULT WINAPI CreateKeyboard(void*, const GUID*, void** device, void*) {
  *device = &keyboard;
  return S_OK;
}
void* directInputTable[10];
struct FakeDirectInput {
  void** table;
} directInput{directInputTable};
HRESULT WINAPI MakeDirectInput(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* object) {
  *object = &directInput;
  return S_OK;
}

typedef HRESULT(WINAPI* StateRead)(void*, DWORD, void*);
typedef HRESULT(WINAPI* DeviceMaker)(void*, const GUID*, void**, void*);

// What the end of play did with the session.
std::atomic<int> destroyCalls{0};
std::atomic<int> destroyedWithReadInside{0};
void RecordDestruction(NetSession*) {
  ++destroyCalls;
  if (!WaitForFrameDriver(0)) ++destroyedWithReadInside;
}

bool WaitUntil(const std::atomic<bool>& flag, int limitMs) {
  for (int waited = 0; waited < limitMs && !flag; waited += 5) Sleep(5);
  return flag;
}

class FrameEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGameContext();
    ResetInputCapture();
    keyboardTable[9] = reinterpret_cast<void*>(KeyboardGetState);
    directInputTable[3] = reinterpret_cast<void*>(CreateKeyboard);
    realCoCreateInstance = MakeDirectInput;
    void* object = nullptr;
    const GUID any{};
    ASSERT_EQ(CoCreateInstanceHook(any, nullptr, 23, any, &object), S_OK);
    void* device = nullptr;
    ASSERT_EQ(reinterpret_cast<DeviceMaker>(directInputTable[3])(&directInput, &any, &device,
                                                                 nullptr),
              S_OK);
    for (int& k : g_context.keyConfig) k = -1;
    const uint8_t states[3] = {kSlotPlaying, kSlotNoPlayer, kSlotNoPlayer};
    PeerAddress peers[3] = {};
    peers[0].port = kHostMarkerPort;
    session_ = MakePlayingSession(kHostPort, 0, peers, states);
    ASSERT_NE(session_, nullptr);
    ASSERT_EQ(StartInGame(session_), 1);
    g_context.session = session_;
    g_context.localSlot = 0;
    g_context.mode = SessionMode::NoReplay;
    g_context.inPlay = 1;
    destroyCalls = 0;
    destroyedWithReadInside = 0;
    g_destroySession = RecordDestruction;
  }
  void TearDown() override {
    g_destroySession = DestroyNetSession;
    if (session_) DestroyNetSession(session_);
    session_ = nullptr;
    ResetGameContext();
  }
  NetSession* session_ = nullptr;
};

// holdMs: how long the read stays inside once the end has begun; -1 holds
// it until the end has decided about the session.
struct HeldRead {
  const char* name;
  int holdMs;
  bool destroyed;
};

class HeldFrameEnd : public FrameEnd, public ::testing::WithParamInterface<HeldRead> {};

TEST_P(HeldFrameEnd, TheSessionGoesOnlyAfterTheReadInsideTheDriverHasLeft) {
  const HeldRead& c = GetParam();
  overlayLock.Lock();
  std::atomic<bool> readDone{false};
  std::thread reader([&] {
    uint8_t keys[256];
    reinterpret_cast<StateRead>(keyboardTable[9])(&keyboard, 256, keys);
    readDone = true;
  });
  bool inside = false;
  for (int i = 0; i < 400 && !inside; ++i) {
    inside = !WaitForFrameDriver(0);
    if (!inside) Sleep(5);
  }
  EXPECT_TRUE(inside) << "the read reached the driver";

  std::atomic<bool> ended{false};
  std::thread finisher([&] {
    FinishNetworkPlay();
    ended = true;
  });
  if (c.holdMs >= 0) {
    Sleep(c.holdMs);
  } else {
    // The end clears the session pointer right where it decides.
    for (int i = 0; i < 6000 && g_context.session; ++i) Sleep(5);
    EXPECT_EQ(g_context.session, nullptr) << "the end reached its decision";
    Sleep(100);
  }
  EXPECT_FALSE(readDone) << "held by overlayLock";
  overlayLock.Unlock();
  EXPECT_TRUE(WaitUntil(readDone, 10000));
  EXPECT_TRUE(WaitUntil(ended, 30000));
  reader.join();
  finisher.join();

  EXPECT_EQ(destroyedWithReadInside, 0) << "never freed under the input thread";
  EXPECT_EQ(destroyCalls, c.destroyed ? 1 : 0);
  EXPECT_EQ(g_context.session, nullptr);
  EXPECT_EQ(g_context.inPlay, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, HeldFrameEnd,
    ::testing::Values(HeldRead{"LeavesWithinTheHandOverWait", 300, true},
                      HeldRead{"StaysPastTheEndThreadAndBothWaits", -1, false}),
    [](const ::testing::TestParamInfo<HeldRead>& info) { return std::string(info.param.name); });

}  // namespace
