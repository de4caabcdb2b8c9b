// Round-trip samples, their figures, the suggested-delay rule and the
// per-session link state.
#include "net/LinkQuality.h"

#include <algorithm>
#include <cstring>

namespace {

// Times questions and answers per peer and phase, and turns the samples into figures and a
// suggested input delay. A question is noted when it is sent, its answer adds a sample to the
// ring, and SummarizeRtt derives median, quartile and loss on demand. The window functions take no
// lock; the per-session functions hold LinkLock around them. That lock does not nest, so none of
// them may call another while holding it.
constexpr uint32_t kFrameRate = 60;   // the host game's frames per second
constexpr uint32_t kMarkedFifth = 5;  // a change of a fifth
constexpr uint32_t kMarkedMs = 10;    // and of at least 10 ms

class LinkLock {
 public:
  explicit LinkLock(LinkQuality* link) : guard_(link->lock) {}

 private:
  std::lock_guard<SrwLock> guard_;
};

bool ValidSlot(int slot) { return slot >= 0 && slot < 3; }

RttWindow* WindowOf(LinkQuality* link, int slot, LinkPhase phase) {
  PeerLink& peer = link->peers[slot];
  return phase == LinkPhase::Lobby ? &peer.lobby : &peer.play;
}

}  // namespace

void ClearRttWindow(RttWindow* window) { std::memset(window, 0, sizeof *window); }

void NoteRttQuestion(RttWindow* window) {
  if (window->pending) ++window->lost;
  ++window->asked;
  window->pending = 1;
}

void AddRttSample(RttWindow* window, uint32_t roundTripMs, bool newest) {
  // Returns before pending is cleared, so a question answered too late still counts as lost when
  // the next one goes out.
  if (roundTripMs > kRttSampleLimitMs) return;
  if (newest) {
    if (!window->pending) return;  // a second answer to one question
    window->pending = 0;
  }
  // The cast loses nothing, as samples above 5000 ms have been dropped.
  window->samples[window->taken % kRttWindowSize] = static_cast<uint16_t>(roundTripMs);
  if (window->taken == 0 || roundTripMs < window->minMs) window->minMs = roundTripMs;
  if (window->taken == 0 || roundTripMs > window->maxMs) window->maxMs = roundTripMs;
  ++window->taken;
}

RttFigures SummarizeRtt(const RttWindow& window, int recent) {
  RttFigures f = {};
  f.lost = window.lost;
  f.asked = window.asked - (window.pending ? 1 : 0);
  f.lossPermille = f.asked == 0 ? 0 : (f.lost * 1000 + f.asked / 2) / f.asked;
  const uint32_t kept = std::min<uint32_t>(window.taken, kRttWindowSize);
  uint32_t n = kept;
  if (recent > 0) n = std::min<uint32_t>(kept, static_cast<uint32_t>(recent));
  if (n == 0) return f;
  uint16_t sorted[kRttWindowSize];
  for (uint32_t k = 0; k < n; ++k)
    sorted[k] = window.samples[(window.taken - 1 - k) % kRttWindowSize];
  std::sort(sorted, sorted + n);
  f.samples = n;
  f.medianMs = sorted[(n - 1) / 2];
  f.upperMs = sorted[(3 * n - 1) / 4];
  f.lowerMs = sorted[(n - 1) / 4];
  if (recent > 0) {
    f.minMs = sorted[0];
    f.maxMs = sorted[n - 1];
  } else {
    f.minMs = window.minMs;
    f.maxMs = window.maxMs;
  }
  return f;
}

int SuggestedInputDelay(uint32_t medianMs, uint32_t upperMs) {
  // The spread from the median to the upper quartile is half the spread to
  // the line's slow tail (which the delay must cover, not its middle): twice it.
  const uint32_t jitter = upperMs > medianMs ? kJitterSpreads * (upperMs - medianMs) : 0;
  const uint32_t cover = medianMs + std::max(jitter, kMinJitterMarginMs);
  // Smallest d with d frames (d * 1000 / 60 ms) at least `cover`.
  const uint32_t frames = (cover * kFrameRate + 999) / 1000;
  return static_cast<int>(std::min<uint32_t>(frames, kMaxSuggestedDelay));
}

