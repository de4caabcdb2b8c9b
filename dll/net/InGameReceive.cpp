// The in-game receive thread: takes the peers' inputs into the rings (and,
// on the host, passes them on), answers input requests, departures, late
// start notices and joiners, and takes reliable messages.
#include <cstring>

#include "net/InGame.h"

#include <mmsystem.h>

namespace {

void SendBareTo(NetSession* session, DatagramType type, const PeerSlot* to) {
  uint8_t datagram[kBareLength];
  int length = BuildBare(datagram, type, session->checksumSeed);
  SendLocked(session, session->socket, datagram, length, to);
}

void SendDataAck(NetSession* session, uint8_t sequence, const PeerSlot* to) {
  uint8_t datagram[kDataAckLength] = {0, static_cast<uint8_t>(DatagramType::DataAck), sequence};
  SealDatagram(datagram, kDataAckLength, session->checksumSeed);
  SendLocked(session, session->socket, datagram, kDataAckLength, to);
}

// Inputs from the peer in slot j. The host takes a client's datagram only
// for the client's own slot, so no client can play another's character; a
// client takes every slot from the host but its own, which only it writes.
void TakeInputs(NetSession* session, int j, const uint8_t* bytes, int length) {
  if (length != kInputsLength) return;
  const int source = bytes[2];
  if (session->localSlot == 0 ? source != j : source == session->localSlot) return;
  InputWord window[kInputWindow];
  for (int k = 0; k < kInputWindow; ++k) window[k] = ReadU16(bytes + 4 + 2 * k);
  RecordInput(session, source, bytes[3], window);
}

// Data from the peer in slot j. On the host the origin must be j (a client
// speaks only for itself); a client hears every origin from the host.
void TakeData(NetSession* session, int j, const uint8_t* bytes, int length,
              const PeerSlot* source, uint8_t lastSequence[kSlotCount]) {
  const int origin = bytes[2];
  if (session->localSlot == 0 && origin != j) return;
  const uint8_t sequence = bytes[3];
  if (sequence >= kSequenceCount) return;
  SendDataAck(session, sequence, source);
  // A peer sends one message at a time, each numbered one past the last, so
  // the messages from one peer arrive in order of their numbers. A number
  // not ahead of the last one taken from that peer is a repeat, or a copy
  // that the network held back past a newer message: acknowledged again,
  // never taken twice. (On the host the peer is the origin; a client hears
  // every origin from the host, in the host's numbering.)
  const int ahead = (sequence - lastSequence[j] + kSequenceCount) % kSequenceCount;
  if (ahead == 0 || ahead >= kSequenceCount / 2) return;
  const int payloadLength = length - kDataHeaderLength;
  std::memset(session->messageBuffer[origin], 0, sizeof session->messageBuffer[origin]);
  std::memcpy(session->messageBuffer[origin], bytes + kDataHeaderLength, payloadLength);
  lastSequence[j] = sequence;
  session->event.slot = origin;
  session->event.data = session->messageBuffer[origin];
  session->event.length = payloadLength;
  ReportEvent(session, DataReceived, true);
}

int32_t SendingSequence(const NetSession* session) {
  return *static_cast<const volatile int32_t*>(&session->messageSequence);
}

void TakeDataAck(NetSession* session, int j, const uint8_t* bytes, int length) {
  if (length < kDataAckLength) {
    session->messageAcked[j] = 1;
    return;
  }
  // A 3-byte acknowledgement names the sequence number it answers.
  const int32_t answered = SendingSequence(session);
  if (bytes[2] != static_cast<uint8_t>(answered)) return;
  session->messageAcked[j] = 1;
  // SendReliable may have moved on to the next message between the test and
  // the store, which could then stand for the next message. Taking it back
  // costs at most one repeat of that message.
  MemoryBarrier();
  if (SendingSequence(session) != answered) session->messageAcked[j] = 0;
}

}  // namespace

