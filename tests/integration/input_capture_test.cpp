// The input capture through device objects of the test's own: the creation
// chain, the joystick and keyboard tests, the virtual keys, and the frame
// driver offline, online (real sessions on loopback) and in playback.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "LoopbackPlay.h"
#include "core/GameContext.h"
#include "integration/FrameGate.h"
#include "integration/InputCapture.h"
#include "integration/InputMapping.h"
#include "launcher/LinkLines.h"
#include "net/NetSession.h"
#include "net/play/EndSession.h"
#include "net/play/InGameExchange.h"
#include "overlay/Overlay.h"
#include "replay/ReplayLog.h"

namespace {

// ---- Device objects of the test's own -----------------------------------------

struct FakeDevice {
  // Has to stay the first member: a COM object begins with the pointer to its method table, and
  // the hooks find and replace entries through it.
  void** table;
  uint8_t fill[256];  // what the device's own state read returns
  // Goes up by 1 for a keyboard-type read and by 100 for a joystick read, so the number tells
  // which function ran and how often.
  int reads;
  HRESULT result;
};

// Copies at most the 256 bytes it has, so a 16-byte read gets the first 16. The buffer is filled
// even when result is a failure, which lets a test tell the returned code from the delivered
// state.
HRESULT WINAPI KeyboardGetState(void* self, DWORD size, void* state) {
  FakeDevice* d = static_cast<FakeDevice*>(self);
  std::memcpy(state, d->fill, size < 256 ? size : 256);
  ++d->reads;
  return d->result;
}
// A function of its own, so that the joystick's real entry has a different address from the
// keyboard's and a mix-up between the two tables shows.
HRESULT WINAPI JoystickGetState(void* self, DWORD size, void* state) {
  FakeDevice* d = static_cast<FakeDevice*>(self);
  std::memcpy(state, d->fill, size < 256 ? size : 256);
  d->reads += 100;  // tells the two real reads apart
  return d->result;
}

// Ten entries are enough because the highest one used is 9, the place of GetDeviceState in a
// DirectInput device's method table.
void* keyboardTable[10];
void* joystickTable[10];
FakeDevice keyboard{keyboardTable, {}, 0, S_OK};
FakeDevice joystick{joystickTable, {}, 0, S_OK};
FakeDevice mouse{keyboardTable, {}, 0, S_OK};  // devices of one kind share one table

// FakeCreateDevice looks at Data1 alone, so small numbers can stand for whole GUIDs.
constexpr uint32_t kKeyboardGuid = 1, kJoystickGuid = 2, kMouseGuid = 3;

HRESULT WINAPI FakeCreateDevice(void*, const GUID* guid, void** device, void*) {
  switch (guid->Data1) {
    case kKeyboardGuid: *device = &keyboard; return S_OK;
    case kJoystickGuid: *device = &joystick; return S_OK;
    case kMouseGuid: *device = &mouse; return S_OK;
    default: return E_FAIL;
  }
}

// Entry 3 is CreateDevice in the DirectInput interface; the remaining entries stay null and must
// not be called.
void* directInputTable[10];
struct FakeDirectInput {
  void** table;
} directInput{directInputTable};

HRESULT WINAPI FakeCoCreateInstance(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* object) {
  *object = &directInput;
  // Hands out the same object for whatever class is asked, so a second creation meets a table that
  // may already be hooked.
  return S_OK;
}

// Methods taken from a COM table are called as plain functions with the object as first argument,
// hence the leading void*.
typedef HRESULT(WINAPI* StateRead)(void*, DWORD, void*);
typedef HRESULT(WINAPI* DeviceMaker)(void*, const GUID*, void**, void*);

// Fixture that takes the path of a game: create DirectInput through the hook, create the devices
// through the table, then read them through entry 9. The tables are rebuilt for each test because
// the hooks of the test before are still in them.
class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGameContext();
    ResetInputCapture();
    std::memset(keyboardTable, 0, sizeof keyboardTable);
    std::memset(joystickTable, 0, sizeof joystickTable);
    std::memset(directInputTable, 0, sizeof directInputTable);
    keyboardTable[9] = reinterpret_cast<void*>(KeyboardGetState);
    joystickTable[9] = reinterpret_cast<void*>(JoystickGetState);
    directInputTable[3] = reinterpret_cast<void*>(FakeCreateDevice);
    for (FakeDevice* d : {&keyboard, &joystick, &mouse}) {
      std::memset(d->fill, 0, sizeof d->fill);
      d->reads = 0;
      d->result = S_OK;
    }
    realCoCreateInstance = FakeCoCreateInstance;
    // -1 stands for no assignment, so a test gets just the buttons it configures itself.
    for (int& k : g_context.keyConfig) k = -1;
    // Keys count only while the game's window is in front. The fixture has no window of its own
    // and takes whichever is there.
    g_context.gameWindow = GetForegroundWindow();
    // Comes last: creating the devices installs the hooks, which needs the filled tables and
    // realCoCreateInstance.
    CreateDevices();
  }

  void CreateDevices() {
    void* object = nullptr;
    const GUID any{};
    // With the class context 23 the hook replaces the table entry; with 1, as the chain test
    // shows, it leaves the table alone.
    ASSERT_EQ(CoCreateInstanceHook(any, nullptr, 23, any, &object), S_OK);
    ASSERT_EQ(object, &directInput);
    for (uint32_t id : {kKeyboardGuid, kJoystickGuid, kMouseGuid}) {
      GUID guid{};
      guid.Data1 = id;
      void* device = nullptr;
      // The entry is read from the table and not called by name, because by now it holds the hook,
      // and that is what hooks the new device.
      ASSERT_EQ(reinterpret_cast<DeviceMaker>(directInputTable[3])(&directInput, &guid, &device,
                                                                   nullptr),
                S_OK);
    }
  }

  // Goes through the table and so through the hook. The size tells the hook what kind of read it
  // is: 256 for the keyboard, 80 for a joystick, and other sizes are answered with zeros.
  static HRESULT Read(FakeDevice& device, DWORD size, void* state) {
    return reinterpret_cast<StateRead>(device.table[9])(&device, size, state);
  }
  void ReadKeys(uint8_t keys[256]) { ASSERT_EQ(Read(keyboard, 256, keys), S_OK); }
  // Puts the state into the device and checks that the hook hands it on unchanged. The hook sees
  // joystick input in no other way, so the order of these calls before ReadKeys matters.
  void ReadJoystick(const JoystickState& state) {
    std::memcpy(joystick.fill, &state, sizeof state);
    JoystickState seen{};
    ASSERT_EQ(Read(joystick, 80, &seen), S_OK);
    EXPECT_EQ(std::memcmp(&seen, &state, sizeof state), 0) << "joystick state reaches the game";
  }
  // Keys the game received outside the given player's nine.
  static int PressedOutside(const uint8_t keys[256], int slot) {
    int n = 0;
    for (int i = 0; i < 256; ++i) {
      // The players' keys lie one after the other from 2 on, nine for each: slot 0 has 2 to 10,
      // slot 1 has 11 to 19 and slot 2 has 20 to 28.
      const bool own = i >= 2 + 9 * slot && i < 11 + 9 * slot;
      if (!own && keys[i]) ++n;
    }
    return n;
  }
};

