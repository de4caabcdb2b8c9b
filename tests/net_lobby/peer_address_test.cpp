// Peer addresses and their text both ways, what a player's address text
// is, and the conversion to and from the system's socket addresses.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <string>

#include "net/PeerAddress.h"
#include "net/UdpSocket.h"

namespace {

// Pins down how peer addresses turn into text and back, how typed text is sorted into literal,
// name or nonsense, and how addresses convert to and from the system's structures. V6 and V4 build
// the inputs, with port 7500 throughout, and Text and TextWithPort print them for comparison; the
// tests are mostly tables run row by row. V6 stores each group high byte first, so 0x2001 becomes
// 0x20, 0x01. Fewer than eight groups leave zeros at the end, and more than eight would write past
// the 16 bytes.
PeerAddress V6(std::initializer_list<uint16_t> groups, uint32_t scope = 0) {
  uint8_t bytes[16] = {};
  int i = 0;
  for (uint16_t g : groups) {
    bytes[2 * i] = static_cast<uint8_t>(g >> 8);
    bytes[2 * i + 1] = static_cast<uint8_t>(g & 0xFF);
    ++i;
  }
  return PeerAddressV6(bytes, scope, 7500);
}

PeerAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t parts[4] = {a, b, c, d};
  return PeerAddressV4(parts, 7500);
}

std::string Text(const PeerAddress& a) {
  char out[kAddressTextUnits];
  FormatPeerAddress(a, out, sizeof out);
  return out;
}

std::string TextWithPort(const PeerAddress& a) {
  char out[kAddressTextUnits];
  FormatPeerAddressWithPort(a, out, sizeof out);
  return out;
}

// Printing: dotted IPv4, IPv6 in the short form, and the text parses back to
// the same address.
TEST(PeerAddressText, PrintsTheShortFormAndReadsItBack) {
  const struct {
    const char* name;
    PeerAddress address;
    const char* text;
  } cases[] = {
      {"unspecified", V6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {"loopback", V6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {"run at the end", V6({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
      {"documentation", V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 5}), "2001:db8::5"},
      {"no leading zeros, lower case", V6({0x2001, 0x0db8, 0x000a, 0, 0, 0, 0, 1}), "2001:db8:a::1"},
      {"a single zero group stays", V6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},
      {"first of two equal runs", V6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},
      {"the longer run wins", V6({0x2001, 0, 0, 1, 0, 0, 0, 1}), "2001:0:0:1::1"},
      {"no zero at all", V6({1, 2, 3, 4, 5, 6, 7, 0xffff}), "1:2:3:4:5:6:7:ffff"},
      {"mapped is plain IPv4", V6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}), "192.0.2.1"},
      {"compatible is not mapped", V6({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}), "::102:304"},
      {"link-local with its zone", V6({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 3), "fe80::1%3"},
      {"a zone only on link-local", V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 5}, 3), "2001:db8::5"},
      {"IPv4", V4(192, 168, 0, 10), "192.168.0.10"},
      {"IPv4 zeros", V4(0, 0, 0, 0), "0.0.0.0"},
      {"IPv4 highest", V4(255, 255, 255, 255), "255.255.255.255"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.address), c.text) << c.name;
    PeerAddress back = NoPeerAddress();
    // A null port pointer is allowed when the caller does not want the port. As an ASSERT, the
    // first text that fails to parse ends the whole table.
    ASSERT_TRUE(ParsePeerAddress(c.text, &back, nullptr)) << c.name;
    // The printed text names no port, so the original's 7500 is put in before the whole addresses
    // are compared.
    back.port = c.address.port;
    EXPECT_TRUE(SamePeerAddress(back, c.address)) << c.name << ": " << Text(back);
  }
}

TEST(PeerAddressText, WithThePortIPv6GoesInBrackets) {
  EXPECT_EQ(TextWithPort(V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 5})), "[2001:db8::5]:7500");
  EXPECT_EQ(TextWithPort(V6({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 3)), "[fe80::1%3]:7500");
  EXPECT_EQ(TextWithPort(V4(127, 0, 0, 1)), "127.0.0.1:7500");
  // An address without a family prints as empty text, with no stray colon or port.
  EXPECT_EQ(TextWithPort(NoPeerAddress()), "");
  // Eight units hold seven characters and the terminator, so the text ends after "[2001:d" and is
  // still a valid string.
  char small[8];
  FormatPeerAddressWithPort(V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 5}), small, sizeof small);
  EXPECT_STREQ(small, "[2001:d") << "cut to the buffer";
  wchar_t wide[kAddressTextUnits];
  // The capacity counts wide characters, not bytes; sizeof wide would promise more room than there
  // is.
  FormatPeerAddressWithPortWide(V6({0, 0, 0, 0, 0, 0, 0, 1}), wide, kAddressTextUnits);
  EXPECT_EQ(std::wstring(wide), L"[::1]:7500");
}

