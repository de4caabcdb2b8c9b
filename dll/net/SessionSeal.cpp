#include "net/SessionSeal.h"

#include <cstring>
#include <mutex>

#include "seal/SealBcrypt.h"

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

int SealForSession(SessionSeal* seal, uint64_t peer, const uint8_t* datagram, int length,
                   uint8_t* out, int capacity) {
  std::lock_guard<SrwLock> guard(seal->lock);
  return SealForPeer(&seal->table, peer, datagram, length, out, capacity);
}

SealReceiveVerdict OpenForSession(SessionSeal* seal, uint64_t peer, const uint8_t* buffer,
                                  int* length) {
  std::lock_guard<SrwLock> guard(seal->lock);
  return OpenFromPeer(&seal->table, peer, buffer, length, kReceiveBufferSize);
}

bool AddSessionSealedPeer(SessionSeal* seal, uint64_t peer, const SealPairKeys& keys, bool asHost) {
  SealCrypto* crypto = SystemSealCrypto();
  if (!crypto) return false;
  std::lock_guard<SrwLock> guard(seal->lock);
  return AddSealedPeer(&seal->table, crypto, peer, keys, asHost);
}

void ForgetSessionSealedPeer(SessionSeal* seal, uint64_t peer) {
  std::lock_guard<SrwLock> guard(seal->lock);
  RemoveSealedPeer(&seal->table, peer);
}

bool SessionPeerSealed(SessionSeal* seal, uint64_t peer) {
  std::lock_guard<SrwLock> guard(seal->lock);
  return PeerIsSealed(seal->table, peer);
}

bool SessionSealedPeerHeard(SessionSeal* seal, uint64_t peer) {
  std::lock_guard<SrwLock> guard(seal->lock);
  return SealedPeerHeard(seal->table, peer);
}

void CountSessionSealDrops(SessionSeal* seal, uint32_t* forged, uint32_t* replayed) {
  std::lock_guard<SrwLock> guard(seal->lock);
  CountSealDrops(seal->table, forged, replayed);
}

bool SessionSealedPeerDrops(SessionSeal* seal, uint64_t peer, uint32_t* forged, uint32_t* replayed) {
  std::lock_guard<SrwLock> guard(seal->lock);
  return SealedPeerDrops(seal->table, peer, forged, replayed);
}
