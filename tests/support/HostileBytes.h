// Random material of the hostile-datagram tests (lobby and in-game): a small
// xorshift generator, random bytes, and the mutations a valid datagram goes
// through before it is sent. Header-only; no Win32.
#pragma once

#include <cstdint>
#include <vector>

#include "net/Protocol.h"

class XorShift {
 public:
  explicit XorShift(uint32_t state) : state_(state) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }

 private:
  uint32_t state_;
};

// 0 to maxLength random bytes.
inline std::vector<uint8_t> RandomBytes(XorShift& rng, int maxLength) {
  std::vector<uint8_t> d(static_cast<size_t>(rng.Below(maxLength + 1)));
  for (auto& x : d) x = static_cast<uint8_t>(rng.Next());
  return d;
}

// One to three edits (a byte flipped, cut short, lengthened up to maxLength
// with one repeated byte, a field set to a small or a random value), then
// resealed half of the time, so that about half pass the check byte.
inline void MutateDatagram(XorShift& rng, std::vector<uint8_t>& d, int maxLength) {
  const int edits = 1 + rng.Below(3);
  for (int e = 0; e < edits; ++e) {
    switch (rng.Below(4)) {
      case 0:
        if (!d.empty()) d[static_cast<size_t>(rng.Below(static_cast<int>(d.size())))] ^=
            static_cast<uint8_t>(1 + rng.Below(255));
        break;
      case 1:
        d.resize(static_cast<size_t>(rng.Below(static_cast<int>(d.size()) + 1)));
        break;
      case 2:
        d.resize(d.size() + static_cast<size_t>(rng.Below(maxLength - static_cast<int>(d.size()) + 1)),
                 static_cast<uint8_t>(rng.Next()));
        break;
      default:
        if (d.size() > 2) d[2 + static_cast<size_t>(rng.Below(static_cast<int>(d.size()) - 2))] =
            static_cast<uint8_t>(rng.Below(4) == 0 ? rng.Next() : rng.Below(4));
        break;
    }
  }
  if (rng.Below(2) == 0 && !d.empty()) SealDatagram(d.data(), static_cast<int>(d.size()));
}
