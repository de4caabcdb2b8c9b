// The rules of port mapping and the launcher's lines for its results, as
// tables of cases; the setting PortMapping on a real file.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <array>
#include <cwchar>
#include <string>
#include <vector>

#include "launcher/PortMapLauncher.h"
#include "launcher/Settings.h"
#include "portmap/PortMap.h"

namespace {

uint32_t Host(const char* dotted) { return ntohl(inet_addr(dotted)); }

TEST(PortMapRules, PublicAddresses) {
  struct Case {
    const char* address;
    bool reachable;
  };
  const Case cases[] = {
      {"11.0.0.1", true},         {"8.8.8.8", true},          {"1.0.0.0", true},
      {"0.1.2.3", false},         {"10.0.0.1", false},        {"9.255.255.255", true},
      {"100.63.255.255", true},   {"100.64.0.1", false},      {"100.127.255.255", false},
      {"100.128.0.0", true},      {"127.0.0.1", false},       {"169.254.10.1", false},
      {"172.15.255.255", true},   {"172.16.0.1", false},      {"172.31.255.255", false},
      {"172.32.0.0", true},       {"192.0.0.8", false},       {"192.0.2.1", false},
      {"192.168.77.1", false},    {"192.169.0.1", true},      {"198.17.255.255", true},
      {"198.18.0.1", false},      {"198.19.255.255", false},  {"198.20.0.0", true},
      {"198.51.100.7", false},    {"203.0.113.9", false},     {"203.0.114.0", true},
      {"223.255.255.255", true},  {"224.0.0.1", false},       {"255.255.255.255", false},
      {"192.88.99.1", false},     {"192.88.100.1", true},     {"240.0.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPublicAddress(Host(c.address)), c.reachable) << c.address;
}

// A mapping counts as ours when the client address, the inside port and the description match
// together; the rows break one or more of them and must then give Taken. Taking a foreign mapping
// for a leftover would let the host overwrite another program's port.
TEST(PortMapRules, ExistingMappings) {
  struct Case {
    const char* what;
    bool exists;
    const char* client;
    uint16_t clientPort;
    const char* description;
    ExistingMapping expected;
  };
  const char* ours = "MarrowlanternOnline 192.168.77.2:40300";
  const Case cases[] = {
      {"none", false, "", 0, "", ExistingMapping::Free},
      {"our leftover", true, "192.168.77.2", 40300, ours, ExistingMapping::Ours},
      {"another PC", true, "192.168.77.3", 40300, ours, ExistingMapping::Taken},
      {"another PC, its own text", true, "192.168.77.3", 40300, "libminiupnpc", ExistingMapping::Taken},
      {"this PC, another port inside", true, "192.168.77.2", 25400, ours, ExistingMapping::Taken},
      {"this PC, another program", true, "192.168.77.2", 40300, "Some Game", ExistingMapping::Taken},
      {"our text for another port", true, "192.168.77.2", 40300,
       "MarrowlanternOnline 192.168.77.2:40301", ExistingMapping::Taken},
      {"an address that begins like ours", true, "192.168.77.20", 40300, ours, ExistingMapping::Taken},
      {"nothing told", true, nullptr, 40300, nullptr, ExistingMapping::Taken},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyExisting(c.exists, c.client, c.clientPort, c.description, "192.168.77.2", 40300), c.expected)
        << c.what;
  }
  // Ties the writer to the reader: the text formatted for a new mapping must equal the literal the
  // rows above recognise. If the two drifted apart, a mapping left by an earlier run would be
  // classified as Taken.
  char description[96];
  FormatMappingDescription(description, sizeof description, "192.168.77.2", 40300);
  EXPECT_STREQ(description, ours);
}

// The two protocols number their errors separately, so each has its own function and the flag
// picks which one a code goes to. For NAT-PMP, the library's -52 and the wire's 3 mean the same
// network failure and must both be understood.
TEST(PortMapRules, LibraryCodes) {
  struct Case {
    bool upnp;
    int code;
    PortMapOutcome expected;
  };
  const Case cases[] = {
      {true, 718, PortMapOutcome::Taken},       // ConflictInMappingEntry
      {true, 606, PortMapOutcome::Refused},     // not authorised
      {true, 501, PortMapOutcome::Refused},     // action failed
      {true, 724, PortMapOutcome::Refused},     // SamePortValuesRequired
      {true, -3, PortMapOutcome::Refused},      // the library's own failure
      {false, -52, PortMapOutcome::BehindAnotherNat},  // network failure, from libnatpmp
      {false, 3, PortMapOutcome::BehindAnotherNat},    // network failure, as on the wire
      {false, -51, PortMapOutcome::Refused},    // not authorised
      {false, -53, PortMapOutcome::Refused},    // out of resources
      {false, -100, PortMapOutcome::Refused},   // silent after it had answered
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.upnp ? OutcomeOfUpnpError(c.code) : OutcomeOfNatPmpResult(c.code), c.expected)
        << (c.upnp ? "UPnP " : "NAT-PMP ") << c.code;
  }
}

// A zeroed result for the usual port 40300. The external port is filled in for Mapped alone and
// stays 0 otherwise; tests about a router that picks its own port overwrite it afterwards.
PortMapResult Result(PortMapOutcome outcome, PortMapMethod method) {
  PortMapResult r = {};
  r.outcome = outcome;
  r.method = method;
  r.port = 40300;
  if (outcome == PortMapOutcome::Mapped) r.externalPort = 40300;  // the router's own port unless it chose
  return r;
}

TEST(PortMapRules, BothProtocols) {
  using O = PortMapOutcome;
  using M = PortMapMethod;
  struct Case {
    O natPmp, upnp;
    M method;
    O expected;
  };
  // The more telling outcome wins, whichever side reports it: Mapped over a failure,
  // BehindAnotherNat or Taken over Refused, and Refused over NoRouter. Equal outcomes are not
  // settled by one fixed side: two mappings keep NAT-PMP, while two BehindAnotherNat results keep
  // UPnP. No row pairs BehindAnotherNat with Taken, so their order is not pinned here.
  const Case cases[] = {
      {O::Mapped, O::Mapped, M::NatPmp, O::Mapped},
      {O::NoRouter, O::Mapped, M::Upnp, O::Mapped},
      {O::Refused, O::Mapped, M::Upnp, O::Mapped},
      {O::BehindAnotherNat, O::BehindAnotherNat, M::Upnp, O::BehindAnotherNat},
      {O::Refused, O::BehindAnotherNat, M::Upnp, O::BehindAnotherNat},
      {O::Taken, O::NoRouter, M::NatPmp, O::Taken},
      {O::Refused, O::Taken, M::Upnp, O::Taken},
      {O::BehindAnotherNat, O::NoRouter, M::NatPmp, O::BehindAnotherNat},
      {O::NoRouter, O::Refused, M::Upnp, O::Refused},
      {O::NoRouter, O::NoRouter, M::None, O::NoRouter},
  };
  for (const Case& c : cases) {
    // A side that found no router has no method to its name. As the other results carry their own
    // protocol, the method of the combined result shows which of the two was taken.
    const PortMapResult natPmp = Result(c.natPmp, c.natPmp == O::NoRouter ? M::None : M::NatPmp);
    const PortMapResult upnp = Result(c.upnp, c.upnp == O::NoRouter ? M::None : M::Upnp);
    const PortMapResult combined = CombineResults(natPmp, upnp);
    EXPECT_EQ(combined.outcome, c.expected) << PortMapOutcomeName(c.natPmp) << " + " << PortMapOutcomeName(c.upnp);
    EXPECT_EQ(combined.method, c.method) << PortMapOutcomeName(c.natPmp) << " + " << PortMapOutcomeName(c.upnp);
  }
}

// The lease is in seconds, the two times and the result in milliseconds. The delay is half the
// lease less the time since the grant, never below kMinimumRenewalMs.
TEST(PortMapRules, Renewal) {
  struct Case {
    uint32_t lease, grantedAt, now, expected;
  };
  // In the second row 501000 - 1000 = 500000 ms have passed, leaving 1800000 - 500000 = 1300000.
  // In the wrapped row the unsigned difference 0x1000 - 0xFFFFF000 is 0x2000, or 8192 ms, so the
  // times must be subtracted and not compared. In the overdue row 4000000 exceeds 1800000, and an
  // unchecked unsigned subtraction would give a wait of weeks.
  const Case cases[] = {
      {3600, 0, 0, 1800000},                            // half the lease after the grant
      {3600, 1000, 501000, 1300000},                    // less what has passed
      {3600, 0, 1794999, 5001},                         // just above the least wait
      {3600, 0, 1796000, kMinimumRenewalMs},            // too close: the least wait
      {3600, 0, 4000000, kMinimumRenewalMs},            // overdue: at once, but not in a loop
      {3600, 0xFFFFF000u, 0x00001000u, 1800000 - 8192},  // the tick count wrapped
      {1, 0, 0, kMinimumRenewalMs},                     // a lease of a second
      {0, 0, 0, kMinimumRenewalMs},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RenewalDelayMs(c.lease, c.grantedAt, c.now), c.expected) << c.lease << " " << c.grantedAt << " " << c.now;
  }
}

