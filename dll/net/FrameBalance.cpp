// The balance controller, the release clock and the arrival stamps.
#include "net/FrameBalance.h"

#include <cstring>

#include "net/Protocol.h"

namespace {

// A ring cell no input has reached yet, and the cell of a frame.
constexpr uint16_t kUnknownCell = 0xFFFF;
int CellOf(int frame) { return ((frame % kFrameIndexCount) + kFrameIndexCount) % kFrameIndexCount; }

}  // namespace

void ClearFrameBalance(FrameBalance* balance) { std::memset(balance, 0, sizeof *balance); }

void NoteAdvantage(FrameBalance* balance, int slot, float advantageMs) {
  if (slot < 0 || slot >= kBalanceSlots) return;
  PeerAdvantage& p = balance->peers[slot];
  // The first sample seeds the mean, so that the filter does not start at 0
  // and read as a PC far below its share.
  float step = advantageMs - p.filteredMs;
  if (step > kBalanceSampleReachMs) step = kBalanceSampleReachMs;
  if (step < -kBalanceSampleReachMs) step = -kBalanceSampleReachMs;
  p.filteredMs = p.samples == 0 ? advantageMs : p.filteredMs + kBalanceFilter * step;
  ++p.samples;
  p.sumMs += advantageMs;
}

float MeanAdvantageMs(const FrameBalance& balance, int slot) {
  if (slot < 0 || slot >= kBalanceSlots) return 0.0f;
  const PeerAdvantage& p = balance.peers[slot];
  return p.samples == 0 ? 0.0f : static_cast<float>(p.sumMs / p.samples);
}

float BalanceShareMs(int ownDelay, float roundTripMs) {
  return static_cast<float>(ownDelay) * kBalanceFrameMs - roundTripMs / 2.0f;
}

float BalanceCorrectionMs(const FrameBalance& balance, const BalancePeerView peers[kBalanceSlots]) {
  // The gap on a peer: how far this PC is below its share there. The peer
  // with the largest gap decides: holding back helps on it and costs only
  // the peers that have slack to spare.
  bool any = false;
  float gap = 0.0f;
  for (int k = 0; k < kBalanceSlots; ++k) {
    if (!peers[k].controlled || balance.peers[k].samples < kBalanceWarmUpFrames) continue;
    const float g = peers[k].shareMs - balance.peers[k].filteredMs;
    if (!any || g > gap) gap = g;
    any = true;
  }
  if (!any || gap <= kBalanceDeadBandMs) return 0.0f;
  const float correction = kBalanceGain * (gap - kBalanceDeadBandMs);
  return correction > kBalanceHoldLimitMs ? kBalanceHoldLimitMs : correction;
}

double ReleaseTimeMs(const ReleaseClock& clock, double callMs, float correctionMs) {
  if (!clock.started) return callMs;
  const double due = clock.lastReleaseMs + kBalanceFrameMs + correctionMs;
  if (due <= callMs) return callMs;
  if (clock.refreshPaced && due > callMs + kRefreshHoldLimitMs) {
    return callMs + kRefreshHoldLimitMs;
  }
  return due;
}

void NoteRelease(ReleaseClock* clock, double releaseMs) {
  clock->started = true;
  clock->lastReleaseMs = releaseMs;
}

void NoteCall(ReleaseClock* clock, double callMs) {
  if (clock->started && clock->lastReturnMs > 0.0) {
    const double idle = callMs - clock->lastReturnMs;
    const double interval = callMs - clock->lastCallMs;
    if (interval < kCatchUpCallFrames * kBalanceFrameMs) {
      clock->catchesUp = true;
      clock->refreshPaced = false;
    }
    const bool lateCall = interval >= 1.5 * kBalanceFrameMs;
    if (!clock->catchesUp && lateCall && clock->idleKnown &&
        idle >= clock->leastIdleMs + 0.5 * kBalanceFrameMs &&
        ++clock->refreshLosses >= kRefreshLossesToKnow) {
      clock->refreshPaced = true;
    }
    if (!clock->idleKnown || idle < clock->leastIdleMs) clock->leastIdleMs = idle;
    clock->idleKnown = true;
  }
  clock->lastCallMs = callMs;
}

void NoteReturn(ReleaseClock* clock, double returnMs) { clock->lastReturnMs = returnMs; }

uint16_t UnknownCellMask(const uint16_t ring[64], int newest) {
  uint16_t mask = 0;
  for (int k = 0; k < kInputWindow; ++k) {
    if (ring[CellOf(newest - (kInputWindow - 1) + k)] == kUnknownCell) {
      mask = static_cast<uint16_t>(mask | (1u << k));
    }
  }
  return mask;
}

void StampArrivals(FrameArrivals* arrivals, int slot, int newest, uint16_t unknownBefore,
                   uint32_t nowMicros) {
  if (slot < 0 || slot >= kBalanceSlots) return;
  for (int k = 0; k < kInputWindow; ++k) {
    if (unknownBefore & (1u << k)) {
      arrivals->micros[slot][CellOf(newest - (kInputWindow - 1) + k)] = nowMicros;
    }
  }
}
