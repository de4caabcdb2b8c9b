/*
 * Turns watch messages into datagram bytes and back, and computes the cookies that tie a request
 * to its sender's address. A builder writes its payload at fixed offsets and then calls Seal,
 * which sets the type byte and seals the finished bytes. A parser runs Framed first, then its own
 * length and range checks, and stores results only once these have passed. The code keeps no state
 * between calls: buffers, seed, key and clock value come from the caller. ParseWatchRequest merely
 * extracts a cookie, so the caller must still pass it to WatchCookieValid.
 */
#include "watch/WatchProtocol.h"

#include <cstring>

#include "net/KeyedHash.h"
#include "net/Protocol.h"

namespace {

// Lowest byte first whatever the machine's byte order: 0x01020304 is stored as 04 03 02 01. It
// works byte by byte, so p needs no alignment; the callers write at odd offsets such as 3 and 7's
// neighbours.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* p) {
  // The casts come before the shifts because a uint8_t promotes to signed int, where a top byte of
  // 0x80 or more shifted by 24 would reach the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Must be the last step of a builder: a payload byte changed afterwards would no longer be the one
// that was sealed. The length is handed back so that builders can return it directly.
int Seal(uint8_t* out, WatchType type, int length, uint8_t seed) {
  out[1] = static_cast<uint8_t>(type);
  SealDatagram(out, length, seed);
  return length;
}

// A whole datagram of the type: valid check byte, type byte, and a length the
// caller checks further.
bool Framed(const uint8_t* bytes, int length, uint8_t seed, WatchType type, int minimum) {
  // The order matters: null and length are tested before bytes[1] is read. Callers pass a minimum
  // of at least 2, which covers the check and type bytes.
  return bytes != nullptr && length >= minimum && length <= kWatchBufferSize &&
         bytes[1] == static_cast<uint8_t>(type) && CheckByteValid(bytes, length, seed);
}

}  // namespace

// Tests the whole reserved range, so values without an enumerator, such as 0x6B, also count as
// watch types.
bool IsWatchType(uint8_t type) { return type >= 0x60 && type <= 0x6F; }

int BuildWatchRequest(uint8_t* out, uint16_t version, uint8_t seed) {
  WriteU16(out + 2, version);
  return Seal(out, WatchType::Request, kWatchRequestLength, seed);
}

int BuildWatchAsk(uint8_t* out, uint16_t version, uint8_t seed) {
  // Clears the padding so that no leftover buffer contents are sent. It has to precede the version
  // write, which it would otherwise erase.
  std::memset(out, 0, kWatchAskLength);
  WriteU16(out + 2, version);
  return Seal(out, WatchType::Request, kWatchAskLength, seed);
}

int BuildWatchCookieRequest(uint8_t* out, uint16_t version, const uint8_t cookie[kWatchCookieBytes],
                            uint8_t seed) {
  WriteU16(out + 2, version);
  std::memcpy(out + 4, cookie, kWatchCookieBytes);
  return Seal(out, WatchType::Request, kWatchCookieRequestLength, seed);
}

int BuildWatchCookie(uint8_t* out, const uint8_t cookie[kWatchCookieBytes], uint8_t seed) {
  std::memcpy(out + 2, cookie, kWatchCookieBytes);
  return Seal(out, WatchType::Cookie, kWatchCookieLength, seed);
}

int BuildWatchAccept(uint8_t* out, uint8_t watchers, uint8_t limit, uint8_t seed) {
  out[2] = watchers;
  out[3] = limit;
  return Seal(out, WatchType::Accept, kWatchAcceptLength, seed);
}

int BuildWatchRefuse(uint8_t* out, uint8_t reason, uint16_t hostVersion, uint8_t seed) {
  out[2] = reason;
  WriteU16(out + 3, hostVersion);
  return Seal(out, WatchType::Refuse, kWatchRefuseLength, seed);
}

int BuildWatchStatus(uint8_t* out, const WatchStatusFields& f, uint8_t seed) {
  out[2] = f.players;
  out[3] = f.playerLimit;
  out[4] = f.watchers;
  out[5] = f.watcherLimit;
  PutU32(out + 6, f.hostFrames);
  return Seal(out, WatchType::Status, kWatchStatusLength, seed);
}

int BuildWatchAlive(uint8_t* out, const WatchAliveFields& f, uint8_t seed) {
  out[2] = f.phase;
  PutU32(out + 3, f.nextFrame);
  WriteU16(out + 7, f.nextNote);
  return Seal(out, WatchType::Alive, kWatchAliveLength, seed);
}

int BuildWatchStart(uint8_t* out, const uint8_t slotState[3], uint8_t seed) {
  for (int i = 0; i < 3; ++i) out[2 + i] = slotState[i];
  return Seal(out, WatchType::Start, kWatchStartLength, seed);
}