// Gives the formatter a buffer of the full kPortMapLineLength, so the expected texts are compared
// uncut; shortening is tested separately in CutToTheBuffer.
std::wstring Lines(const PortMapResult& r) {
  wchar_t text[kPortMapLineLength];
  FormatPortMapLines(r, text, kPortMapLineLength);
  return text;
}

TEST(PortMapLines, EveryOutcome) {
  struct Case {
    PortMapOutcome outcome;
    PortMapMethod method;
    const char* outside;
    bool watch;
    uint16_t failedPort;
    int detail;
    std::wstring expected;
  };
  // The expected texts are put together from these pieces. The advice to open the port by hand is
  // byHand, then one port or the pair, then toThisPc.
  const std::wstring byHand = L"\u30eb\u30fc\u30bf\u30fc\u306e\u8a2d\u5b9a\u3067\u3001UDP\u30dd\u30fc\u30c8 ";
  const std::wstring toThisPc = L" \u3092\u3053\u306ePC\u306b\u8ee2\u9001\u3057\u3066\u304f\u3060\u3055\u3044\u3002\r\n";
  const std::wstring couldNot = L"\u30eb\u30fc\u30bf\u30fc\u306e\u30dd\u30fc\u30c8\u3092\u958b\u3051\u307e\u305b\u3093\u3067\u3057\u305f\u3002";
  const std::wstring watchPorts = L"40300 \u3068 40301\uff08\u89b3\u6226\u7528\uff09";
  const std::wstring unreachable =
      L"\u56de\u7dda\u306e\u5148\u306b\u3082\u3046\u4e00\u3064\u306eNAT\u304c\u3042\u308b\u305f\u3081\u3001"
      L"\u53c2\u52a0\u8005\u306f\u3053\u306e\u30db\u30b9\u30c8\u306b\u63a5\u7d9a\u3067\u304d\u307e\u305b\u3093\u3002\r\n";
  const Case cases[] = {
      {PortMapOutcome::Mapped, PortMapMethod::Upnp, "11.0.0.1", false, 0, 0,
       L"\u30eb\u30fc\u30bf\u30fc\u306e\u30dd\u30fc\u30c8\u3092\u958b\u304d\u307e\u3057\u305f\u3002\uff08UPnP\u3001UDP 40300\uff09\r\n"
       L"\u53c2\u52a0\u8005\u304c\u5165\u529b\u3059\u308b\u30a2\u30c9\u30ec\u30b9\uff1a11.0.0.1:40300\r\n"},
      {PortMapOutcome::Mapped, PortMapMethod::NatPmp, "203.0.114.5", true, 0, 0,
       L"\u30eb\u30fc\u30bf\u30fc\u306e\u30dd\u30fc\u30c8\u3092\u958b\u304d\u307e\u3057\u305f\u3002\uff08NAT-PMP\u3001UDP " + watchPorts +
           L"\uff09\r\n\u53c2\u52a0\u8005\u304c\u5165\u529b\u3059\u308b\u30a2\u30c9\u30ec\u30b9\uff1a203.0.114.5:40300\r\n"},
      {PortMapOutcome::NoRouter, PortMapMethod::None, "0.0.0.0", true, 0, 0,
       couldNot + L"\uff08\u5fdc\u7b54\u3059\u308b\u30eb\u30fc\u30bf\u30fc\u304c\u3042\u308a\u307e\u305b\u3093\uff09\r\n" + byHand +
           watchPorts + toThisPc},
      {PortMapOutcome::Refused, PortMapMethod::Upnp, "11.0.0.1", false, 40300, 606,
       couldNot + L"\uff08\u30eb\u30fc\u30bf\u30fc\u304c\u62d2\u5426\u3057\u307e\u3057\u305f [606]\uff09\r\n" + byHand + L"40300" +
           toThisPc},
      {PortMapOutcome::Taken, PortMapMethod::Upnp, "11.0.0.1", true, 40301, 0,
       couldNot + L"\uff08\u30dd\u30fc\u30c8 40301 \u306f\u5225\u306ePC\u304c\u4f7f\u7528\u3057\u3066\u3044\u307e\u3059\uff09\r\n" +
           byHand + watchPorts + toThisPc},
      {PortMapOutcome::BehindAnotherNat, PortMapMethod::Upnp, "100.64.0.1", false, 0, 0,
       L"\u30eb\u30fc\u30bf\u30fc\u306e\u5916\u5074\u306e\u30a2\u30c9\u30ec\u30b9\uff08100.64.0.1\uff09\u306f\u3001"
       L"\u30a4\u30f3\u30bf\u30fc\u30cd\u30c3\u30c8\u304b\u3089\u5c4a\u304b\u306a\u3044\u7bc4\u56f2\u306e\u30a2\u30c9\u30ec\u30b9\u3067\u3059\u3002\r\n" +
           unreachable},
      {PortMapOutcome::BehindAnotherNat, PortMapMethod::NatPmp, "0.0.0.0", false, 0, -52,
       L"\u30eb\u30fc\u30bf\u30fc\u306f\u30a4\u30f3\u30bf\u30fc\u30cd\u30c3\u30c8\u304b\u3089\u5c4a\u304f\u30a2\u30c9\u30ec\u30b9\u3092"
       L"\u6301\u3063\u3066\u3044\u307e\u305b\u3093\u3002\r\n" + unreachable},
  };
  for (const Case& c : cases) {
    PortMapResult r = Result(c.outcome, c.method);
    // The result keeps the address in network byte order, straight from inet_addr, unlike the
    // host-order value that IsPublicAddress takes.
    r.externalAddress = inet_addr(c.outside);
    // This is a flag and not a port number: the second port in the text is worked out as the first
    // plus one, 40301 here.
    r.watchPort = c.watch ? 1 : 0;
    r.failedPort = c.failedPort;
    r.detail = c.detail;
    EXPECT_EQ(Lines(r), c.expected) << PortMapOutcomeName(c.outcome);
    wchar_t address[32];
    FormatMappedAddress(r, address, 32);
    // An address to pass on to players exists for Mapped alone. For the other outcomes the text
    // must be empty, even when the router did report an outside address, as in the Refused row.
    if (c.outcome == PortMapOutcome::Mapped) {
      EXPECT_EQ(std::wstring(address), std::wstring(c.outside, c.outside + std::strlen(c.outside)) + L":40300");
    } else {
      EXPECT_EQ(std::wstring(address), L"") << PortMapOutcomeName(c.outcome);
    }
  }
}