// Parsing what a player may type or paste, with and without brackets and port.
TEST(PeerAddressText, ReadsEveryFormItTakes) {
  const struct {
    const char* text;
    const char* address;  // as printed
    uint16_t port;        // named by the text, or 0
  } cases[] = {
      {"192.0.2.1", "192.0.2.1", 0},
      {"192.0.2.1:7500", "192.0.2.1", 7500},
      {"2001:DB8::5", "2001:db8::5", 0},
      {"2001:0db8:0000:0000:0000:0000:0000:0005", "2001:db8::5", 0},
      {"[2001:db8::5]", "2001:db8::5", 0},
      {"[2001:db8::5]:7500", "2001:db8::5", 7500},
      {"[::1]:1", "::1", 1},
      {"[::1]:65535", "::1", 65535},
      {"::ffff:192.0.2.1", "192.0.2.1", 0},
      {"::ffff:c000:201", "192.0.2.1", 0},
      {"[::ffff:192.0.2.1]:7500", "192.0.2.1", 7500},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304", 0},
      {"fe80::1%3", "fe80::1%3", 0},
      {"[fe80::1%12]:7500", "fe80::1%12", 7500},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", 0},
      {"1::8", "1::8", 0},
  };
  for (const auto& c : cases) {
    PeerAddress a = NoPeerAddress();
    // No row expects 99, so the parser has to write 0 itself when the text names no port; leaving
    // the variable alone would fail.
    uint16_t port = 99;
    ASSERT_TRUE(ParsePeerAddress(c.text, &a, &port)) << c.text;
    EXPECT_EQ(Text(a), c.address) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

TEST(PeerAddressText, RefusesBrokenOrOverlongText) {
  // A text is taken whole or not at all: a good address followed by one stray character or a space
  // is refused. Ports run from 1 to 65535, brackets go round IPv6 only, and a group has at most
  // four digits, however many of them are zeros.
  const char* cases[] = {
      "",
      "1.2.3",
      "1.2.3.4.5",
      "256.1.1.1",
      "1.2.3.-4",
      "01.2.3.4",          // a leading zero reads as octal elsewhere
      "1.2.3.4:",
      "1.2.3.4:0",
      "1.2.3.4:65536",
      "1.2.3.4:7500x",
      "1.2.3.4:+75",
      " 1.2.3.4",
      ":::",
      "1:::2",
      "1::2::3",
      ":1::",
      "1::2:",
      "12345::",
      "::g",
      "1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7:8:9",
      "1:2:3:4::5:6:7:8",  // "::" stands for one group at least
      "1:2:3:4:5:6:7:1.2.3.4",
      "::1.2.3",
      "[::1",
      "::1]",
      "[::1]7500",
      "[::1]:",
      "[::1]:99999",
      "[1.2.3.4]",
      "[1.2.3.4]:7500",
      "2001:db8::5%3",     // a zone on an address that is not link-local
      "fe80::1%",
      "fe80::1%x",
      "fe80::1%0",
      "fe80::1%99999999999",
      "::1 ",
      "0000000000000000000000000000000000000000000000000000000000000000000000000000:1",
      "[0:0:0:0:0:0:0:0000000000000000000000000000000000000000000000000000000001]:7500",
  };
  for (const char* text : cases) {
    PeerAddress a = NoPeerAddress();
    uint16_t port = 0;
    EXPECT_FALSE(ParsePeerAddress(text, &a, &port)) << "'" << text << "'";
  }
  // Null text is refused before either output is touched, since both are null here too.
  EXPECT_FALSE(ParsePeerAddress(nullptr, nullptr, nullptr));
}

TEST(PeerAddressText, TellsAddressesNamesAndNonsenseApart) {
  // A label of a host name may have 63 characters, so this one is one too long.
  const std::string longLabel(64, 'a');
  std::string longName;
  while (longName.size() < 254) longName += "abcdefg.";
  // The loop stops at 256 characters, 32 copies of eight. Cut to 254 and to 253, both names end
  // inside a label and not on a dot, so their total length is the only thing that makes one
  // invalid and the other valid.
  longName.resize(254);
  const std::string longestName = longName.substr(0, 253);
  const struct {
    std::string text;
    AddressTextKind kind;
    uint16_t port;
    // Characters of the host part alone: ":7500" is not counted, so "myhome.ddns.example:7500"
    // gives 19, but a final dot is, so "example.com." gives 12.
    size_t nameLength;
  } cases[] = {
      {"192.168.0.10", AddressTextKind::Literal, 0, 0},
      {"192.168.0.10:7500", AddressTextKind::Literal, 7500, 0},
      {"[2001:db8::5]:7500", AddressTextKind::Literal, 7500, 0},
      {"2001:db8::5", AddressTextKind::Literal, 0, 0},
      {"localhost", AddressTextKind::Name, 0, 9},
      {"myhome.ddns.example", AddressTextKind::Name, 0, 19},
      {"myhome.ddns.example:7500", AddressTextKind::Name, 7500, 19},
      {"example.com.", AddressTextKind::Name, 0, 12},
      {"3com.example", AddressTextKind::Name, 0, 12},
      {"a-b.example", AddressTextKind::Name, 0, 11},
      {longestName, AddressTextKind::Name, 0, 253},
      {"", AddressTextKind::Invalid, 0, 0},
      {"1.2.3", AddressTextKind::Invalid, 0, 0},         // digits and dots: a broken IPv4 address
      {"12345", AddressTextKind::Invalid, 0, 0},
      {"1.2.3.4:abc", AddressTextKind::Invalid, 0, 0},
      {"2001:db8::g", AddressTextKind::Invalid, 0, 0},
      {"[myhome.example]", AddressTextKind::Invalid, 0, 0},
      {"my_home.example", AddressTextKind::Invalid, 0, 0},
      {"my home.example", AddressTextKind::Invalid, 0, 0},
      {"-home.example", AddressTextKind::Invalid, 0, 0},
      {"home-.example", AddressTextKind::Invalid, 0, 0},
      {"home..example", AddressTextKind::Invalid, 0, 0},
      {".example", AddressTextKind::Invalid, 0, 0},
      {"home.example:0", AddressTextKind::Invalid, 0, 0},
      {"home.example:", AddressTextKind::Invalid, 0, 0},
      {longLabel + ".example", AddressTextKind::Invalid, 0, 0},
      {longName, AddressTextKind::Invalid, 0, 0},
      {"\x83z\x83X\x83g", AddressTextKind::Invalid, 0, 0},  // ホスト in Shift-JIS
  };
  for (const auto& c : cases) {
    const TypedAddress t = ClassifyAddressText(c.text.c_str(), c.text.size());
    EXPECT_EQ(t.kind, c.kind) << "'" << c.text << "'";
    EXPECT_EQ(t.port, c.port) << "'" << c.text << "'";
    // The length is compared for names only; the 0 in the other rows is a filler.
    if (c.kind == AddressTextKind::Name) {
      EXPECT_EQ(t.nameLength, c.nameLength) << c.text;
    }
  }
}

// The system's socket addresses: an IPv4 peer on an IPv6 socket goes as a
// mapped address, and what comes back from one is plain IPv4 again.
TEST(SocketAddresses, ConvertBothWaysForEitherSocket) {
  const PeerAddress four = V4(192, 0, 2, 1);
  const PeerAddress six = V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 5});
  const PeerAddress local = V6({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 7);
  // One buffer serves every conversion below. The pointers in and in6 look into it, so whatever
  // they show has to be checked before the next ToSockaddr call refills it.
  sockaddr_storage out;

  // The return value is the length of the structure filled in, ready to pass on with it; 0 means
  // the address cannot be expressed for that family.
  ASSERT_EQ(ToSockaddr(four, AF_INET, &out), static_cast<int>(sizeof(sockaddr_in)));
  const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(&out);
  EXPECT_EQ(in->sin_port, htons(7500));
  EXPECT_EQ(in->sin_addr.s_addr, inet_addr("192.0.2.1"));
  EXPECT_TRUE(SamePeerAddress(FromSockaddr(reinterpret_cast<sockaddr*>(&out), sizeof(sockaddr_in)), four));

  ASSERT_EQ(ToSockaddr(four, AF_INET6, &out), static_cast<int>(sizeof(sockaddr_in6)));
  const sockaddr_in6* in6 = reinterpret_cast<const sockaddr_in6*>(&out);
  // Ten zero bytes, two of 0xFF, then the four IPv4 bytes: the layout of ::ffff:192.0.2.1.
  const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 1};
  EXPECT_EQ(std::memcmp(in6->sin6_addr.s6_addr, mapped, 16), 0);
  EXPECT_TRUE(SamePeerAddress(FromSockaddr(reinterpret_cast<sockaddr*>(&out), sizeof(sockaddr_in6)), four))
      << "mapped comes back as IPv4";

  ASSERT_EQ(ToSockaddr(local, AF_INET6, &out), static_cast<int>(sizeof(sockaddr_in6)));
  // The pointer in6 still looks into the buffer, which now holds the link-local address, so this
  // reads the new zone. Without it the system could not tell which interface fe80::1 is on.
  EXPECT_EQ(in6->sin6_scope_id, 7u);
  EXPECT_TRUE(SamePeerAddress(FromSockaddr(reinterpret_cast<sockaddr*>(&out), sizeof(sockaddr_in6)), local));

  EXPECT_EQ(ToSockaddr(six, AF_INET, &out), 0) << "an IPv4 socket cannot carry IPv6";
  EXPECT_EQ(ToSockaddr(NoPeerAddress(), AF_INET6, &out), 0);
  // ToSockaddr looks at the family alone and would map an IPv4 peer for any IPv6 socket.
  // PathReaches also weighs whether the socket is dual-stack, so the same IPv4 peer is reachable
  // in the second case and not in the third.
  EXPECT_FALSE(PathReaches(UdpPath{AF_INET, false, nullptr}, six));
  EXPECT_TRUE(PathReaches(UdpPath{AF_INET6, true, nullptr}, four));
  EXPECT_FALSE(PathReaches(UdpPath{AF_INET6, false, nullptr}, four));
}

}  // namespace
