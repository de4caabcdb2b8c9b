// Peer addresses and their text: a parser and an RFC 5952 printer of our
// own, as the system's conversions do not print that form on every Windows.
#include "net/PeerAddress.h"

#include <cstring>

namespace {

// An IPv4 address in mapped form has these twelve bytes first and its four dotted parts in the
// last four. PeerAddressV6 compares against this prefix and takes the parts from offset 12.
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
constexpr int kGroups = 8;
constexpr size_t kMaxPortDigits = 5;
constexpr uint32_t kMaxPort = 65535;
constexpr size_t kMaxZoneDigits = 10;
constexpr size_t kMaxLabelLength = 63;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Returns -1 for anything that is not a hex digit, so a caller has to test the sign before
// shifting the result into a number.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal number of 1..maxDigits digits without a leading zero (a single
// "0" allowed when allowZero), at most maxValue.
bool ParseDecimal(const char* text, size_t length, size_t maxDigits, uint32_t maxValue,
                  bool allowZero, uint32_t* value) {
  if (length == 0 || length > maxDigits) return false;
  // Refusing a leading zero leaves one spelling per number: "010" fails rather than being read as
  // 10 or as octal. Callers pass allowZero false where 0 already means "none", as for a port or a
  // zone.
  if (text[0] == '0' && (length > 1 || !allowZero)) return false;
  // Summed in 64 bits because a ten-digit zone can exceed 32 bits: 9999999999 must reach the
  // maxValue test whole, not wrapped to a smaller number that would pass.
  uint64_t v = 0;
  for (size_t i = 0; i < length; ++i) {
    if (!IsDigit(text[i])) return false;
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (v > maxValue) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Zero is refused, so a port of 0 in a parsed result can only mean that the text named none.
bool ParsePort(const char* text, size_t length, uint16_t* port) {
  uint32_t value = 0;
  if (!ParseDecimal(text, length, kMaxPortDigits, kMaxPort, false, &value)) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// Each part runs to the next dot or the end of the text. "1.2.3" fails when no dot follows the
// third part, "1.2.3." on an empty fourth part, and "1.2.3.4.5" because the fourth part stops
// before the end.
bool ParseIpv4(const char* text, size_t length, uint8_t parts[4]) {
  size_t at = 0;
  for (int k = 0; k < 4; ++k) {
    size_t end = at;
    while (end < length && text[end] != '.') ++end;
    uint32_t value = 0;
    if (!ParseDecimal(text + at, end - at, 3, 255, true, &value)) return false;
    parts[k] = static_cast<uint8_t>(value);
    if (k < 3) {
      if (end >= length) return false;  // fewer than four parts
      at = end + 1;
    } else if (end != length) {
      return false;
    }
  }
  return true;
}

// IPv6 text without zone or brackets.
bool ParseIpv6(const char* text, size_t length, uint8_t bytes[16]) {
  // Groups are stored in reading order without the zeros that "::" stands for; gap remembers where
  // those belong, and they are put in after the loop, once the number of groups is known.
  uint16_t groups[kGroups] = {};
  int count = 0;
  int gap = -1;  // index in groups where "::" stands
  size_t at = 0;
  // A leading "::" is taken here because the loop expects a group at every start. "::" alone then
  // skips the loop and gives sixteen zero bytes, while ":::1" fails on an empty group.
  if (length >= 2 && text[0] == ':' && text[1] == ':') {
    gap = 0;
    at = 2;
  } else if (length >= 1 && text[0] == ':') {
    return false;
  }
  while (at < length) {
    size_t end = at;
    while (end < length && text[end] != ':' && text[end] != '.') ++end;
    if (end < length && text[end] == '.') {
      // A dotted IPv4 tail: the last two groups.
      uint8_t parts[4];
      // The tail fills two groups, so at most six may come before it. ParseIpv4 must consume all
      // the remaining text, so nothing can follow the tail.
      if (count > kGroups - 2 || !ParseIpv4(text + at, length - at, parts)) return false;
      groups[count++] = static_cast<uint16_t>(parts[0] << 8 | parts[1]);
      groups[count++] = static_cast<uint16_t>(parts[2] << 8 | parts[3]);
      at = length;
      break;
    }
    // Refuses an empty group, more than four digits and a ninth group. The digit limit keeps value
    // within 16 bits, and the count test keeps the write below inside groups.
    if (end == at || end - at > 4 || count == kGroups) return false;
    uint32_t value = 0;
    for (size_t i = at; i < end; ++i) {
      const int h = HexValue(text[i]);
      if (h < 0) return false;
      value = value << 4 | static_cast<uint32_t>(h);
    }
    groups[count++] = static_cast<uint16_t>(value);
    if (end == length) {
      at = end;
      break;
    }
    // end is a ":"; "::" marks the gap, once.
    if (end + 1 < length && text[end + 1] == ':') {
      if (gap >= 0) return false;
      gap = count;
      // After a final "::", as in "fe80::", at equals length and the loop ends with no groups
      // behind the gap.
      at = end + 2;
    } else {
      if (end + 1 == length) return false;  // a trailing single ":"
      at = end + 1;
    }
  }
  if (gap < 0 && count != kGroups) return false;
  if (gap >= 0 && count > kGroups - 1) return false;  // "::" stands for one group at least
  uint16_t full[kGroups] = {};
  if (gap < 0) {
    std::memcpy(full, groups, sizeof full);
  } else {
    // The groups after the gap go to the end of the address. For "fe80::1:2", count is 3 and gap
    // is 1, so tail is 2: fe80 lands in full[0], 1 in full[6], 2 in full[7], and the zeros between
    // remain.
    const int tail = count - gap;
    for (int i = 0; i < gap; ++i) full[i] = groups[i];
    for (int i = 0; i < tail; ++i) full[kGroups - tail + i] = groups[gap + i];
  }
  for (int i = 0; i < kGroups; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(full[i] >> 8);
    bytes[2 * i + 1] = static_cast<uint8_t>(full[i] & 0xFF);
  }
  return true;
}

// IPv6 with an optional "%N" zone (link-local only).
bool ParseIpv6WithZone(const char* text, size_t length, PeerAddress* out, uint16_t port) {
  // Without a "%", percent ends up equal to length and the whole text is the address.
  size_t percent = 0;
  while (percent < length && text[percent] != '%') ++percent;
  uint8_t bytes[16];
  if (!ParseIpv6(text, percent, bytes)) return false;
  uint32_t scope = 0;
  if (percent < length) {
    if (!IsLinkLocalV6(bytes)) return false;
    // The zone must be a decimal number of 1 or more: "fe80::1%" fails on the empty number and an
    // interface name fails on its letters.
    if (!ParseDecimal(text + percent + 1, length - percent - 1, kMaxZoneDigits, 0xFFFFFFFFu, false,
                      &scope)) {
      return false;
    }
  }
  *out = PeerAddressV6(bytes, scope, port);
  return true;
}

// Returns length when c does not occur, so callers can use the result both as "not found" and as
// the end of the part before c.
size_t FindChar(const char* text, size_t length, char c) {
  for (size_t i = 0; i < length; ++i)
    if (text[i] == c) return i;
  return length;
}

size_t CountChar(const char* text, size_t length, char c) {
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) n += text[i] == c;
  return n;
}

// Appends to a bounded buffer; the terminator is always written.
struct TextOut {
  char* out;
  size_t capacity;
  size_t used;
  void Put(char c) {
    // One place is kept for the terminator. Characters beyond that are dropped and not counted, so
    // used is the length of the text actually stored.
    if (used + 1 < capacity) out[used++] = c;
  }
  // Digits come out lowest first and are then put in reverse. Ten places hold the largest 32-bit
  // value, and the do loop makes 0 print as "0".
  void PutDecimal(uint32_t value) {
    char digits[10];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) Put(digits[--n]);
  }
  void PutHex(uint32_t value) {
    static const char kHex[] = "0123456789abcdef";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const uint32_t digit = (value >> shift) & 0xF;
      // Leading zeros are skipped, but the last digit is put in any case: 0x0db8 prints as "db8"
      // and 0 as "0".
      if (digit != 0 || started || shift == 0) {
        Put(kHex[digit]);
        started = true;
      }
    }
  }
  size_t Finish() {
    if (capacity > 0) out[used < capacity ? used : capacity - 1] = '\0';
    return used;
  }
};

void PutAddress(TextOut* t, const PeerAddress& a) {
  if (a.family == AddressFamily::V4) {
    for (int k = 0; k < 4; ++k) {
      if (k) t->Put('.');
      t->PutDecimal(a.bytes[k]);
    }
    return;
  }
  if (a.family != AddressFamily::V6) return;
  uint16_t groups[kGroups];
  for (int i = 0; i < kGroups; ++i) groups[i] = static_cast<uint16_t>(a.bytes[2 * i] << 8 | a.bytes[2 * i + 1]);
  // The longest run of two or more zero groups; the first on a tie.
  int bestStart = -1, bestLength = 1;
  for (int i = 0; i < kGroups;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < kGroups && groups[j] == 0) ++j;
    // bestLength starts at 1, so a lone zero group never counts as a run, and the strict
    // comparison keeps the earlier of two equal runs: 2001:db8:0:0:1:0:0:1 prints as
    // "2001:db8::1:0:0:1".
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  for (int i = 0; i < kGroups; ++i) {
    if (i == bestStart) {
      t->Put(':');
      t->Put(':');
      // Together with the loop's own increment this steps over the whole run.
      i += bestLength - 1;
      continue;
    }
    // The group right after the run needs no colon, as "::" has supplied it. Without a run,
    // bestStart + bestLength is -1 + 1 = 0, which no i above 0 equals, so no separator is lost.
    if (i > 0 && i != bestStart + bestLength) t->Put(':');
    t->PutHex(groups[i]);
  }
  if (a.scope != 0) {
    t->Put('%');
    t->PutDecimal(a.scope);
  }
}

// Each char becomes one UTF-16 unit, which is right for the ASCII text the formatters produce. The
// result is cut to capacity - 1 and terminated; with capacity 0 nothing is written.
size_t Widen(const char* text, size_t n, wchar_t* out, size_t capacity) {
  if (capacity == 0) return 0;
  size_t i = 0;
  for (; i < n && i + 1 < capacity; ++i) out[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
  out[i] = L'\0';
  return i;
}

bool ValidHostName(const char* text, size_t length) {
  if (length == 0) return false;
  if (text[length - 1] == '.') --length;  // one final dot: the root
  if (length == 0 || length > kHostNameMaxLength) return false;
  bool letter = false;
  size_t labelStart = 0;
  // Runs one step past the last character so that the final label gets the same checks as the
  // others.
  for (size_t i = 0; i <= length; ++i) {
    if (i == length || text[i] == '.') {
      const size_t labelLength = i - labelStart;
      if (labelLength == 0 || labelLength > kMaxLabelLength) return false;
      // Reading text[i - 1] is within the label because an empty label has already been refused.
      if (text[labelStart] == '-' || text[i - 1] == '-') return false;
      labelStart = i + 1;
      continue;
    }
    const char c = text[i];
    if (IsLetter(c)) {
      letter = true;
    } else if (!IsDigit(c) && c != '-') {
      return false;
    }
  }
  // At least one letter is required, so digits and hyphens alone, such as "1-2", are not a name.
  return letter;
}

}  // namespace

// Every builder starts from this, so bytes and scope hold zeros wherever a family does not use
// them. SameHost depends on that, as it compares all sixteen bytes for IPv4 too.
PeerAddress NoPeerAddress() {
  PeerAddress a;
  std::memset(&a, 0, sizeof a);
  return a;
}

PeerAddress PeerAddressV4(const uint8_t parts[4], uint16_t port) {
  PeerAddress a = NoPeerAddress();
  a.family = AddressFamily::V4;
  std::memcpy(a.bytes, parts, 4);
  a.port = port;
  return a;
}

PeerAddress PeerAddressFromIn4(uint32_t address, uint16_t port) {
  uint8_t parts[4];
  std::memcpy(parts, &address, 4);  // network order: the first part first in memory
  return PeerAddressV4(parts, port);
}

PeerAddress PeerAddressV6(const uint8_t bytes[16], uint32_t scope, uint16_t port) {
  if (std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0) return PeerAddressV4(bytes + 12, port);
  PeerAddress a = NoPeerAddress();
  a.family = AddressFamily::V6;
  std::memcpy(a.bytes, bytes, 16);
  // A zone on any other address is dropped; kept, it would make SameHost treat the same address as
  // two different hosts.
  a.scope = IsLinkLocalV6(bytes) ? scope : 0;
  a.port = port;
  return a;
}

bool PeerAddressEmpty(const PeerAddress& a) { return a.port == 0; }

bool SameHost(const PeerAddress& a, const PeerAddress& b) {
  return a.family == b.family && a.scope == b.scope && std::memcmp(a.bytes, b.bytes, 16) == 0;
}

// Two empty addresses are equal here, so a caller that wants an empty slot to match nothing must
// test for that itself.
bool SamePeerAddress(const PeerAddress& a, const PeerAddress& b) { return a.port == b.port && SameHost(a, b); }

// The prefix is ten bits long, so only the top two bits of the second byte count: fe80 to febf
// match, fec0 does not.
bool IsLinkLocalV6(const uint8_t bytes[16]) { return bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80; }

// On failure *out is left as it was and *port, when given, is 0; the address is written only after
// the whole text has parsed.
bool ParsePeerAddress(const char* text, size_t length, PeerAddress* out, uint16_t* port) {
  if (port) *port = 0;
  if (text == nullptr || length == 0 || length >= kAddressTextUnits) return false;
  PeerAddress parsed = NoPeerAddress();
  uint16_t named = 0;
  if (text[0] == '[') {
    const size_t close = FindChar(text, length, ']');
    if (close == length) return false;
    if (close + 1 < length) {
      // The port is read before the address because the address is built with it. In "[::1]:80"
      // close is 4, so the port is the two characters from index 6 and the address the three
      // between the brackets. "[::1]:" fails on an empty port.
      if (text[close + 1] != ':' || !ParsePort(text + close + 2, length - close - 2, &named)) return false;
    }
    if (!ParseIpv6WithZone(text + 1, close - 1, &parsed, named)) return false;
  } else {
    const size_t colons = CountChar(text, length, ':');
    // Without brackets a port cannot be told from a group, so all the text is address: "::1:80"
    // ends in the group 80 and names no port.
    if (colons >= 2) {
      if (!ParseIpv6WithZone(text, length, &parsed, 0)) return false;
    } else {
      const size_t colon = FindChar(text, length, ':');
      if (colon < length && !ParsePort(text + colon + 1, length - colon - 1, &named)) return false;
      uint8_t parts[4];
      if (!ParseIpv4(text, colon, parts)) return false;
      parsed = PeerAddressV4(parts, named);
    }
  }
  *out = parsed;
  if (port) *port = named;
  return true;
}

bool ParsePeerAddress(const char* text, PeerAddress* out, uint16_t* port) {
  if (text == nullptr) return false;
  // Counting stops at kAddressTextUnits, a length the other overload refuses, so overlong text is
  // rejected without being read to its end.
  size_t length = 0;
  while (length < kAddressTextUnits && text[length] != '\0') ++length;
  return ParsePeerAddress(text, length, out, port);
}

size_t FormatPeerAddress(const PeerAddress& a, char* out, size_t capacity) {
  TextOut t{out, capacity, 0};
  PutAddress(&t, a);
  return t.Finish();
}

size_t FormatPeerAddressWithPort(const PeerAddress& a, char* out, size_t capacity) {
  TextOut t{out, capacity, 0};
  // Family None gives empty text even when the port is set, as it is in the host's marker entry.
  if (a.family != AddressFamily::None) {
    const bool v6 = a.family == AddressFamily::V6;
    if (v6) t.Put('[');
    PutAddress(&t, a);
    if (v6) t.Put(']');
    t.Put(':');
    t.PutDecimal(a.port);
  }
  return t.Finish();
}

size_t FormatPeerAddressWide(const PeerAddress& a, wchar_t* out, size_t capacity) {
  // Large enough for the longest address with zone and port, so any cut comes from the caller's
  // capacity in Widen.
  char text[kAddressTextUnits];
  return Widen(text, FormatPeerAddress(a, text, sizeof text), out, capacity);
}

size_t FormatPeerAddressWithPortWide(const PeerAddress& a, wchar_t* out, size_t capacity) {
  char text[kAddressTextUnits];
  return Widen(text, FormatPeerAddressWithPort(a, text, sizeof text), out, capacity);
}

TypedAddress ClassifyAddressText(const char* text, size_t length) {
  TypedAddress result;
  result.kind = AddressTextKind::Invalid;
  result.literal = NoPeerAddress();
  result.nameLength = 0;
  result.port = 0;
  if (text == nullptr || length == 0) return result;
  const size_t colons = CountChar(text, length, ':');
  bool addressLike = colons >= 2 || text[0] == '[' || FindChar(text, length, ']') < length;
  if (!addressLike) {
    // Digits and dots before the port: an IPv4 address, never a name.
    addressLike = true;
    const size_t colon = FindChar(text, length, ':');
    // One other character before the colon makes the text a candidate name. "1.2.3.4.5" stays an
    // address and is refused as one, and so does ":80", where the loop has nothing to look at.
    for (size_t i = 0; i < colon; ++i)
      if (!IsDigit(text[i]) && text[i] != '.') addressLike = false;
  }
  if (addressLike) {
    // When parsing fails, literal stays empty and port 0, so the Invalid result carries nothing
    // over from the text.
    if (ParsePeerAddress(text, length, &result.literal, &result.port)) result.kind = AddressTextKind::Literal;
    return result;
  }
  size_t nameLength = FindChar(text, length, ':');
  if (nameLength < length && !ParsePort(text + nameLength + 1, length - nameLength - 1, &result.port)) {
    result.port = 0;
    return result;
  }
  if (!ValidHostName(text, nameLength)) {
    // The port may already have been parsed, as in "-host:80", and is cleared so that an Invalid
    // result names none.
    result.port = 0;
    return result;
  }
  result.kind = AddressTextKind::Name;
  // A final dot is included in the length, since ValidHostName drops it only from its own copy.
  result.nameLength = nameLength;
  return result;
}
