// The watcher's watch thread and the state it shares with the watcher's
// operations (WatchClient.cpp): one watcher side per process, in static
// storage. Internal to the watcher's side of watching.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "net/HostLookup.h"
#include "watch/WatchBook.h"
#include "watch/Watchers.h"

enum class WatchClientPhase : int32_t { Asking, Lobby, Playing };

constexpr int kChatQueue = 64;  // chat lines received and not yet due
constexpr int kLoopQueue = 16;  // loop numbers received and not yet taken
constexpr int kLeaveRepeats = 3;

struct ChatLine {
  int32_t stamp;
  int32_t slot;
  int32_t units;
  wchar_t text[kWatchTextUnits + 1];
};

struct WatchClientState {
  SrwLock bookLock;  // window, queues, the end, slotState; taken alone
  WatchFrameWindow window;
  ChatLine chat[kChatQueue];
  int chatRead, chatWrite;  // counters; index modulo kChatQueue
  uint32_t loop[kLoopQueue];
  int loopRead, loopWrite;
  uint16_t nextNote;
  bool endKnown;
  uint32_t endFrames;
  bool hostGone;  // the host has let this PC go: no more frames will come
  uint32_t newestHeard;  // frames the host is known to have played (Inputs, Status)
  // Written by the starter before the thread exists.
  char hostText[kHostTextBytes];  // the host's address or name as given
  uint16_t playersPort;
  // Watch thread only.
  SOCKET socket;
  UdpPath path;
  HostCandidates asked;  // the host's addresses, each on its watch port
  PeerAddress host;      // the one that answered first (empty until then)
  WatchClientPhase phase;  // watch thread only
  uint32_t hostFrames;
  int lastPlayers, lastWatchers;
  uint32_t lastWant;         // ms of the last Want
  uint32_t lastContiguous;   // window.contiguous as last seen, and since when
  uint32_t contiguousSince;
  // Written by other threads.
  HANDLE thread;
  std::atomic<int32_t> running;
  std::atomic<int32_t> over;          // no more frames will come
  std::atomic<int32_t> waitingFor;    // frame the game waits for, or -1
  std::atomic<uint32_t> waitingSince; // written before waitingFor
  std::atomic<int32_t> leaveAsked;
  uint8_t slotState[kSlotCount];      // under bookLock
  std::atomic<WatchEventHandler> handler;
  std::atomic<void*> context;
};

extern WatchClientState g_watchClient;

// Holds bookLock for its scope.
struct ClientBookGuard {
  ClientBookGuard() : guard(g_watchClient.bookLock) {}
  std::lock_guard<SrwLock> guard;
};

// Thread: the watcher's watch thread; takes bookLock for copies only.
unsigned __stdcall WatchClientThread(void*);
