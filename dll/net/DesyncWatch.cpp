// The digest, the verdict and the host's bookkeeping of the desync check.
#include "net/DesyncWatch.h"

#include <cstring>

#include "net/SpoofRules.h"

namespace {

// Every PC must fold with the same prime and seed, or equal games would give different digests.
constexpr uint32_t kFnvPrime = 16777619u;

int PeriodIndex(uint32_t frame) {
  // Frame 60 maps to cell 1, 420 to 7, 480 to 0 and 540 to 1 again, where it replaces frame 60.
  return static_cast<int>((frame / kDigestPeriodFrames) % kDigestHistory);
}

bool Lookup(const DesyncWatch& w, int slot, uint32_t frame, uint32_t* digest) {
  const int i = PeriodIndex(frame);
  // Cells are reused, so the full frame number tells whether this one still holds the wanted
  // period.
  if (w.periodFrame[slot][i] != frame) return false;
  *digest = w.periodDigest[slot][i];
  return true;
}

}  // namespace

uint32_t FoldDigestWord(uint32_t digest, uint32_t word) {
  for (int k = 0; k < 4; ++k) {
    // Shifting takes the low byte first whatever the machine's own byte order.
    digest ^= (word >> (8 * k)) & 0xFF;
    digest *= kFnvPrime;
  }
  return digest;
}

uint32_t FoldFrameDigest(uint32_t digest, const uint16_t inputs[3], const int32_t anchorX[3],
                         const int32_t anchorY[3]) {
  // The order of the folds is part of the result. An input is widened with zeros, and a negative
  // anchor keeps its bits, -1 becoming 0xFFFFFFFF.
  for (int s = 0; s < 3; ++s) digest = FoldDigestWord(digest, inputs[s]);
  for (int s = 0; s < 3; ++s) {
    digest = FoldDigestWord(digest, static_cast<uint32_t>(anchorX[s]));
    digest = FoldDigestWord(digest, static_cast<uint32_t>(anchorY[s]));
  }
  return digest;
}

uint32_t SealPeriodDigest(uint32_t digest, uint32_t frameNumber) {
  return FoldDigestWord(digest, frameNumber);
}

int32_t DigestVerdict(const uint32_t digests[3], const bool present[3]) {
  int count = 0;
  int slots[3];
  for (int s = 0; s < 3; ++s)
    if (present[s]) slots[count++] = s;
  // A lone digest has nothing to differ from, so it counts as agreement.
  if (count < 2) return kDigestsAgree;
  if (count == 2) {
    return digests[slots[0]] == digests[slots[1]] ? kDigestsAgree : kDigestsDifferNoOdd;
  }
  // All three are present here. Digests 7, 9, 7 reach a == c and name slot 1.
  const uint32_t a = digests[0], b = digests[1], c = digests[2];
  if (a == b && b == c) return kDigestsAgree;
  if (a == b) return 2;
  if (a == c) return 1;
  if (b == c) return 0;
  return kDigestsDifferNoOdd;
}

void ClearDesyncWatch(DesyncWatch* watch) {
  std::memset(watch->periodFrame, 0, sizeof watch->periodFrame);
  std::memset(watch->periodDigest, 0, sizeof watch->periodDigest);
  std::memset(watch->periodCopies, 0, sizeof watch->periodCopies);
  watch->newestLocal = 0;
  watch->decidedUpTo = 0;
  watch->running = kDigestSeed;
  watch->noticeRaised = 0;
  watch->noticeTaken = 0;
  watch->noticeFrame = 0;
  watch->noticeOdd = 0;
  watch->differing = 0;
  std::memset(watch->noticeDigests, 0, sizeof watch->noticeDigests);
  watch->noticePresent = 0;
  std::memset(watch->noticeOwed, 0, sizeof watch->noticeOwed);
  watch->noticeSends = 0;
  watch->noticeNextAt = 0;
  watch->reportsDropped = 0;
  watch->noticesDropped = 0;
}

namespace {

bool PeriodFrame(int slot, uint32_t frame) {
  return slot >= 0 && slot <= 2 && frame != 0 && frame % kDigestPeriodFrames == 0;
}

enum class ReportState { Taken, Contested, Pending };

// Whether slot's digest of the period takes part in its comparison:
// confirmed (taken), contested (a copy that differs was heard: it never
// will), or not yet known well enough.
ReportState StateOf(const DesyncWatch& w, int slot, uint32_t frame, uint32_t* digest) {
  const int i = PeriodIndex(frame);
  const uint8_t copies = w.periodCopies[slot][i];
  if (w.periodFrame[slot][i] != frame) return ReportState::Pending;
  if (copies == kContestedCopies) return ReportState::Contested;
  if (SpoofRulesOn() && copies < kConfirmingCopies) return ReportState::Pending;
  *digest = w.periodDigest[slot][i];
  return ReportState::Taken;
}

}  // namespace

void StoreOwnDigest(DesyncWatch* watch, int slot, uint32_t frame, uint32_t digest) {
  if (!PeriodFrame(slot, frame)) return;
  const int i = PeriodIndex(frame);
  watch->periodFrame[slot][i] = frame;
  watch->periodDigest[slot][i] = digest;
  watch->periodCopies[slot][i] = kConfirmingCopies;
}

