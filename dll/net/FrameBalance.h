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
// The shares rest on the lower quartile of the recent round trips, since
// an input travels with the first of the windows that carry it (the median
// left some 10 ms of a jittery pair's slack to no one's share). What the
// estimate leaves over stays with the PC that has it; should it ask a
// little more than the pair has, both PCs read themselves below their
// shares by under the dead band and neither holds, and beyond it both hold
// by a small fraction of the excess a frame, so the game runs that much
// slower rather than swinging.
//
// Pure logic over plain data; the session side is net/FramePace.h.
#pragma once

#include <cstdint>

constexpr float kBalanceFrameMs = 1000.0f / 60.0f;  // the host game's frame
constexpr int kBalanceSlots = 3;
constexpr float kBalanceFilter = 1.0f / 16.0f;   // weight of one frame in the filtered advantage
// How far one frame's advantage may pull the filtered one: a burst of lost
// datagrams or one held back makes a few advantages tens of ms lower, which
// says nothing of where the PC plays; a line that turns slower is followed
// within a few dozen frames all the same.
constexpr float kBalanceSampleReachMs = kBalanceFrameMs;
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
//
// A game that paces its frames by the display's refresh cannot be moved
// by a hold: a hold only uses up what is left of the refresh, and a frame
// whose read, wait and work outlast it loses the whole refresh. Such a game
// shows itself by coming back late on its refresh grid although its read
// came back in time: a read whose call came at least one and a half frames
// after the last, when the game had spent at least half a frame more than
// ever before between the last read's return and this call (a game that
// catches up calls again as soon as its work is done, and one that keeps
// its own schedule never calls later than a frame after its last call).
// A stall in a game's own work looks the same once, but a game that
// catches up then calls again well within a frame, which a game paced by
// the refresh never does: a call less than kCatchUpCallFrames of a frame
// after the last tells a game that catches up, for good.
// From then on the clock holds a frame at most kRefreshHoldLimitMs after
// its call, which leaves the rest of the refresh to the wait and the work.
constexpr float kRefreshHoldLimitMs = kBalanceFrameMs - 6.0f;
constexpr int kRefreshLossesToKnow = 2;  // late returns before the limit holds
constexpr double kCatchUpCallFrames = 0.6;
struct ReleaseClock {
  bool started;
  double lastReleaseMs;
  double lastCallMs;
  double lastReturnMs;     // when the last read went back to the game
  bool idleKnown;
  double leastIdleMs;      // least time from a return to the next call, once known
  int32_t refreshLosses;   // calls that showed a lost refresh
  bool catchesUp;          // a call came well within a frame of the last
  bool refreshPaced;
};
// When a frame whose read began at callMs is released (never before callMs).
double ReleaseTimeMs(const ReleaseClock& clock, double callMs, float correctionMs);
void NoteRelease(ReleaseClock* clock, double releaseMs);
// A read began at callMs (before ReleaseTimeMs), and went back to the game
// at returnMs: what tells a game paced by the refresh.
void NoteCall(ReleaseClock* clock, double callMs);
void NoteReturn(ReleaseClock* clock, double returnMs);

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
