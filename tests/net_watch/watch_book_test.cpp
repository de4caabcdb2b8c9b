// The watchers' wire format and bookkeeping: plain functions, no socket.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/Protocol.h"
#include "watch/WatchBook.h"
#include "watch/WatchProtocol.h"

namespace {

// Checks the watch datagrams by building, parsing and damaging them, then the bookkeeping behind
// them: the host's frame history, the notes, the list of watchers and the watcher's window of
// arrived frames. Words makes the three inputs of a frame from its number, so a frame stored or
// read at the wrong place shows as different words: frame 1 gives 7, 138, 269 and frame 2 gives
// 14, 145, 276. Each structure is initialised before its first use, and the history and note book
// are freed at the end.
void Words(uint32_t frame, uint16_t out[3]) {
  for (int s = 0; s < 3; ++s) out[s] = static_cast<uint16_t>((frame * 7 + s * 131) & 0x1FF);
}

TEST(WatchProtocol, EveryTypeRoundTripsAndLiesInItsRange) {
  uint8_t b[kWatchBufferSize];
  uint16_t version = 0;
  ASSERT_EQ(BuildWatchRequest(b, 0x0202, checksumSeed), kWatchRequestLength);
  EXPECT_TRUE(IsWatchType(b[1]));
  ASSERT_TRUE(ParseWatchRequest(b, kWatchRequestLength, checksumSeed, &version));
  EXPECT_EQ(version, 0x0202);

  // The third value is the number of watchers. 123456 does not fit 16 bits, so a frame count cut
  // to two bytes would fail.
  WatchStatusFields st = {3, 3, 2, 4, 123456};
  int n = BuildWatchStatus(b, st, checksumSeed);
  WatchStatusFields got = {};
  ASSERT_TRUE(ParseWatchStatus(b, n, checksumSeed, &got));
  EXPECT_EQ(got.hostFrames, 123456u);
  EXPECT_EQ(got.watchers, 2);

  // 70000 needs more than 16 bits and 513 more than 8, so a field stored too narrow would come
  // back changed.
  WatchAliveFields alive = {kWatchPhaseStarted, 70000, 513};
  n = BuildWatchAlive(b, alive, checksumSeed);
  WatchAliveFields a = {};
  ASSERT_TRUE(ParseWatchAlive(b, n, checksumSeed, &a));
  EXPECT_EQ(a.nextFrame, 70000u);
  EXPECT_EQ(a.nextNote, 513);

  uint16_t words[kWatchWindowFrames * 3];
  for (int k = 0; k < kWatchWindowFrames * 3; ++k) words[k] = static_cast<uint16_t>(k * 3);
  n = BuildWatchInputs(b, 1u << 20, kWatchWindowFrames, words, checksumSeed);
  // Each frame takes 6 bytes, three slots of one 16-bit word.
  EXPECT_EQ(n, kWatchInputsHeader + kWatchWindowFrames * 6);
  uint32_t first = 0;
  int count = 0;
  const uint8_t* w = nullptr;
  ASSERT_TRUE(ParseWatchInputs(b, n, checksumSeed, &first, &count, &w));
  EXPECT_EQ(first, 1u << 20);
  EXPECT_EQ(count, kWatchWindowFrames);
  // Word 47 is the last of 16 frames * 3 slots and was set to 47 * 3 = 141, so the far end of the
  // payload is checked too.
  EXPECT_EQ(ReadU16(w + 2 * 47), 141);

  const wchar_t text[] = L"\u89b3\u6226 ok";
  WatchNoteFields note = {9, kNoteChat, 1800, 2, reinterpret_cast<const uint8_t*>(text), 5};
  n = BuildWatchNote(b, note, checksumSeed);
  WatchNoteFields back = {};
  ASSERT_TRUE(ParseWatchNote(b, n, checksumSeed, &back));
  EXPECT_EQ(back.value, 1800u);
  EXPECT_EQ(back.slot, 2);
  ASSERT_EQ(back.textUnits, 5);
  // Five UTF-16 units are 10 bytes; wchar_t is 16 bits wide on Windows.
  EXPECT_EQ(std::memcmp(back.text, text, 10), 0);

  // The longest chat line makes the longest watch datagram, within the buffer.
  std::vector<uint16_t> longText(kWatchTextUnits, 'x');
  note.text = reinterpret_cast<const uint8_t*>(longText.data());
  note.textUnits = kWatchTextUnits;
  EXPECT_LE(BuildWatchNote(b, note, checksumSeed), kWatchBufferSize);
  note.textUnits = kWatchTextUnits + 1;
  // One unit over the limit makes the builder return 0, its sign that nothing was built, instead
  // of cutting the text.
  EXPECT_EQ(BuildWatchNote(b, note, checksumSeed), 0);
  // No watch type is one of the players' types.
  for (int t = 0x40; t <= 0x4C; ++t) EXPECT_FALSE(IsWatchType(static_cast<uint8_t>(t)));
  EXPECT_FALSE(IsWatchType(0x80));
  EXPECT_FALSE(IsWatchType(0x82));
}

TEST(WatchProtocol, BrokenDatagramsAreRejected) {
  uint8_t b[kWatchBufferSize];
  uint16_t words[6] = {1, 2, 3, 4, 5, 6};
  const int n = BuildWatchInputs(b, 5, 2, words, checksumSeed);
  uint32_t first;
  int count;
  const uint8_t* w;
  struct Case {
    const char* what;
    int length;
    int flipByte;  // -1: none
    uint8_t seed;
  } cases[] = {
      {"short by one", n - 1, -1, checksumSeed},
      {"wrong check byte", n, 8, checksumSeed},
      {"another seed", n, -1, static_cast<uint8_t>(checksumSeed ^ 1)},
      {"too long", n + 2, -1, checksumSeed},
  };
  for (const Case& c : cases) {
    // Zeroed, so the two bytes past n in the "too long" case have a known value.
    uint8_t copy[kWatchBufferSize] = {};
    std::memcpy(copy, b, n);
    // The flipped byte is not sealed again, so the check itself must catch it.
    if (c.flipByte >= 0) copy[c.flipByte] ^= 0x10;
    if (c.length > n) SealDatagram(copy, c.length, checksumSeed);  // sealed, but count says 2
    EXPECT_FALSE(ParseWatchInputs(copy, c.length, c.seed, &first, &count, &w)) << c.what;
  }
  // Counts 0 and 17 are refused by the builder.
  EXPECT_EQ(BuildWatchInputs(b, 0, 0, words, checksumSeed), 0);
  EXPECT_EQ(BuildWatchInputs(b, 0, kWatchWindowFrames + 1, words, checksumSeed), 0);
  // A note of an unknown kind, an odd text length or a slot past 2.
  WatchNoteFields f = {0, kNoteEnd, 10, 0, nullptr, 0};
  int m = BuildWatchNote(b, f, checksumSeed);
  WatchNoteFields out;
  // The note parses as built, which ties each refusal below to the one thing changed before it.
  ASSERT_TRUE(ParseWatchNote(b, m, checksumSeed, &out));
  b[4] = 4;
  // Sealing again after each change makes the check match, so the refusal has to come from the
  // field and not from the checksum.
  SealDatagram(b, m, checksumSeed);
  EXPECT_FALSE(ParseWatchNote(b, m, checksumSeed, &out));
  // The kind is made valid again before the slot in byte 9 is set to 3, so one field at a time is
  // wrong.
  b[4] = kNoteChat;
  b[9] = 3;
  SealDatagram(b, m, checksumSeed);
  EXPECT_FALSE(ParseWatchNote(b, m, checksumSeed, &out));
  b[9] = 0;
  // One byte more is a text of half a UTF-16 unit.
  SealDatagram(b, m + 1, checksumSeed);
  EXPECT_FALSE(ParseWatchNote(b, m + 1, checksumSeed, &out));
  // A start with a slot state past 2.
  const uint8_t bad[3] = {1, 3, 0};
  m = BuildWatchStart(b, bad, checksumSeed);
  uint8_t states[3];
  EXPECT_FALSE(ParseWatchStart(b, m, checksumSeed, states));
}

TEST(WatchHistory, HoldsEveryFrameAcrossChunksAndThenTheNewestOnly) {
  static WatchHistory h;  // 2 KB of pointers; kept off the stack
  InitWatchHistory(&h);
  uint16_t w[3], got[3 * kWatchWindowFrames];
  // Two chunks more than the history has places for, plus 5 frames, so the last chunk is only
  // begun.
  const uint32_t total = kHistoryChunkFrames * (kHistoryChunks + 2) + 5;
  for (uint32_t f = 0; f < total; ++f) {
    Words(f, w);
    // The call takes no frame number: a frame's number is the count before it was appended, so
    // frames must be appended in order.
    AppendWatchFrame(&h, w);
  }
  EXPECT_EQ(h.count, total);
  // kHistoryChunks + 3 chunks were begun: the places of the three oldest
  // have been reused; everything after them is held.
  const uint32_t oldestHeld = kHistoryChunkFrames * 3;
  EXPECT_FALSE(WatchFrameHeld(&h, 0));
  EXPECT_FALSE(WatchFrameHeld(&h, oldestHeld - 1));
  EXPECT_TRUE(WatchFrameHeld(&h, oldestHeld));
  // The newest frame is total - 1; total itself has not been played.
  EXPECT_FALSE(WatchFrameHeld(&h, total));
  // The first read starts at the oldest frame held, the second takes 3 frames from one chunk and
  // 13 from the next, and the third ends exactly at the newest frame.
  for (uint32_t first : {oldestHeld, kHistoryChunkFrames * 100 - 3, total - 16}) {
    ASSERT_EQ(ReadWatchFrames(&h, first, kWatchWindowFrames, got), kWatchWindowFrames) << first;
    for (int k = 0; k < kWatchWindowFrames; ++k) {
      Words(first + k, w);
      EXPECT_EQ(std::memcmp(got + 3 * k, w, sizeof w), 0) << first + k;
    }
  }
  // A read runs up to the newest frame and no further.
  EXPECT_EQ(ReadWatchFrames(&h, total - 3, kWatchWindowFrames, got), 3);
  // A start that is no longer held yields 0 frames, although the frames two further on are there;
  // the read does not skip ahead.
  EXPECT_EQ(ReadWatchFrames(&h, oldestHeld - 2, kWatchWindowFrames, got), 0);
  FreeWatchHistory(&h);
  EXPECT_EQ(h.count, 0u);
}

TEST(WatchNoteBook, KeepsTheLastPlaceForTheEnd) {
  static WatchNoteBook book;
  InitWatchNoteBook(&book);
  const uint16_t text[3] = {'a', 'b', 'c'};
  // Fills all places but one.
  for (int i = 0; i < kMaxWatchNotes - 1; ++i) {
    ASSERT_TRUE(AddWatchNote(&book, kNoteChat, i, 1, text, 3)) << i;
  }
  // One place is still free, yet neither a chat line nor a loop number may take it; otherwise a
  // full book could not record where the game ended.
  EXPECT_FALSE(AddWatchNote(&book, kNoteChat, 0, 1, text, 3));
  EXPECT_FALSE(AddWatchNote(&book, kNoteLoopNumber, 7, 0, nullptr, 0));
  EXPECT_TRUE(AddWatchNote(&book, kNoteEnd, 99, 0, nullptr, 0));
  // With the end stored the book is really full, and a second end is refused as well.
  EXPECT_FALSE(AddWatchNote(&book, kNoteEnd, 99, 0, nullptr, 0));
  const WatchNoteEntry* last = WatchNoteAt(&book, kMaxWatchNotes - 1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->kind, kNoteEnd);
  EXPECT_EQ(WatchNoteAt(&book, 5)->value, 5u);
  EXPECT_EQ(WatchNoteAt(&book, kMaxWatchNotes), nullptr);
  FreeWatchNoteBook(&book);
  // A text longer than a chat line can be is cut.
  std::vector<uint16_t> longText(300, 'y');
  // Added without another InitWatchNoteBook: freeing leaves the book empty and usable, and the new
  // note lands at place 0.
  ASSERT_TRUE(AddWatchNote(&book, kNoteChat, 0, 0, longText.data(), 300));
  EXPECT_EQ(WatchNoteAt(&book, 0)->units, kWatchNoteTextUnits);
  FreeWatchNoteBook(&book);
}

TEST(WatchRoster, AdmitsUpToTheLimitAndKnowsItsWatchers) {
  WatchRoster r;
  InitWatchRoster(&r, 4);
  bool added = false;
  for (uint16_t port = 1000; port < 1004; ++port) {
    EXPECT_GE(AdmitWatcher(&r, PeerAddressFromIn4(0x0100007F, port), 10, &added), 0);
    EXPECT_TRUE(added);
  }
  EXPECT_EQ(AdmitWatcher(&r, PeerAddressFromIn4(0x0100007F, 1004), 10, &added), -1) << "a fifth is refused";
  const int known = AdmitWatcher(&r, PeerAddressFromIn4(0x0100007F, 1002), 10, &added);
  EXPECT_EQ(known, FindWatcher(&r, PeerAddressFromIn4(0x0100007F, 1002)));
  EXPECT_FALSE(added) << "a repeated request finds its place";
  EXPECT_EQ(FindWatcher(&r, PeerAddressFromIn4(0x0200007F, 1002)), -1) << "same port, other address";
  RemoveWatcherAt(&r, known);
  EXPECT_EQ(r.count, 3);
  EXPECT_GE(AdmitWatcher(&r, PeerAddressFromIn4(0x0100007F, 1004), 10, &added), 0);
  EXPECT_EQ(AdmitWatcher(&r, PeerAddressFromIn4(0x0100007F, 0), 10, &added), -1) << "port 0 is no address";
  // Silence is measured as an unsigned difference, so across a wrap too.
  r.entry[FindWatcher(&r, PeerAddressFromIn4(0x0100007F, 1000))].lastHeard = 0xFFFFFF00u;
  EXPECT_EQ(SilentWatcher(&r, 0x00000100u, 10000), -1);
  EXPECT_EQ(SilentWatcher(&r, 0x00003000u, 10000), FindWatcher(&r, PeerAddressFromIn4(0x0100007F, 1000)));
  WatchRoster none;
  InitWatchRoster(&none, 0);
  EXPECT_EQ(AdmitWatcher(&none, PeerAddressFromIn4(0x0100007F, 1000), 0, &added), -1) << "limit 0: watching off";
  InitWatchRoster(&none, 99);
  EXPECT_EQ(none.limit, kMaxWatchers);
}

TEST(WatchFrameWindow, TakesFramesInOrderWhateverOrderTheyArriveIn) {
  static WatchFrameWindow win;
  InitWatchFrameWindow(&win);
  uint16_t w[3], out[3];
  // Frames 2, 0, 1 arrive; 0..2 are then contiguous.
  for (uint32_t f : {2u, 0u, 1u}) {
    Words(f, w);
    EXPECT_TRUE(StoreWatchFrame(&win, f, w));
  }
  // The contiguous count is also the number of the first frame missing: frame 2 waits unseen in it
  // until 0 and 1 have come.
  EXPECT_EQ(win.contiguous, 3u);
  Words(1, w);
  EXPECT_FALSE(StoreWatchFrame(&win, 1, w)) << "a repeat";
  // Frame 1 has arrived, but frame 0 has not been taken yet.
  EXPECT_FALSE(TakeWatchFrame(&win, 1, out)) << "out of order";
  for (uint32_t f = 0; f < 3; ++f) {
    ASSERT_TRUE(TakeWatchFrame(&win, f, out));
    Words(f, w);
    EXPECT_EQ(std::memcmp(out, w, sizeof w), 0);
  }
  EXPECT_FALSE(TakeWatchFrame(&win, 3, out)) << "not arrived";
  // Nothing beyond the window is taken in: a slow game keeps what it has not
  // played, and the frame is asked for again later.
  Words(3 + kWatchAheadFrames, w);
  // Frames 0 to 2 are taken, so the window starts at 3 and ends at 2 + kWatchAheadFrames; this is
  // the first frame beyond it.
  EXPECT_FALSE(StoreWatchFrame(&win, 3 + kWatchAheadFrames, w));
  Words(2 + kWatchAheadFrames, w);
  EXPECT_TRUE(StoreWatchFrame(&win, 2 + kWatchAheadFrames, w));
  EXPECT_EQ(win.contiguous, 3u) << "a gap holds the contiguous count";
  for (uint32_t f = 3; f < 2 + kWatchAheadFrames; ++f) {
    Words(f, w);
    ASSERT_TRUE(StoreWatchFrame(&win, f, w)) << f;
  }
  // The loop stops one short of the frame stored early, so closing the gap moves the count past
  // that one as well.
  EXPECT_EQ(win.contiguous, 3 + kWatchAheadFrames);
  for (uint32_t f = 3; f < 3 + kWatchAheadFrames; ++f) {
    ASSERT_TRUE(TakeWatchFrame(&win, f, out)) << f;
    Words(f, w);
    ASSERT_EQ(std::memcmp(out, w, sizeof w), 0) << f;
  }
}

}  // namespace
