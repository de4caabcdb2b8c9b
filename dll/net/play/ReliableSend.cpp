// The reliable message channel of play: one Data datagram repeated to every
// playing peer until each has acknowledged it.
#include "net/play/InGameExchange.h"

namespace {

bool AllAcknowledged(const NetSession* session) {
  for (int k = 0; k < kSlotCount; ++k) {
    if (session->messageAcked[k] == 0) return false;
  }
  return true;
}

}  // namespace

// Caller's thread (game window, loop-number agreement, instant-message
// dialog); takes socketLock per send. Returns when every playing peer has
// acknowledged or stopped playing; EndSession releases it.
void SendReliable(NetSession* session, int32_t length, const void* payload, uint8_t origin) {
  if (session->socket == INVALID_SOCKET || payload == nullptr || length < 1 || length > kMaxPayload) {
    return;
  }
  uint8_t datagram[kDataHeaderLength + kMaxPayload];
  const int sequence = (session->messageSequence + 1) % kSequenceCount;
  // The sequence number changes before the acknowledgements are cleared, so
  // the receive thread never credits an acknowledgement of the previous
  // message to this one.
  *static_cast<volatile int32_t*>(&session->messageSequence) = sequence;
  const int n = BuildData(datagram, origin, static_cast<uint8_t>(sequence), payload, length,
                          session->checksumSeed);
  for (int k = 0; k < kSlotCount; ++k) session->messageAcked[k] = 0;
  for (;;) {
    for (int k = 0; k < kSlotCount; ++k) {
      if (session->messageAcked[k] != 0) continue;
      if (session->slotState[k] == kSlotPlaying && PeerIsRemote(session->peers[k])) {
        SendLocked(session, session->socket, datagram, n, &session->peers[k]);
      } else {
        session->messageAcked[k] = 1;
      }
    }
    for (int check = 0; check < kReliableChecks; ++check) {
      if (AllAcknowledged(session)) return;
      Sleep(1);
    }
  }
}