void HandlePeerDeparture(NetSession* session, int slot, const PeerSlot* source) {
  session->event.peerAddress = source->address;
  if (session->localSlot == 0) {
    FillGoneSlotFromHost(session, slot);
  } else {
    EndExchangeKeepingArrivedInputs(session);
    CloseSessionSocket(session);
    session->playRunning = 0;
  }
  ReportEvent(session, PeerLeft, true);
}

void HandleInGameDatagram(NetSession* session, const uint8_t* bytes, int length,
                          const PeerSlot* source, uint8_t lastSequence[kSlotCount]) {
  if (!CheckByteValid(bytes, length, session->checksumSeed)) return;
  const bool host = session->localSlot == 0;
  const DatagramType type = static_cast<DatagramType>(DatagramTypeByte(bytes, length));
  switch (type) {
    case DatagramType::JoinRequest:
      if (host) {
        uint8_t refuse[kJoinRefuseClosedLength];
        int n = BuildJoinRefuseClosed(refuse, session->checksumSeed);
        SendLocked(session, session->socket, refuse, n, source);
      }
      return;
    case DatagramType::Leave: {
      SendBareTo(session, DatagramType::LeaveAck, source);
      int slot = RemovePeer(session, source);
      if (slot >= 0) HandlePeerDeparture(session, slot, source);
      return;
    }
    case DatagramType::StartNotice:
      // The host did not receive the StartAck of the join thread.
      if (!host && FindPeer(session, source) == 0) {
        SendBareTo(session, DatagramType::StartAck, source);
      }
      return;
    default:
      break;
  }
  const int j = FindPeer(session, source);
  if (j < 0 || !PassesRangeRule(bytes, length)) return;
  switch (type) {
    case DatagramType::Inputs:
      TakeInputs(session, j, bytes, length);
      return;
    case DatagramType::InputRequest:
      AnswerInputRequest(session, bytes[2], bytes[3], j);
      return;
    case DatagramType::Data:
      TakeData(session, j, bytes, length, source, lastSequence);
      return;
    case DatagramType::DataAck:
      TakeDataAck(session, j, bytes, length);
      return;
    default:
      return;
  }
}

// In-game receive thread: from StartInGame until playRunning is cleared
// (EndSession, or this thread or the input thread ending the exchange).
unsigned __stdcall InGameReceiveThread(void* argument) {
  NetSession* session = static_cast<NetSession*>(argument);
  TIMECAPS caps;
  UINT period = 0;
  if (timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR) {
    period = caps.wPeriodMin;
    timeBeginPeriod(period);
  }
  uint8_t lastSequence[kSlotCount] = {0, 0, 0};
  uint8_t buffer[kReceiveBufferSize];
  while (session->playRunning) {
    PeerSlot source;
    int length = 0;
    int errorCode = 0;
    ReceiveResult result =
        ReceiveDatagram(session, buffer, sizeof buffer, &source, &length, &errorCode);
    switch (result) {
      case ReceivedNothing:
        Sleep(1);
        break;
      case ReceivedReset: {
        int slot = FindPeer(session, &source);
        if (slot >= 0) {
          std::memset(&session->peers[slot], 0, sizeof session->peers[slot]);
          HandlePeerDeparture(session, slot, &source);
        }
        break;
      }
      case ReceivedTooLong:
        break;
      case ReceivedError:
        // The input thread gave the host up and closed the socket under us.
        if (!session->playRunning || session->socket == INVALID_SOCKET) break;
        ClearExchange(session);
        CloseSessionSocket(session);
        session->playRunning = 0;
        session->event.errorCode = errorCode;
        ReportEvent(session, SocketError, true);
        break;
      case ReceivedData:
        if (IsProbe(buffer, length)) {
          uint8_t reply[kProbeLength];
          int n = BuildProbeReply(reply);
          SendLocked(session, session->socket, reply, n, &source);
        } else {
          HandleInGameDatagram(session, buffer, length, &source, lastSequence);
        }
        break;
    }
  }
  if (period != 0) timeEndPeriod(period);
  EndWorkerThread();
  return 0;
}
