// The release clock, the advantage measurement and the adaptation of one
// PC's online frames.
#include "net/play/FramePace.h"

#include <cstring>

#include "net/LinkQuality.h"
#include "net/play/InputRing.h"

namespace {

LARGE_INTEGER Frequency() {
  static const LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  return frequency;
}

double NowMs() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(Frequency().QuadPart);
}

// The same clock as NowMs, as wrapping microseconds (the arrival stamps).
uint32_t MicrosOf(double ms) { return static_cast<uint32_t>(static_cast<int64_t>(ms * 1000.0)); }

// A peer whose input this PC waits for: every other playing slot.
bool MeasuredPeer(const NetSession* s, int k) {
  return k != s->localSlot && s->slotState[k] == kSlotPlaying;
}

// The round trip to the peers this PC talks to directly (the host for a
// client, each client for the host): play's recent echoes, or the lobby's
// until play has its own. Their lower quartile: an input reaches the peer
// with the first of the windows that carry it, so on a jittery line its
// way takes about as long as the quicker echoes, not the middle one (with
// the median, a pair's shares left some 10 ms of its slack to no one).
// The other client's is not known to a client: it takes no part in the
// balance there, and the host's balance with each client keeps the two
// clients balanced too.
void ReadRoundTrips(FramePace* pace) {
  NetSession* s = pace->session;
  for (int k = 0; k < kSlotCount; ++k) {
    pace->roundTripMs[k] = -1.0f;
    const bool direct = s->localSlot == 0 ? k != 0 : k == 0;
    if (!direct || !MeasuredPeer(s, k)) continue;
    RttFigures f = ReadLinkFigures(&s->link, k, LinkPhase::Play, kPaceRoundTripSamples);
    if (f.samples < kRttFirstSamples) {
      f = ReadLinkFigures(&s->link, k, LinkPhase::Lobby, kPaceRoundTripSamples);
    }
    if (f.samples > 0) pace->roundTripMs[k] = static_cast<float>(f.lowerMs);
  }
}

float Correction(const FramePace& pace) {
  BalancePeerView views[kSlotCount];
  for (int k = 0; k < kSlotCount; ++k) {
    views[k].controlled = pace.roundTripMs[k] >= 0.0f;
    views[k].shareMs = views[k].controlled
                           ? BalanceShareMs(pace.session->inputDelay, pace.roundTripMs[k])
                           : 0.0f;
  }
  return BalanceCorrectionMs(pace.balance, views);
}

// Sleeps until `until` on the performance counter: 1 ms sleeps while more
// than that is left, then the rest in the shortest sleeps.
void SleepUntil(double until) {
  for (int n = 0; n < 100000; ++n) {
    const double left = until - NowMs();
    if (left <= 0.0) return;
    Sleep(left > 1.5 ? 1 : 0);
  }
}

}  // namespace

uint32_t PaceMicros() { return MicrosOf(NowMs()); }

void StartFramePace(FramePace* pace, NetSession* session, bool adaptWanted) {
  std::memset(pace, 0, sizeof *pace);
  pace->session = session;
  pace->adaptWanted = adaptWanted;
  for (int k = 0; k < kSlotCount; ++k) pace->roundTripMs[k] = -1.0f;
}

void HoldPacedFrame(FramePace* pace) {
  if (!pace->session) return;
  if (pace->frames % kPaceRoundTripEvery == 0) ReadRoundTrips(pace);
  const double call = NowMs();
  NoteCall(&pace->clock, call);
  pace->correctionMs = Correction(*pace);
  const double release = ReleaseTimeMs(pace->clock, call, pace->correctionMs);
  SleepUntil(release);
  // The clock keeps its own time: a sleep that ends a little late (a busy
  // PC) must not push every later frame back with it, or the game would
  // run slower than its frame rate. The advantage is measured against the
  // moment the input really goes out, as the peers see it: against the
  // clock's time, both sides of a pair would read an oversleep as being
  // below their shares, and both would hold.
  NoteRelease(&pace->clock, release);
  const double released = NowMs();
  pace->heldMs += released - call;
  pace->releasedMs = released;
  pace->releasedMicros = MicrosOf(released);
}

int32_t EndPacedFrame(FramePace* pace, int32_t frame) {
  NetSession* s = pace->session;
  if (!s) return -1;
  NoteReturn(&pace->clock, NowMs());
  ++pace->frames;
  pace->delay = s->inputDelay;
  if (frame < kPaceMeasureFrom) return -1;
  float least = 1e9f;
  for (int k = 0; k < kSlotCount; ++k) {
    if (!MeasuredPeer(s, k)) continue;
    uint32_t arrived;
    {
      std::lock_guard<SrwLock> lock(s->slots[k].ringLock);
      arrived = s->arrivals.micros[k][RingIndex(frame)];
    }
    const float advantage =
        static_cast<float>(static_cast<int32_t>(pace->releasedMicros - arrived)) / 1000.0f;
    NoteAdvantage(&pace->balance, k, advantage);
    if (frame >= kPaceFiguresFrom) NoteAdvantage(&pace->figures, k, advantage);
    if (advantage < least) least = advantage;
  }
  // The frame waited as long as its latest input came after its release:
  // taken from the stamps, so that a busy thread's own delays (a send, the
  // sleeps of the wait) do not count as the line's.
  const float waited = least < 0.0f ? -least : 0.0f;
  if (!pace->adaptWanted || frame < kAdaptFromFrame) return -1;
  if (!pace->adapting) {
    if (frame != kAdaptFromFrame) return -1;  // stopped by hand
    pace->adapting = true;
    StartDelayAdapt(&pace->adapt, s->inputDelay);
  }
  return AdaptDelay(&pace->adapt, waited, least, s->inputDelay);
}

void StopDelayAdapt(FramePace* pace) {
  pace->adaptWanted = false;
  pace->adapting = false;
}

PaceFigures ReadPaceFigures(const FramePace& pace) {
  PaceFigures f = {};
  for (int k = 0; k < kSlotCount; ++k) {
    f.measured[k] = pace.figures.peers[k].samples > 0;
    f.meanAdvantageMs[k] = MeanAdvantageMs(pace.figures, k);
  }
  const double span = pace.clock.started ? pace.frames * static_cast<double>(kBalanceFrameMs) : 0.0;
  f.heldPercent = span > 0.0 ? static_cast<float>(100.0 * pace.heldMs / span) : 0.0f;
  f.delay = pace.delay;
  return f;
}
