// Host start of play: StartPlay and the start thread, which stops admitting,
// fixes the playing slots and notifies each client until it acknowledges.
#include "net/lobby/Lobby.h"

#include <mmsystem.h>

#include <cstring>

namespace {

constexpr int kMaxStartNotices = 10;
constexpr DWORD kAnswerWindowMs = 500;
constexpr DWORD kPollMs = 1;

// Slot `slot` has gone during the start: cleared, marked gone, reported.
void SlotGone(NetSession* s, int32_t slot, PeerAddress address, int32_t code) {
  s->peers[slot] = NoPeerAddress();
  s->slotState[slot] = kSlotGone;
  --s->participantCount;
  s->event.peerAddress = address;
  s->event.count = s->participantCount;
  s->event.limit = s->participantLimit;
  ReportEvent(s, code, true);
}

enum WindowResult { WindowExpired, WindowEnded, ThreadFailed };

// One answer window after a notice to slot i.
WindowResult AnswerWindow(NetSession* s, int32_t i, int acknowledged[kSlotCount]) {
  uint8_t in[kReceiveBufferSize];
  uint8_t out[kReceiveBufferSize];
  const DWORD t0 = timeGetTime();
  while (timeGetTime() - t0 < kAnswerWindowMs) {
    PeerAddress source;
    int length = 0, error = 0;
    switch (ReceiveDatagram(s, in, kReceiveBufferSize, &source, &length, &error)) {
      case ReceivedNothing:
        Sleep(kPollMs);
        continue;
      case ReceivedReset: {
        int32_t found = FindPeer(s, &source);
        if (found < 0) continue;
        SlotGone(s, found, source, PeerLeft);
        if (found == i) return WindowEnded;
        continue;
      }
      case ReceivedTooLong:
        continue;
      case ReceivedError:
        ClearPeers(s);
        CloseSessionSocket(s);
        s->event.errorCode = error;
        ReportEvent(s, SocketError, true);
        return ThreadFailed;
      case ReceivedData:
        break;
    }
    const DatagramType type = static_cast<DatagramType>(DatagramTypeByte(in, length));
    const bool notified = PeerMatches(s->peers[i], source);
    // Only a joiner or a leaver is heard from others: anything else from
    // them is dropped before any test of its bytes.
    if (!notified && type != DatagramType::JoinRequest && type != DatagramType::Leave) continue;
    if (!CheckByteValid(in, length, s->checksumSeed)) continue;
    if (notified) {
      if (ParseBare(in, length, DatagramType::StartAck)) {
        acknowledged[i] = 1;
        s->event.peerAddress = source;
        s->event.slot = i;
        ReportEvent(s, StartAcknowledged, true);
        return WindowEnded;
      }
      if (ParseBare(in, length, DatagramType::Leave)) {
        SendLocked(s, s->socket, out, BuildBare(out, DatagramType::LeaveAck, s->checksumSeed),
                   &s->peers[i]);
        SlotGone(s, i, source, PeerLeft);
        return WindowEnded;
      }
      continue;
    }
    JoinRequestDatagram request;
    if (ParseJoinRequest(in, length, &request)) {
      // No version test here: a member asking again is told its slot.
      int32_t found = FindPeer(s, &source);
      int n = found >= 0
                  ? BuildJoinAccept(out, static_cast<uint8_t>(found),
                                    static_cast<uint8_t>(s->participantCount),
                                    static_cast<uint8_t>(s->participantLimit), s->checksumSeed)
                  : BuildJoinRefuseClosed(out, s->checksumSeed);
      SendLocked(s, s->socket, out, n, &source);
    } else if (ParseBare(in, length, DatagramType::Leave)) {
      SendLocked(s, s->socket, out, BuildBare(out, DatagramType::LeaveAck, s->checksumSeed),
                 &source);
      int32_t found = FindPeer(s, &source);
      if (found >= 0) SlotGone(s, found, source, PeerLeft);
    }
  }
  return WindowExpired;
}

unsigned __stdcall StartThread(void* arg) {
  NetSession* s = static_cast<NetSession*>(arg);
  if (s->acceptThread != nullptr) {
    s->acceptRunning = 0;
    WaitAndCloseThread(&s->acceptThread);
  }
  // From here on this thread alone uses the socket.
  // The host always plays, whatever its slot 0 holds.
  s->slotState[0] = kSlotPlaying;
  for (int slot = 1; slot < kSlotCount; ++slot)
    s->slotState[slot] = PeerEmpty(s->peers[slot]) ? kSlotNoPlayer : kSlotPlaying;

  int acknowledged[kSlotCount] = {0, 0, 0};
  uint8_t out[kReceiveBufferSize];
  for (int32_t i = 1; i < kSlotCount; ++i) {
    if (!PeerIsRemote(s->peers[i])) continue;
    int noticeCount = 0;
    bool timedOut = false;
    while (!acknowledged[i]) {
      if (noticeCount >= kMaxStartNotices) {
        timedOut = true;
        break;
      }
      ++noticeCount;
      uint8_t states[kSlotCount];
      CopySlotStates(s, states);
      int n = BuildStartNotice(out, static_cast<uint8_t>(i),
                               static_cast<uint8_t>(s->participantCount),
                               static_cast<uint8_t>(s->participantLimit), states,
                               s->checksumSeed);
      SendLocked(s, s->socket, out, n, &s->peers[i]);
      if (AnswerWindow(s, i, acknowledged) == ThreadFailed) {
        s->phase = SessionPhase::Idle;
        EndWorkerThread();
        return 0;
      }
      if (!PeerIsRemote(s->peers[i])) break;
    }
    if (timedOut) SlotGone(s, i, s->peers[i], PeerTimedOut);
  }
  if (!acknowledged[1] && !acknowledged[2]) {
    ClearPeers(s);
    CloseSessionSocket(s);
  }
  const bool started = acknowledged[1] || acknowledged[2];
  // Before the report: a controller woken by PlayStarts finds the lobby over.
  s->phase = started ? SessionPhase::Ready : SessionPhase::Idle;
  ReportEvent(s, started ? PlayStarts : NobodyJoined, false);
  EndWorkerThread();
  return 0;
}

}  // namespace

int32_t StartPlay(NetSession* s) {
  if (s->socket == INVALID_SOCKET) return 0;
  // The accept thread may run: the start thread stops it.
  SessionPhase before = s->phase;
  if (before != SessionPhase::Idle && before != SessionPhase::Accepting &&
      before != SessionPhase::Ready && before != SessionPhase::Ended)
    return 0;
  if (!MovePhase(s, before, SessionPhase::Starting)) return 0;
  if (StartWorkerThread(s, &s->startThread, StartThread)) return 1;
  MovePhase(s, SessionPhase::Starting, before);
  return 0;
}
