// The name of a peer in the seal's tables: the bytes of its address as the
// network layer holds it (family, address, port and zone), compared whole.
// seal/ knows nothing of addresses; net/ makes the key (SealPeerKeyOf).
#pragma once

#include <cstdint>
#include <cstring>

constexpr int kSealPeerKeyBytes = 24;

struct SealPeerKey {
  uint8_t bytes[kSealPeerKeyBytes];
};

inline bool SameSealPeer(const SealPeerKey& a, const SealPeerKey& b) {
  return std::memcmp(a.bytes, b.bytes, kSealPeerKeyBytes) == 0;
}
