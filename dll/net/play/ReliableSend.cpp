// The reliable message channel of play: one Data datagram repeated to every
// playing peer until each has acknowledged it.
#include "net/play/ReliableSend.h"

namespace {

bool AllAcknowledged(const NetSession* session) {
  for (const SlotRecord& record : session->slots) {
    if (record.messageAcked == 0) return false;
  }
  return true;
}

}  // namespace

void SendReliable(NetSession* session, int32_t length, const void* payload, uint8_t origin) {
  if (session->socket == INVALID_SOCKET || payload == nullptr || length < 1 || length > kMaxPayload) {
    return;
  }
  uint8_t datagram[kDataHeaderLength + kMaxPayload];
  const int sequence = (session->messageSequence + 1) % kSequenceCount;
  // The sequence number changes before the acknowledgements are cleared, so
  // the receive thread never credits an acknowledgement of the previous
  // message to this one.
  session->messageSequence = sequence;
  const int n = BuildData(datagram, origin, static_cast<uint8_t>(sequence), payload, length,
                          session->checksumSeed);
  for (SlotRecord& record : session->slots) record.messageAcked = 0;
  for (;;) {
    for (int k = 0; k < kSlotCount; ++k) {
      std::atomic<int32_t>& acked = session->slots[k].messageAcked;
      if (acked != 0) continue;
      if (session->slotState[k] == kSlotPlaying && PeerIsRemote(session->peers[k])) {
        SendLocked(session, session->socket, datagram, n, &session->peers[k]);
      } else {
        acked = 1;
      }
    }
    for (int check = 0; check < kReliableChecks; ++check) {
      if (AllAcknowledged(session)) return;
      Sleep(1);
    }
  }
}
