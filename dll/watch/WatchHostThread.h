// The host's watch thread and the state it shares with the host's
// operations (WatchHost.cpp): one host side per process, in static storage.
// Internal to the host's side of watching.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "watch/WatchBook.h"
#include "watch/Watchers.h"

struct WatchHostState {
  SrwLock bookLock;  // history and notes; taken alone, never while sending
  WatchHistory history;
  WatchNoteBook notes;
  // Watch thread only (and the starter before the thread exists).
  WatchRoster roster;
  SOCKET socket;
  UdpPath path;
  // The watchers that are sealed (the seal sits in path), and the door,
  // a copy of the players' door with the watchers' purpose.
  SessionSeal seal;
  SealTransform sealTransform;
  HANDLE thread;
  const NetSession* players;
  // The watchers' relay: taken once the players' relay holds the port after
  // its own (watch thread only, the socket's one user).
  RelayPath relay;
  bool relayWanted;
  uint16_t version;
  uint8_t slotState[kSlotCount];  // written before playing is raised
  uint32_t liveSent;        // frames passed on live so far
  uint32_t finishedAt;      // ms of WatchHostFinish, written before finishing is raised
  uint8_t cookieKey[16];    // random per process, made at the first start
  // Written by other threads.
  std::atomic<int32_t> running;
  std::atomic<int32_t> playing;
  std::atomic<int32_t> finishing;
  std::atomic<WatchEventHandler> handler;
  std::atomic<void*> context;
  std::atomic<uint32_t> datagramsSent;
  std::atomic<uint32_t> bytesSent;
  // Asks answered with a cookie, requests whose cookie was wrong or old,
  // want answers the budget cut short (for tests and the check tool).
  std::atomic<uint32_t> cookiesSent;
  std::atomic<uint32_t> cookiesRefused;
  std::atomic<uint32_t> wantsCut;
};

extern WatchHostState g_watchHost;

// Holds bookLock for its scope.
struct BookGuard {
  BookGuard() : guard(g_watchHost.bookLock) {}
  std::lock_guard<SrwLock> guard;
};

// Thread: the host's watch thread; takes bookLock for copies only.
unsigned __stdcall WatchHostThread(void*);
