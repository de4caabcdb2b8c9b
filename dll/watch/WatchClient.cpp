// The watcher's side of watching: the operations the watcher's game and
// launcher call; the watch thread is in WatchClientThread.cpp.
#include <process.h>

#include <cstring>

#include "watch/WatchClientThread.h"
#include "watch/WatchProtocol.h"

#include <mmsystem.h>

// Returns 1 once the watch thread has been created. The state is reset while no watch thread runs,
// and the handle stays open after the thread ends, until the next start closes it.
int32_t StartWatchClient(const char* address, uint16_t playersPort, WatchEventHandler handler,
                         void* context) {
  if (WatchClientRunning() || address == nullptr) return 0;
  size_t length = 0;
  while (length + 1 < kHostTextBytes && address[length] != '\0') ++length;
  if (ClassifyAddressText(address, length).kind == AddressTextKind::Invalid) return 0;
  if (g_watchClient.thread) {
    CloseHandle(g_watchClient.thread);
    g_watchClient.thread = nullptr;
  }
  {
    ClientBookGuard guard;
    InitWatchFrameWindow(&g_watchClient.window);
    g_watchClient.chatRead = g_watchClient.chatWrite = 0;
    g_watchClient.loopRead = g_watchClient.loopWrite = 0;
    g_watchClient.nextNote = 0;
    g_watchClient.endKnown = false;
    g_watchClient.endFrames = 0;
    g_watchClient.hostGone = false;
    g_watchClient.newestHeard = 0;
  }
  std::memcpy(g_watchClient.hostText, address, length);
  g_watchClient.hostText[length] = '\0';
  g_watchClient.playersPort = playersPort;
  g_watchClient.host = NoPeerAddress();
  g_watchClient.asked.count = 0;
  g_watchClient.phase = WatchClientPhase::Asking;
  g_watchClient.hostFrames = 0;
  // No count equals -1, so the first status heard in the lobby is reported as a change.
  g_watchClient.lastPlayers = g_watchClient.lastWatchers = -1;
  g_watchClient.lastWant = g_watchClient.lastContiguous = 0;
  g_watchClient.contiguousSince = timeGetTime();
  g_watchClient.over = 0;
  g_watchClient.waitingFor = -1;
  g_watchClient.leaveAsked = 0;
  {
    ClientBookGuard guard;
    std::memset(g_watchClient.slotState, 0, sizeof g_watchClient.slotState);
  }
  g_watchClient.handler = handler;
  g_watchClient.context = context;
  // Winsock of its own: a watching run destroys the players' session (and
  // its hold on Winsock) while this thread goes on. Released by the thread,
  // which resolves the host and opens its socket itself.
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 0), &wsa);
  g_watchClient.socket = INVALID_SOCKET;
  // Set before the thread starts, as its loop goes on only while this is set.
  g_watchClient.running = 1;
  const uintptr_t handle = _beginthreadex(nullptr, 0, WatchClientThread, nullptr, 0, nullptr);
  if (handle == 0) {
    g_watchClient.running = 0;
    WSACleanup();
    return 0;
  }
  g_watchClient.thread = reinterpret_cast<HANDLE>(handle);
  return 1;
}

void SetWatchClientHandler(WatchEventHandler handler, void* context) {
  g_watchClient.handler = nullptr;
  g_watchClient.context = context;
  g_watchClient.handler = handler;
}

// Only sets flags and returns: the watch thread's Pump sends the leave datagrams and ends the
// watch, while over frees a game thread blocked in one of the waits below.
void LeaveWatch() {
  g_watchClient.leaveAsked = 1;
  g_watchClient.over = 1;
}

bool WatchClientRunning() {
  if (!g_watchClient.thread) return false;
  return WaitForSingleObject(g_watchClient.thread, 0) == WAIT_TIMEOUT;
}

bool WaitWatchClientDone(DWORD limitMs) {
  if (!g_watchClient.thread) return true;
  return WaitForSingleObject(g_watchClient.thread, limitMs) == WAIT_OBJECT_0;
}

void ReadWatchSlotState(uint8_t slotState[kSlotCount]) {
  ClientBookGuard guard;
  std::memcpy(slotState, g_watchClient.slotState, kSlotCount);
}

// Blocks until the frame arrives, giving 1, or until it cannot come any more, giving 0. The lock
// is let go before each sleep so that the watch thread can store frames.
int32_t WatchWaitFrame(uint32_t frame, InputWord words[kSlotCount]) {
  bool waited = false;
  for (;;) {
    {
      ClientBookGuard guard;
      // Tried before the tests for an end, so frames already held are played even after the host
      // has gone or over is set.
      if (TakeWatchFrame(&g_watchClient.window, frame, words)) break;
      // With endFrames at 500, frame 499 is still waited for and 500 gives 0.
      if ((g_watchClient.endKnown && frame >= g_watchClient.endFrames) ||
          (g_watchClient.hostGone && frame >= g_watchClient.window.contiguous)) {
        g_watchClient.waitingFor = -1;
        return 0;
      }
      // A frame the game has already been given (it asks for frames in order).
      if (frame < g_watchClient.window.consumed) {
        g_watchClient.waitingFor = -1;
        return 0;
      }
    }
    if (g_watchClient.over) {
      g_watchClient.waitingFor = -1;
      return 0;
    }
    if (!waited) {
      waited = true;
      // Written before waitingFor: Pump reads waitingFor first and would otherwise measure a new
      // wait from an old time.
      g_watchClient.waitingSince = timeGetTime();
      g_watchClient.waitingFor = static_cast<int32_t>(frame);
    }
    Sleep(1);
  }
  g_watchClient.waitingFor = -1;
  return 1;
}

bool TakeDueWatchChat(uint32_t frame, int32_t* stamp, int32_t* slot, wchar_t text[254]) {
  ClientBookGuard guard;
  if (g_watchClient.chatRead == g_watchClient.chatWrite) return false;
  const ChatLine& line = g_watchClient.chat[g_watchClient.chatRead % kChatQueue];
  // Only the oldest line is looked at, one a call: a line stamped 300 is held back at frame 299,
  // and those behind it wait too.
  if (static_cast<uint32_t>(line.stamp) > frame) return false;
  *stamp = line.stamp;
  *slot = line.slot;
  // One unit more brings the terminating zero that TakeNote stored.
  std::memcpy(text, line.text, 2 * static_cast<size_t>(line.units + 1));
  ++g_watchClient.chatRead;
  return true;
}

bool WatchTakeLoopNumber(uint32_t* value) {
  for (;;) {
    {
      ClientBookGuard guard;
      if (g_watchClient.loopRead != g_watchClient.loopWrite) {
        *value = g_watchClient.loop[g_watchClient.loopRead % kLoopQueue];
        ++g_watchClient.loopRead;
        return true;
      }
      // Notes are taken in the host's order, so once the end is known each number sent before it
      // has been queued, and the queue is empty here.
      if (g_watchClient.endKnown) return false;
    }
    if (g_watchClient.over) return false;
    Sleep(1);
  }
}

bool WatchEndKnown(uint32_t* frames) {
  ClientBookGuard guard;
  if (!g_watchClient.endKnown) return false;
  *frames = g_watchClient.endFrames;
  return true;
}
