// The table of three peers: plain logic over peer addresses.
#include <cstring>

#include "net/NetSession.h"

bool PeerEmpty(const PeerAddress& slot) { return PeerAddressEmpty(slot); }

// An empty slot matches nothing, so a source that reads as port 0 (never a
// real sender) cannot remove or count an empty slot.
bool PeerMatches(const PeerAddress& a, const PeerAddress& b) {
  return !PeerEmpty(a) && SamePeerAddress(a, b);
}

bool PeerIsRemote(const PeerAddress& slot) { return slot.port > kHostMarkerPort; }

int32_t FindOrAddPeer(NetSession* s, int32_t limit, const PeerAddress* address) {
  if (limit > kSlotCount) limit = kSlotCount;
  if (PeerEmpty(*address)) return -1;  // stored, it would still read as empty
  for (int32_t i = 0; i < limit; ++i)
    if (PeerMatches(s->peers[i], *address)) return i | kKnownPeerBit;
  for (int32_t i = 0; i < limit; ++i) {
    if (PeerEmpty(s->peers[i])) {
      std::memcpy(&s->peers[i], address, sizeof(PeerAddress));
      return i;
    }
  }
  return -1;
}

int32_t RemovePeer(NetSession* s, const PeerAddress* address) {
  for (int32_t i = 0; i < kSlotCount; ++i) {
    if (PeerMatches(s->peers[i], *address)) {
      std::memset(&s->peers[i], 0, sizeof(PeerAddress));
      return i;
    }
  }
  return -1;
}

int32_t FindPeer(NetSession* s, const PeerAddress* address) {
  for (int32_t i = 0; i < kSlotCount; ++i)
    if (PeerMatches(s->peers[i], *address)) return i;
  return -1;
}

void ClearPeers(NetSession* s) { std::memset(s->peers, 0, sizeof s->peers); }
