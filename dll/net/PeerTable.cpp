// The table of three peers: plain logic over sockaddr_in-shaped slots.
#include <cstring>

#include "net/NetSession.h"

bool PeerEmpty(const PeerSlot& slot) { return slot.port == 0; }

// An empty slot matches nothing, so a source that reads as port 0 (never a
// real sender) cannot remove or count an empty slot.
bool PeerMatches(const PeerSlot& a, const PeerSlot& b) {
  return !PeerEmpty(a) && a.address == b.address && a.port == b.port;
}

bool PeerIsRemote(const PeerSlot& slot) { return slot.port > kHostMarkerPort; }

int32_t FindOrAddPeer(NetSession* s, int32_t limit, const PeerSlot* address) {
  if (limit > kSlotCount) limit = kSlotCount;
  if (PeerEmpty(*address)) return -1;  // stored, it would still read as empty
  for (int32_t i = 0; i < limit; ++i)
    if (PeerMatches(s->peers[i], *address)) return i | kKnownPeerBit;
  for (int32_t i = 0; i < limit; ++i) {
    if (PeerEmpty(s->peers[i])) {
      std::memcpy(&s->peers[i], address, sizeof(PeerSlot));
      return i;
    }
  }
  return -1;
}

int32_t RemovePeer(NetSession* s, const PeerSlot* address) {
  for (int32_t i = 0; i < kSlotCount; ++i) {
    if (PeerMatches(s->peers[i], *address)) {
      std::memset(&s->peers[i], 0, sizeof(PeerSlot));
      return i;
    }
  }
  return -1;
}

int32_t FindPeer(NetSession* s, const PeerSlot* address) {
  for (int32_t i = 0; i < kSlotCount; ++i)
    if (PeerMatches(s->peers[i], *address)) return i;
  return -1;
}

void ClearPeers(NetSession* s) { std::memset(s->peers, 0, sizeof s->peers); }
