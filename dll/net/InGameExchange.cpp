// The lockstep of play: the per-slot input rings, the local input recorded
// ahead by the input delay and sent, the blocking wait for every slot's
// input with its requests, the resend of a window, the delay change, and
// the host's substitute inputs for players who have gone.
#include <cstring>

#include "net/FramePace.h"
#include "net/InGame.h"

#include <mmsystem.h>

namespace {

const volatile InputWord* Cell(const NetSession* session, int slot, int index) {
  return &session->inputRing[slot][index];
}

bool Known(const NetSession* session, int slot, int index) {
  return *Cell(session, slot, index) != kInputUnknown;
}

bool ValidSlot(int slot) { return slot >= 0 && slot < kSlotCount; }

}  // namespace

void ReadWindow(const InputWord* ring, int end, InputWord* out) {
  for (int k = 0; k < kInputWindow; ++k) out[k] = ring[RingIndex(end - (kInputWindow - 1) + k)];
}

int BuildAnswerFromRing(const InputWord* ring, int slot, int frameIndex, uint8_t seed,
                        uint8_t* out) {
  // The window that holds the requested frame, not the one at ringHead: a
  // head that a forged or held-back window moved would otherwise answer
  // every request with a window the requester cannot use.
  const int end = ResendWindowEnd(ring, frameIndex);
  if (end < 0) return 0;
  InputWord window[kInputWindow];
  ReadWindow(ring, end, window);
  return BuildInputs(out, static_cast<uint8_t>(slot), static_cast<uint8_t>(end), window, seed);
}

void PrepareInGameState(NetSession* session) {
  for (int s = 0; s < kSlotCount; ++s) {
    EnterCriticalSection(&session->ringLock[s]);
    InputWord* ring = session->inputRing[s];
    for (int c = 0; c < kRingSize; ++c) {
      bool waitsForInput = session->slotState[s] != kSlotNoPlayer && c >= kFirstUnknownCell &&
                           c <= kLastUnknownCell;
      ring[c] = waitsForInput ? kInputUnknown : 0;
    }
    session->ringHead[s] = kFirstUnknownCell - 1;
    session->ringDisagreements[s] = 0;
    LeaveCriticalSection(&session->ringLock[s]);
  }
  std::memset(&session->arrivals, 0, sizeof session->arrivals);
  std::memset(session->lastInputSend, 0, sizeof session->lastInputSend);
  std::memset(session->lastResendAnswer, 0, sizeof session->lastResendAnswer);
  std::memset(session->lastRequestPassedOn, 0, sizeof session->lastRequestPassedOn);
  ClearInputRepeat(&session->repeat);
  session->inputDelay = kStartInputDelay;
  std::memset(session->messageBuffer, 0, sizeof session->messageBuffer);
  session->messageSequence = 0;
  for (int k = 0; k < kSlotCount; ++k) session->messageAcked[k] = 1;
  ClearDesyncWatch(&session->desync);
}

// Session controller's thread.
int32_t StartInGame(NetSession* session) {
  if (session->socket == INVALID_SOCKET) return 0;
  // A client's join thread reports PlayStarts as its last act; a caller woken
  // by that report may get here while the thread is still on its way out.
  if (session->joinRunning == 0 && ThreadStillRunning(session->joinThread)) {
    WaitForSingleObject(session->joinThread, kFinishingThreadWaitMs);
  }
  if (ThreadStillRunning(session->acceptThread) || ThreadStillRunning(session->joinThread) ||
      ThreadStillRunning(session->playThread) || ThreadStillRunning(session->endThread)) {
    return 0;
  }
  if (session->startThread) WaitAndCloseThread(&session->startThread);
  PrepareInGameState(session);
  // The flag is raised before the thread exists: an EndSession that follows
  // at once must find it set, or the thread would raise it after the end
  // thread had cleared it and never leave its loop.
  session->playRunning = 1;
  if (!StartWorkerThread(session, &session->playThread, InGameReceiveThread)) {
    session->playRunning = 0;
    return 0;
  }
  return 1;
}

namespace {

void Record(NetSession* session, int32_t slot, int32_t frameIndex, const InputWord* window,
            bool substitute);

}  // namespace

