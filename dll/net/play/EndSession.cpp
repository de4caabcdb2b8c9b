// The end of communication: every worker thread stopped, the input thread
// and reliable senders released, a goodbye to each remaining peer, the
// socket drained and closed, and exactly one SessionEnded per EndSession.
#include <cstring>

#include "net/play/EndSession.h"

#include "net/play/InGameExchange.h"

#include <mmsystem.h>

namespace {

void SendBare(NetSession* session, DatagramType type, const PeerAddress* to) {
  uint8_t datagram[kBareLength];
  int length = BuildBare(datagram, type, session->checksumSeed);
  SendLocked(session, session->socket, datagram, length, to);
}

void ClearSlot(NetSession* session, int slot) {
  std::memset(&session->peers[slot], 0, sizeof session->peers[slot]);
}

void StopThread(HANDLE* thread, std::atomic<int32_t>* running) {
  if (*thread == nullptr) return;
  *running = 0;
  WaitAndCloseThread(thread);
}

void ReleaseWaiters(NetSession* session) {
  for (int s = 0; s < kSlotCount; ++s) session->slotState[s] = kSlotNoPlayer;
  for (SlotRecord& record : session->slots) {
    std::lock_guard<SrwLock> lock(record.ringLock);
    std::memset(record.ring, 0, sizeof record.ring);
  }
  for (SlotRecord& record : session->slots) record.messageAcked = 1;
}

// The rings as play left them, kept before the waiters are released (which
// clears them): a peer that took this PC's goodbye goes on playing the
// frames it still lacks for a while, and its requests are answered from
// here while this PC waits for its answer.
struct LastRings {
  bool inPlay;
  InputWord ring[kSlotCount][kRingSize];
};

void KeepLastRings(NetSession* session, LastRings* last) {
  last->inPlay = session->inputDelay >= 0;
  if (!last->inPlay) return;
  for (int s = 0; s < kSlotCount; ++s) {
    SlotRecord& record = session->slots[s];
    std::lock_guard<SrwLock> lock(record.ringLock);
    std::memcpy(last->ring[s], record.ring, sizeof last->ring[s]);
  }
}

void AnswerFromLastRings(NetSession* session, const LastRings& last, const uint8_t* bytes,
                         int length, const PeerAddress* source) {
  InputRequestDatagram request;
  if (!last.inPlay || !ParseInputRequest(bytes, length, &request)) return;
  if (FindPeer(session, source) < 0) return;
  uint8_t datagram[kInputsLength];
  const int n = BuildAnswerFromRing(last.ring[request.slot], request.slot, request.frame,
                                    session->checksumSeed, datagram);
  if (n > 0) SendLocked(session, session->socket, datagram, n, source);
}

enum class WindowEnd { Answered, TimedOut, Failed };

// One answer window after a Leave to slot i: up to 500 ms, polled every 1 ms.
WindowEnd AwaitGoodbye(NetSession* session, int i, const LastRings& last) {
  uint8_t buffer[kReceiveBufferSize];
  const DWORD t0 = timeGetTime();
  while (timeGetTime() - t0 < kLeaveAnswerMs) {
    PeerAddress source;
    int length = 0;
    int errorCode = 0;
    switch (ReceiveDatagram(session, buffer, sizeof buffer, &source, &length, &errorCode)) {
      case ReceivedNothing:
        Sleep(1);
        continue;
      case ReceivedReset: {
        int slot = FindPeer(session, &source);
        if (slot >= 0) ClearSlot(session, slot);
        if (slot == i) return WindowEnd::Answered;
        continue;
      }
      case ReceivedTooLong:
        continue;
      case ReceivedError:
        return WindowEnd::Failed;
      case ReceivedData:
        break;
    }
    if (!CheckByteValid(buffer, length, session->checksumSeed)) continue;
    AnswerFromLastRings(session, last, buffer, length, &source);
    const bool leave = ParseBare(buffer, length, DatagramType::Leave);
    if (PeerMatches(source, session->peers[i])) {
      if (leave) SendBare(session, DatagramType::LeaveAck, &source);
      if (leave || ParseBare(buffer, length, DatagramType::LeaveAck)) {
        ClearSlot(session, i);
        return WindowEnd::Answered;
      }
    } else if (leave) {
      SendBare(session, DatagramType::LeaveAck, &source);
      int slot = FindPeer(session, &source);
      if (slot >= 0) ClearSlot(session, slot);
    }
  }
  return WindowEnd::TimedOut;
}

void Drain(NetSession* session) {
  uint8_t one[1];
  for (int count = 0; count < kDrainLimit; ++count) {
    PeerAddress source;
    int length = 0;
    int errorCode = 0;
    ReceiveResult result = ReceiveDatagram(session, one, sizeof one, &source, &length, &errorCode);
    if (result != ReceivedData && result != ReceivedTooLong) return;
  }
}

unsigned __stdcall EndThread(void* argument) {
  RunEndOfCommunication(static_cast<NetSession*>(argument));
  EndWorkerThread();
  return 0;
}

}  // namespace

// End thread (or EndSession's caller when no thread could be started).
void RunEndOfCommunication(NetSession* session) {
  StopThread(&session->acceptThread, &session->acceptRunning);
  StopThread(&session->joinThread, &session->joinRunning);
  StopThread(&session->playThread, &session->playRunning);
  LastRings last;
  KeepLastRings(session, &last);
  // Before the goodbye: the input thread and reliable senders go on at once.
  ReleaseWaiters(session);
  if (session->socket == INVALID_SOCKET) {
    ReportEvent(session, SessionEnded, false);
    session->phase = SessionPhase::Ended;
    return;
  }
  bool failed = false;
  for (int i = 0; i < kSlotCount && !failed; ++i) {
    int leaveCount = 0;
    while (PeerIsRemote(session->peers[i]) && leaveCount < kLeaveTries) {
      ++leaveCount;
      SendBare(session, DatagramType::Leave, &session->peers[i]);
      WindowEnd end = AwaitGoodbye(session, i, last);
      if (end == WindowEnd::Failed) {
        failed = true;
        break;
      }
    }
  }
  if (!failed) Drain(session);
  ClearPeers(session);
  CloseSessionSocket(session);
  ReportEvent(session, SessionEnded, false);
  session->phase = SessionPhase::Ended;
}

HANDLE EndSession(NetSession* session) {
  if (session->startThread) WaitAndCloseThread(&session->startThread);
  if (session->endThread) WaitAndCloseThread(&session->endThread);
  session->phase = SessionPhase::Ending;
  if (!StartWorkerThread(session, &session->endThread, EndThread)) {
    session->endThread = nullptr;
    RunEndOfCommunication(session);
  }
  return session->endThread;
}
