// The in-game receive thread: takes the peers' inputs into the rings (and,
// on the host, passes them on), answers input requests, departures, late
// start notices and joiners, and takes reliable messages.
#include <cstring>

#include "net/play/InGameReceive.h"

#include "net/link/LinkExchange.h"
#include "net/play/InGameExchange.h"
#include "net/play/ReliableSend.h"

#include <mmsystem.h>

namespace {

void SendBareTo(NetSession* session, DatagramType type, const PeerAddress* to) {
  uint8_t datagram[kBareLength];
  int length = BuildBare(datagram, type, session->checksumSeed);
  SendLocked(session, session->socket, datagram, length, to);
}

void SendDataAck(NetSession* session, uint8_t sequence, const PeerAddress* to) {
  uint8_t datagram[kDataAckLength] = {0, static_cast<uint8_t>(DatagramType::DataAck), sequence};
  SealDatagram(datagram, kDataAckLength, session->checksumSeed);
  SendLocked(session, session->socket, datagram, kDataAckLength, to);
}

// Inputs from the peer in slot j. The host takes a client's datagram only
// for the client's own slot, so no client can play another's character; a
// client takes every slot from the host but its own, which only it writes.
void TakeInputs(NetSession* session, int j, const uint8_t* bytes, int length) {
  InputsDatagram inputs;
  if (!ParseInputs(bytes, length, &inputs)) return;
  const int source = inputs.source;
  if (session->localSlot == 0 ? source != j : source == session->localSlot) return;
  const bool sealed = SessionPeerSealed(&session->seal, SealPeerKeyOf(session->peers[j]));
  RecordReceivedInput(session, source, inputs.frame, inputs.words, sealed);
}

// Data from the peer in slot j. On the host the origin must be j (a client
// speaks only for itself); a client hears every origin from the host.
void TakeData(NetSession* session, int j, const uint8_t* bytes, int length,
              const PeerAddress* source, InGameReceiveState* state) {
  DataDatagram data;
  int payloadLength = 0;
  if (!ParseData(bytes, length, &data, &payloadLength)) return;
  const int origin = data.origin;
  if (session->localSlot == 0 && origin != j) return;
  const uint8_t sequence = static_cast<uint8_t>(data.sequence);
  SendDataAck(session, sequence, source);
  // A repeat, or a copy held back past newer messages: acknowledged again,
  // never taken twice. (On the host the peer is the origin; a client hears
  // every origin from the host, in the host's numbering.)
  uint8_t* recent = state->recentSequences[j];
  for (int k = 0; k < kRememberedSequences; ++k) {
    if (recent[k] == sequence) return;
  }
  recent[state->recentNext[j]] = sequence;
  state->recentNext[j] = (state->recentNext[j] + 1) % kRememberedSequences;
  std::memset(session->messageBuffer[origin], 0, sizeof session->messageBuffer[origin]);
  std::memcpy(session->messageBuffer[origin], data.payload, static_cast<size_t>(payloadLength));
  session->event.slot = origin;
  session->event.data = session->messageBuffer[origin];
  session->event.length = payloadLength;
  ReportEvent(session, DataReceived, true);
}

void TakeDataAck(NetSession* session, int j, const uint8_t* bytes, int length) {
  DataAckDatagram ack;
  bool named = false;
  if (!ParseDataAck(bytes, length, &ack, &named)) return;
  std::atomic<int32_t>& acked = session->slots[j].messageAcked;
  if (!named) {
    acked = 1;
    return;
  }
  // A 3-byte acknowledgement names the sequence number it answers.
  const int32_t answered = session->messageSequence;
  if (ack.sequence != static_cast<uint8_t>(answered)) return;
  acked = 1;
  // SendReliable may have moved on to the next message between the test and
  // the store, which could then stand for the next message. Taking it back
  // costs at most one repeat of that message. (Both atomics are sequentially
  // consistent: the store above is ordered before this load.)
  if (session->messageSequence != answered) acked = 0;
}

}  // namespace

void HandlePeerDeparture(NetSession* session, int slot, const PeerAddress* source) {
  session->event.peerAddress = *source;
  if (session->localSlot == 0) {
    FillGoneSlotFromHost(session, slot);
  } else {
    EndExchangeKeepingArrivedInputs(session);
    CloseSessionSocket(session);
    session->playRunning = 0;
  }
  ReportEvent(session, PeerLeft, true);
}

