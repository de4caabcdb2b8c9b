// The lockstep of play: the per-slot input rings, the local input recorded
// ahead by the input delay and sent, the blocking wait for every slot's
// input with its requests, the resend of a window, the delay change, and
// the host's substitute inputs for players who have gone.
#include <cstring>

#include "net/play/InGameExchange.h"

#include <mmsystem.h>

#include "net/play/FramePace.h"

namespace {

typedef std::lock_guard<SrwLock> RingGuard;

// The cell of slot's ring at index, read under the ring's lock.
InputWord ReadCell(NetSession* session, int slot, int index) {
  SlotRecord& record = session->slots[slot];
  RingGuard lock(record.ringLock);
  return record.ring[index];
}

bool Known(NetSession* session, int slot, int index) {
  return ReadCell(session, slot, index) != kInputUnknown;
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
    SlotRecord& record = session->slots[s];
    {
      RingGuard lock(record.ringLock);
      for (int c = 0; c < kRingSize; ++c) {
        bool waitsForInput = session->slotState[s] != kSlotNoPlayer && c >= kFirstUnknownCell &&
                             c <= kLastUnknownCell;
        record.ring[c] = waitsForInput ? kInputUnknown : 0;
      }
      record.ringHead = kFirstUnknownCell - 1;
      record.ringDisagreements = 0;
    }
    std::memset(record.lastInputSend, 0, sizeof record.lastInputSend);
    std::memset(record.lastResendAnswer, 0, sizeof record.lastResendAnswer);
    record.lastRequestPassedOn = 0;
    record.messageAcked = 1;
  }
  {
    std::lock_guard<SrwLock> lock(session->repeatLock);
    ClearInputRepeat(&session->repeat);
  }
  std::memset(&session->arrivals, 0, sizeof session->arrivals);
  session->inputDelay = kStartInputDelay;
  std::memset(session->messageBuffer, 0, sizeof session->messageBuffer);
  session->messageSequence = 0;
  ClearDesyncWatch(&session->desync);
}

namespace {

void Record(NetSession* session, int32_t slot, int32_t frameIndex, const InputWord* window,
            bool substitute);

}  // namespace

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
  SlotRecord& record = session->slots[source];
  if (own) {
    const int delay = session->inputDelay;
    if (delay < 0) return;  // not in play
    pos = RingIndex(frameIndex + delay);
    RingGuard lock(record.ringLock);
    // A known cell means a lowered delay: this input is dropped.
    if (record.ring[pos] != kInputUnknown) return;
    record.ring[pos] = window[0];
    ReadWindow(record.ring, pos, out);
    record.ringHead = pos;
  } else {
    if (frameIndex < 0 || frameIndex >= kFrameIndexCount) return;
    pos = frameIndex;
    // Only the game thread moves this PC's own head, and only forward; a
    // window newer than the head read here was sent after it moved.
    const int ownHead = session->slots[session->localSlot].ringHead;
    RingGuard lock(record.ringLock);
    // A held-back copy, a wrapped index or a forgery: not of this game.
    if (!substitute && JudgeWindow(ownHead, record.ring, pos, window,
                                   &record.ringDisagreements) != WindowVerdict::Take) {
      return;
    }
    // Every unknown cell is filled, not only a window whose newest cell is
    // unknown: a window with unknown words in it (as a forgery can have)
    // must not leave a hole that no later window would fill.
    const uint16_t unknownBefore = UnknownCellMask(record.ring, pos);
    const bool taken = TakeWindow(record.ring, pos, window, out);
    if (taken) StampArrivals(&session->arrivals, source, pos, unknownBefore, PaceMicros());
    if (taken && HeadAdvances(ownHead, record.ringHead, pos)) record.ringHead = pos;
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
      record.lastInputSend[k] = now;
      // A peer that waits for this window gets it once more a moment later
      // from the receive thread (SendDueRepeats).
      std::lock_guard<SrwLock> lock(session->repeatLock);
      if (RepeatWanted(&session->repeat, k, now)) {
        QueueRepeat(&session->repeat, source, k, datagram, now);
      }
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
  SlotRecord& host = session->slots[0];
  SlotRecord& gone = session->slots[slot];
  RingGuard hostLock(host.ringLock);
  RingGuard goneLock(gone.ringLock);
  const int end = host.ringHead;
  for (int k = 0; k < kInputWindow; ++k) {
    int c = RingIndex(end - (kInputWindow - 1) + k);
    if (gone.ring[c] == kInputUnknown) gone.ring[c] = host.ring[c];
  }
  session->slotState[slot] = kSlotGone;
}