// The text for a port taken by another PC is far longer than 24 characters, so it has to be cut. A
// length below 24 means that the terminator still found room: at most 23 characters and the null.
TEST(PortMapLines, CutToTheBuffer) {
  PortMapResult r = Result(PortMapOutcome::Taken, PortMapMethod::Upnp);
  r.watchPort = 1;
  r.failedPort = 40301;
  wchar_t small[24];
  FormatPortMapLines(r, small, 24);
  EXPECT_LT(std::wcslen(small), 24u);
}

// The router chose the ports: friends are told the router's, and why.
TEST(PortMapLines, RouterChosePorts) {
  PortMapResult r = Result(PortMapOutcome::Mapped, PortMapMethod::Upnp);
  r.externalAddress = inet_addr("11.0.0.1");
  r.watchPort = 1;
  // The outside pair follows the router's choice, 40416 and 40417, while port stays 40300. With
  // routerChose set, one more line names the pair that was asked for, 40300 and 40301, so both
  // pairs appear in the text.
  r.externalPort = 40416;
  r.routerChose = 1;
  EXPECT_EQ(Lines(r),
            L"\u30eb\u30fc\u30bf\u30fc\u306e\u30dd\u30fc\u30c8\u3092\u958b\u304d\u307e\u3057\u305f\u3002\uff08UPnP\u3001UDP "
            L"40416 \u3068 40417\uff08\u89b3\u6226\u7528\uff09\uff09\r\n"
            L"\u53c2\u52a0\u8005\u304c\u5165\u529b\u3059\u308b\u30a2\u30c9\u30ec\u30b9\uff1a11.0.0.1:40416\r\n"
            L"\u3053\u306e\u56de\u7dda\u3067\u306f\u30dd\u30fc\u30c8 40300 \u3068 40301\uff08\u89b3\u6226\u7528\uff09 "
            L"\u3092\u958b\u3051\u306a\u3044\u305f\u3081\u3001\u30eb\u30fc\u30bf\u30fc\u304c\u9078\u3093\u3060"
            L"\u30dd\u30fc\u30c8\u3092\u4f7f\u3044\u307e\u3059\u3002\r\n");
  wchar_t address[32];
  FormatMappedAddress(r, address, 32);
  EXPECT_EQ(std::wstring(address), L"11.0.0.1:40416");
}

