// A raw socket on the watchers' port of a host on loopback, for exact watch
// datagrams: it can ask the way a watcher does (with the cookie round) and
// wait for a datagram of a type, or send what a forger sends in its name and
// count what comes back.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstring>

#include "net/NetSession.h"
#include "net/Protocol.h"
#include "watch/WatchProtocol.h"

struct RawWatcher {
  SOCKET s;
  sockaddr_in host;
  uint32_t bytesIn = 0, datagramsIn = 0;  // received so far (Drain, Ask)
  uint32_t bytesOut = 0;                  // sent so far
  uint8_t answer[kWatchBufferSize + 1];   // Ask: the Accept or Refuse
  int answerLength = 0;                   // Ask: its length, or 0
  explicit RawWatcher(uint16_t hostPlayersPort) {
    s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = inet_addr("127.0.0.1");
    bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
    int big = 1 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&big), sizeof big);
    u_long nb = 1;
    ioctlsocket(s, FIONBIO, &nb);
    std::memset(&host, 0, sizeof host);
    host.sin_family = AF_INET;
    host.sin_addr.s_addr = inet_addr("127.0.0.1");
    host.sin_port = htons(static_cast<uint16_t>(hostPlayersPort + kWatchPortOffset));
  }
  ~RawWatcher() { closesocket(s); }
  RawWatcher(const RawWatcher&) = delete;
  RawWatcher& operator=(const RawWatcher&) = delete;
  void Send(const uint8_t* b, int n) {
    if (n <= 0) return;
    sendto(s, reinterpret_cast<const char*>(b), n, 0, reinterpret_cast<sockaddr*>(&host), sizeof host);
    bytesOut += static_cast<uint32_t>(n);
  }
  // Reads everything waiting; returns how many bytes.
  uint32_t Drain() {
    uint8_t b[kWatchBufferSize + 1];
    uint32_t total = 0;
    for (int k = 0; k < 100000; ++k) {
      const int n = recv(s, reinterpret_cast<char*>(b), sizeof b, 0);
      if (n <= 0) break;
      total += static_cast<uint32_t>(n);
      ++datagramsIn;
    }
    bytesIn += total;
    return total;
  }
  // Asks as a watcher: the padded ask, then the request with the cookie
  // that came back. The type of the answer (Accept, Refuse), kept in
  // answer, or 0.
  uint8_t Ask(uint16_t version = kProtocolVersion, DWORD ms = 3000) {
    uint8_t b[kWatchBufferSize];
    answerLength = 0;
    Send(b, BuildWatchAsk(b, version, checksumSeed));
    const DWORD t0 = GetTickCount();
    while (GetTickCount() - t0 < ms) {
      const int n = recv(s, reinterpret_cast<char*>(answer), sizeof answer, 0);
      if (n <= 0) {
        Sleep(1);
        continue;
      }
      bytesIn += static_cast<uint32_t>(n);
      ++datagramsIn;
      uint8_t cookie[kWatchCookieBytes];
      if (ParseWatchCookie(answer, n, checksumSeed, cookie)) {
        Send(b, BuildWatchCookieRequest(b, version, cookie, checksumSeed));
      } else if (n > 1 && (answer[1] == static_cast<uint8_t>(WatchType::Accept) ||
                           answer[1] == static_cast<uint8_t>(WatchType::Refuse))) {
        answerLength = n;
        return answer[1];
      }
    }
    return 0;
  }
  // The first datagram of the type within ms, into out (kWatchBufferSize
  // bytes and one more); its length, or 0.
  int Expect(WatchType type, uint8_t* out, DWORD ms) {
    const DWORD t0 = GetTickCount();
    while (GetTickCount() - t0 < ms) {
      const int n = recv(s, reinterpret_cast<char*>(out), kWatchBufferSize + 1, 0);
      if (n <= 0) {
        Sleep(1);
        continue;
      }
      bytesIn += static_cast<uint32_t>(n);
      ++datagramsIn;
      if (n > 1 && out[1] == static_cast<uint8_t>(type)) return n;
    }
    return 0;
  }
};
