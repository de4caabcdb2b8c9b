#include "integration/InputCapture.h"

#include <mmsystem.h>

#include <atomic>
#include <cstring>
#include <cwchar>

#include "core/GameContext.h"
#include "integration/FrameGate.h"
#include "integration/InputMapping.h"
#include "integration/LinkDisplay.h"
#include "integration/PacedFrames.h"
#include "integration/PatchPrimitives.h"
#include "integration/WatchGame.h"
#include "launcher/ChatDialog.h"
#include "net/NetSession.h"
#include "net/play/FrameStep.h"
#include "overlay/Overlay.h"
#include "replay/ReplayLog.h"

CoCreateInstanceFunction realCoCreateInstance = nullptr;
InputCreateDeviceFunction realInputCreateDevice = nullptr;

namespace {

// Saved GetDeviceState per function table: a keyboard and a joystick may sit
// on different tables with different real functions.
constexpr int kMaxDeviceTables = 8;
struct DeviceTable {
  void** table;
  GetDeviceStateFunction real;
};
DeviceTable g_deviceTables[kMaxDeviceTables];
std::atomic<LONG> g_deviceTableCount{0};  // entries below it are on record; stored after them

constexpr HRESULT kReadSucceeded = S_OK;  // DI_OK
constexpr std::uint32_t kCreateDeviceOffset = host::kDirectInput8CreateDevice * kTableEntryBytes;
constexpr std::uint32_t kGetDeviceStateOffset =
    host::kDirectInputDevice8GetDeviceState * kTableEntryBytes;
constexpr int kChatTextUnits = 256;  // a recorded line's text with its terminator

void** TableOf(void* object) { return *static_cast<void***>(object); }

void ReadJoystick(const void* state) {
  JoystickState joystick;
  std::memcpy(&joystick, state, sizeof(joystick));
  if (GetForegroundWindow() == g_context.gameWindow &&
      g_context.joystickReads == g_context.keyConfig[host::kKeyConfigJoystick]) {
    g_context.localInput |= JoystickBits(&g_context.keyConfig[host::kKeyConfigFirstJoyButton],
                                         joystick);
  }
  ++g_context.joystickReads;
}

void RunOnlineFrame(uint8_t* keys) {
  NetSession* session = g_context.session;
  if (!session) return;
  BeginPacedOnlineFrame(session);  // the steady release of frames
  // Taken and cleared at once: a delay key pressed meanwhile waits for the next frame.
  const int32_t delay = g_context.requestedDelay.exchange(kKeepInputDelay);
  InputWord applied[kSlotCount];
  StepOnlineFrame(session, g_context.frameCounter, g_context.localInput, delay, applied);
  for (int p = 0; p < kSlotCount; ++p) {
    const InputWord w = applied[p];
    g_context.localInput = w;
    WriteVirtualKeys(keys, p, w);
    if (g_context.mode == SessionMode::Recording && g_context.replay) AddFrame(w);
    AppendInputHistory(p, static_cast<uint8_t>(w & 0xFF));
  }
  WatchHostFrame(applied);  // the host's watchers get the frame as the game got it
  AfterOnlineFrame(session, applied, static_cast<uint32_t>(g_context.frameCounter) + 1);
  EndPacedOnlineFrame(session);
}

// Shows the recorded chat lines that are due: at most one per slot and frame,
// in recording order. A line whose frame has passed is shown at once rather
// than held back forever.
void PlayDueMessages(ReplayLog* replay) {
  for (int i = 0; i < kSlotCount; ++i) {
    ReplayMessageNode* node = replay->messageList.cursor;
    if (!node || node->slot != i || node->frame > g_context.frameCounter) continue;
    wchar_t text[kChatTextUnits];
    std::wcsncpy(text, node->text ? node->text : L"", kChatTextUnits - 1);
    text[kChatTextUnits - 1] = 0;
    replay->messageList.cursor = node->next;
    ShowChatLine(i, text);
  }
}

void RunPlaybackFrame(uint8_t* keys) {
  while (g_context.playbackPaused && g_context.mode == SessionMode::Playback) Sleep(1);
  ReplayLog* replay = g_context.replay;
  if (!replay || g_context.mode != SessionMode::Playback) return;
  for (int p = 0; p < kSlotCount; ++p) {
    InputWord w = 0;
    ReplayFrameNode* node = replay->frameList.cursor;
    if (node) {
      w = node->word;
      replay->frameList.cursor = node->next;
    } else {
      PostMessageW(g_context.gameWindow, WM_KEYUP, VK_F12, 0);
    }
    WriteVirtualKeys(keys, p, w);
    PlayDueMessages(replay);
    AppendInputHistory(p, static_cast<uint8_t>(w & 0xFF));
  }
}

// Returns whether the read was a lockstep frame (online or playback).
bool ReadKeyboard(void* state) {
  uint8_t* keys = static_cast<uint8_t*>(state);
  if (GetForegroundWindow() == g_context.gameWindow) {
    g_context.localInput |= KeyboardBits(&g_context.keyConfig[host::kKeyConfigFirstKey], keys);
  }
  std::memset(keys, 0, kKeyboardStateSize);
  EnterFrameDriver();
  bool lockstep = true;
  if (g_context.inPlay) {
    RunOnlineFrame(keys);
  } else if (g_context.watching) {
    // Fed the host's frame; once watching has ended, offline.
    if (!RunWatchFrame(keys, static_cast<uint32_t>(g_context.frameCounter))) {
      WriteVirtualKeys(keys, g_context.localSlot, g_context.localInput);
      lockstep = false;
    }
  } else if (g_context.mode == SessionMode::Playback) {
    RunPlaybackFrame(keys);
  } else {
    FinishPacedPlay();
    WriteVirtualKeys(keys, g_context.localSlot, g_context.localInput);
    lockstep = false;
  }
  LeaveFrameDriver();
  g_context.frameCounter = g_context.frameCounter + 1;
  g_context.frameNumber = g_context.frameCounter.load();
  g_context.joystickReads = 0;
  g_context.localInput = 0;
  return lockstep;
}

}  // namespace

