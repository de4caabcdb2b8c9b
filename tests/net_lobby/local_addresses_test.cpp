// Which of the PC's own addresses a host gives its friends: a table of
// (address, flags) lists and the choice made over each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PeerText.h"
#include "net/LocalAddresses.h"

namespace {

// Checks which IPv6 address ChooseSharedIpv6 picks from a list, and that FindSharedIpv6 takes its
// list from g_localAddressSource while that is set. An Entry is one address as text with its two
// flags; the first test turns entries into LocalAddress values and calls the choice directly, the
// second goes through the seam and then reads this PC's real list. The hook is a global, so the
// test that sets it has to clear it again.
struct Entry {
  const char* address;
  bool temporary;
  bool deprecated;
};

TEST(SharedIpv6, StableGlobalAddressOverTemporaryAndNonGlobalOnes) {
  const struct {
    const char* name;
    std::vector<Entry> list;
    const char* chosen;  // "" for none
  } cases[] = {
      {"nothing at all", {}, ""},
      {"loopback and link-local only", {{"::1", false, false}, {"fe80::1%3", false, false}}, ""},
      {"unique local is not global", {{"fd12:3456:789a::5", false, false}, {"fc00::1", false, false}}, ""},
      {"documentation is no PC's", {{"2001:db8::5", false, false}}, ""},
      {"IPv4 is not this line's", {{"192.168.0.10", false, false}}, ""},
      {"mapped IPv4 is IPv4", {{"::ffff:203.0.113.5", false, false}}, ""},
      {"multicast", {{"ff02::1", false, false}}, ""},
      {"the one global", {{"fe80::1%3", false, false}, {"2400:4050:a:b::5", false, false}}, "2400:4050:a:b::5"},
      {"stable over a temporary one before it",
       {{"2400:4050:a:b:1c2d:3e4f:5a6b:7c8d", true, false}, {"2400:4050:a:b::5", false, false}},
       "2400:4050:a:b::5"},
      {"a temporary one when nothing is stable", {{"2400:4050:a:b:1c2d:3e4f:5a6b:7c8d", true, false}},
       "2400:4050:a:b:1c2d:3e4f:5a6b:7c8d"},
      {"deprecated is passed over",
       {{"2400:4050:a:b::5", false, true}, {"2400:4050:a:c::5", false, false}}, "2400:4050:a:c::5"},
      {"deprecated alone is no choice", {{"2400:4050:a:b::5", false, true}}, ""},
      {"the first of two stable ones",
       {{"2a01:4f8:1:2::3", false, false}, {"2400:4050:a:b::5", false, false}}, "2a01:4f8:1:2::3"},
      {"3fff::/16 is still 2000::/3", {{"3fff:1::2", false, false}}, "3fff:1::2"},
  };
  for (const auto& c : cases) {
    std::vector<LocalAddress> list;
    for (const Entry& e : c.list) list.push_back(LocalAddress{AddressFrom(e.address), e.temporary, e.deprecated});
    PeerAddress chosen = NoPeerAddress();
    const bool found = ChooseSharedIpv6(list.data(), static_cast<int>(list.size()), &chosen);
    // An empty expected text means no choice: the call must return false, and the address is then
    // not looked at.
    EXPECT_EQ(found, c.chosen[0] != '\0') << c.name;
    if (found) {
      EXPECT_EQ(TextOf(chosen), c.chosen) << c.name;
    }
  }
}

// The seam stands in for the system's list.
int TwoAddresses(LocalAddress* out, int capacity) {
  // All or nothing, so a short buffer is never overrun. The link-local entry comes first to show
  // that a choice is made, not just the first entry taken.
  if (capacity < 2) return 0;
  out[0] = LocalAddress{AddressFrom("fe80::1%3"), false, false};
  out[1] = LocalAddress{AddressFrom("2400:4050:a:b::5"), false, false};
  return 2;
}

TEST(SharedIpv6, TheSeamStandsInForTheSystem) {
  g_localAddressSource = TwoAddresses;
  PeerAddress chosen = NoPeerAddress();
  EXPECT_TRUE(FindSharedIpv6(&chosen));
  EXPECT_EQ(TextOf(chosen), "2400:4050:a:b::5");
  // The checks above are EXPECTs, which carry on after a failure, so this reset is always reached.
  g_localAddressSource = nullptr;
  // The system's own list, whatever this PC has, never yields a non-global one.
  LocalAddress list[kMaxLocalAddresses];
  const int n = ListLocalIpv6(list, kMaxLocalAddresses);
  EXPECT_GE(n, 0);
  if (FindSharedIpv6(&chosen)) {
    // The mask keeps the top three bits, which are 001 throughout 2000::/3: 0x24 gives 0x20, while
    // 0xfe and 0xfd give 0xE0.
    EXPECT_EQ(chosen.bytes[0] & 0xE0, 0x20) << TextOf(chosen);
  }
}

}  // namespace
