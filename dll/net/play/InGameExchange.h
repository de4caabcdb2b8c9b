// The lockstep of play: the per-slot input rings, the local input recorded
// ahead by the input delay and sent, the blocking wait for every slot's
// input with its requests, the answers to requests, the delay change, and
// the host's substitute inputs for players who have gone. The receive
// thread (net/play/InGameReceive.h) feeds it; the end of the session
// (net/play/EndSession.h) and the reliable messages use its state.
#pragma once

#include <cstdint>

#include "net/NetSession.h"
#include "net/play/InputRing.h"

// Timings of play.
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
constexpr int kStartInputDelay = 3;
constexpr DWORD kStartInStepMs = 500;      // WaitForPeersAtStart waits no longer
constexpr int kFirstUnknownCell = 3;       // cells 0..2: frames 0..2 are played with no input
constexpr int kLastUnknownCell = 31;       // cells 32..63 become unknown as play consumes 0..31
constexpr int kFreeDistance = 32;          // consuming frame f frees the cell of f - 32

static_assert(kRingCellUnknown == kInputUnknown && kFrameIndexCount == kRingSize, "one ring");

// Sets up the rings, heads, send times, delay and message state for play.
// Thread: the session controller's (StartInGame), before the receive thread
// starts; takes each ring lock alone, then repeatLock.
void PrepareInGameState(NetSession* session);

// Copies the kInputWindow cells of ring ending at index end, oldest first.
// Thread: any; the caller holds the ring's lock.
void ReadWindow(const InputWord* ring, int end, InputWord* out);

// The Inputs datagram that answers a request for slot's cell at frameIndex
// out of ring (room for kInputsLength): its length, or 0 when that cell is
// unknown. Thread: any; the caller holds the ring's lock, if it is shared.
int BuildAnswerFromRing(const InputWord* ring, int slot, int frameIndex, uint8_t seed,
                        uint8_t* out);

// Host: a client in slot has gone. Each unknown cell of the slot's ring
// among the sixteen ending at the host's head takes the host's value, and
// the slot's state becomes gone. Thread: in-game receive (departure) or
// game's input (given up); takes slot 0's ring lock, then the slot's.
void FillGoneSlotFromHost(NetSession* session, int slot);

// Client: the exchange ends (host given up, socket error). Clears the
// peer table, slotState and every ring (each under its own lock, one at a
// time). Thread: game's input or in-game receive; takes each ring lock alone.
void ClearExchange(NetSession* session);

// Client: the host has left on purpose. Clears the peer table and
// slotState and stops recording the local input, but keeps the inputs that
// have already arrived: the host sent them for frames it played, so this
// copy plays those frames with the same inputs before the game goes on with
// none. Unknown cells stay unknown and read as 0 (WaitInput).
// Thread: in-game receive; takes no lock.
void EndExchangeKeepingArrivedInputs(NetSession* session);

// An InputRequest for slot's cell at index from the peer in slot from.
// Known here: the window that holds it goes back (ResendInput). Not known on
// the host, for the other client's slot: the host asks that client in turn
// (at most one such request per slot per kResendIntervalMs, and none for
// the frame the host plays now, which it asks for itself), so that the
// answer, passed on as every received window is, reaches the asking client
// one round trip sooner than the next regular datagram would.
// A request for a frame outside the request band (net/play/InputRing.h) is
// a held-back copy and gets nothing.
// Thread: in-game receive; takes the slot's ring lock, then socketLock.
void AnswerInputRequest(NetSession* session, int slot, int index, int from);

// ---------------------------------------------------------------------------
// The game's side (net/play/FrameStep.h drives it frame by frame).

// Records slot -1 (the local input at the current frame index, one word) or
// slot 0..2 (a received 16-word window whose newest index is frameIndex,
// taken only when it can belong to the game as it stands,
// net/play/InputRing.h), and passes it on.
// Thread: game's input (-1) or in-game receive (0..2); takes the source's
// ring lock, then after it per send socketLock and repeatLock, one at a time.
void RecordInput(NetSession* session, int32_t slot, int32_t frameIndex, const InputWord* window);
// A received window (slot 0..2) as RecordInput takes it; sealedSender: it
// came sealed from a PC of this system, so contradicting windows are never
// taken (net/play/InputRing.h). Thread: in-game receive; locks as RecordInput.
void RecordReceivedInput(NetSession* session, int32_t slot, int32_t frameIndex,
                         const InputWord* window, bool sealedSender);
// Blocks until slot's input for frameIndex is known, or the slot has no
// player any more.
// Thread: game's input; takes the slot's ring lock per test, socketLock per
// request, and the locks of FillGoneSlotFromHost when it gives a peer up.
InputWord WaitInput(NetSession* session, int32_t slot, int32_t frameIndex);
// After the waits of every frame; acts only at frame
// kStartInputDelay of play (frameCounter counts from the first frame of the
// game), the first frame whose inputs come from the other PCs. Its waits end
// when the last of the other games has started and sent its first input, so
// a PC whose game started early would go on that many frames ahead of it,
// playing each frame on the others' newest inputs, stalled by every lost
// datagram. It waits on, at most kStartInStepMs, until every other playing
// PC has recorded its own input of this frame as well: all go on in step.
// Thread: game's input; takes each ring lock alone per test.
void WaitForPeersAtStart(NetSession* session, int32_t frameCounter);
// Answers destination's request for slot's input of frameIndex with the
// window that holds it (nothing when this PC does not know it either), at
// most once per kResendIntervalMs per pair; regular sends do not count.
// Thread: in-game receive; takes the slot's ring lock, then socketLock.
void ResendInput(NetSession* session, int32_t slot, int32_t destination, int32_t frameIndex);
// Applies requestedDelay (clamped to 0..5). The network layer does not read
// GameContext; the driver passes the request.
// Thread: game's input; takes the local slot's ring lock when the delay grows.
void ApplyInputDelay(NetSession* session, int32_t requestedDelay);
