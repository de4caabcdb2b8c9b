// The rules of port mapping and the launcher's lines for its results, as
// tables of cases; the setting PortMapping on a real file.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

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
  char description[96];
  FormatMappingDescription(description, sizeof description, "192.168.77.2", 40300);
  EXPECT_STREQ(description, ours);
}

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

PortMapResult Result(PortMapOutcome outcome, PortMapMethod method) {
  PortMapResult r = {};
  r.outcome = outcome;
  r.method = method;
  r.port = 40300;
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
    const PortMapResult natPmp = Result(c.natPmp, c.natPmp == O::NoRouter ? M::None : M::NatPmp);
    const PortMapResult upnp = Result(c.upnp, c.upnp == O::NoRouter ? M::None : M::Upnp);
    const PortMapResult combined = CombineResults(natPmp, upnp);
    EXPECT_EQ(combined.outcome, c.expected) << PortMapOutcomeName(c.natPmp) << " + " << PortMapOutcomeName(c.upnp);
    EXPECT_EQ(combined.method, c.method) << PortMapOutcomeName(c.natPmp) << " + " << PortMapOutcomeName(c.upnp);
  }
}

TEST(PortMapRules, Renewal) {
  struct Case {
    uint32_t lease, grantedAt, now, expected;
  };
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
    r.externalAddress = inet_addr(c.outside);
    r.watchPort = c.watch ? 1 : 0;
    r.failedPort = c.failedPort;
    r.detail = c.detail;
    EXPECT_EQ(Lines(r), c.expected) << PortMapOutcomeName(c.outcome);
    wchar_t address[32];
    FormatMappedAddress(r, address, 32);
    if (c.outcome == PortMapOutcome::Mapped) {
      EXPECT_EQ(std::wstring(address), std::wstring(c.outside, c.outside + std::strlen(c.outside)) + L":40300");
    } else {
      EXPECT_EQ(std::wstring(address), L"") << PortMapOutcomeName(c.outcome);
    }
  }
}

TEST(PortMapLines, CutToTheBuffer) {
  PortMapResult r = Result(PortMapOutcome::Taken, PortMapMethod::Upnp);
  r.watchPort = 1;
  r.failedPort = 40301;
  wchar_t small[24];
  FormatPortMapLines(r, small, 24);
  EXPECT_LT(std::wcslen(small), 24u);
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
  const std::wstring path = std::wstring(folder) + L"\\portmap_setting.ini";
  for (const Case& c : cases) {
    DeleteFileW(path.c_str());
    if (c.fileText[0]) {
      FILE* f = _wfopen(path.c_str(), L"wb");
      ASSERT_NE(f, nullptr);
      std::fputs(c.fileText, f);
      std::fclose(f);
    }
    g_launcherSettings.portMapping = 7;
    LoadSettingsFrom(path.c_str());
    EXPECT_EQ(g_launcherSettings.portMapping, c.expected) << c.fileText;
    g_launcherSettings.portMapping = 1 - c.expected;
    SaveSettingsTo(path.c_str());
    EXPECT_EQ(static_cast<int>(GetPrivateProfileIntW(L"Network", L"PortMapping", 9, path.c_str())), 1 - c.expected)
        << c.fileText;
  }
  DeleteFileW(path.c_str());
}

}  // namespace
