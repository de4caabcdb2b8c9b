/*
 * Keeps a fixed array of sealed peers and decides for each datagram whether it passes as it is or
 * goes through the peer's channel. Each call looks the peer up by its address key; a miss means a
 * plain peer. Releasing an entry moves its drop counts into the table's totals, so the sums
 * outlast the peers.
 */
#include "seal/SealTable.h"

#include <cstring>

namespace {

// Tests used before the key, since a released slot is zeroed but still holds a comparable key.
SealTableEntry* Find(SealTable* table, const SealPeerKey& peer) {
  for (SealTableEntry& e : table->entries)
    if (e.used && SameSealPeer(e.peer, peer)) return &e;
  return nullptr;
}

// A handshake datagram by its type and length: never sealed. A sealed
// datagram keeps the type of the datagram it seals, never one of these.
bool IsHandshake(const uint8_t* bytes, int length) {
  // The length is tested first so that bytes[1] exists. A type of 0x70 at 72 bytes counts as
  // handshake, at 73 it does not.
  return length >= 2 && length <= kSealOfferLength && IsSealType(bytes[1]);
}

// The counts must be added before the entry is zeroed, and the channel released while its contents
// are still there.
void Release(SealTable* table, SealTableEntry* e) {
  table->forged += e->channel.receive.forged;
  table->replayed += e->channel.receive.replayed;
  ReleaseSealChannel(&e->channel);
  std::memset(e, 0, sizeof *e);
}

}  // namespace

bool AddSealedPeer(SealTable* table, SealCrypto* crypto, const SealPeerKey& peer, const SealPairKeys& keys,
                   bool asHost) {
  SealTableEntry* e = Find(table, peer);
  // Releasing first keeps one entry per peer, frees a slot for the loop below and carries the old
  // counts into the totals.
  if (e) Release(table, e);
  for (SealTableEntry& slot : table->entries) {
    if (slot.used) continue;
    // The slot is marked used only after its channel exists, so a failure leaves it free.
    if (!MakeSealChannel(crypto, keys, asHost, &slot.channel)) return false;
    slot.peer = peer;
    slot.used = true;
    // New keys need new proof that the peer seals, so a replaced entry starts unheard.
    slot.heard = false;
    return true;
  }
  return false;
}

void RemoveSealedPeer(SealTable* table, const SealPeerKey& peer) {
  if (SealTableEntry* e = Find(table, peer)) Release(table, e);
}

void ClearSealTable(SealTable* table) {
  for (SealTableEntry& e : table->entries)
    if (e.used) Release(table, &e);
}

bool PeerIsSealed(const SealTable& table, const SealPeerKey& peer) {
  return Find(const_cast<SealTable*>(&table), peer) != nullptr;
}

bool SealedPeerHeard(const SealTable& table, const SealPeerKey& peer) {
  const SealTableEntry* e = Find(const_cast<SealTable*>(&table), peer);
  return e && e->heard;
}

int SealForPeer(SealTable* table, const SealPeerKey& peer, const uint8_t* datagram, int length, uint8_t* out,
                int capacity) {
  SealTableEntry* e = Find(table, peer);
  if (!e || IsHandshake(datagram, length)) {
    // The plain path has a capacity check of its own and returns 0 when the datagram does not fit.
    // The copy is skipped when sealing in place.
    if (length > capacity) return 0;
    if (out != datagram) std::memmove(out, datagram, length);
    return length;
  }
  return SealOutgoing(&e->channel.send, datagram, length, out, capacity);
}

SealReceiveVerdict OpenFromPeer(SealTable* table, const SealPeerKey& peer, const uint8_t* buffer,
                                int* length, int plainLimit) {
  SealTableEntry* e = Find(table, peer);
  // With a plainLimit of 516, a plain peer's 517 bytes are TooLong, though the receive buffer has
  // room for them.
  if (!e) return *length > plainLimit ? SealReceiveVerdict::TooLong : SealReceiveVerdict::Plain;
  if (IsHandshake(buffer, *length)) return SealReceiveVerdict::Plain;
  int inner = 0;
  // On a drop *length keeps its old value; it changes, and heard is set, only after the datagram
  // has opened.
  if (OpenIncoming(&e->channel.receive, buffer, *length, &inner) != SealOpenResult::Opened)
    return SealReceiveVerdict::Dropped;
  e->heard = true;
  *length = inner;
  return SealReceiveVerdict::Opened;
}

void CountSealDrops(const SealTable& table, uint32_t* forged, uint32_t* replayed) {
  *forged = table.forged;
  *replayed = table.replayed;
  // Adds the live entries to the totals of those released. Nothing counts twice, because Release
  // zeroes an entry after moving its counts.
  for (const SealTableEntry& e : table.entries) {
    if (!e.used) continue;
    *forged += e.channel.receive.forged;
    *replayed += e.channel.receive.replayed;
  }
}

bool SealedPeerDrops(const SealTable& table, const SealPeerKey& peer, uint32_t* forged, uint32_t* replayed) {
  const SealTableEntry* e = Find(const_cast<SealTable*>(&table), peer);
  *forged = e ? e->channel.receive.forged : 0;
  *replayed = e ? e->channel.receive.replayed : 0;
  return e != nullptr;
}