int SuggestedInputDelay(const RttFigures& figures) {
  const int delay = SuggestedInputDelay(figures.medianMs, figures.upperMs);
  const bool lossy = figures.asked > 0 && figures.lossPermille >= kLossyLinePermille;
  return lossy && delay < kMaxSuggestedDelay ? delay + 1 : delay;
}

bool RttChangedMarkedly(const RttFigures& shown, const RttFigures& now) {
  if (now.samples < kRttFirstSamples) return false;
  if (shown.samples == 0) return true;
  const uint32_t a = shown.medianMs, b = now.medianMs;
  const uint32_t change = a > b ? a - b : b - a;
  // Both conditions must hold: 40 to 50 ms passes, 100 to 115 fails the fifth (75 < 100), and 20
  // to 28 fails the 10 ms.
  return change >= kMarkedMs && change * kMarkedFifth >= a;
}

void ClearLinkQuality(LinkQuality* link) {
  std::memset(link->peers, 0, sizeof link->peers);
  link->nextEchoAt = 0;
  link->echoRoundsStarted = 0;
}

void NoteLinkPeer(LinkQuality* link, int slot, const PeerAddress& address) {
  if (!ValidSlot(slot)) return;
  LinkLock lock(link);
  PeerLink& peer = link->peers[slot];
  if (SamePeerAddress(peer.address, address)) return;
  std::memset(&peer, 0, sizeof peer);
  peer.address = address;
}

void NoteStatusSent(LinkQuality* link, int slot, DWORD now) {
  if (!ValidSlot(slot)) return;
  LinkLock lock(link);
  NoteRttQuestion(&link->peers[slot].lobby);
  link->peers[slot].statusSentAt = now;
}

void NoteStatusAnswered(LinkQuality* link, int slot, DWORD now) {
  if (!ValidSlot(slot)) return;
  LinkLock lock(link);
  PeerLink& peer = link->peers[slot];
  // The unsigned subtraction gives the right round trip across a wrap of the clock.
  AddRttSample(&peer.lobby, now - peer.statusSentAt, true);
}

uint8_t NoteEchoSent(LinkQuality* link, int slot, LinkPhase phase, DWORD now) {
  if (!ValidSlot(slot)) return 0;
  LinkLock lock(link);
  NoteRttQuestion(WindowOf(link, slot, phase));
  link->peers[slot].echoSentAt = now;
  return ++link->peers[slot].echoSequence;
}

bool NoteEchoAnswered(LinkQuality* link, int slot, LinkPhase phase, uint8_t sequence,
                      DWORD sentAt, DWORD now) {
  if (!ValidSlot(slot)) return false;
  LinkLock lock(link);
  RttWindow* window = WindowOf(link, slot, phase);
  const bool newest = sequence == link->peers[slot].echoSequence;
  const bool open = newest && window->pending;  // not a second answer to it
  AddRttSample(window, now - sentAt, newest);
  return open && !window->pending && window->taken < kQuickEchoSamples;
}

bool TimedEchoDue(LinkQuality* link, int slot, LinkPhase phase, DWORD now) {
  if (!ValidSlot(slot)) return false;
  LinkLock lock(link);
  const RttWindow* window = WindowOf(link, slot, phase);
  const bool quick = window->taken < kQuickEchoSamples;
  return !(quick && window->pending && now - link->peers[slot].echoSentAt < kEchoIntervalMs);
}

RttFigures ReadLinkFigures(LinkQuality* link, int slot, LinkPhase phase, int recent,
                           PeerAddress* address) {
  if (!ValidSlot(slot)) return RttFigures{};
  LinkLock lock(link);
  if (address) *address = link->peers[slot].address;
  return SummarizeRtt(*WindowOf(link, slot, phase), recent);
}
