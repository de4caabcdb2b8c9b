// Ring arithmetic of the lockstep: which received window can belong to the
// game as it stands, how a window is taken into a ring, and which window
// answers a request. Plain functions over 64-cell rings; no Win32.
//
// The band of a received window. Let H be this PC's own head: the newest
// frame of its own input recorded so far (its inputs are known for every
// frame up to H, cells 0..2 counting as recorded at the start, H = 2). Every
// PC waits for all three slots' inputs of a frame before it plays it, so a
// peer can have played at most up to H, and is at most at frame H + 1; it
// records its input for its frame plus its delay, at most 5 ahead. So no
// window of a peer, nor one the host passes on or makes up for a gone slot
// (made on the host at the host's own frame the same way), can be newer than
// H + 1 + 5. At the other end, this PC plays frame F with F >= H - 5 (its
// own input for F + delay is recorded, the delay at most 5, and a lowered
// delay leaves H where it was), and a window newer than F - 1 is the only one
// that can hold a cell this PC still needs. So a window whose newest frame is
// not within [H - 5, H + 6] cannot belong to the game as it stands: it is a
// copy the network held back (or wrapped past the 64-frame index) or a
// forgery, and is dropped. The band is 12 frames wide, far inside the 64
// frames the index tells apart, so it is read the same way on every PC at
// any moment; and every cell of a window in the band is for a frame from
// F - 21 on, which the ring still holds as that frame (cells are freed 32
// frames behind the frame played).
#pragma once

#include <cstdint>

#include "net/Protocol.h"

constexpr int kMaxInputDelay = 5;
// Frames by which a window's newest frame may lead or trail this PC's head.
constexpr int kWindowLeadLimit = 1 + kMaxInputDelay;
constexpr int kWindowTrailLimit = kMaxInputDelay;

constexpr uint16_t kRingCellUnknown = 0xFFFF;

inline int RingIndex(int frame) {
  return ((frame % kFrameIndexCount) + kFrameIndexCount) % kFrameIndexCount;
}

// The index to, seen from the index from: -32..31 frames.
int RingOffset(int from, int to);

// A window whose newest index is newest can belong to the game as it stands
// on a PC whose own head is ownHead.
bool WindowInBand(int ownHead, int newest);

// The band cannot tell a copy held back 53 to 75 frames (the index has
// wrapped once and lands in the band) from a window of now. Its contents
// can: an input, once known, never changes, so a window of this game agrees
// with every cell this PC knows among its sixteen (an unknown word in it
// says nothing). A window that contradicts a known cell is a copy of
// another moment and is dropped whole. A copy whose words happen to repeat
// what was played 64 frames later is not caught (the player's inputs over
// those frames would have to repeat exactly).
//
// A window of this game always reaches back to frames this PC has played:
// its newest frame is at most H + 6, and this PC plays from H - 5 on, so at
// least its oldest four cells are frames played here, which this PC knows,
// and which every window of the game knows too (a peer's own window holds
// its last sixteen inputs, the host passes on a window once it holds all of
// it, and an answer is only made for a frame that someone waits for, whose
// window the answering ring still holds whole). So a window that shows no
// word where this PC knows the cell says nothing that can be checked: such
// as an old answer, made of a ring whose older cells were already freed,
// held back until its index wrapped into the band, whose known words would
// all fall on cells this PC does not know yet. It is dropped too.
enum class WindowMatch {
  Agrees,       // known words where this PC knows the cell, and all the same
  Contradicts,  // a known word differs from a known cell
  SaysNothing,  // no known word falls on a known cell
};
WindowMatch MatchWindow(const uint16_t ring[kFrameIndexCount], int newest,
                        const uint16_t window[kInputWindow]);

// But the ring itself can be wrong: a forged window that was taken (a
// peer's address speaks for its slot) leaves cells that the peer's own
// windows contradict from then on, and dropping all of those would stall
// the game for good. A late copy is a single datagram (two, if the network
// duplicated it) among windows that agree; windows that keep contradicting
// are the peer's, and the ring is the odd one out. So the third window in a
// row that contradicts is taken after all (for its unknown cells). A window
// that came sealed from a PC of this system (seal/) cannot be forged, nor
// can the ring have taken a forgery of that sender: its contradicting
// windows are copies of another moment, every one of them, and the rule is
// off (mayRecover false).
constexpr int kDisagreementsBeforeTaken = 3;

enum class WindowVerdict {
  Take,   // in the band, and agreeing (or contradicting for the third time in a row)
  Stale,  // not of the game as it stands, or nothing in it can be checked: dropped
};
// Judges a received window on a PC whose own head is ownHead, against the
// slot's ring; disagreementsInARow is the slot's count, updated. mayRecover:
// the rule above applies (the window came plain).
WindowVerdict JudgeWindow(int ownHead, const uint16_t ring[kFrameIndexCount], int newest,
                          const uint16_t window[kInputWindow], int* disagreementsInARow,
                          bool mayRecover);

// Takes a received window (in the band, agreeing) into ring: every unknown cell among
// the sixteen ending at newest takes the window's word (a known cell keeps
// its value, and an unknown word changes nothing). out receives the sixteen
// cells as they are afterwards, which is what the host passes on. Returns
// whether any cell was unknown before: a window that brings nothing new is
// neither stored nor passed on.
bool TakeWindow(uint16_t ring[kFrameIndexCount], int newest, const uint16_t window[kInputWindow],
                uint16_t out[kInputWindow]);

// The head of a received slot moves to newest only forward within the band;
// a head left outside the band (from long ago) is replaced.
bool HeadAdvances(int ownHead, int head, int newest);

// Whether a request for frame can come from a PC that waits for it now, on
// a PC whose own head is ownHead. The asker waits at its own frame, and no
// PC is ever more than a delay and a frame ahead of the input it needs
// from another: the asker is at most at ownHead + 1 and at least at
// ownHead - 11 (this PC is at most one frame and the asker's delay ahead of
// the asker, plus its own delay). An older request is a copy the network
// held back; its answer would hold freed cells, and is not made (nor passed
// on).
constexpr int kRequestTrailLimit = kWindowTrailLimit + kWindowLeadLimit;
bool RequestInBand(int ownHead, int frame);

// The newest index of the window that answers a request for frame: the end
// of the run of known cells from frame on, at most kWindowLeadLimit past it
// (the requester waits at frame, so its own head is frame .. frame + 5 and
// the answer lies in its band). -1 when the cell of frame is unknown.
int ResendWindowEnd(const uint16_t ring[kFrameIndexCount], int frame);
