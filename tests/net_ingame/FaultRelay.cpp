#include "FaultRelay.h"

#include <mmsystem.h>

#include <cstring>

#include "PlaySupport.h"

FaultRelay::FaultRelay(uint16_t hostPort, const std::vector<RelayLink>& links,
                       const FaultPlan& plan, uint32_t seed)
    : hostPort_(hostPort), links_(links), plan_(plan), seed_(seed), random_(seed | 1) {
  fixedDelay_ = plan.fixedDelayMs;
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 0), &wsa);
  for (const RelayLink& l : links_) {
    clientSide_.push_back(OpenLoopbackSocket(l.clientFacingPort));
    hostSide_.push_back(OpenLoopbackSocket(l.hostFacingPort));
    if (clientSide_.back() == INVALID_SOCKET || hostSide_.back() == INVALID_SOCKET) ok_ = false;
  }
  bytes_.assign(links_.size() * 2, 0);
  learntClientPort_.assign(links_.size(), 0);
  // [link][direction][type: Inputs, InputRequest][source slot]
  pathCount_.assign(links_.size() * 2 * 2 * 3, 0);
  pending_.reserve(4096);
  thread_ = std::thread([this] { Run(); });
}

FaultRelay::~FaultRelay() {
  // The thread must be joined before its sockets are closed.
  Stop();
  for (SOCKET s : clientSide_) if (s != INVALID_SOCKET) closesocket(s);
  for (SOCKET s : hostSide_) if (s != INVALID_SOCKET) closesocket(s);
  WSACleanup();
}

void FaultRelay::Stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

std::vector<RelayedDatagram> FaultRelay::Seen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

// link is not range-checked; it must index the links given to the constructor.
uint64_t FaultRelay::BytesFrom(int link, bool fromHost) {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_[link * 2 + (fromHost ? 1 : 0)];
}

int FaultRelay::HeldBackSent(bool toHost) {
  std::lock_guard<std::mutex> lock(mutex_);
  return heldSent_[toHost ? 0 : 1];
}

sockaddr_in FaultRelay::Destination(int link, bool toHost) const {
  sockaddr_in to;
  std::memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(toHost ? hostPort_ : links_[link].clientPort);
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  return to;
}

