// The start of the host's watch thread: the socket is made non-blocking
// and handed to the thread, which owns it and the Winsock hold taken for it
// from then on. (The watcher's thread opens its socket itself, once it has
// resolved the host.) Internal to WatchHost.cpp.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "core/ThreadStart.h"

// On failure the socket is closed and the Winsock hold released; false.
inline bool StartWatchThread(SOCKET s, SOCKET* socketSlot, std::atomic<int32_t>* running, HANDLE* thread,
                             unsigned(__stdcall* body)(void*)) {
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  *socketSlot = s;
  *running = 1;
  if (!StartRunningThread(body, nullptr, thread)) {
    *running = 0;
    closesocket(s);
    *socketSlot = INVALID_SOCKET;
    WSACleanup();
    return false;
  }
  return true;
}