// After the router gave `granted` for the players and refused granted + 1:
// the next suggestion walks up past the pair, and down below what was
// tried once the router keeps giving the same port (the end of its range).
TEST(PortMapRules, NextPairSuggestion) {
  struct Case {
    const char* what;
    std::vector<uint16_t> tried;  // the last one is granted
    uint16_t expected;
  };
  // The step is 2 because a pair takes two ports: 40415 was given and 40416 refused, so 40417
  // comes next. Once the granted port occurs earlier in the list, the result is the lowest tried
  // less 2, so 40429, 40431, 40429 gives 40427. From 65534 a step up would overflow 16 bits, so it
  // goes down to 65532. Ports below 1024 are not suggested: 1025 - 2 = 1023 gives 0, meaning
  // nothing is left to try, while 1026 still gives 1024.
  const Case cases[] = {
      {"first refusal: above the pair", {40415}, 40417},
      {"up again", {40415, 40417}, 40419},
      {"the same port again: below the lowest tried", {40431, 40431}, 40429},
      {"a port tried before, not the last", {40429, 40431, 40429}, 40427},
      {"at the top of the port space", {65534}, 65532},
      {"the top, once more", {65535, 65535}, 65533},
      {"nothing below the system's ports", {1025, 1025}, 0},
      {"just above them", {1026, 1026}, 1024},
  };
  for (const Case& c : cases) {
    // The granted port is passed on its own and is also the last entry of the list, so finding it
    // there once does not yet mean that the router repeated itself.
    EXPECT_EQ(NextPairSuggestion(c.tried.data(), static_cast<int>(c.tried.size()), c.tried.back()), c.expected)
        << c.what;
  }
}