// Game's input thread (local input, substitutes) or in-game receive thread
// (received windows). Takes ringLock[source], then socketLock per send.
void RecordInput(NetSession* session, int32_t slot, int32_t frameIndex, const InputWord* window) {
  Record(session, slot, frameIndex, window, false);
}

namespace {

// substitute: the host's own making for a gone slot, at its own head; its
// older words are the host's inputs, not the gone player's, and are not
// held against the slot's ring.
void Record(NetSession* session, int32_t slot, int32_t frameIndex, const InputWord* window,
            bool substitute) {
  const bool own = slot == -1;
  const int source = own ? session->localSlot : slot;
  if (!ValidSlot(source) || window == nullptr) return;
  InputWord out[kInputWindow];
  int pos;
  if (own) {
    if (session->inputDelay < 0) return;  // not in play
    pos = RingIndex(frameIndex + session->inputDelay);
    // A known cell means a lowered delay: this input is dropped.
    if (Known(session, source, pos)) return;
    EnterCriticalSection(&session->ringLock[source]);
    session->inputRing[source][pos] = window[0];
    ReadWindow(session->inputRing[source], pos, out);
    session->ringHead[source] = pos;
    LeaveCriticalSection(&session->ringLock[source]);
  } else {
    if (frameIndex < 0 || frameIndex >= kFrameIndexCount) return;
    pos = frameIndex;
    // Only the game thread moves this PC's own head, and only forward; a
    // window newer than the head read here was sent after it moved.
    const int ownHead = *static_cast<const volatile int32_t*>(&session->ringHead[session->localSlot]);
    EnterCriticalSection(&session->ringLock[source]);
    // A held-back copy, a wrapped index or a forgery: not of this game.
    if (!substitute && JudgeWindow(ownHead, session->inputRing[source], pos, window,
                                   &session->ringDisagreements[source]) != WindowVerdict::Take) {
      LeaveCriticalSection(&session->ringLock[source]);
      return;
    }
    // Every unknown cell is filled, not only a window whose newest cell is
    // unknown: a window with unknown words in it (as a forgery can have)
    // must not leave a hole that no later window would fill.
    const uint16_t unknownBefore = UnknownCellMask(session->inputRing[source], pos);
    const bool taken = TakeWindow(session->inputRing[source], pos, window, out);
    if (taken) StampArrivals(&session->arrivals, source, pos, unknownBefore, PaceMicros());
    if (taken && HeadAdvances(ownHead, session->ringHead[source], pos)) {
      session->ringHead[source] = pos;
    }
    LeaveCriticalSection(&session->ringLock[source]);
    if (!taken) return;  // nothing new: an old or repeated window
  }

  const bool host = session->localSlot == 0;
  if (host || own) {
    uint8_t datagram[kInputsLength];
    int length = BuildInputs(datagram, static_cast<uint8_t>(source), static_cast<uint8_t>(pos),
                             out, session->checksumSeed);
    for (int k = 0; k < kSlotCount; ++k) {
      if (k == session->localSlot || k == source || !PeerIsRemote(session->peers[k])) continue;
      SendLocked(session, session->socket, datagram, length, &session->peers[k]);
      const DWORD now = timeGetTime();
      session->lastInputSend[source][k] = now;
      // A peer that waits for this window gets it once more a moment later
      // from the receive thread (SendDueRepeats).
      EnterCriticalSection(&session->socketLock);
      if (RepeatWanted(&session->repeat, k, now)) {
        QueueRepeat(&session->repeat, source, k, datagram, now);
      }
      LeaveCriticalSection(&session->socketLock);
    }
  }

  if (host && own) {
    for (int i = 1; i < kSlotCount; ++i) {
      if (session->slotState[i] != kSlotGone) continue;
      InputWord substitute[kInputWindow];
      std::memcpy(substitute, out, sizeof substitute);
      if (session->absentFollowsHost[i - 1] == 0) substitute[kInputWindow - 1] = 0;
      Record(session, i, pos, substitute, true);
    }
  }
}

}  // namespace

