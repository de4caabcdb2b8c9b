// Hostile datagrams for the in-game receive thread: random bytes, mutated
// datagrams of every type (often resealed), stale and forged input windows,
// requests and messages for any slot, frame and sequence, forged echo
// replies, digest reports and desync notices. And a flood that
// sends them from a few sockets at a given rate.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "HostileBytes.h"

class HostileRng : public XorShift {
 public:
  explicit HostileRng(uint32_t seed) : XorShift(seed | 1) {}
};

// One hostile datagram, 0 to 600 bytes.
std::vector<uint8_t> HostileDatagram(HostileRng& rng);

// A valid (sealed) Leave: a goodbye, which anyone who can speak for a peer
// may say; floods that speak for a peer leave it out.
bool IsSealedLeave(const std::vector<uint8_t>& d);

// Sends hostile datagrams on its own thread until Stop (or maxMs), about
// `perSecond` of them each second (0: as fast as the sockets go). send is
// called with each datagram and returns whether it went out.
class HostileFlood {
 public:
  typedef std::function<bool(const std::vector<uint8_t>&)> Sender;
  HostileFlood(uint32_t seed, int perSecond, DWORD maxMs, Sender send,
               bool leaveOutGoodbyes = false);
  ~HostileFlood();
  void Stop();
  int sent() const { return sent_.load(); }

 private:
  void Run();
  uint32_t seed_;
  int perSecond_;
  DWORD maxMs_;
  Sender send_;
  bool leaveOutGoodbyes_;
  std::atomic<bool> running_{true};
  std::atomic<int> sent_{0};
  std::thread thread_;
};
