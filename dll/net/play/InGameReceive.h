// The in-game receive thread: takes the peers' inputs into the rings (and,
// on the host, passes them on), answers input requests, departures, late
// start notices and joiners, takes reliable messages and sends the second
// copies of Inputs that are due.
#pragma once

#include <cstdint>

#include "net/NetSession.h"

// How long StartInGame waits for a join thread that has left its loop.
constexpr DWORD kFinishingThreadWaitMs = 2000;

// A peer's Leave in play takes effect this long after it arrives (or at
// once when its port is reported closed). Meanwhile its inputs still in
// flight are taken: sent before the goodbye and overtaken by it on the way,
// or lost and asked for again, which the leaving PC answers from its rings
// while it waits for the answer to its goodbye. So a game that ends on
// every PC at the same frame ends the same on each, and a peer that quits
// in the middle of play costs the others a pause of this length. Well
// inside the end's answer window (kLeaveAnswerMs), so the goodbye is answered within its first window.
constexpr uint32_t kLeaveGraceMs = 300;
// Play, both sides; session controller's thread. Prepares the rings
// (PrepareInGameState) and starts the receive thread; refuses (0) without a
// socket or while an accept, join, in-game or end thread owns the session,
// and waits for a start thread still at work. The session is InPlay after it.
int32_t StartInGame(NetSession* session);

// In-game receive thread: from StartInGame until playRunning is cleared.
unsigned __stdcall InGameReceiveThread(void* session);

// The copies of regular Inputs that are due (net/InputRepeat.h) go out, to
// peers still in the table. In-game receive thread, every pass; takes
// socketLock.
void SendDueRepeats(NetSession* session);
static_assert(kRepeatSlots == kSlotCount, "a copy per source and destination slot");

// Answers to strangers (probes, JoinRequests, Leaves from an address not in
// the table) in play: at most this many per window, so that a flood from a
// stranger makes this PC send nothing much.
constexpr int kStrangerAnswersPerWindow = 20;
constexpr uint32_t kStrangerAnswerWindowMs = 1000;

// Data sequence numbers remembered per sending peer: a number among the
// last ones taken from that peer is a repeat, or a copy the network held
// back past newer messages, and is not taken again. A peer sends one message
// at a time, so a copy older than these is seconds late. Any other number is
// taken: a forged message with a number far ahead (a peer's address speaks
// for that peer) then holds back none of the peer's own messages after it,
// except one that happens to repeat a forged number still remembered.
constexpr int kRememberedSequences = 8;

// What the in-game receive thread keeps from one datagram to the next.
struct InGameReceiveState {
  // Per sending slot, the sequence numbers of the last Data taken, newest at
  // recentNext - 1; 0 counts as the last one taken at the start (the first
  // message is 1).
  uint8_t recentSequences[kSlotCount][kRememberedSequences];
  int recentNext[kSlotCount];
  uint32_t answerWindowStart;        // timeGetTime of the current window of stranger answers
  int strangerAnswers;               // answers to strangers in it
  // Per slot, a Leave that has arrived and not yet taken effect, and when it arrived.
  bool leaving[kSlotCount];
  uint32_t leftAt[kSlotCount];
};

// One received datagram of the in-game receive thread, after the probe
// answer: check byte, dispatch, answers, events. j is the sender's slot, or
// -1 for a stranger (only its JoinRequest and Leave get here).
// In-game receive thread; takes ring locks and socketLock one at a time.
void HandleInGameDatagram(NetSession* session, const uint8_t* bytes, int length,
                          const PeerAddress* source, int j, InGameReceiveState* state);

// A peer has left (its Leave once kLeaveGraceMs has passed, or its port
// reported closed) and was already removed from slot. Host: fills and marks
// the slot gone, reports PeerLeft. Client: the host is gone; the exchange
// ends, reports PeerLeft.
// In-game receive thread; ring locks as FillGoneSlotFromHost.
void HandlePeerDeparture(NetSession* session, int slot, const PeerAddress* source);

// The Leaves whose grace has passed take effect: each is answered, and the
// peer removed and handled as departed. In-game receive thread, every pass.
void TakeDueDepartures(NetSession* session, InGameReceiveState* state);

