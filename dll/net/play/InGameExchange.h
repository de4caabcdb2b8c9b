// Internals of the in-game exchange and of the end of communication, shared
// by InGame*.cpp, Reliable*.cpp, EndSession*.cpp and their tests. The public
// operations are declared in net/NetSession.h.
#pragma once

#include <cstdint>

#include "net/play/InputRing.h"
#include "net/NetSession.h"

// Timings of play and of the goodbye exchange.
constexpr int kHostWaitLimit = 60000;      // waits before the host gives up a client
constexpr int kClientWaitLimit = 65000;    // waits before a client gives up the host
// A PC that waits for an input asks at once and then every 4 waits, and a
// request is answered at most once per 4 ms per slot and asking peer: a lost
// request or answer then costs 4 ms, not the 16 of the protocol's own pace,
// whose second round alone would double a frame. Each answer is one 36-byte
// datagram, so a peer that asks without end gets at most 250 per slot and
// second.
constexpr int kInputRequestEvery = 4;      // waits between two InputRequests
constexpr uint32_t kResendIntervalMs = 4;  // one request answered per slot and asking peer per 4 ms
constexpr int kReliableChecks = 500;       // 1 ms checks between two Data repeats
constexpr int kLeaveTries = 10;            // Leaves per peer at the end
constexpr uint32_t kLeaveAnswerMs = 500;   // answer window after each Leave
// A peer's Leave in play takes effect this long after it arrives (or at
// once when its port is reported closed). Meanwhile its inputs still in
// flight are taken: sent before the goodbye and overtaken by it on the way,
// or lost and asked for again, which the leaving PC answers from its rings
// while it waits for the answer to its goodbye. So a game that ends on
// every PC at the same frame ends the same on each, and a peer that quits
// in the middle of play costs the others a pause of this length. Well
// inside kLeaveAnswerMs, so the goodbye is answered within its first window.
constexpr uint32_t kLeaveGraceMs = 300;
// The drain empties what is queued; a peer that keeps sending must not keep
// the end thread in it for ever.
constexpr int kDrainLimit = 4096;

// How long StartInGame waits for a join thread that has left its loop.
constexpr DWORD kFinishingThreadWaitMs = 2000;

constexpr int kStartInputDelay = 3;
constexpr DWORD kStartInStepMs = 500;      // WaitForPeersAtStart waits no longer
constexpr int kFirstUnknownCell = 3;       // cells 0..2: frames 0..2 are played with no input
constexpr int kLastUnknownCell = 31;       // cells 32..63 become unknown as play consumes 0..31
constexpr int kFreeDistance = 32;          // consuming frame f frees the cell of f - 32

// DataAck as this build sends it: the bare acknowledgement plus byte 2, the
// sequence number of the Data it answers. A sender takes a 2-byte DataAck
// (a peer that does not echo) as before, and a 3-byte one only for the
// sequence number it is sending, so a late or duplicated acknowledgement of
// an earlier message never stands in for the current one.
constexpr int kDataAckLength = 3;
static_assert(sizeof(DataAckDatagram) == kDataAckLength, "the acknowledgement as parsed");

static_assert(kRingCellUnknown == kInputUnknown && kFrameIndexCount == kRingSize, "one ring");

// Sets up the rings, heads, send times, delay and message state for play;
// StartInGame runs it before it starts the in-game receive thread. Session
// controller's thread; no thread of the session runs yet.
void PrepareInGameState(NetSession* session);

// Copies the kInputWindow cells of ring ending at index end, oldest first.
// Any thread; the caller holds the ring's lock.
void ReadWindow(const InputWord* ring, int end, InputWord* out);

// The Inputs datagram that answers a request for slot's cell at frameIndex
// out of ring (room for kInputsLength): its length, or 0 when that cell is
// unknown. Any thread; the caller holds the ring's lock, if it is shared.
int BuildAnswerFromRing(const InputWord* ring, int slot, int frameIndex, uint8_t seed,
                        uint8_t* out);

// Host: a client in slot has gone. Under ringLock[0] then ringLock[slot]:
// each unknown cell of the slot's ring among the sixteen ending at
// ringHead[0] takes the host's value, and the slot's state becomes gone.
// In-game receive thread (departure) or game's input thread (given up);
// the caller holds no lock.
void FillGoneSlotFromHost(NetSession* session, int slot);

// Client: the exchange ends (host given up, socket error). Clears the
// peer table, slotState and every ring (each under its own lock, one at a
// time). Game's input thread or in-game receive thread.
void ClearExchange(NetSession* session);

// Client: the host has left on purpose. Clears the peer table and
// slotState and stops recording the local input, but keeps the inputs that
// have already arrived: the host sent them for frames it played, so this
// copy plays those frames with the same inputs before the game goes on with
// none. Unknown cells stay unknown and read as 0 (WaitInput). In-game
// receive thread; takes no lock.
void EndExchangeKeepingArrivedInputs(NetSession* session);

// An InputRequest for slot's cell at index from the peer in slot from.
// Known here: the window that holds it goes back (ResendInput). Not known on
// the host, for the other client's slot: the host asks that client in turn
// (at most one such request per slot per kResendIntervalMs, and none for
// the frame the host plays now, which it asks for itself), so that the answer, passed on as every
// received window is, reaches the asking client one round trip sooner than
// the next regular datagram would.
// In-game receive thread; takes ringLock[slot], then socketLock.
void AnswerInputRequest(NetSession* session, int slot, int index, int from);

// In-game receive thread (InGameReceive.cpp).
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
                          const PeerSlot* source, int j, InGameReceiveState* state);

// A peer has left (its Leave once kLeaveGraceMs has passed, or its port
// reported closed) and was already removed from slot. Host: fills and marks
// the slot gone, reports PeerLeft. Client: the host is gone; the exchange
// ends, reports PeerLeft.
// In-game receive thread; ring locks as FillGoneSlotFromHost.
void HandlePeerDeparture(NetSession* session, int slot, const PeerSlot* source);

// The Leaves whose grace has passed take effect: each is answered, and the
// peer removed and handled as departed. In-game receive thread, every pass.
void TakeDueDepartures(NetSession* session, InGameReceiveState* state);

// End thread's work; EndSession runs it on the caller's thread when the
// thread cannot be started, so every EndSession still ends in one
// SessionEnded. Takes each ring lock alone, then socketLock per datagram.
void RunEndOfCommunication(NetSession* session);