TEST_F(Capture, ChainHooksOnlyTheDirectInputObjectAndKeepsTheRealEntries) {
  EXPECT_EQ(directInputTable[3], reinterpret_cast<void*>(InputCreateDeviceHook));
  EXPECT_EQ(realInputCreateDevice, FakeCreateDevice);
  EXPECT_EQ(keyboardTable[9], reinterpret_cast<void*>(GetDeviceStateHook));
  EXPECT_EQ(joystickTable[9], reinterpret_cast<void*>(GetDeviceStateHook));
  EXPECT_EQ(RealGetDeviceState(&keyboard), KeyboardGetState);
  EXPECT_EQ(RealGetDeviceState(&joystick), JoystickGetState);
  // The mouse shares the keyboard's table, so the hook was already in entry 9 when the mouse was
  // created. Had it been kept as the real function, a read would call itself without end.
  EXPECT_EQ(RealGetDeviceState(&mouse), KeyboardGetState);

  // A second object of the same table, and an object of another class
  // context, change nothing that was kept.
  void* object = nullptr;
  const GUID any{};
  directInputTable[3] = reinterpret_cast<void*>(InputCreateDeviceHook);
  EXPECT_EQ(CoCreateInstanceHook(any, nullptr, 23, any, &object), S_OK);
  EXPECT_EQ(realInputCreateDevice, FakeCreateDevice);
  // The plain entry is put back so that a hook installed by the next call would be noticed.
  directInputTable[3] = reinterpret_cast<void*>(FakeCreateDevice);
  EXPECT_EQ(CoCreateInstanceHook(any, nullptr, 1, any, &object), S_OK);
  EXPECT_EQ(directInputTable[3], reinterpret_cast<void*>(FakeCreateDevice));

  uint8_t keys[256];
  ReadKeys(keys);
  JoystickState js{};
  ReadJoystick(js);
  // Each read has to reach its own device's function exactly once; swapped functions would give
  // 100 and 1.
  EXPECT_EQ(keyboard.reads, 1);
  EXPECT_EQ(joystick.reads, 100);
}