void FillGoneSlotFromHost(NetSession* session, int slot) {
  if (slot <= 0 || slot >= kSlotCount) return;
  EnterCriticalSection(&session->ringLock[0]);
  EnterCriticalSection(&session->ringLock[slot]);
  const int end = session->ringHead[0];
  for (int k = 0; k < kInputWindow; ++k) {
    int c = RingIndex(end - (kInputWindow - 1) + k);
    if (session->inputRing[slot][c] == kInputUnknown) {
      session->inputRing[slot][c] = session->inputRing[0][c];
    }
  }
  session->slotState[slot] = kSlotGone;
  LeaveCriticalSection(&session->ringLock[slot]);
  LeaveCriticalSection(&session->ringLock[0]);
}

void ClearExchange(NetSession* session) {
  ClearPeers(session);
  // slotState first: a waiting input thread leaves its wait on it.
  for (int s = 0; s < kSlotCount; ++s) session->slotState[s] = kSlotNoPlayer;
  for (int s = 0; s < kSlotCount; ++s) {
    EnterCriticalSection(&session->ringLock[s]);
    std::memset(session->inputRing[s], 0, sizeof session->inputRing[s]);
    LeaveCriticalSection(&session->ringLock[s]);
  }
}

void EndExchangeKeepingArrivedInputs(NetSession* session) {
  ClearPeers(session);
  session->inputDelay = -1;  // RecordInput and ApplyInputDelay do nothing now
  for (int s = 0; s < kSlotCount; ++s) session->slotState[s] = kSlotNoPlayer;
}

namespace {

// Game's input thread: the wait for slot has passed its limit. Host: the
// slot is gone and filled from the host's inputs (the host's own slot,
// which only an exchange that never started leaves unknown, is simply
// marked gone). Client: the exchange ends. Reported once: a gone slot is
// never waited for again, and a client's cleared exchange waits for nothing.
void GiveUpPeer(NetSession* session, int slot, bool host) {
  session->event.peerAddress = session->peers[slot].address;
  if (host) {
    if (slot != session->localSlot) {
      std::memset(&session->peers[slot], 0, sizeof session->peers[slot]);
      FillGoneSlotFromHost(session, slot);
    } else {
      session->slotState[slot] = kSlotGone;
    }
    ReportEvent(session, PeerTimedOut, true);
  } else {
    session->playRunning = 0;
    ClearExchange(session);
    CloseSessionSocket(session);
    ReportEvent(session, PeerTimedOut, false);
  }
}

void RequestInput(NetSession* session, int slot, int index, bool host) {
  const int to = host ? slot : 0;
  if (!PeerIsRemote(session->peers[to])) return;
  uint8_t request[kInputRequestLength];
  int length = BuildInputRequest(request, static_cast<uint8_t>(slot), static_cast<uint8_t>(index),
                                 session->checksumSeed);
  SendLocked(session, session->socket, request, length, &session->peers[to]);
}

}  // namespace

// Game's input thread. Takes ring locks only when giving a peer up or
// reading a gone slot, and socketLock per request.
InputWord WaitInput(NetSession* session, int32_t slot, int32_t frameIndex) {
  if (!ValidSlot(slot)) return 0;
  const int f = RingIndex(frameIndex);
  const bool host = session->localSlot == 0;
  const int limit = host ? kHostWaitLimit : kClientWaitLimit;
  // The slot's state is part of the condition: an exchange cleared by
  // another thread (end, host gone) releases this wait even when a cell was
  // freed again after the clearing.
  for (int n = 0; !Known(session, slot, f) && session->slotState[slot] != kSlotNoPlayer; ++n) {
    if (host && session->slotState[slot] == kSlotGone) {
      // A gone slot is filled on this thread only (the substitute recorded
      // with the host's own input, before this wait), after the fill of its
      // departure: passing the slot's lock orders this read after that fill.
      EnterCriticalSection(&session->ringLock[slot]);
      LeaveCriticalSection(&session->ringLock[slot]);
      break;
    }
    if (n > limit) {
      GiveUpPeer(session, slot, host);
      break;
    }
    if (n % kInputRequestEvery == 0) RequestInput(session, slot, f, host);
    Sleep(1);
  }
  if (session->slotState[slot] == kSlotNoPlayer) {
    // A slot without a player reads 0 and is never freed.
    if (session->inputDelay != -1) return 0;
    // The host has left: the inputs that had arrived are played out, each
    // cell freed as it is passed, so that none is read again 64 frames on.
    const InputWord w = Known(session, slot, f) ? *Cell(session, slot, f) : 0;
    session->inputRing[slot][RingIndex(f - kFreeDistance)] = kInputUnknown;
    return w;
  }
  // Given up, or gone, with nothing that could fill the cell: read as 0.
  const InputWord w = Known(session, slot, f) ? *Cell(session, slot, f) : 0;
  // The cell of f - 32 is free for frame f + 32.
  session->inputRing[slot][RingIndex(f - kFreeDistance)] = kInputUnknown;
  return w;
}

