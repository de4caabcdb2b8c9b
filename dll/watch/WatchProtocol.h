// The watchers' wire protocol: datagrams between a host and the PCs that
// watch its game. Plain functions over bytes; no Win32.
//
// Watching stands beside the players' protocol: the players' datagrams,
// lengths and texts are untouched, and watchers talk to a socket of the
// host's own, on the players' port + 1 (kWatchPortOffset), so that a spectator-less game sends exactly the players' datagrams and a
// peer that knows nothing of watching never sees one. Every datagram has
// the players' common layout ([0] check byte with the same seed, [1] type)
// and a type of the range 0x60..0x6F. Multi-byte fields are little-endian.
//
// A watcher first proves that it receives at the address it sends from: it
// asks (Request in its long, padded form) and the host answers with a
// cookie, a keyed hash of the watcher's address, port and the time window,
// which only a receiver at that address learns; the host stores nothing for
// it. The watcher then asks again with the cookie, and only that Request is
// given a place, a Status or frames. Every answer to an address that has not
// yet returned a cookie is no longer than the datagram it answers (the ask is
// padded for that), so a forged sender draws no more than it sends.
// A watcher asks until the host accepts or refuses. In the lobby it
// sends Alive every 500 ms and the host answers with Status. At the start of
// play the host repeats Start until the watcher's Alive says it has started.
// During play the host passes every frame's three inputs on in Inputs
// windows, answers a Want with the frames asked for from the session's whole
// history, and sends Notes (chat lines, the agreed loop number, the end) in
// order until the watcher's Alive acknowledges them.
#pragma once

#include <cstdint>

#include "net/PeerAddress.h"

constexpr int kWatchPortOffset = 1;       // watchers talk to the host's port + 1
constexpr int kWatchBufferSize = 516;     // no watch datagram is longer
constexpr int kWatchWindowFrames = 16;    // frames one Inputs datagram may carry
constexpr int kWatchInputsPerFrame = 3;   // the three slots' InputWords
constexpr int kWatchTextUnits = 253;      // the longest chat line a player can send

enum class WatchType : uint8_t {
  Request = 0x60,  // watcher: [2..3] version; asking: [4..23] zero padding;
                   //   with the cookie: [4..11] the cookie
  Accept = 0x61,   // host: [2] watcher count, [3] watcher limit
  Refuse = 0x62,   // host: [2] reason, [3..4] host version
  Status = 0x63,   // host: [2] players, [3] player limit, [4] watchers, [5] watcher limit,
                   //       [6..9] frames the host has played
  Alive = 0x64,    // watcher: [2] phase, [3..6] next frame wanted, [7..8] next note wanted
  Start = 0x65,    // host: [2..4] slotState of slots 0, 1, 2
  Inputs = 0x66,   // host: [2..5] first frame, [6] count n, [7..] n frames x 3 InputWords
  Want = 0x67,     // watcher: [2..5] first frame missing
  Note = 0x68,     // host: [2..3] number, [4] kind, [5..8] value, [9] slot, [10..] text
  Leave = 0x69,    // either side: this watcher or the host is gone
  Cookie = 0x6A,   // host: [2..9] the cookie for the asking address
};

// Refuse reasons.
constexpr uint8_t kWatchRefuseVersion = 0;  // another version
constexpr uint8_t kWatchRefuseFull = 1;     // the watcher limit is reached
constexpr uint8_t kWatchRefuseClosed = 2;   // play has started (or watching is off)

// Alive phases.
constexpr uint8_t kWatchPhaseLobby = 0;
constexpr uint8_t kWatchPhaseStarted = 1;

// Note kinds. A chat note's value is the frame at which the host recorded
// the line; a loop-number note's value is the agreed loop number; the end
// note's value is the number of frames the host played online.
constexpr uint8_t kNoteChat = 1;
constexpr uint8_t kNoteLoopNumber = 2;
constexpr uint8_t kNoteEnd = 3;

constexpr int kWatchRequestLength = 4;          // older builds' form, without a cookie
constexpr int kWatchAskLength = 24;             // the padded ask for a cookie
constexpr int kWatchCookieBytes = 8;
constexpr int kWatchCookieRequestLength = 4 + kWatchCookieBytes;
constexpr int kWatchCookieLength = 2 + kWatchCookieBytes;
constexpr int kWatchAcceptLength = 4;
constexpr int kWatchRefuseLength = 5;
constexpr int kWatchStatusLength = 10;
constexpr int kWatchAliveLength = 9;
constexpr int kWatchStartLength = 5;
constexpr int kWatchInputsHeader = 7;
constexpr int kWatchWantLength = 6;
constexpr int kWatchNoteHeader = 10;
constexpr int kWatchLeaveLength = 2;
static_assert(kWatchInputsHeader + kWatchWindowFrames * kWatchInputsPerFrame * 2 <= kWatchBufferSize,
              "an Inputs window fits the buffer");