// Bypasses Forward, so no fault applies, and the datagram enters neither Seen nor the byte totals.
void FaultRelay::Inject(int link, bool toHost, const uint8_t* bytes, int length) {
  // Straight out of the relay's socket on that side: the receiver sees the
  // peer's address. Serialised, as the relay thread sends from these
  // sockets too.
  std::lock_guard<std::mutex> lock(injectMutex_);
  sockaddr_in to = Destination(link, toHost);
  SOCKET from = toHost ? hostSide_[link] : clientSide_[link];
  sendto(from, reinterpret_cast<const char*>(bytes), length, 0,
         reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void FaultRelay::Forward(SOCKET from, const sockaddr_in& to, const uint8_t* bytes, int length,
                         int path, bool toHost) {
  if (path >= 0 && plan_.holdEvery > 0) {
    const int count = ++pathCount_[path];
    // Release what this path has held long enough.
    for (size_t k = 0; k < held_.size();) {
      if (held_[k].path == path && count >= held_[k].releaseAt) {
        held_[k].datagram.due = timeGetTime();
        pending_.push_back(held_[k].datagram);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ++heldSent_[held_[k].toHost ? 0 : 1];
        }
        held_.erase(held_.begin() + static_cast<long>(k));
      } else {
        ++k;
      }
    }
    if (count % plan_.holdEvery == 0 && held_.size() < 256) {
      Held h;
      h.path = path;
      h.releaseAt = count + plan_.holdFrames;
      h.toHost = toHost;
      h.datagram.from = from;
      h.datagram.to = to;
      h.datagram.length = length;
      std::memcpy(h.datagram.bytes, bytes, length);
      held_.push_back(h);
      return;
    }
  }
  auto next = [this] {
    random_ ^= random_ << 13;
    random_ ^= random_ >> 17;
    random_ ^= random_ << 5;
    return random_;
  };
  if (static_cast<int>(next() % 100) < plan_.lossPercent) return;
  int copies = static_cast<int>(next() % 100) < plan_.duplicatePercent ? 2 : 1;
  for (int c = 0; c < copies; ++c) {
    if (pending_.size() >= 4096) return;
    Pending p;
    p.due = timeGetTime() + fixedDelay_ +
            (plan_.maxDelayMs > 0 ? next() % (plan_.maxDelayMs + 1) : 0);
    p.from = from;
    p.to = to;
    p.length = length;
    std::memcpy(p.bytes, bytes, length);
    pending_.push_back(p);
  }
}

void FaultRelay::Run() {
  timeBeginPeriod(1);
  uint8_t buffer[600];
  sockaddr_in host;
  std::memset(&host, 0, sizeof host);
  host.sin_family = AF_INET;
  host.sin_port = htons(hostPort_);
  host.sin_addr.s_addr = inet_addr("127.0.0.1");
  // Bounded: a relay lives at most ten minutes.
  const DWORD start = timeGetTime();
  while (running_ && timeGetTime() - start < 600000) {
    bool any = false;
    for (size_t i = 0; i < links_.size(); ++i) {
      for (int side = 0; side < 2; ++side) {
        SOCKET s = side == 0 ? clientSide_[i] : hostSide_[i];
        for (int burst = 0; burst < 64; ++burst) {
          sockaddr_in from;
          int fromLength = sizeof from;
          int n = recvfrom(s, reinterpret_cast<char*>(buffer), sizeof buffer, 0,
                           reinterpret_cast<sockaddr*>(&from), &fromLength);
          if (n < 0) break;
          any = true;
          const bool toHost = side == 0;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            RelayedDatagram d{timeGetTime(), static_cast<int>(i), toHost,
                              n > 1 ? buffer[1] : uint8_t(0), n > 2 ? buffer[2] : uint8_t(0),
                              n > 3 ? buffer[3] : uint8_t(0), n};
            if (seen_.size() < 2000000) seen_.push_back(d);
            bytes_[i * 2 + (toHost ? 0 : 1)] += static_cast<uint64_t>(n);
          }
          int path = -1;
          const bool framed = n >= 4 && (buffer[1] == 0x49 || buffer[1] == 0x4A) && buffer[2] < 3;
          if (framed) {
            path = ((static_cast<int>(i) * 2 + (toHost ? 0 : 1)) * 2 + (buffer[1] == 0x49 ? 0 : 1)) * 3 +
                   buffer[2];
          }
          std::lock_guard<std::mutex> lock(injectMutex_);
          if (toHost) {
            if (links_[i].clientPort == 0) learntClientPort_[i] = ntohs(from.sin_port);
            Forward(hostSide_[i], host, buffer, n, path, true);
          } else {
            sockaddr_in client = host;
            const uint16_t port = links_[i].clientPort ? links_[i].clientPort : learntClientPort_[i];
            if (port == 0) continue;
            client.sin_port = htons(port);
            Forward(clientSide_[i], client, buffer, n, path, false);
          }
        }
      }
    }
    // Due datagrams leave in the order they came; only their delays reorder.
    const DWORD now = timeGetTime();
    std::lock_guard<std::mutex> lock(injectMutex_);
    size_t kept = 0;
    for (size_t k = 0; k < pending_.size(); ++k) {
      if (static_cast<int32_t>(now - pending_[k].due) >= 0) {
        sendto(pending_[k].from, reinterpret_cast<const char*>(pending_[k].bytes),
               pending_[k].length, 0, reinterpret_cast<const sockaddr*>(&pending_[k].to),
               sizeof pending_[k].to);
      } else {
        if (kept != k) pending_[kept] = pending_[k];
        ++kept;
      }
    }
    pending_.resize(kept);
    if (!any) {
      // At most 1 ms, and no longer than until a datagram arrives, so that
      // the relay itself adds as little as it can to a fixed delay.
      fd_set readable;
      FD_ZERO(&readable);
      for (SOCKET s : clientSide_) FD_SET(s, &readable);
      for (SOCKET s : hostSide_) FD_SET(s, &readable);
      timeval wait = {0, 1000};
      if (select(0, &readable, nullptr, nullptr, &wait) == SOCKET_ERROR) Sleep(1);
    }
  }
  timeEndPeriod(1);
}
