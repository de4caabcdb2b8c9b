// The digest, the verdict and the host's bookkeeping of the desync check.
#include "net/DesyncWatch.h"

#include <cstring>

namespace {

constexpr uint32_t kFnvPrime = 16777619u;

int PeriodIndex(uint32_t frame) {
  return static_cast<int>((frame / kDigestPeriodFrames) % kDigestHistory);
}

bool Lookup(const DesyncWatch& w, int slot, uint32_t frame, uint32_t* digest) {
  const int i = PeriodIndex(frame);
  if (w.periodFrame[slot][i] != frame) return false;
  *digest = w.periodDigest[slot][i];
  return true;
}

}  // namespace

uint32_t FoldDigestWord(uint32_t digest, uint32_t word) {
  for (int k = 0; k < 4; ++k) {
    digest ^= (word >> (8 * k)) & 0xFF;
    digest *= kFnvPrime;
  }
  return digest;
}

uint32_t FoldFrameDigest(uint32_t digest, const uint16_t inputs[3], const int32_t anchorX[3],
                         const int32_t anchorY[3]) {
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
  if (count < 2) return kDigestsAgree;
  if (count == 2) {
    return digests[slots[0]] == digests[slots[1]] ? kDigestsAgree : kDigestsDifferNoOdd;
  }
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
  watch->newestLocal = 0;
  watch->decidedUpTo = 0;
  watch->running = kDigestSeed;
  watch->noticeRaised = 0;
  watch->noticeTaken = 0;
  watch->noticeFrame = 0;
  watch->noticeOdd = 0;
  std::memset(watch->noticeOwed, 0, sizeof watch->noticeOwed);
  watch->noticeSends = 0;
  watch->noticeNextAt = 0;
}

void StoreDigest(DesyncWatch* watch, int slot, uint32_t frame, uint32_t digest) {
  if (slot < 0 || slot > 2 || frame == 0 || frame % kDigestPeriodFrames != 0) return;
  const int i = PeriodIndex(frame);
  if (watch->periodFrame[slot][i] == frame) return;
  watch->periodFrame[slot][i] = frame;
  watch->periodDigest[slot][i] = digest;
}

bool RaiseNotice(DesyncWatch* watch, uint32_t frame, uint8_t odd) {
  if (watch->noticeRaised) return false;
  watch->noticeRaised = 1;
  watch->noticeFrame = frame;
  watch->noticeOdd = odd;
  return true;
}

bool DecidePeriods(DesyncWatch* watch, const DigestParties& parties) {
  if (watch->noticeRaised) return false;
  const uint32_t newest = watch->newestLocal;
  // Periods older than the history cannot be looked up any more.
  const uint32_t span = kDigestPeriodFrames * (kDigestHistory - 1);
  if (newest > span && watch->decidedUpTo < newest - span) watch->decidedUpTo = newest - span;
  for (uint32_t frame = watch->decidedUpTo + kDigestPeriodFrames; frame <= newest;
       frame += kDigestPeriodFrames) {
    uint32_t digests[3] = {0, 0, 0};
    bool present[3] = {false, false, false};
    bool complete = true;
    for (int s = 0; s < 3; ++s) {
      if (!parties.needed[s]) continue;
      present[s] = Lookup(*watch, s, frame, &digests[s]);
      if (!present[s]) complete = false;
    }
    const bool stale = newest - frame >= kDigestPeriodFrames * kDigestGiveUpPeriods;
    if (!complete && !stale) return false;
    watch->decidedUpTo = frame;
    const int32_t verdict = DigestVerdict(digests, present);
    if (verdict == kDigestsAgree) continue;
    // An odd slot is named only when all three PCs' digests were compared.
    const bool all = present[0] && present[1] && present[2];
    const uint8_t odd = verdict >= 0 && all ? static_cast<uint8_t>(verdict) : kNoOddSlot;
    return RaiseNotice(watch, frame, odd);
  }
  return false;
}

bool TakeDesyncNotice(DesyncWatch* watch, uint32_t* frame, uint8_t* odd) {
  std::lock_guard<SrwLock> lock(watch->lock);
  const bool take = watch->noticeRaised && !watch->noticeTaken;
  if (take) {
    watch->noticeTaken = 1;
    *frame = watch->noticeFrame;
    *odd = watch->noticeOdd;
  }
  return take;
}
