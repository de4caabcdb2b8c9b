// The bookkeeping of watching, as plain data and functions (no Win32, no
// socket): the host's history of every frame's three inputs, its notes
// (chat lines, loop numbers, the end), its table of watchers, and the
// watcher's window of frames received ahead of its game. The threads of
// WatchHost.cpp and WatchClient.cpp hold their own lock around these.
#pragma once

#include <cstdint>

#include "net/PeerAddress.h"

// ---------------------------------------------------------------------------
// Host: the whole history of the session's frames, three InputWords each.
// Kept in chunks allocated as play goes on (with std::nothrow), at most
// kHistoryChunks of them; past that the oldest chunk is reused, so the
// newest kHistoryChunks * kHistoryChunkFrames frames (about 4.8 hours at 60
// frames per second, 6 MB) are always held.
constexpr uint32_t kHistoryChunkFrames = 4096;
constexpr int kHistoryChunks = 256;

struct WatchHistory {
  uint16_t* chunk[kHistoryChunks];     // kHistoryChunkFrames * 3 words each, or null
  uint32_t chunkNumber[kHistoryChunks];  // which chunk of frames each one holds
  uint32_t count;                      // frames appended: 0..count-1 have been played
  uint32_t lostFrom;                   // first frame not held for want of memory, or ~0
};

void InitWatchHistory(WatchHistory* history);
void FreeWatchHistory(WatchHistory* history);
// Appends the next frame (number count). A chunk that cannot be allocated
// loses its frames: they count as played but are not held.
void AppendWatchFrame(WatchHistory* history, const uint16_t words[3]);
bool WatchFrameHeld(const WatchHistory* history, uint32_t frame);
// Copies up to maxFrames held frames from first on (stopping at the first
// one not held) into out, three words per frame; returns how many.
int ReadWatchFrames(const WatchHistory* history, uint32_t first, int maxFrames, uint16_t* out);

// ---------------------------------------------------------------------------
// Host: the notes, in the order the host made them; numbered from 0.
constexpr int kMaxWatchNotes = 2048;
constexpr int kWatchNoteTextUnits = 253;

struct WatchNoteEntry {
  uint8_t kind;
  uint8_t slot;
  uint32_t value;
  uint16_t units;
  uint16_t text[kWatchNoteTextUnits];
};

struct WatchNoteBook {
  WatchNoteEntry* note[kMaxWatchNotes];
  int count;
};

void InitWatchNoteBook(WatchNoteBook* book);
void FreeWatchNoteBook(WatchNoteBook* book);
// Appends a note; a text longer than kWatchNoteTextUnits is cut to it. The
// last place is kept for the end note, so that the end always gets through.
// False when there is no room or no memory.
bool AddWatchNote(WatchNoteBook* book, uint8_t kind, uint32_t value, uint8_t slot,
                  const uint16_t* text, int units);
const WatchNoteEntry* WatchNoteAt(const WatchNoteBook* book, int number);

// ---------------------------------------------------------------------------
// Host: the table of watchers, by the address each one sends from; an
// entry whose address is empty (port 0) is free.
constexpr int kMaxWatchers = 16;  // largest limit the setting may ask for

struct WatcherEntry {
  PeerAddress address;
  uint8_t started;       // its Alive said it has started play
  uint32_t lastHeard;    // ms
  uint32_t nextFrame;    // first frame it still lacks (from its Alive)
  uint16_t ackedNote;    // first note it has not acknowledged
  uint16_t sentNote;     // first note not yet sent to it
  uint32_t lastNoteSend; // ms of the last repeat of unacknowledged notes
  uint32_t lastStartSend;
  uint32_t lastStatusSend;
};

struct WatchRoster {
  WatcherEntry entry[kMaxWatchers];
  int count;
  int limit;  // 0..kMaxWatchers
};

void InitWatchRoster(WatchRoster* roster, int limit);
int FindWatcher(const WatchRoster* roster, const PeerAddress& address);
// Index of the watcher at that address; a new one is added while the limit
// allows (*added set), otherwise -1.
int AdmitWatcher(WatchRoster* roster, const PeerAddress& address, uint32_t now, bool* added);
void RemoveWatcherAt(WatchRoster* roster, int index);
// Index of a watcher silent for more than limitMs (unsigned time difference),
// or -1.
int SilentWatcher(const WatchRoster* roster, uint32_t now, uint32_t limitMs);

// ---------------------------------------------------------------------------
// Watcher: the frames received ahead of the game. A frame is taken in only
// while it lies within kWatchAheadFrames of the frame the game plays next,
// so a slow game never has a frame overwritten before it has played it;
// frames beyond are asked for again later. Over nine minutes of play (224 KB):
// a watcher whose game runs slower than the players' holds every frame of a
// match when it ends, so it plays the match to its end even when the host's
// game closes at once (the frames beyond need the host alive).
constexpr uint32_t kWatchAheadFrames = 1u << 15;

struct WatchFrameWindow {
  uint16_t words[kWatchAheadFrames][3];
  uint8_t present[kWatchAheadFrames];
  uint32_t contiguous;  // frames 0..contiguous-1 have all arrived
  uint32_t consumed;    // frames the game has played
};

void InitWatchFrameWindow(WatchFrameWindow* window);
// True when the frame was new and within the window.
bool StoreWatchFrame(WatchFrameWindow* window, uint32_t frame, const uint16_t words[3]);
// The game's next frame (frame == consumed) when it has arrived: copied out,
// consumed advances. False otherwise.
bool TakeWatchFrame(WatchFrameWindow* window, uint32_t frame, uint16_t out[3]);