void ClearExchange(NetSession* session) {
  ClearPeers(session);
  // slotState first: a waiting input thread leaves its wait on it.
  for (int s = 0; s < kSlotCount; ++s) session->slotState[s] = kSlotNoPlayer;
  for (SlotRecord& record : session->slots) {
    RingGuard lock(record.ringLock);
    std::memset(record.ring, 0, sizeof record.ring);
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
  session->event.peerAddress = session->peers[slot];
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
      // departure; the read below takes the slot's lock, which orders it
      // after that fill.
      break;
    }
    if (n > limit) {
      GiveUpPeer(session, slot, host);
      break;
    }
    if (n % kInputRequestEvery == 0) RequestInput(session, slot, f, host);
    Sleep(1);
  }
  // A slot without a player reads 0 and is never freed, unless the host has
  // left: then the inputs that had arrived are played out, each cell freed
  // as it is passed, so that none is read again 64 frames on.
  if (session->slotState[slot] == kSlotNoPlayer && session->inputDelay != -1) return 0;
  SlotRecord& record = session->slots[slot];
  RingGuard lock(record.ringLock);
  // Given up, or gone, with nothing that could fill the cell: read as 0.
  const InputWord w = record.ring[f] != kInputUnknown ? record.ring[f] : 0;
  // The cell of f - 32 is free for frame f + 32.
  record.ring[RingIndex(f - kFreeDistance)] = kInputUnknown;
  return w;
}

// Answers are limited only by earlier answers to the same peer for the same
// slot, not by the regular sends: the regular datagram sent a moment before
// a request is most likely the one that was lost, and waiting out the
// interval after it would leave the asking PC waiting for the next frame's
// datagram instead of this answer.
void ResendInput(NetSession* session, int32_t slot, int32_t destination, int32_t frameIndex) {
  if (!ValidSlot(slot) || !ValidSlot(destination)) return;
  if (!PeerIsRemote(session->peers[destination])) return;
  const DWORD now = timeGetTime();
  SlotRecord& record = session->slots[slot];
  if (now - record.lastResendAnswer[destination] < kResendIntervalMs) return;
  uint8_t datagram[kInputsLength];
  int length;
  {
    RingGuard lock(record.ringLock);
    length = BuildAnswerFromRing(record.ring, slot, frameIndex, session->checksumSeed, datagram);
  }
  if (length == 0) return;
  SendLocked(session, session->socket, datagram, length, &session->peers[destination]);
  record.lastResendAnswer[destination] = now;
  record.lastInputSend[destination] = now;
}

void AnswerInputRequest(NetSession* session, int slot, int index, int from) {
  if (!ValidSlot(slot) || !ValidSlot(from) || index < 0 || index >= kFrameIndexCount) return;
  // A request held back by the network: nobody waits for that frame now.
  if (!RequestInBand(session->slots[session->localSlot].ringHead, index)) return;
  if (Known(session, slot, index)) {
    ResendInput(session, slot, from, index);
    return;
  }
  const bool host = session->localSlot == 0;
  if (!host || slot == 0 || slot == from || session->slotState[slot] != kSlotPlaying) return;
  // The frame the host plays now (or waits for) it asks for itself.
  if (index == RingIndex(session->slots[0].ringHead - session->inputDelay)) return;
  if (!PeerIsRemote(session->peers[slot])) return;
  const DWORD now = timeGetTime();
  SlotRecord& record = session->slots[slot];
  if (now - record.lastRequestPassedOn < kResendIntervalMs) return;
  record.lastRequestPassedOn = now;
  RequestInput(session, slot, index, true);
}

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

void ApplyInputDelay(NetSession* session, int32_t requestedDelay) {
  int d = requestedDelay < 0 ? 0 : (requestedDelay > kMaxInputDelay ? kMaxInputDelay : requestedDelay);
  const int delay = session->inputDelay;
  if (delay == -1) return;
  const int s = session->localSlot;
  if (d > delay && ValidSlot(s)) {
    // The local player's last input is repeated for the inserted frames.
    const int added = d - delay;
    SlotRecord& record = session->slots[s];
    RingGuard lock(record.ringLock);
    const int head = record.ringHead;
    const InputWord last = record.ring[head];
    for (int k = 1; k <= added; ++k) record.ring[RingIndex(head + k)] = last;
    record.ringHead = RingIndex(head + added);
  }
  session->inputDelay = d;
}
