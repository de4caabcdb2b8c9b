/*
 * Holds at most one delayed second copy per source and destination pair. A noted request marks its
 * sender as wanting copies for a while, and the receive thread drains the due ones by polling.
 * Nothing here locks, so that thread calls in holding socketLock.
 */
#include "net/InputRepeat.h"

#include <cstring>

namespace {

bool ValidSlot(int slot) { return slot >= 0 && slot < kRepeatSlots; }

// Times wrap after 49 days: compared as differences.
bool Reached(uint32_t now, uint32_t due) { return static_cast<int32_t>(now - due) >= 0; }

}  // namespace

void ClearInputRepeat(InputRepeat* repeat) { std::memset(repeat, 0, sizeof *repeat); }

void NoteInputRequest(InputRepeat* repeat, int from, uint32_t now) {
  if (!ValidSlot(from)) return;
  repeat->asked[from] = true;
  repeat->askedAt[from] = now;
}

bool RepeatWanted(const InputRepeat* repeat, int destination, uint32_t now) {
  // The flag is needed because a zeroed askedAt would pass for a recent request while the clock is
  // near zero.
  if (!ValidSlot(destination) || !repeat->asked[destination]) return false;
  return now - repeat->askedAt[destination] < kRepeatWhileAskedMs;
}

void QueueRepeat(InputRepeat* repeat, int source, int destination, const uint8_t* datagram,
                 uint32_t now) {
  if (!ValidSlot(source) || !ValidSlot(destination)) return;
  RepeatCopy& copy = repeat->copy[source][destination];
  std::memcpy(copy.bytes, datagram, kInputsLength);
  copy.due = now + kRepeatDelayMs;
  copy.pending = true;
}

// Hands out one copy per call, in slot order rather than due order, so the caller loops until -1,
// which leaves out untouched.
int TakeDueRepeat(InputRepeat* repeat, uint32_t now, uint8_t* out) {
  for (int s = 0; s < kRepeatSlots; ++s) {
    for (int d = 0; d < kRepeatSlots; ++d) {
      RepeatCopy& copy = repeat->copy[s][d];
      if (!copy.pending || !Reached(now, copy.due)) continue;
      copy.pending = false;
      std::memcpy(out, copy.bytes, kInputsLength);
      return d;
    }
  }
  return -1;
}