// Parses through SetRequestIpv6, so the rows that use it test the parser too. The check is an
// EXPECT because gtest's ASSERT macros need a function returning void; after a failure the bytes
// are returned as they stand.
std::array<uint8_t, 16> Ipv6(const char* text) {
  std::array<uint8_t, 16> bytes = {};
  PortMapRequest request = {};
  EXPECT_TRUE(SetRequestIpv6(&request, text)) << text;
  std::memcpy(bytes.data(), request.ipv6, 16);
  return bytes;
}

TEST(PortMapRules, Ipv6Addresses) {
  struct Case {
    const char* address;
    bool global;
    const char* text;  // as written back
  };
  // Global means 2000::/3, so 3fff:ffff::1 is in, and 1fff::1 and 4000::1 lie just outside. When
  // written back, the longest run of zero groups is shortened, the first one on a tie:
  // 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1. A single zero group is kept. The IPv4-mapped
  // address comes out in hex, 11.0 as b00 and 0.1 as 1.
  const Case cases[] = {
      {"2001:db8:77::2", true, "2001:db8:77::2"},
      {"2400:4050:a:b:c:d:e:f", true, "2400:4050:a:b:c:d:e:f"},
      {"3fff:ffff::1", true, "3fff:ffff::1"},
      {"2001:0db8:0000:0000:0001:0000:0000:0001", true, "2001:db8::1:0:0:1"},
      {"2001:db8:0:1:1:1:1:1", true, "2001:db8:0:1:1:1:1:1"},
      {"2001:db8:0:0:1:0:0:1", true, "2001:db8::1:0:0:1"},
      {"2001:db8:1:0:0:1:0:0", true, "2001:db8:1::1:0:0"},
      {"2001:db8::", true, "2001:db8::"},
      {"::", false, "::"},
      {"::1", false, "::1"},
      {"::ffff:11.0.0.1", false, "::ffff:b00:1"},
      {"fe80::1", false, "fe80::1"},
      {"fd12:3456::1", false, "fd12:3456::1"},
      {"fc00::1", false, "fc00::1"},
      {"ff02::c", false, "ff02::c"},
      {"4000::1", false, "4000::1"},
      {"1fff::1", false, "1fff::1"},
  };
  for (const Case& c : cases) {
    const std::array<uint8_t, 16> bytes = Ipv6(c.address);
    uint8_t raw[16];
    std::memcpy(raw, bytes.data(), 16);
    EXPECT_EQ(IsGlobalIpv6(raw), c.global) << c.address;
    // Eight groups of four digits with seven colons take 39 characters, so 48 leaves room for the
    // terminator.
    char text[48];
    FormatIpv6(raw, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.address;
  }
  PortMapRequest request = {};
  // An IPv4 address, a digit that is not hex, no text and a triple colon must be refused; what the
  // request holds after a refusal is not tested.
  for (const char* wrong : {"11.0.0.1", "2001:db8::g", "", "2001:db8:::1"}) {
    EXPECT_FALSE(SetRequestIpv6(&request, wrong)) << wrong;
  }
  uint8_t raw[16];
  std::memcpy(raw, Ipv6("2001:db8:77::2").data(), 16);
  // The whole text has 14 characters. Eight places hold the first seven, "2001:db", and the
  // terminator, so the cut may fall inside a group.
  char small[8];
  FormatIpv6(raw, small, sizeof small);  // cut, never past the buffer
  EXPECT_STREQ(small, "2001:db");
}

TEST(PortMapRules, Ipv6ControlUrls) {
  struct Case {
    const char* url;
    bool taken;
    const char* host;
    uint16_t port;
  };
  // The host is returned without its brackets, and a missing port means 80, the default for http.
  // An explicit port must be all digits from 1 to 65535: an empty one, 0, 65536 and 50x are
  // refused, as is anything but a colon, a slash or the end after the bracket. The last host has
  // 64 characters and would need 65 places with its terminator, one more than the buffer, so it is
  // refused and not cut.
  const Case cases[] = {
      {"http://[2001:db8:77::1]:5000/ctl/IP6FCtl", true, "2001:db8:77::1", 5000},
      {"http://[2001:db8::1]/ctl", true, "2001:db8::1", 80},
      {"http://[2001:db8::1]", true, "2001:db8::1", 80},
      {"http://[2001:db8::1]:65535", true, "2001:db8::1", 65535},
      {"http://192.168.77.1:5000/ctl/IP6FCtl", false, "", 0},
      {"https://[2001:db8::1]:5000/", false, "", 0},
      {"http://[2001:db8::1]:65536/", false, "", 0},
      {"http://[2001:db8::1]:0/", false, "", 0},
      {"http://[2001:db8::1]:/", false, "", 0},
      {"http://[2001:db8::1]:50x/", false, "", 0},
      {"http://[2001:db8::1]x/", false, "", 0},
      {"http://[]:5000/", false, "", 0},
      {"http://[2001:db8::1:5000/", false, "", 0},
      {"http://[0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef]:1/", false, "", 0},
  };
  for (const Case& c : cases) {
    char host[64] = {};
    uint16_t port = 0;
    EXPECT_EQ(ParseIpv6ControlUrl(c.url, host, sizeof host, &port), c.taken) << c.url;
    // For a refused URL the return value is all that counts; the empty host and port 0 in those
    // rows are fillers and are not compared.
    if (!c.taken) continue;
    EXPECT_STREQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
  }
}

// The mapping may be null, which stands for a pinhole reported alone, with no line about IPv4
// players.
std::wstring PinholeLines(const PinholeResult& pinhole, const PortMapResult* mapping) {
  wchar_t text[kPortMapLineLength];
  FormatPinholeLines(pinhole, mapping, text, kPortMapLineLength);
  return text;
}

// The pinhole's lines, alone and beside each kind of mapping result.
TEST(PortMapLines, Pinholes) {
  const std::wstring ports = L"40300 \u3068 40301\uff08\u89b3\u6226\u7528\uff09";
  const std::wstring ipv6Enters =
      L"IPv6\u306e\u53c2\u52a0\u8005\u304c\u5165\u529b\u3059\u308b\u30a2\u30c9\u30ec\u30b9\uff1a[2001:db8:77::2]:40300\r\n";
  const std::wstring opened =
      L"\u30eb\u30fc\u30bf\u30fc\u306eIPv6\u30d5\u30a1\u30a4\u30a2\u30a6\u30a9\u30fc\u30eb\u3092\u958b\u304d\u307e\u3057\u305f"
      L"\u3002\uff08UPnP\u3001UDP " + ports + L"\uff09\r\n" + ipv6Enters;
  const std::wstring open =
      L"\u30eb\u30fc\u30bf\u30fc\u306fIPv6\u306e\u53d7\u4fe1\u3092\u5236\u9650\u3057\u3066\u3044\u307e\u305b\u3093\u3002\r\n" +
      ipv6Enters;
  const std::wstring byHand =
      L"IPv6\u306e\u53c2\u52a0\u8005\u306e\u305f\u3081\u306b\u3001\u30eb\u30fc\u30bf\u30fc\u306e\u8a2d\u5b9a\u3067UDP"
      L"\u30dd\u30fc\u30c8 " + ports + L" \u3078\u306e\u53d7\u4fe1\u3092\u8a31\u53ef\u3057\u3066\u304f\u3060\u3055\u3044\u3002\r\n";
  const std::wstring noControl =
      L"\u3053\u306e\u30eb\u30fc\u30bf\u30fc\u306fIPv6\u30d5\u30a1\u30a4\u30a2\u30a6\u30a9\u30fc\u30eb\u306e\u8a2d\u5b9a\u306b"
      L"\u5bfe\u5fdc\u3057\u3066\u3044\u307e\u305b\u3093\u3002\r\n";
  const std::wstring refused =
      L"\u30eb\u30fc\u30bf\u30fc\u306eIPv6\u30d5\u30a1\u30a4\u30a2\u30a6\u30a9\u30fc\u30eb\u3092\u958b\u3051\u307e\u305b\u3093"
      L"\u3067\u3057\u305f\u3002\uff08\u30eb\u30fc\u30bf\u30fc\u304c\u62d2\u5426\u3057\u307e\u3057\u305f [606]\uff09\r\n";
  // The two ports differ on purpose of the rule: IPv4 players use the router's outside port 40416,
  // while IPv6 players reach the PC's own address and so its own port 40300.
  const std::wstring both =
      L"IPv4\u306e\u53c2\u52a0\u8005\u306f 11.0.0.1:40416\u3001IPv6\u306e\u53c2\u52a0\u8005\u306f [2001:db8:77::2]:40300 "
      L"\u3092\u5165\u529b\u3057\u307e\u3059\u3002\r\n";
  const std::wstring ipv4Cannot =
      L"IPv4\u306e\u53c2\u52a0\u8005\u306f\u3001\u4e0a\u306e\u30dd\u30fc\u30c8\u304c\u958b\u304b\u308c\u308b\u307e\u3067"
      L"\u63a5\u7d9a\u3067\u304d\u307e\u305b\u3093\u3002\r\n";

  // An outside port unlike 40300 makes a mix-up of the IPv4 and IPv6 ports show in the text.
  PortMapResult mapped = Result(PortMapOutcome::Mapped, PortMapMethod::Upnp);
  mapped.externalAddress = inet_addr("11.0.0.1");
  mapped.externalPort = 40416;
  const PortMapResult refusedMapping = Result(PortMapOutcome::Refused, PortMapMethod::Upnp);
  enum Beside { kNone, kMapped, kNotMapped };
  struct Case {
    PinholeOutcome outcome;
    int detail;
    Beside beside;
    std::wstring expected;
  };
  // The closing line on IPv4 comes only where the pinhole is usable and a mapping result was
  // given: both when it is mapped, ipv4Cannot when it is not. NoControl and Refused end with
  // byHand, whatever stands beside them, and NoAddress yields no text at all.
  const Case cases[] = {
      {PinholeOutcome::Opened, 0, kNone, opened},
      {PinholeOutcome::Opened, 0, kMapped, opened + both},
      {PinholeOutcome::Opened, 0, kNotMapped, opened + ipv4Cannot},
      {PinholeOutcome::AlreadyOpen, 0, kMapped, open + both},
      {PinholeOutcome::NoControl, 0, kMapped, noControl + byHand},
      {PinholeOutcome::Refused, 606, kNotMapped, refused + byHand},
      {PinholeOutcome::NoAddress, 0, kMapped, L""},
  };
  for (const Case& c : cases) {
    PinholeResult pinhole = {};
    pinhole.outcome = c.outcome;
    const std::array<uint8_t, 16> address = Ipv6("2001:db8:77::2");
    std::memcpy(pinhole.address, address.data(), 16);
    pinhole.port = 40300;
    // Again a flag: it makes the lines name 40301 beside 40300.
    pinhole.watchPort = 1;
    // The 606 in the refused text has to come from here, as the mapping beside it carries a detail
    // of 0.
    pinhole.detail = c.detail;
    const PortMapResult* mapping = c.beside == kMapped ? &mapped : c.beside == kNotMapped ? &refusedMapping : nullptr;
    EXPECT_EQ(PinholeLines(pinhole, mapping), c.expected)
        << PinholeOutcomeName(c.outcome) << " beside " << static_cast<int>(c.beside);
  }
}

// Network/PortMapping: 0 unless the file says exactly 1, and written back.
TEST(PortMapSetting, ReadAndWritten) {
  struct Case {
    const char* fileText;
    int32_t expected;
  };
  const Case cases[] = {
      {"", 0},
      {"[Network]\r\nPortMapping=1\r\n", 1},
      {"[Network]\r\nPortMapping=0\r\n", 0},
      {"[Network]\r\nPortMapping=2\r\n", 0},
      {"[Network]\r\nportmapping=1\r\n", 1},
  };
  wchar_t folder[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, folder);
  // The path must be full, because the Windows profile functions look for a bare file name in the
  // Windows folder and not in the current one.
  const std::wstring path = std::wstring(folder) + L"\\portmap_setting.ini";
  for (const Case& c : cases) {
    // Each row starts without the file, or the value saved by the row before would be read again.
    // A row without text never creates it, which tests reading a missing file.
    DeleteFileW(path.c_str());
    if (c.fileText[0]) {
      // Binary mode keeps the line ends as written; text mode would turn \r\n into \r\r\n.
      FILE* f = _wfopen(path.c_str(), L"wb");
      ASSERT_NE(f, nullptr);
      std::fputs(c.fileText, f);
      std::fclose(f);
    }
    // 7 is neither valid value, so a load that left the setting untouched would be noticed.
    g_launcherSettings.portMapping = 7;
    LoadSettingsFrom(path.c_str());
    EXPECT_EQ(g_launcherSettings.portMapping, c.expected) << c.fileText;
    // Saving the opposite of what was loaded proves that the file was really written: after
    // PortMapping=1 it must read 0, and after the other rows 1.
    g_launcherSettings.portMapping = 1 - c.expected;
    SaveSettingsTo(path.c_str());
    // Read back through Windows itself and not through LoadSettingsFrom, so that a fault shared by
    // loading and saving cannot hide. The default 9 would show that the key is missing.
    EXPECT_EQ(static_cast<int>(GetPrivateProfileIntW(L"Network", L"PortMapping", 9, path.c_str())), 1 - c.expected)
        << c.fileText;
  }
  DeleteFileW(path.c_str());
}

}  // namespace