void TakeDueDepartures(NetSession* session, InGameReceiveState* state) {
  const uint32_t now = timeGetTime();
  for (int j = 0; j < kSlotCount && session->playRunning; ++j) {
    if (!state->leaving[j] || now - state->leftAt[j] < kLeaveGraceMs) continue;
    state->leaving[j] = false;
    const PeerAddress peer = session->peers[j];
    if (!PeerIsRemote(peer)) continue;  // its port was reported closed meanwhile
    SendBareTo(session, DatagramType::LeaveAck, &peer);
    const int slot = RemovePeer(session, &peer);
    if (slot >= 0) HandlePeerDeparture(session, slot, &peer);
  }
}

void HandleInGameDatagram(NetSession* session, const uint8_t* bytes, int length,
                          const PeerAddress* source, int j, InGameReceiveState* state) {
  if (!CheckByteValid(bytes, length, session->checksumSeed)) return;
  const bool host = session->localSlot == 0;
  const DatagramType type = static_cast<DatagramType>(DatagramTypeByte(bytes, length));
  switch (type) {
    case DatagramType::JoinRequest:
      if (host) {
        uint8_t refuse[kJoinRefuseClosedLength];
        int n = BuildJoinRefuseClosed(refuse, session->checksumSeed);
        SendAnswer(session, refuse, n, source);
      }
      return;
    case DatagramType::Leave: {
      if (!ParseBare(bytes, length, DatagramType::Leave)) return;
      if (j < 0) {
        // A stranger's, or a repeat.
        uint8_t ack[kBareLength];
        SendAnswer(session, ack, BuildBare(ack, DatagramType::LeaveAck, session->checksumSeed),
                   source);
        return;
      }
      // Answered when it takes effect (TakeDueDepartures); a repeat meanwhile
      // changes nothing.
      if (!state->leaving[j]) {
        state->leaving[j] = true;
        state->leftAt[j] = timeGetTime();
      }
      return;
    }
    default:
      break;
  }
  if (j < 0) return;
  switch (type) {
    case DatagramType::StartNotice: {
      // The host did not receive the StartAck of the join thread.
      StartNoticeDatagram notice;
      if (!host && j == 0 && ParseStartNotice(bytes, length, &notice)) {
        SendBareTo(session, DatagramType::StartAck, source);
      }
      return;
    }
    case DatagramType::Inputs:
      TakeInputs(session, j, bytes, length);
      return;
    case DatagramType::InputRequest: {
      InputRequestDatagram request;
      if (ParseInputRequest(bytes, length, &request)) {
        // The asking peer waits: for a while the regular datagrams to it go
        // out twice (net/InputRepeat.h).
        {
          std::lock_guard<SrwLock> lock(session->repeatLock);
          NoteInputRequest(&session->repeat, j, timeGetTime());
        }
        AnswerInputRequest(session, request.slot, request.frame, j);
      }
      return;
    }
    case DatagramType::Data:
      TakeData(session, j, bytes, length, source, state);
      return;
    case DatagramType::DataAck:
      TakeDataAck(session, j, bytes, length);
      return;
    default:
      // Round trips and the desync check (net/LinkExchange.h); any other
      // type is dropped.
      if (IsLinkType(bytes[1])) HandleLinkDatagram(session, j, bytes, length, source, LinkPhase::Play);
      return;
  }
}

void SendDueRepeats(NetSession* session) {
  // Taken under repeatLock, sent after it: at most one copy per source and
  // destination is pending.
  uint8_t due[kRepeatSlots * kRepeatSlots][kInputsLength];
  int destination[kRepeatSlots * kRepeatSlots];
  int count = 0;
  {
    std::lock_guard<SrwLock> lock(session->repeatLock);
    const DWORD now = timeGetTime();
    while (count < kRepeatSlots * kRepeatSlots &&
           (destination[count] = TakeDueRepeat(&session->repeat, now, due[count])) >= 0) {
      ++count;
    }
  }
  for (int k = 0; k < count; ++k) {
    const int d = destination[k];
    if (PeerIsRemote(session->peers[d])) {
      SendLocked(session, session->socket, due[k], kInputsLength, &session->peers[d]);
    }
  }
}