// In-game receive thread. Takes ringLock[slot], then socketLock.
// Answers are limited only by earlier answers to the same peer for the same
// slot, not by the regular sends: the regular datagram sent a moment before
// a request is most likely the one that was lost, and waiting out the
// interval after it would leave the asking PC waiting for the next frame's
// datagram instead of this answer.
void ResendInput(NetSession* session, int32_t slot, int32_t destination, int32_t frameIndex) {
  if (!ValidSlot(slot) || !ValidSlot(destination)) return;
  if (!PeerIsRemote(session->peers[destination])) return;
  const DWORD now = timeGetTime();
  if (now - session->lastResendAnswer[slot][destination] < kResendIntervalMs) return;
  uint8_t datagram[kInputsLength];
  EnterCriticalSection(&session->ringLock[slot]);
  const int length = BuildAnswerFromRing(session->inputRing[slot], slot, frameIndex,
                                         session->checksumSeed, datagram);
  LeaveCriticalSection(&session->ringLock[slot]);
  if (length == 0) return;
  SendLocked(session, session->socket, datagram, length, &session->peers[destination]);
  session->lastResendAnswer[slot][destination] = now;
  session->lastInputSend[slot][destination] = now;
}

void AnswerInputRequest(NetSession* session, int slot, int index, int from) {
  if (!ValidSlot(slot) || !ValidSlot(from) || index < 0 || index >= kFrameIndexCount) return;
  if (Known(session, slot, index)) {
    ResendInput(session, slot, from, index);
    return;
  }
  const bool host = session->localSlot == 0;
  if (!host || slot == 0 || slot == from || session->slotState[slot] != kSlotPlaying) return;
  // The frame the host plays now (or waits for) it asks for itself.
  if (index == RingIndex(session->ringHead[0] - session->inputDelay)) return;
  if (!PeerIsRemote(session->peers[slot])) return;
  const DWORD now = timeGetTime();
  if (now - session->lastRequestPassedOn[slot] < kResendIntervalMs) return;
  session->lastRequestPassedOn[slot] = now;
  RequestInput(session, slot, index, true);
}

// Game's input thread. Takes no lock.
void WaitForPeersAtStart(NetSession* session, int32_t frameCounter) {
  if (frameCounter != kStartInputDelay || session->inputDelay != kStartInputDelay) return;
  // Another PC records its input of this frame at this frame plus its delay,
  // which at the start is the same as ours. Its regular datagrams carry that
  // cell for fifteen frames, so a lost one needs no request.
  const int cell = RingIndex(frameCounter + kStartInputDelay);
  const DWORD t0 = timeGetTime();
  for (;;) {
    bool inStep = true;
    for (int s = 0; s < kSlotCount; ++s) {
      if (s == session->localSlot || session->slotState[s] != kSlotPlaying) continue;
      if (!Known(session, s, cell)) inStep = false;
    }
    if (inStep || timeGetTime() - t0 >= kStartInStepMs) return;
    Sleep(1);
  }
}

// Game's input thread. Takes ringLock[localSlot] when the delay grows.
void ApplyInputDelay(NetSession* session, int32_t requestedDelay) {
  int d = requestedDelay < 0 ? 0 : (requestedDelay > kMaxInputDelay ? kMaxInputDelay : requestedDelay);
  if (session->inputDelay == -1) return;
  const int s = session->localSlot;
  if (d > session->inputDelay && ValidSlot(s)) {
    // The local player's last input is repeated for the inserted frames.
    const int added = d - session->inputDelay;
    EnterCriticalSection(&session->ringLock[s]);
    const int head = session->ringHead[s];
    const InputWord last = session->inputRing[s][head];
    for (int k = 1; k <= added; ++k) session->inputRing[s][RingIndex(head + k)] = last;
    session->ringHead[s] = RingIndex(head + added);
    LeaveCriticalSection(&session->ringLock[s]);
  }
  session->inputDelay = d;
}