TEST(JoystickTests, TheAssignmentTable) {
  struct Case {
    const char* name;
    int32_t assignment;
    int32_t lX, lY, lZ;
    uint32_t hat;
    int button;  // pressed button, -1 none
    bool holds;
  };
  // The value DirectInput reports for a hat at rest. As a number it is larger than any angle, so a
  // plain range check could take it for a direction.
  const uint32_t centred = 0xFFFFFFFF;
  // An assignment keeps its kind in the second byte and its number in the lowest: 2 for axes and
  // hat, 3 for buttons. Axis code 4 is thus 0x204 and button 7 is 0x307.
  const int32_t axis = 2 << 8, button = 3 << 8;
  // An axis has to go beyond 500, so 501 holds and 500 does not. Hat angles are hundredths of a
  // degree clockwise from up; a diagonal such as 4500 holds both neighbours, up and right, while
  // 9000 is right and no longer up.
  const Case cases[] = {
      {"x right 501", axis | 0, 501, 0, 0, centred, -1, true},
      {"x right 500", axis | 0, 500, 0, 0, centred, -1, false},
      {"y down 501", axis | 1, 0, 501, 0, centred, -1, true},
      {"z 501", axis | 2, 0, 0, 501, centred, -1, true},
      {"x left -501", axis | 3, -501, 0, 0, centred, -1, true},
      {"x left -500", axis | 3, -500, 0, 0, centred, -1, false},
      {"y up -501", axis | 4, 0, -501, 0, centred, -1, true},
      {"z -501", axis | 5, 0, 0, -501, centred, -1, true},
      {"hat 4500 up", axis | 12, 0, 0, 0, 4500, -1, true},
      {"hat 4500 right", axis | 13, 0, 0, 0, 4500, -1, true},
      {"hat 4500 down", axis | 14, 0, 0, 0, 4500, -1, false},
      {"hat 13500 right", axis | 13, 0, 0, 0, 13500, -1, true},
      {"hat 13500 down", axis | 14, 0, 0, 0, 13500, -1, true},
      {"hat 13500 up", axis | 12, 0, 0, 0, 13500, -1, false},
      {"hat 31500 up", axis | 12, 0, 0, 0, 31500, -1, true},
      {"hat 31500 left", axis | 15, 0, 0, 0, 31500, -1, true},
      {"hat 9000 up", axis | 12, 0, 0, 0, 9000, -1, false},
      {"hat 0 up", axis | 12, 0, 0, 0, 0, -1, true},
      {"centred hat right", axis | 13, 0, 0, 0, centred, -1, false},
      {"centred hat left", axis | 15, 0, 0, 0, centred, -1, false},
      {"button 7 pressed", button | 7, 0, 0, 0, centred, 7, true},
      {"button 7 not pressed", button | 7, 0, 0, 0, centred, 6, false},
      {"button 40 out of range", button | 40, 0, 0, 0, centred, -1, false},
      {"unknown axis code 6", axis | 6, 9999, 9999, 9999, centred, -1, false},
      {"unknown kind", (4 << 8) | 0, 9999, 0, 0, centred, -1, false},
      {"none", -1, 9999, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JoystickState s{};
    s.lX = c.lX;
    s.lY = c.lY;
    s.lZ = c.lZ;
    s.pov[0] = c.hat;
    if (c.button >= 0) s.buttons[c.button] = 0x80;
    EXPECT_EQ(JoystickAssignmentHolds(c.assignment, s), c.holds);
  }
}

TEST_F(Capture, OnlyTheJoystickWhoseReadNumberMatchesCounts) {
  g_context.keyConfig[27] = 1;          // the second joystick read of a frame
  g_context.keyConfig[30] = (3 << 8);   // button 0 from joystick button 0
  JoystickState pressed{}, released{};
  pressed.buttons[0] = 0x80;
  uint8_t keys[256];

  // Joystick reads are numbered from 0 until a keyboard read ends the frame. Entry 27 asks for
  // number 1, so a press seen in the first read must be ignored and one in the second must count.
  ReadJoystick(pressed);
  ReadJoystick(released);
  ReadKeys(keys);
  EXPECT_EQ(keys[0x02], 0) << "first joystick read of the frame";

  ReadJoystick(released);
  ReadJoystick(pressed);
  ReadKeys(keys);
  EXPECT_EQ(keys[0x02], 0x80) << "second joystick read of the frame";
  // The keyboard read sets the count back to 0, so the numbering starts afresh with the next
  // frame. Two keyboard reads make two frames.
  EXPECT_EQ(g_context.joystickReads, 0);
  EXPECT_EQ(g_context.frameCounter, 2);
  EXPECT_EQ(g_context.frameNumber, 2);
}

TEST_F(Capture, OfflineTheLocalPlayerGetsItsNineVirtualKeysAndNothingElse) {
  // Nine different real keys for buttons 0 to 8 of the local player.
  const int32_t codes[9] = {0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
  std::memcpy(&g_context.keyConfig[0], codes, sizeof codes);
  struct Case {
    const char* name;
    int32_t slot;
    bool foreground;
    int firstKey;  // first of the nine keys pressed, -1 none
  };
  const Case cases[] = {
      {"slot 0", 0, true, 0x02},
      {"slot 2", 2, true, 0x14},
      {"not in the foreground", 1, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With all real keys down, one that slipped through to the game would show up in
    // PressedOutside.
    std::memset(keyboard.fill, 0x80, sizeof keyboard.fill);  // every real key held
    g_context.localSlot = c.slot;
    // 0x1234 merely has to differ from the window in front; it then counts as a game in the
    // background.
    g_context.gameWindow = c.foreground ? GetForegroundWindow() : reinterpret_cast<HWND>(0x1234);
    uint8_t keys[256];
    ReadKeys(keys);
    EXPECT_EQ(PressedOutside(keys, c.slot), 0);
    for (int j = 0; j < 9; ++j) {
      // Slot 2 and button 8 give key 2 + 18 + 8 = 28. In the background case all nine must be up.
      EXPECT_EQ(keys[2 + 9 * c.slot + j], c.firstKey < 0 ? 0 : 0x80) << "button " << j;
    }
  }
}

TEST_F(Capture, AReadOfAnotherSizeReturnsZeros) {
  std::memset(mouse.fill, 0xFF, sizeof mouse.fill);
  // The device would deliver 0xFF and an untouched buffer keeps 0x55, so zeros can come from the
  // hook alone.
  uint8_t state[16];
  std::memset(state, 0x55, sizeof state);
  ASSERT_EQ(Read(mouse, sizeof state, state), S_OK);
  for (uint8_t b : state) EXPECT_EQ(b, 0);
  EXPECT_EQ(g_context.frameCounter, 0) << "not a frame";
}

// ---- Online frames through real sessions ---------------------------------------

class OnlineCapture : public Capture {
 protected:
  void SetUp() override {
    Capture::SetUp();
    ASSERT_TRUE(MakeHostAndClient(23101, 23102, &host_, &client_));
    g_context.session = host_;
    g_context.localSlot = 0;
    g_context.mode = SessionMode::Recording;
    g_context.replay = CreateReplayLog();
    g_context.inPlay = 1;
  }
  void TearDown() override {
    g_context.inPlay = 0;
    g_startDelayRequest = -1;
    clientRunning_ = false;
    if (clientThread_.joinable()) clientThread_.join();
    for (NetSession* s : {host_, client_}) {
      if (!s) continue;
      EndSession(s);
      DestroyNetSession(s);
    }
    DiscardReplay();
    ResetGameContext();
  }
  // The client's game: records `word` for every frame and consumes its own
  // frames, as its driver would.
  void RunClient(InputWord word, int frames) {
    clientRunning_ = true;
    clientThread_ = std::thread([this, word, frames] {
      for (int f = 0; f < frames && clientRunning_; ++f) {
        InputWord w = word;
        RecordInput(client_, -1, f % kRingSize, &w);
        for (int p = 0; p < kSlotCount; ++p) WaitInput(client_, p, f % kRingSize);
      }
    });
  }
  NetSession* host_ = nullptr;
  NetSession* client_ = nullptr;
  std::thread clientThread_;
  std::atomic<bool> clientRunning_{false};
};

TEST_F(OnlineCapture, ThreePlayersKeysAreWrittenAndRecordedFromTheExchange) {
  g_context.keyConfig[1] = 0x30;  // the host's button 1 on a real key
  keyboard.fill[0x30] = 0x80;
  keyboard.fill[0x50] = 0x80;     // a real key that is no button
  constexpr int kFrames = 8;
  RunClient(0x0005, kFrames);
  // The start of play asks for delay 3, as the launcher does when it knows
  // the round trips (a PC that knew none would ask for the suggested delay
  // as soon as play's first echoes are in): asked for after the first
  // frame, taken and cleared by the second.
  g_startDelayRequest = 3;
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(f);
    uint8_t keys[256];
    ReadKeys(keys);
    EXPECT_EQ(g_context.requestedDelay, f == 0 ? 3 : -1);
    const bool known = f >= 3;  // frames 0..2 are played with no input by everybody
    for (int i = 0; i < 256; ++i) {
      const bool pressed = known && (i == 0x03 || i == 0x0B || i == 0x0D);
      EXPECT_EQ(keys[i], pressed ? 0x80 : 0) << "key " << i;
    }
  }
  ReplayLog* replay = g_context.replay;
  int words = 0;
  for (ReplayFrameNode* n = replay->frameList.head; n; n = n->next, ++words) {
    const int frame = words / 3, slot = words % 3;
    const InputWord expected = frame < 3 ? 0 : (slot == 0 ? 0x0002 : slot == 1 ? 0x0005 : 0);
    EXPECT_EQ(n->word, expected) << "word " << words;
  }
  EXPECT_EQ(words, 3 * kFrames);
}

// ---- Playback ---------------------------------------------------------------

class PlaybackCapture : public Capture {
 protected:
  void SetUp() override {
    Capture::SetUp();
    // The end of a recording is announced by a key message posted to the game window. The window
    // has to belong to this thread, or F12Posted could not take the message from the queue.
    window_ = CreateWindowExW(0, L"STATIC", L"game", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    g_context.gameWindow = window_;
    g_context.replay = CreateReplayLog();
    // Two frames of three words. In the first, slot 0 holds button 0 and slot 1 button 8 (key 11 +
    // 8 = 0x13); in the second, slot 0 holds buttons 0 and 1 and slot 2 all nine.
    for (InputWord w : {0x0001, 0x0100, 0x0000, 0x0003, 0x0000, 0x01FF}) AddFrame(w);
    AddMessage(0, 1, L"hello");
    // Playback reads on from the cursors, so both are set to the start once all the entries are
    // in.
    g_context.replay->frameList.cursor = g_context.replay->frameList.head;
    g_context.replay->messageList.cursor = g_context.replay->messageList.head;
    g_context.mode = SessionMode::Playback;
  }
  void TearDown() override {
    g_context.mode = SessionMode::PlaybackEnded;
    DiscardReplay();
    DestroyWindow(window_);
    ResetGameContext();
  }
  // Removes the waiting key-ups instead of just looking, so an F12 posted for one frame is not
  // counted again for the next. The limit of 100 keeps the loop from running on.
  bool F12Posted() {
    MSG msg;
    bool seen = false;
    for (int i = 0; i < 100 && PeekMessageW(&msg, window_, WM_KEYUP, WM_KEYUP, PM_REMOVE); ++i) {
      seen = seen || msg.wParam == VK_F12;
    }
    return seen;
  }
  HWND window_ = nullptr;
};

TEST_F(PlaybackCapture, RecordedInputsBecomeKeysUntilTheyRunOut) {
  struct Frame {
    // Ten places, and the second frame needs eleven keys; its last one, 0x1C, is added in the loop
    // below.
    int pressed[10];  // keys pressed, ended by 0
    bool f12;
  };
  const Frame frames[] = {
      {{0x02, 0x13, 0}, false},
      {{0x02, 0x03, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B}, false},
      {{0}, true},
  };
  // The real keys are all held, yet only the recorded ones may reach the game.
  std::memset(keyboard.fill, 0x80, sizeof keyboard.fill);
  // The recording covers two frames. The third read finds no words left, so it presses nothing and
  // posts F12.
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(f);
    uint8_t keys[256];
    ReadKeys(keys);
    for (int i = 0; i < 256; ++i) {
      bool pressed = false;
      for (int k : frames[f].pressed) pressed = pressed || (k != 0 && k == i);
      if (f == 1 && i == 0x1C) pressed = true;  // 0x01FF: all nine of slot 2
      EXPECT_EQ(keys[i], pressed ? 0x80 : 0) << "key " << i;
    }
    EXPECT_EQ(F12Posted(), frames[f].f12);
  }
  EXPECT_EQ(g_context.replay->messageList.cursor, nullptr) << "the line of frame 0 was shown";
  EXPECT_NE(overlayControls.lastMessageTime[1], 0u);
}

TEST_F(PlaybackCapture, ALockstepFrameSucceedsEvenWhenTheDeviceFailed) {
  const HRESULT inputLost = static_cast<HRESULT>(0x8007001E);  // DIERR_INPUTLOST
  keyboard.result = inputLost;
  uint8_t keys[256];
  // The keys of this frame come from the recording, so the state of the device does not matter to
  // it. Outside lockstep the device is the source, and its error has to reach the game.
  EXPECT_EQ(Read(keyboard, 256, keys), S_OK) << "playback frame";
  EXPECT_EQ(keys[0x02], 0x80) << "its keys are there for the game";
  g_context.mode = SessionMode::PlaybackEnded;
  EXPECT_EQ(Read(keyboard, 256, keys), inputLost) << "offline the device's answer stands";
  JoystickState js{};
  std::memcpy(joystick.fill, &js, sizeof js);
  joystick.result = inputLost;
  EXPECT_EQ(Read(joystick, 80, &js), inputLost) << "joystick reads keep theirs";
}

TEST_F(PlaybackCapture, TheInputThreadWaitsWhilePausedAndTheEndCanWaitForIt) {
  EXPECT_TRUE(WaitForFrameDriver(0)) << "no read in the driver";
  g_context.playbackPaused = 1;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    uint8_t keys[256];
    Read(keyboard, 256, keys);
    done = true;
  });
  // Gives the reader time to enter the driver and stop at the pause; a read that ignored the pause
  // would be done by now.
  Sleep(200);
  EXPECT_FALSE(done) << "read returned while paused";
  EXPECT_FALSE(WaitForFrameDriver(100)) << "the paused read is still in the driver";
  g_context.playbackPaused = 0;
  EXPECT_TRUE(WaitForFrameDriver(2000));
  // The read leaves the driver a little before its thread sets done, so a short wait of up to two
  // seconds is allowed.
  for (int i = 0; i < 200 && !done; ++i) Sleep(10);
  EXPECT_TRUE(done);
  reader.join();
  // However long the pause, one read makes one frame.
  EXPECT_EQ(g_context.frameCounter, 1);
}

}  // namespace
