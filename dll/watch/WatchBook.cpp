/*
 * Keeps a ring of history chunks, a list of notes, a table of watchers and a ring of received
 * frames, in plain structures the caller owns. A structure's Init function must run before its
 * other functions, which rely on its counts, pointers and marks. In both rings a frame number
 * gives its place by remainder, and a stored chunk number or present mark, read with the counts,
 * tells whether that frame is there.
 */
#include "watch/WatchBook.h"

#include <cstring>
#include <new>

namespace {

constexpr uint32_t kNotLost = ~0u;

int ChunkPlace(uint32_t chunkNumber) { return static_cast<int>(chunkNumber % kHistoryChunks); }

}  // namespace

void InitWatchHistory(WatchHistory* h) {
  std::memset(h, 0, sizeof *h);
  h->lostFrom = kNotLost;
}

void FreeWatchHistory(WatchHistory* h) {
  for (int c = 0; c < kHistoryChunks; ++c) delete[] h->chunk[c];
  InitWatchHistory(h);
}

void AppendWatchFrame(WatchHistory* h, const uint16_t words[3]) {
  const uint32_t frame = h->count;
  const uint32_t number = frame / kHistoryChunkFrames;
  const int place = ChunkPlace(number);
  // Memory is sought only at a chunk's first frame, so a failed allocation loses the whole chunk.
  // Frame 1048576 opens chunk 256, which takes over place 0 and its memory, and frames 0 to 4095
  // are then no longer held.
  if (frame % kHistoryChunkFrames == 0) {
    if (h->chunk[place] == nullptr) {
      h->chunk[place] = new (std::nothrow) uint16_t[kHistoryChunkFrames * 3];
    }
    h->chunkNumber[place] = number;
  }
  uint16_t* chunk = h->chunk[place];
  if (chunk != nullptr && h->chunkNumber[place] == number) {
    std::memcpy(chunk + 3 * (frame % kHistoryChunkFrames), words, 3 * sizeof(uint16_t));
  } else if (h->lostFrom == kNotLost) {
    h->lostFrom = frame;
  }
  h->count = frame + 1;
}

bool WatchFrameHeld(const WatchHistory* h, uint32_t frame) {
  // Past count, a reused chunk still has the words of older frames under its new number.
  if (frame >= h->count) return false;
  const uint32_t number = frame / kHistoryChunkFrames;
  const int place = ChunkPlace(number);
  return h->chunk[place] != nullptr && h->chunkNumber[place] == number;
}

int ReadWatchFrames(const WatchHistory* h, uint32_t first, int maxFrames, uint16_t* out) {
  int n = 0;
  for (; n < maxFrames; ++n) {
    const uint32_t frame = first + static_cast<uint32_t>(n);
    if (!WatchFrameHeld(h, frame)) break;
    const uint16_t* chunk = h->chunk[ChunkPlace(frame / kHistoryChunkFrames)];
    std::memcpy(out + 3 * n, chunk + 3 * (frame % kHistoryChunkFrames), 3 * sizeof(uint16_t));
  }
  return n;
}

void InitWatchNoteBook(WatchNoteBook* book) { std::memset(book, 0, sizeof *book); }

void FreeWatchNoteBook(WatchNoteBook* book) {
  for (int i = 0; i < kMaxWatchNotes; ++i) delete book->note[i];
  InitWatchNoteBook(book);
}

bool AddWatchNote(WatchNoteBook* book, uint8_t kind, uint32_t value, uint8_t slot,
                  const uint16_t* text, int units) {
  const int room = kind == 3 ? kMaxWatchNotes : kMaxWatchNotes - 1;
  if (book->count >= room) return false;
  WatchNoteEntry* note = new (std::nothrow) WatchNoteEntry;
  if (note == nullptr) return false;
  std::memset(note, 0, sizeof *note);
  note->kind = kind;
  note->slot = slot;
  note->value = value;
  if (units < 0 || text == nullptr) units = 0;
  if (units > kWatchNoteTextUnits) units = kWatchNoteTextUnits;
  note->units = static_cast<uint16_t>(units);
  // A text of full length leaves no terminating zero, so readers must go by units.
  if (units > 0) std::memcpy(note->text, text, 2 * static_cast<size_t>(units));
  book->note[book->count++] = note;
  return true;
}