int BuildWatchInputs(uint8_t* out, uint32_t firstFrame, int count, const uint16_t* words,
                     uint8_t seed) {
  // The count is checked before anything is written, so a return of 0 leaves out untouched.
  if (count < 1 || count > kWatchWindowFrames || words == nullptr) return 0;
  PutU32(out + 2, firstFrame);
  out[6] = static_cast<uint8_t>(count);
  const int n = count * kWatchInputsPerFrame;
  // Words are ordered by frame, then slot: slot 2 of the second frame is k = 5 and lands at offset
  // 7 + 10 = 17. A full window of 16 frames has 48 words and makes 103 bytes.
  for (int k = 0; k < n; ++k) WriteU16(out + kWatchInputsHeader + 2 * k, words[k]);
  return Seal(out, WatchType::Inputs, kWatchInputsHeader + 2 * n, seed);
}

int BuildWatchWant(uint8_t* out, uint32_t firstFrame, uint8_t seed) {
  PutU32(out + 2, firstFrame);
  return Seal(out, WatchType::Want, kWatchWantLength, seed);
}

int BuildWatchNote(uint8_t* out, const WatchNoteFields& f, uint8_t seed) {
  // Null text is accepted only with zero units. The upper bound is exact: 253 units give 10 + 506
  // = 516 bytes, all of kWatchBufferSize.
  if (f.textUnits < 0 || f.textUnits > kWatchTextUnits || (f.textUnits > 0 && f.text == nullptr))
    return 0;
  WriteU16(out + 2, f.number);
  out[4] = f.kind;
  PutU32(out + 5, f.value);
  out[9] = f.slot;
  if (f.textUnits > 0) std::memcpy(out + kWatchNoteHeader, f.text, 2 * static_cast<size_t>(f.textUnits));
  return Seal(out, WatchType::Note, kWatchNoteHeader + 2 * f.textUnits, seed);
}

int BuildWatchLeave(uint8_t* out, uint8_t seed) {
  return Seal(out, WatchType::Leave, kWatchLeaveLength, seed);
}

// The three forms share one type byte and are told apart by length alone: 4 is plain, 12 carries a
// cookie, 24 is an ask. Any other length is rejected. The padding of an ask is not inspected.
bool ParseWatchRequest(const uint8_t* b, int n, uint8_t seed, uint16_t* version,
                       WatchRequestForm* form, uint8_t* cookie) {
  if (!Framed(b, n, seed, WatchType::Request, kWatchRequestLength)) return false;
  WatchRequestForm f;
  if (n == kWatchRequestLength) {
    f = WatchRequestForm::Plain;
  } else if (n == kWatchCookieRequestLength) {
    f = WatchRequestForm::WithCookie;
    if (cookie) std::memcpy(cookie, b + 4, kWatchCookieBytes);
  } else if (n == kWatchAskLength) {
    f = WatchRequestForm::Ask;
  } else {
    return false;
  }
  *version = ReadU16(b + 2);
  if (form) *form = f;
  return true;
}

bool ParseWatchCookie(const uint8_t* b, int n, uint8_t seed, uint8_t cookie[kWatchCookieBytes]) {
  // Framed checks only a minimum, so the fixed-size parsers add an equality test to turn away
  // datagrams with trailing bytes.
  if (!Framed(b, n, seed, WatchType::Cookie, kWatchCookieLength) || n != kWatchCookieLength)
    return false;
  std::memcpy(cookie, b + 2, kWatchCookieBytes);
  return true;
}

bool ParseWatchAccept(const uint8_t* b, int n, uint8_t seed, uint8_t* watchers, uint8_t* limit) {
  if (!Framed(b, n, seed, WatchType::Accept, kWatchAcceptLength) || n != kWatchAcceptLength)
    return false;
  *watchers = b[2];
  *limit = b[3];
  return true;
}

bool ParseWatchRefuse(const uint8_t* b, int n, uint8_t seed, uint8_t* reason, uint16_t* version) {
  if (!Framed(b, n, seed, WatchType::Refuse, kWatchRefuseLength) || n != kWatchRefuseLength)
    return false;
  *reason = b[2];
  *version = ReadU16(b + 3);
  return true;
}

bool ParseWatchStatus(const uint8_t* b, int n, uint8_t seed, WatchStatusFields* f) {
  if (!Framed(b, n, seed, WatchType::Status, kWatchStatusLength) || n != kWatchStatusLength)
    return false;
  f->players = b[2];
  f->playerLimit = b[3];
  f->watchers = b[4];
  f->watcherLimit = b[5];
  f->hostFrames = GetU32(b + 6);
  return true;
}

bool ParseWatchAlive(const uint8_t* b, int n, uint8_t seed, WatchAliveFields* f) {
  if (!Framed(b, n, seed, WatchType::Alive, kWatchAliveLength) || n != kWatchAliveLength)
    return false;
  // Checked before the first store, so an unknown phase leaves the caller's fields as they were.
  if (b[2] > kWatchPhaseStarted) return false;
  f->phase = b[2];
  f->nextFrame = GetU32(b + 3);
  f->nextNote = ReadU16(b + 7);
  return true;
}