namespace {

void HandleReceived(NetSession* session, const uint8_t* bytes, int length,
                    const PeerAddress* source, InGameReceiveState* state) {
  // The peer table first: three comparisons decide whether the sender is
  // one of the game. Everything a stranger may be answered (a probe, a
  // JoinRequest on the host, a Leave) is a few types; every other datagram
  // from a stranger is dropped here, before its check byte is even read,
  // and the answers to strangers are limited, so a stranger's flood costs
  // no more than its receives.
  const int j = FindPeer(session, source);
  if (j < 0) {
    const bool probe = IsProbe(bytes, length);
    const uint8_t type = DatagramTypeByte(bytes, length);
    const bool answerable = probe || type == static_cast<uint8_t>(DatagramType::Leave) ||
                            (session->localSlot == 0 &&
                             type == static_cast<uint8_t>(DatagramType::JoinRequest));
    if (!answerable) return;
    if (!probe && !CheckByteValid(bytes, length, session->checksumSeed)) return;
    NoteArrival(session, *source, length);
    if (!StrangerMayBeAnswered(&state->strangers, timeGetTime())) return;
  }
  if (IsProbe(bytes, length)) {
    uint8_t reply[kProbeLength];
    int n = BuildProbeReply(reply);
    SendAnswer(session, reply, n, source);
    return;
  }
  HandleInGameDatagram(session, bytes, length, source, j, state);
}

// Host: the relay's allocation failed since the last pass (the server gone,
// the refresh refused or unanswered; the lobby's reporter is gone). Reported
// at once, before the friends who came through it time out.
void ReportRelayFailure(NetSession* session) {
  int32_t failure = 0;
  int32_t errorCode = 0;
  if (!TakeRelayPathFailure(&session->relay, &failure, &errorCode)) return;
  session->event.relayFailure = failure;
  session->event.errorCode = errorCode;
  ReportEvent(session, RelayFailed, true);
}

}  // namespace

// Runs until playRunning is cleared (EndSession, or this thread or the
// input thread ending the exchange); the session is Idle after it unless the
// end thread has taken it over.
unsigned __stdcall InGameReceiveThread(void* argument) {
  NetSession* session = static_cast<NetSession*>(argument);
  TIMECAPS caps;
  UINT period = 0;
  if (timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR) {
    period = caps.wPeriodMin;
    timeBeginPeriod(period);
  }
  InGameReceiveState state;
  std::memset(&state, 0, sizeof state);
  // Nothing remembered (128 is no sequence number) but 0, until the first
  // message takes its place, as if 0 had been the last one taken.
  std::memset(state.recentSequences, kSequenceCount, sizeof state.recentSequences);
  for (int j = 0; j < kSlotCount; ++j) state.recentSequences[j][0] = 0;
  for (int j = 0; j < kSlotCount; ++j) state.recentNext[j] = 0;
  state.strangers.windowStart = timeGetTime();
  uint8_t buffer[kReceiveBufferSize];
  while (session->playRunning) {
    PeerAddress source;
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
          state.leaving[slot] = false;  // nothing more can come from it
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
        HandleReceived(session, buffer, length, &source, &state);
        break;
    }
    SendDueRepeats(session);
    TakeDueDepartures(session, &state);
    if (session->localSlot == 0) ReportRelayFailure(session);
  }
  if (period != 0) timeEndPeriod(period);
  MovePhase(session, SessionPhase::InPlay, SessionPhase::Idle);
  EndWorkerThread();
  return 0;
}

int32_t StartInGame(NetSession* session) {
  if (session->socket == INVALID_SOCKET) return 0;
  // A client's join thread reports PlayStarts as its last act; a caller woken
  // by that report may get here while the thread is still on its way out.
  if (session->phase == SessionPhase::Joining && session->joinRunning == 0) {
    WaitForSingleObject(session->joinThread, kFinishingThreadWaitMs);
  }
  const SessionPhase phase = session->phase;
  if (phase == SessionPhase::Accepting || phase == SessionPhase::Joining ||
      phase == SessionPhase::InPlay || phase == SessionPhase::Ending) {
    return 0;
  }
  if (session->startThread) WaitAndCloseThread(&session->startThread);
  PrepareInGameState(session);
  // The flag is raised before the thread exists: an EndSession that follows
  // at once must find it set, or the thread would raise it after the end
  // thread had cleared it and never leave its loop.
  session->playRunning = 1;
  const SessionPhase before = session->phase;
  session->phase = SessionPhase::InPlay;
  if (!StartWorkerThread(session, &session->playThread, InGameReceiveThread)) {
    session->playRunning = 0;
    session->phase = before;
    return 0;
  }
  return 1;
}