const WatchNoteEntry* WatchNoteAt(const WatchNoteBook* book, int number) {
  if (number < 0 || number >= book->count) return nullptr;
  return book->note[number];
}

void InitWatchRoster(WatchRoster* r, int limit) {
  std::memset(r, 0, sizeof *r);
  r->limit = limit < 0 ? 0 : (limit > kMaxWatchers ? kMaxWatchers : limit);
}

int FindWatcher(const WatchRoster* r, const PeerAddress& address) {
  // Free entries have an empty address too, and one of them could otherwise be taken for a match.
  if (PeerAddressEmpty(address)) return -1;
  for (int i = 0; i < kMaxWatchers; ++i) {
    if (SamePeerAddress(r->entry[i].address, address)) return i;
  }
  return -1;
}

int AdmitWatcher(WatchRoster* r, const PeerAddress& address, uint32_t now, bool* added) {
  *added = false;
  if (PeerAddressEmpty(address)) return -1;
  const int known = FindWatcher(r, address);
  // A known watcher comes back even at the limit, and its lastHeard is left for the caller to
  // renew.
  if (known >= 0) return known;
  if (r->count >= r->limit) return -1;
  for (int i = 0; i < kMaxWatchers; ++i) {
    WatcherEntry& e = r->entry[i];
    if (!PeerAddressEmpty(e.address)) continue;
    std::memset(&e, 0, sizeof e);
    e.address = address;
    e.lastHeard = now;
    ++r->count;
    *added = true;
    return i;
  }
  return -1;
}

void RemoveWatcherAt(WatchRoster* r, int index) {
  if (index < 0 || index >= kMaxWatchers || PeerAddressEmpty(r->entry[index].address)) return;
  std::memset(&r->entry[index], 0, sizeof r->entry[index]);
  --r->count;
}

int SilentWatcher(const WatchRoster* r, uint32_t now, uint32_t limitMs) {
  for (int i = 0; i < kMaxWatchers; ++i) {
    // The unsigned difference holds across the clock's wrap: from 0xFFFFFF00 to 0x100 it is 512
    // ms.
    if (!PeerAddressEmpty(r->entry[i].address) && now - r->entry[i].lastHeard > limitMs) return i;
  }
  return -1;
}

void InitWatchFrameWindow(WatchFrameWindow* w) { std::memset(w, 0, sizeof *w); }

bool StoreWatchFrame(WatchFrameWindow* w, uint32_t frame, const uint16_t words[3]) {
  // contiguous is at least consumed, so the first test keeps the subtraction from wrapping. With
  // consumed at 100, frame 32867 is the last one taken; 32868 would fall on the place of frame
  // 100.
  if (frame < w->contiguous || frame - w->consumed >= kWatchAheadFrames) return false;
  const uint32_t place = frame % kWatchAheadFrames;
  if (w->present[place]) return false;
  std::memcpy(w->words[place], words, sizeof w->words[place]);
  w->present[place] = 1;
  // Storing 5 when 6 and 7 are already here moves contiguous from 5 to 8. The bound stops the walk
  // in a full window, where every mark is set and it would go round without end.
  while (w->contiguous - w->consumed < kWatchAheadFrames &&
         w->present[w->contiguous % kWatchAheadFrames]) {
    ++w->contiguous;
  }
  return true;
}

bool TakeWatchFrame(WatchFrameWindow* w, uint32_t frame, uint16_t out[3]) {
  if (frame != w->consumed || frame >= w->contiguous) return false;
  const uint32_t place = frame % kWatchAheadFrames;
  std::memcpy(out, w->words[place], sizeof w->words[place]);
  w->present[place] = 0;
  ++w->consumed;
  return true;
}