bool ParseWatchStart(const uint8_t* b, int n, uint8_t seed, uint8_t slotState[3]) {
  if (!Framed(b, n, seed, WatchType::Start, kWatchStartLength) || n != kWatchStartLength)
    return false;
  // All three values are checked before any is copied, so a bad third slot cannot leave slotState
  // half updated.
  for (int i = 0; i < 3; ++i) {
    if (b[2 + i] > 2) return false;
  }
  for (int i = 0; i < 3; ++i) slotState[i] = b[2 + i];
  return true;
}

bool ParseWatchInputs(const uint8_t* b, int n, uint8_t seed, uint32_t* firstFrame, int* count,
                      const uint8_t** words) {
  // The minimum is the header plus one frame, 13 bytes, which makes the count at b[6] readable.
  if (!Framed(b, n, seed, WatchType::Inputs, kWatchInputsHeader + 2 * kWatchInputsPerFrame))
    return false;
  const int frames = b[6];
  if (frames < 1 || frames > kWatchWindowFrames) return false;
  // The stated count must match the length exactly: 2 frames require 7 + 12 = 19 bytes. This is
  // what lets the caller read count * 3 words from the returned pointer, which is valid only as
  // long as b is and need not be aligned.
  if (n != kWatchInputsHeader + 2 * kWatchInputsPerFrame * frames) return false;
  *firstFrame = GetU32(b + 2);
  *count = frames;
  *words = b + kWatchInputsHeader;
  return true;
}

bool ParseWatchWant(const uint8_t* b, int n, uint8_t seed, uint32_t* firstFrame) {
  if (!Framed(b, n, seed, WatchType::Want, kWatchWantLength) || n != kWatchWantLength) return false;
  *firstFrame = GetU32(b + 2);
  return true;
}

bool ParseWatchNote(const uint8_t* b, int n, uint8_t seed, WatchNoteFields* f) {
  if (!Framed(b, n, seed, WatchType::Note, kWatchNoteHeader)) return false;
  const int textBytes = n - kWatchNoteHeader;
  // An odd byte count would split a UTF-16 unit.
  if (textBytes % 2 != 0 || textBytes / 2 > kWatchTextUnits) return false;
  if (b[4] < kNoteChat || b[4] > kNoteEnd || b[9] > 2) return false;
  f->number = ReadU16(b + 2);
  f->kind = b[4];
  f->value = GetU32(b + 5);
  f->slot = b[9];
  // Points into b rather than copying, so the buffer must outlive the use of f. With no text it is
  // still non-null, and textUnits is 0.
  f->text = b + kWatchNoteHeader;
  f->textUnits = textBytes / 2;
  return true;
}

bool ParseWatchLeave(const uint8_t* b, int n, uint8_t seed) {
  return Framed(b, n, seed, WatchType::Leave, kWatchLeaveLength) && n == kWatchLeaveLength;
}

void MakeWatchCookie(const uint8_t key[16], const PeerAddress& from, uint32_t window,
                     uint8_t cookie[kWatchCookieBytes]) {
  // family, the 16 address bytes, port, zone, window: 27 bytes.
  uint8_t message[27];
  // Fields are packed by hand instead of hashing the struct, so padding bytes and machine byte
  // order cannot alter the cookie. All 27 bytes must be filled, since the hash covers the whole
  // array.
  message[0] = static_cast<uint8_t>(from.family);
  std::memcpy(message + 1, from.bytes, sizeof from.bytes);
  message[17] = static_cast<uint8_t>(from.port);
  message[18] = static_cast<uint8_t>(from.port >> 8);
  PutU32(message + 19, from.scope);
  PutU32(message + 23, window);
  const uint64_t tag = SipHash24(key, message, sizeof message);
  // Eight bytes take the entire 64-bit tag, lowest byte first.
  for (int i = 0; i < kWatchCookieBytes; ++i) cookie[i] = static_cast<uint8_t>(tag >> (8 * i));
}

bool WatchCookieValid(const uint8_t key[16], const PeerAddress& from, uint32_t now,
                      const uint8_t cookie[kWatchCookieBytes]) {
  // The cookie must have been made with the same division. For now = 25000 the window is 2, and
  // cookies of windows 2 and 1 pass. One made at 19999 or at 10000 is therefore accepted through
  // 29999, giving a lifetime between 10 and 20 seconds.
  const uint32_t window = now / kWatchCookieWindowMs;
  const uint32_t windows[2] = {window, window - 1};
  for (uint32_t w : windows) {
    uint8_t expected[kWatchCookieBytes];
    MakeWatchCookie(key, from, w, expected);
    uint8_t diff = 0;
    // Differences are gathered over all bytes without an early exit, so the work done does not
    // depend on where the first mismatch lies.
    for (int i = 0; i < kWatchCookieBytes; ++i) diff |= static_cast<uint8_t>(expected[i] ^ cookie[i]);
    if (diff == 0) return true;
  }
  return false;
}