void StoreDigest(DesyncWatch* watch, int slot, uint32_t frame, uint32_t digest) {
  if (!PeriodFrame(slot, frame)) return;
  const int i = PeriodIndex(frame);
  uint8_t& copies = watch->periodCopies[slot][i];
  if (watch->periodFrame[slot][i] == frame) {
    if (!SpoofRulesOn() || copies == kContestedCopies) return;
    if (watch->periodDigest[slot][i] != digest) {
      copies = kContestedCopies;
    } else if (copies < kContestedCopies - 1) {
      ++copies;
    }
    return;
  }
  watch->periodFrame[slot][i] = frame;
  watch->periodDigest[slot][i] = digest;
  copies = 1;
}

bool TakeReport(DesyncWatch* watch, int slot, uint32_t newestFrame, const uint32_t* digests,
                int count) {
  if (SpoofRulesOn() && newestFrame > watch->newestLocal + kReportLeadFrames) {
    ++watch->reportsDropped;
    return false;
  }
  for (int k = 0; k < count; ++k) {
    const uint32_t back = static_cast<uint32_t>(kDigestPeriodFrames) * k;
    if (newestFrame <= back) break;
    StoreDigest(watch, slot, newestFrame - back, digests[k]);
  }
  return true;
}

bool RaiseNotice(DesyncWatch* watch, uint32_t frame, uint8_t odd) {
  if (watch->noticeRaised && !SpoofRulesOn()) return false;
  ++watch->noticeRaised;
  watch->noticeFrame = frame;
  watch->noticeOdd = odd;
  return true;
}

bool DecidePeriods(DesyncWatch* watch, const DigestParties& parties) {
  const bool rules = SpoofRulesOn();
  if (watch->noticeRaised && !rules) return false;
  const uint32_t newest = watch->newestLocal;
  // Periods older than the history cannot be looked up any more.
  const uint32_t span = kDigestPeriodFrames * (kDigestHistory - 1);
  if (newest > span && watch->decidedUpTo < newest - span) watch->decidedUpTo = newest - span;
  bool raised = false;
  for (uint32_t frame = watch->decidedUpTo + kDigestPeriodFrames; frame <= newest;
       frame += kDigestPeriodFrames) {
    uint32_t digests[3] = {0, 0, 0};
    bool present[3] = {false, false, false};
    bool complete = true;
    for (int s = 0; s < 3; ++s) {
      if (!parties.needed[s]) continue;
      const ReportState state = StateOf(*watch, s, frame, &digests[s]);
      present[s] = state == ReportState::Taken;
      if (state == ReportState::Pending) complete = false;
    }
    const bool stale = newest - frame >= kDigestPeriodFrames * kDigestGiveUpPeriods;
    if (!complete && !stale) return raised;
    watch->decidedUpTo = frame;
    const int32_t verdict = DigestVerdict(digests, present);
    if (verdict == kDigestsAgree) {
      watch->differing = 0;
      continue;
    }
    if (watch->differing) continue;  // the same difference, told already
    watch->differing = 1;
    // An odd slot is named only when all three PCs' digests were compared.
    const bool all = present[0] && present[1] && present[2];
    const uint8_t odd = verdict >= 0 && all ? static_cast<uint8_t>(verdict) : kNoOddSlot;
    if (!RaiseNotice(watch, frame, odd)) return raised;
    raised = true;
    watch->noticePresent = 0;
    for (int s = 0; s < 3; ++s) {
      watch->noticeDigests[s] = digests[s];
      if (present[s]) watch->noticePresent |= static_cast<uint8_t>(1u << s);
    }
    if (!rules) return true;
  }
  return raised;
}

bool WeighNotice(DesyncWatch* watch, int localSlot, uint32_t frame, uint8_t present,
                 const uint32_t digests[3], uint8_t odd) {
  bool shown[3] = {false, false, false};
  for (int s = 0; s < 3; ++s) shown[s] = (present >> s & 1u) != 0;
  uint32_t own = 0;
  const bool newer = watch->noticeRaised == 0 || frame > watch->noticeFrame;
  const bool mine = localSlot >= 0 && localSlot <= 2 && PeriodFrame(localSlot, frame) &&
                    Lookup(*watch, localSlot, frame, &own) && shown[localSlot] &&
                    digests[localSlot] == own;
  const int32_t verdict = DigestVerdict(digests, shown);
  const bool all = shown[0] && shown[1] && shown[2];
  const uint8_t named = verdict >= 0 && all ? static_cast<uint8_t>(verdict) : kNoOddSlot;
  if (!newer || !mine || verdict == kDigestsAgree || named != odd) {
    ++watch->noticesDropped;
    return false;
  }
  return RaiseNotice(watch, frame, odd);
}

bool TakeDesyncNotice(DesyncWatch* watch, uint32_t* frame, uint8_t* odd) {
  std::lock_guard<SrwLock> lock(watch->lock);
  const bool take = watch->noticeTaken < watch->noticeRaised;
  if (take) {
    watch->noticeTaken = watch->noticeRaised;
    *frame = watch->noticeFrame;
    *odd = watch->noticeOdd;
  }
  return take;
}
