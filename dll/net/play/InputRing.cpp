/*
 * Decides which received input windows may enter a ring and which window answers a request. Frames
 * are compared as signed offsets from the PC's own head, so the index may wrap. JudgeWindow tests
 * the band, then the contents, and changes only the disagreement count; TakeWindow does the
 * writing and tests neither, so the verdict must come first.
 */
#include "net/play/InputRing.h"

// From 62 to 3 the difference wraps to 5; from 3 to 62 it is 59, which becomes -5.
int RingOffset(int from, int to) {
  const int ahead = RingIndex(to - from);
  return ahead < kFrameIndexCount / 2 ? ahead : ahead - kFrameIndexCount;
}

bool WindowInBand(int ownHead, int newest) {
  const int offset = RingOffset(ownHead, newest);
  return offset >= -kWindowTrailLimit && offset <= kWindowLeadLimit;
}

WindowMatch MatchWindow(const uint16_t ring[kFrameIndexCount], int newest,
                        const uint16_t window[kInputWindow]) {
  bool checked = false;
  for (int k = 0; k < kInputWindow; ++k) {
    const uint16_t cell = ring[RingIndex(newest - (kInputWindow - 1) + k)];
    if (cell == kRingCellUnknown || window[k] == kRingCellUnknown) continue;
    if (window[k] != cell) return WindowMatch::Contradicts;
    checked = true;
  }
  return checked ? WindowMatch::Agrees : WindowMatch::SaysNothing;
}

WindowVerdict JudgeWindow(int ownHead, const uint16_t ring[kFrameIndexCount], int newest,
                          const uint16_t window[kInputWindow], int* disagreementsInARow,
                          bool mayRecover) {
  if (!WindowInBand(ownHead, newest)) return WindowVerdict::Stale;
  const WindowMatch match = MatchWindow(ring, newest, window);
  if (match == WindowMatch::SaysNothing) return WindowVerdict::Stale;
  if (match == WindowMatch::Agrees) {
    *disagreementsInARow = 0;
    return WindowVerdict::Take;
  }
  if (!mayRecover) return WindowVerdict::Stale;
  // Windows dropped above leave the count as it was, so a stale copy between two contradictions
  // does not break the run.
  if (++*disagreementsInARow < kDisagreementsBeforeTaken) return WindowVerdict::Stale;
  *disagreementsInARow = 0;
  return WindowVerdict::Take;
}

bool TakeWindow(uint16_t ring[kFrameIndexCount], int newest, const uint16_t window[kInputWindow],
                uint16_t out[kInputWindow]) {
  bool any = false;
  for (int k = 0; k < kInputWindow; ++k) {
    const int c = RingIndex(newest - (kInputWindow - 1) + k);
    if (ring[c] == kRingCellUnknown) {
      any = true;
      ring[c] = window[k];
    }
    out[k] = ring[c];
  }
  return any;
}

bool HeadAdvances(int ownHead, int head, int newest) {
  if (!WindowInBand(ownHead, head)) return true;
  // With ownHead 62, head 63 and newest 2, the offsets are 1 and 4: the head advances although 2
  // is the smaller index.
  return RingOffset(ownHead, newest) > RingOffset(ownHead, head);
}

bool RequestInBand(int ownHead, int frame) {
  const int offset = RingOffset(ownHead, frame);
  return offset >= -kRequestTrailLimit && offset <= kWindowLeadLimit;
}

int ResendWindowEnd(const uint16_t ring[kFrameIndexCount], int frame) {
  const int f = RingIndex(frame);
  if (ring[f] == kRingCellUnknown) return -1;
  int end = f;
  // Stops at the first gap: with 60 to 63 and 0 known but 1 unknown, frame 60 gives 0.
  for (int k = 1; k <= kWindowLeadLimit && ring[RingIndex(f + k)] != kRingCellUnknown; ++k) {
    end = RingIndex(f + k);
  }
  return end;
}