static_assert(kWatchNoteHeader + kWatchTextUnits * 2 <= kWatchBufferSize, "a chat note fits");
static_assert(kWatchCookieLength <= kWatchAskLength && kWatchRefuseLength <= kWatchAskLength,
              "an ask draws no more than its own length");

bool IsWatchType(uint8_t type);

struct WatchStatusFields {
  uint8_t players, playerLimit, watchers, watcherLimit;
  uint32_t hostFrames;
};
struct WatchAliveFields {
  uint8_t phase;
  uint32_t nextFrame;
  uint16_t nextNote;
};
struct WatchNoteFields {
  uint16_t number;
  uint8_t kind;
  uint32_t value;
  uint8_t slot;
  const uint8_t* text;  // UTF-16LE, no terminator
  int textUnits;        // 0..kWatchTextUnits
};

// Builders: write a sealed datagram into out (room for kWatchBufferSize) and
// return its length; 0 when the fields do not fit.
int BuildWatchRequest(uint8_t* out, uint16_t version, uint8_t seed);
int BuildWatchAsk(uint8_t* out, uint16_t version, uint8_t seed);
int BuildWatchCookieRequest(uint8_t* out, uint16_t version, const uint8_t cookie[kWatchCookieBytes],
                            uint8_t seed);
int BuildWatchCookie(uint8_t* out, const uint8_t cookie[kWatchCookieBytes], uint8_t seed);
int BuildWatchAccept(uint8_t* out, uint8_t watchers, uint8_t limit, uint8_t seed);
int BuildWatchRefuse(uint8_t* out, uint8_t reason, uint16_t hostVersion, uint8_t seed);
int BuildWatchStatus(uint8_t* out, const WatchStatusFields& fields, uint8_t seed);
int BuildWatchAlive(uint8_t* out, const WatchAliveFields& fields, uint8_t seed);
int BuildWatchStart(uint8_t* out, const uint8_t slotState[3], uint8_t seed);
// words: count frames of three InputWords each, oldest first; count 1..16.
int BuildWatchInputs(uint8_t* out, uint32_t firstFrame, int count, const uint16_t* words,
                     uint8_t seed);
int BuildWatchWant(uint8_t* out, uint32_t firstFrame, uint8_t seed);
int BuildWatchNote(uint8_t* out, const WatchNoteFields& fields, uint8_t seed);
int BuildWatchLeave(uint8_t* out, uint8_t seed);

// Checkers: true when bytes[0..length) is a whole datagram of that type with
// a valid check byte and fields in range; the fields are read out.
// Any of the three forms of a Request: *form tells which, and cookie (when
// not null) receives the cookie of the third.
enum class WatchRequestForm { Plain, Ask, WithCookie };
bool ParseWatchRequest(const uint8_t* bytes, int length, uint8_t seed, uint16_t* version,
                       WatchRequestForm* form = nullptr, uint8_t* cookie = nullptr);
bool ParseWatchCookie(const uint8_t* bytes, int length, uint8_t seed,
                      uint8_t cookie[kWatchCookieBytes]);
bool ParseWatchAccept(const uint8_t* bytes, int length, uint8_t seed, uint8_t* watchers,
                      uint8_t* limit);
bool ParseWatchRefuse(const uint8_t* bytes, int length, uint8_t seed, uint8_t* reason,
                      uint16_t* hostVersion);
bool ParseWatchStatus(const uint8_t* bytes, int length, uint8_t seed, WatchStatusFields* fields);
bool ParseWatchAlive(const uint8_t* bytes, int length, uint8_t seed, WatchAliveFields* fields);
// slotState values must be 0..2.
bool ParseWatchStart(const uint8_t* bytes, int length, uint8_t seed, uint8_t slotState[3]);
// words points into bytes: count frames of three little-endian InputWords.
bool ParseWatchInputs(const uint8_t* bytes, int length, uint8_t seed, uint32_t* firstFrame,
                      int* count, const uint8_t** words);
bool ParseWatchWant(const uint8_t* bytes, int length, uint8_t seed, uint32_t* firstFrame);
// Kind 1..3, slot 0..2, an even text length of at most kWatchTextUnits units.
bool ParseWatchNote(const uint8_t* bytes, int length, uint8_t seed, WatchNoteFields* fields);
bool ParseWatchLeave(const uint8_t* bytes, int length, uint8_t seed);

// The cookie of an address with its port in a time window, under the
// host's key (16 random bytes per process): SipHash-2-4 (net/KeyedHash.h)
// over the address's key (net/AddressBudget.h) and the window.
constexpr uint32_t kWatchCookieWindowMs = 10000;
void MakeWatchCookie(const uint8_t key[16], const PeerAddress& from, uint32_t window,
                     uint8_t cookie[kWatchCookieBytes]);
// A cookie made for this address in the window of now or the one before.
bool WatchCookieValid(const uint8_t key[16], const PeerAddress& from, uint32_t now,
                      const uint8_t cookie[kWatchCookieBytes]);
