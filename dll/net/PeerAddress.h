// The address of a peer: IPv4 or IPv6 with its port (and, for a link-local
// IPv6 address, its zone), and its text both ways. Plain data and plain
// functions, no Win32: the sockets' side (net/UdpSocket.h) converts to and
// from the system's socket addresses.
//
// Every function here is pure: any thread, no lock.
//
// An IPv4-mapped IPv6 address (::ffff:a.b.c.d, what a dual-stack socket
// reports for an IPv4 sender) is always held as the plain IPv4 address, so
// one PC has one address whichever socket heard it, and it is never shown
// as ::ffff:.
#pragma once

#include <cstddef>
#include <cstdint>

enum class AddressFamily : uint8_t { None = 0, V4 = 4, V6 = 6 };

struct PeerAddress {
  AddressFamily family;  // None for an empty slot or the host's own marker
  uint8_t bytes[16];     // V4: the four dotted parts first to last, the rest 0
  uint16_t port;         // host byte order; 0 = empty
  uint32_t scope;        // V6 link-local: the zone (interface index); else 0
};

// An empty address (family None, port 0).
PeerAddress NoPeerAddress();
// IPv4 from its four parts in dotted order (a.b.c.d: a first).
PeerAddress PeerAddressV4(const uint8_t parts[4], uint16_t port);
// IPv4 from a 32-bit value in network byte order (the sockets' in_addr).
PeerAddress PeerAddressFromIn4(uint32_t address, uint16_t port);
// IPv6 from its 16 bytes; a mapped address becomes IPv4, and the zone is
// kept only for a link-local address.
PeerAddress PeerAddressV6(const uint8_t bytes[16], uint32_t scope, uint16_t port);

// Empty: port 0.
bool PeerAddressEmpty(const PeerAddress& address);
// Same family, bytes, zone and port.
bool SamePeerAddress(const PeerAddress& a, const PeerAddress& b);
// Same family, bytes and zone (the port not compared).
bool SameHost(const PeerAddress& a, const PeerAddress& b);
// fe80::/10.
bool IsLinkLocalV6(const uint8_t bytes[16]);

// ---------------------------------------------------------------------------
// Text.

// The longest text an address may have, typed or printed: "[" + 39 hex
// digits and colons (or 45 with a dotted tail) + "%" + a 10-digit zone +
// "]:" + 5 digits, and the terminator.
constexpr size_t kAddressTextUnits = 68;

// Parses the whole of text (length characters, no NUL needed):
//   A.B.C.D            dotted IPv4, four decimal parts 0..255, no leading 0
//   A.B.C.D:PORT
//   IPV6               RFC 4291 text, :: once at most, an IPv4 tail allowed
//   IPV6%N             a zone (decimal) on a link-local address only
//   [IPV6] and [IPV6]:PORT, with a zone inside the brackets as above
// PORT is 1..65535 in decimal. *port (may be null) is set when the text
// names one, else 0; the address itself carries that port. False for
// anything else: empty, overlong, a part out of range, a stray character.
bool ParsePeerAddress(const char* text, size_t length, PeerAddress* out, uint16_t* port);
// The same over a NUL-terminated text.
bool ParsePeerAddress(const char* text, PeerAddress* out, uint16_t* port);

// The address without its port: dotted IPv4, or IPv6 in the RFC 5952 form
// (lower case, no leading zeros, the longest run of two or more zero groups
// as "::", the first such run on a tie) with "%N" for a zone. Empty text for
// no address (family None). Returns the characters written (terminator excluded);
// the text is cut to capacity - 1.
size_t FormatPeerAddress(const PeerAddress& address, char* out, size_t capacity);
// With the port: "A.B.C.D:PORT" or "[IPV6]:PORT".
size_t FormatPeerAddressWithPort(const PeerAddress& address, char* out, size_t capacity);
// The same two as UTF-16, for the launcher's lines.
size_t FormatPeerAddressWide(const PeerAddress& address, wchar_t* out, size_t capacity);
size_t FormatPeerAddressWithPortWide(const PeerAddress& address, wchar_t* out, size_t capacity);

// What a player typed into the address box or gave the check tool.
enum class AddressTextKind {
  Literal,  // an address: `literal` (with the port, when the text named one)
  Name,     // a host name to resolve: text[0, nameLength)
  Invalid,  // neither: a broken address, a stray character, overlong
};
struct TypedAddress {
  AddressTextKind kind;
  PeerAddress literal;
  size_t nameLength;
  uint16_t port;  // the port the text named (Literal or Name), or 0
};
// Text of only digits and dots (with a port after one ":") is an IPv4
// address or broken; text with two ":" or more, or a bracket, is an IPv6
// address or broken; otherwise a name, with a port after one ":" allowed:
// labels of 1..63 letters, digits and "-", neither starting nor ending with
// "-", 253 characters at most in all, one final "." allowed, a letter
// somewhere. length characters of text.
TypedAddress ClassifyAddressText(const char* text, size_t length);
constexpr size_t kHostNameMaxLength = 253;