GetDeviceStateFunction RealGetDeviceState(void* device) {
  void** table = TableOf(device);
  const LONG count = g_deviceTableCount;
  for (LONG i = 0; i < count && i < kMaxDeviceTables; ++i) {
    if (g_deviceTables[i].table == table) return g_deviceTables[i].real;
  }
  return nullptr;
}

void ResetInputCapture() {
  std::memset(g_deviceTables, 0, sizeof(g_deviceTables));
  g_deviceTableCount = 0;
  realInputCreateDevice = nullptr;
}

HRESULT WINAPI CoCreateInstanceHook(REFCLSID classId, LPUNKNOWN outer, DWORD classContext,
                                    REFIID interfaceId, LPVOID* object) {
  if (!realCoCreateInstance) return E_FAIL;
  const HRESULT result = realCoCreateInstance(classId, outer, classContext, interfaceId, object);
  if (result == S_OK && classContext == host::kDirectInputClassContext && object && *object) {
    // A table that leads to the hook already keeps the function saved first.
    void* kept = nullptr;
    if (ReplaceInterfaceEntry(*object, kCreateDeviceOffset,
                              reinterpret_cast<void*>(InputCreateDeviceHook), &kept) &&
        kept) {
      realInputCreateDevice = reinterpret_cast<InputCreateDeviceFunction>(kept);
    }
  }
  return result;
}

HRESULT WINAPI InputCreateDeviceHook(void* self, const GUID* guid, void** device, void* outer) {
  if (!realInputCreateDevice) return E_FAIL;
  const HRESULT result = realInputCreateDevice(self, guid, device, outer);
  if (result != S_OK || !device || !*device) return result;
  void** table = TableOf(*device);
  if (RealGetDeviceState(*device)) return result;  // this kind's table is hooked already
  const LONG count = g_deviceTableCount;
  if (count >= kMaxDeviceTables) return result;
  // The table's real entry is on record before the hook goes in, so that a
  // read through this table always finds its real function.
  void* const real = table[host::kDirectInputDevice8GetDeviceState];
  if (real == reinterpret_cast<void*>(GetDeviceStateHook)) return result;
  g_deviceTables[count].table = table;
  g_deviceTables[count].real = reinterpret_cast<GetDeviceStateFunction>(real);
  g_deviceTableCount = count + 1;
  void* kept = nullptr;
  if (!ReplaceInterfaceEntry(*device, kGetDeviceStateOffset,
                             reinterpret_cast<void*>(GetDeviceStateHook), &kept)) {
    g_deviceTableCount = count;  // not hooked (protection): nothing to find
  }
  return result;
}

HRESULT WINAPI GetDeviceStateHook(void* self, DWORD size, void* state) {
  GetDeviceStateFunction real = RealGetDeviceState(self);
  if (state) std::memset(state, 0, size);
  const HRESULT result = real ? real(self, size, state) : E_FAIL;
  if (!state) return result;
  if (size == kJoystickStateSize) {
    ReadJoystick(state);
  } else if (size == kKeyboardStateSize) {
    // A lockstep frame has been consumed and written whatever the device
    // said; a failure code would make the game drop these keys, and its copy
    // would play this frame unlike the others (or unlike the recording).
    if (ReadKeyboard(state)) return kReadSucceeded;
  } else {
    std::memset(state, 0, size);
  }
  return result;
}
