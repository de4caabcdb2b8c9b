#include "net/SessionSeal.h"

#include <cstring>
#include <mutex>

#include "seal/SealBcrypt.h"

SealPeerKey SealPeerKeyOf(const PeerAddress& a) {
  SealPeerKey key;
  std::memset(&key, 0, sizeof key);
  key.bytes[0] = static_cast<uint8_t>(a.family);
  std::memcpy(key.bytes + 1, a.bytes, sizeof a.bytes);
  key.bytes[17] = static_cast<uint8_t>(a.port);
  key.bytes[18] = static_cast<uint8_t>(a.port >> 8);
  for (int i = 0; i < 4; ++i) key.bytes[19 + i] = static_cast<uint8_t>(a.scope >> (8 * i));
  return key;
}

void ResetSessionSeal(SessionSeal* seal) {
  {
    std::lock_guard<SrwLock> guard(seal->lock);
    ClearSealTable(&seal->table);
  }
  CloseSealDoor(&seal->door);
  seal->doorOpen = false;
  EndSealJoin(&seal->join);
  seal->joinOpen = false;
  seal->plainReported = false;
}

int SealForSession(SessionSeal* seal, const SealPeerKey& peer, const uint8_t* datagram, int length,
                   uint8_t* out, int capacity) {
  std::lock_guard<SrwLock> guard(seal->lock);
  return SealForPeer(&seal->table, peer, datagram, length, out, capacity);
}

SealReceiveVerdict OpenForSession(SessionSeal* seal, const SealPeerKey& peer, const uint8_t* buffer,
                                  int* length) {
  std::lock_guard<SrwLock> guard(seal->lock);
  return OpenFromPeer(&seal->table, peer, buffer, length, kReceiveBufferSize);
}

bool AddSessionSealedPeer(SessionSeal* seal, const SealPeerKey& peer, const SealPairKeys& keys, bool asHost) {
  SealCrypto* crypto = SystemSealCrypto();
  if (!crypto) return false;
  std::lock_guard<SrwLock> guard(seal->lock);
  return AddSealedPeer(&seal->table, crypto, peer, keys, asHost);
}

void ForgetSessionSealedPeer(SessionSeal* seal, const SealPeerKey& peer) {
  std::lock_guard<SrwLock> guard(seal->lock);
  RemoveSealedPeer(&seal->table, peer);
}

bool SessionPeerSealed(SessionSeal* seal, const SealPeerKey& peer) {
  std::lock_guard<SrwLock> guard(seal->lock);
  return PeerIsSealed(seal->table, peer);
}

bool SessionSealedPeerHeard(SessionSeal* seal, const SealPeerKey& peer) {
  std::lock_guard<SrwLock> guard(seal->lock);
  return SealedPeerHeard(seal->table, peer);
}

void CountSessionSealDrops(SessionSeal* seal, uint32_t* forged, uint32_t* replayed) {
  std::lock_guard<SrwLock> guard(seal->lock);
  CountSealDrops(seal->table, forged, replayed);
}

bool SessionSealedPeerDrops(SessionSeal* seal, const SealPeerKey& peer, uint32_t* forged, uint32_t* replayed) {
  std::lock_guard<SrwLock> guard(seal->lock);
  return SealedPeerDrops(seal->table, peer, forged, replayed);
}
