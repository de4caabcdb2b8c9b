// Counts the InputRequests that arrive at a silent PC's socket, per sender
// and per (slot, frame index), on a thread of its own. The wait limits are
// counted in waits, and a waiting PC asks once every 16 waits: the count of
// requests for the one frame it waits on pins the limit, whatever a loaded
// machine does to the length of a wait.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

class InputRequestTally {
 public:
  // The socket must stay open (and unread by anyone else) until Stop.
  explicit InputRequestTally(SOCKET socket) : socket_(socket), thread_([this] { Run(); }) {}
  ~InputRequestTally() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The most requests from one sender port for any single (slot, frame).
  int MostForOneFrame(uint16_t senderPort) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int most = 0;
    for (const auto& entry : counts_) {
      if (std::get<0>(entry.first) == senderPort && entry.second > most) most = entry.second;
    }
    return most;
  }

 private:
  static constexpr uint8_t kInputRequestType = 0x4A;  // 'J', 4 bytes: check, type, slot, frame
  static constexpr DWORD kLongestRunMs = 240000;      // the tally never outlives a test

  void Run() {
    const DWORD start = GetTickCount();
    while (!stop_ && GetTickCount() - start < kLongestRunMs) {
      uint8_t datagram[600];
      sockaddr_in from{};
      int fromLength = sizeof from;
      const int got = recvfrom(socket_, reinterpret_cast<char*>(datagram), sizeof datagram, 0,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (got == SOCKET_ERROR) {
        Sleep(1);
        continue;
      }
      if (got != 4 || datagram[1] != kInputRequestType) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      ++counts_[std::make_tuple(ntohs(from.sin_port), datagram[2], datagram[3])];
    }
  }

  SOCKET socket_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::tuple<uint16_t, uint8_t, uint8_t>, int> counts_;
  std::thread thread_;
};
