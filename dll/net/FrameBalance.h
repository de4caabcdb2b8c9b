// Frame balance: how early each peer's input arrives against the moment
// this PC needs it (this PC's frame advantage on that peer), and the small
// correction of this PC's release clock that keeps the PCs balanced.
//
// A PC's input for frame f is stored at f + its own delay and sent at once,
// so for PCs i and j (T: when a PC releases a frame, L: one-way times):
//   A_ij = T_i(f) - T_j(f - d_j) - L_ji          (i's advantage on j)
//   A_ij + A_ji = (d_i + d_j) * frame - (L_ij + L_ji)
// The sum does not depend on when each PC plays, only how it is shared
// does: a PC that releases its frames h later gains h on each peer, and
// each peer loses h on it. Each PC aims at its own share,
// d_i * frame - roundTrip / 2. The two shares of a pair add up to the
// pair's whole slack whatever the two delays are, so two PCs never pull
// against each other, and with equal delays each gets half. Only the PC
// below its share holds its frames; none ever comes earlier than its clock.
// The shares rest on the median round trip, which may leave some of a
// pair's slack to no one's share: it stays with the PC that has it, and
// two PCs never both read themselves below their shares (both would hold,
// and the whole game would slow down).
//
// Pure logic over plain data; the session side is net/FramePace.h.
#pragma once

#include <cstdint>

constexpr float kBalanceFrameMs = 1000.0f / 60.0f;  // the host game's frame
constexpr int kBalanceSlots = 3;
constexpr float kBalanceFilter = 1.0f / 16.0f;   // weight of one frame in the filtered advantage
constexpr float kBalanceDeadBandMs = 2.0f;       // closer than this to the share: no correction
// Part of the gap closed per frame: a quarter of the filter's weight, so
// that the filter's lag never makes the correction swing past the share
// (the loop of filter and correction is then critically damped).
constexpr float kBalanceGain = kBalanceFilter / 4.0f;
constexpr float kBalanceHoldLimitMs = 2.0f;      // at most this much later per frame
constexpr int32_t kBalanceWarmUpFrames = 30;     // samples before a peer counts

struct PeerAdvantage {
  float filteredMs;  // exponential mean of the advantage
  int32_t samples;   // advantages noted so far
  double sumMs;      // their sum, for the mean over the session
};

struct FrameBalance {
  PeerAdvantage peers[kBalanceSlots];  // by slot
};

void ClearFrameBalance(FrameBalance* balance);
// One frame's advantage on the peer in slot (ms; negative: this PC waited).
void NoteAdvantage(FrameBalance* balance, int slot, float advantageMs);
// The mean over every advantage noted on slot; 0 when none.
float MeanAdvantageMs(const FrameBalance& balance, int slot);

// This PC's share of a pair's slack: its own delay in frames less half the
// round trip to the peer.
float BalanceShareMs(int ownDelay, float roundTripMs);

// What the balance knows of one peer this frame: whether it takes part
// (a peer whose round trip is known) and this PC's share on it.
struct BalancePeerView {
  bool controlled;
  float shareMs;
};

// The correction of the next release, in ms, 0 to kBalanceHoldLimitMs: how
// much later than one frame after the last the frame goes, while this PC is
// below its share on some peer by more than the dead band. Zero until a
// peer has warmed up.
float BalanceCorrectionMs(const FrameBalance& balance, const BalancePeerView peers[kBalanceSlots]);

// The steady release clock: each frame is released one frame after the one
// before plus the correction; a game that comes later than that is
// followed (the clock never makes the game wait for time it lost itself).
struct ReleaseClock {
  bool started;
  double lastReleaseMs;
};
// When a frame whose read began at callMs is released (never before callMs).
double ReleaseTimeMs(const ReleaseClock& clock, double callMs, float correctionMs);
void NoteRelease(ReleaseClock* clock, double releaseMs);

// When each cell of each slot's ring became known, in microseconds of the
// performance counter (wrapping), written with the cell under the slot's
// ring lock by the in-game receive thread.
struct FrameArrivals {
  uint32_t micros[kBalanceSlots][64];
};
// Bit k set: cell (newest - 15 + k) of ring is unknown. Ring of 64 cells.
uint16_t UnknownCellMask(const uint16_t ring[64], int newest);
// Stamps the cells of a window that were unknown before it was taken.
void StampArrivals(FrameArrivals* arrivals, int slot, int newest, uint16_t unknownBefore,
                   uint32_t nowMicros);
