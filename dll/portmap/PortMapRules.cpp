// The rules of port mapping: plain functions over plain data (the table of
// reserved address blocks is miniupnpc's).
#include <cstdio>
#include <cstring>

#include "portmap/PortMap.h"

extern "C" {
#include <addr_is_reserved.h>  // miniupnpc's own, from its sources
}

namespace {

// UPnP's error for a mapping that another client holds.
constexpr int kUpnpConflictInMappingEntry = 718;
// NAT-PMP's "network failure", as it comes on the wire and as libnatpmp
// returns it (NATPMP_ERR_NETWORKFAILURE).
constexpr int kNatPmpNetworkFailure = 3;
constexpr int kNatPmpLibraryNetworkFailure = -52;

}  // namespace

bool IsPublicAddress(uint32_t address) {
  // miniupnpc keeps the table of reserved blocks; it reads dotted text.
  char dotted[16];
  std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", static_cast<unsigned>(address >> 24),
                static_cast<unsigned>((address >> 16) & 0xFF), static_cast<unsigned>((address >> 8) & 0xFF),
                static_cast<unsigned>(address & 0xFF));
  return addr_is_reserved(dotted) == 0;
}

// The text doubles as the mark of ownership: ClassifyExisting builds it again and compares it
// whole. If its wording changes, mappings left under the old wording count as Taken and are no
// longer replaced.
void FormatMappingDescription(char* out, size_t capacity, const char* lanAddress, uint16_t port) {
  std::snprintf(out, capacity, "MarrowlanternOnline %s:%u", lanAddress, static_cast<unsigned>(port));
}

// Ours needs the client, the internal port and the description all to match. An entry for this PC
// with another description is Taken, so callers neither delete nor overwrite it. A null client or
// description also gives Taken.
ExistingMapping ClassifyExisting(bool exists, const char* internalClient, uint16_t internalPort,
                                 const char* description, const char* lanAddress, uint16_t port) {
  if (!exists) return ExistingMapping::Free;
  char ours[96];
  FormatMappingDescription(ours, sizeof ours, lanAddress, port);
  if (internalClient && std::strcmp(internalClient, lanAddress) == 0 && internalPort == port &&
      description && std::strcmp(description, ours) == 0) {
    return ExistingMapping::Ours;
  }
  return ExistingMapping::Taken;
}

// The distinction steers MapByUpnp: only Refused makes it go on to MapChosenPair, while Taken ends
// the attempt.
PortMapOutcome OutcomeOfUpnpError(int code) {
  return code == kUpnpConflictInMappingEntry ? PortMapOutcome::Taken : PortMapOutcome::Refused;
}

PortMapOutcome OutcomeOfNatPmpResult(int code) {
  const bool networkFailure = code == kNatPmpNetworkFailure || code == kNatPmpLibraryNetworkFailure;
  return networkFailure ? PortMapOutcome::BehindAnotherNat : PortMapOutcome::Refused;
}

// A mapping by NAT-PMP wins; otherwise any UPnP outcome except NoRouter does. NAT-PMP Refused with
// UPnP Taken gives Taken, but with UPnP NoRouter it stays Refused.
PortMapResult CombineResults(const PortMapResult& natPmp, const PortMapResult& upnp) {
  if (natPmp.outcome == PortMapOutcome::Mapped) return natPmp;
  if (upnp.outcome == PortMapOutcome::Mapped || upnp.outcome == PortMapOutcome::BehindAnotherNat) return upnp;
  if (upnp.outcome != PortMapOutcome::NoRouter) return upnp;
  return natPmp;
}

// With a lease of 3600 s, half is 1,800,000 ms; 600,000 ms after the grant, 1,200,000 remain.
// KeepLease leaves grantedAt alone when a renewal fails, so an overdue one is retried every
// kMinimumRenewalMs.
uint32_t RenewalDelayMs(uint32_t leaseSeconds, uint32_t grantedAtMs, uint32_t nowMs) {
  const uint32_t half = leaseSeconds / 2 * 1000u;
  // Unsigned subtraction stays right when the tick count wraps past zero between the grant and
  // now.
  const uint32_t since = nowMs - grantedAtMs;
  // The first test must come first: it keeps half - since from going below zero and wrapping.
  if (since >= half || half - since < kMinimumRenewalMs) return kMinimumRenewalMs;
  return half - since;
}

const char* PortMapMethodName(PortMapMethod method) {
  switch (method) {
    case PortMapMethod::Upnp: return "upnp";
    case PortMapMethod::NatPmp: return "natpmp";
    default: return "none";
  }
}

const char* PortMapOutcomeName(PortMapOutcome outcome) {
  switch (outcome) {
    case PortMapOutcome::Mapped: return "mapped";
    case PortMapOutcome::NoRouter: return "no-router";
    case PortMapOutcome::Refused: return "refused";
    case PortMapOutcome::Taken: return "taken";
    case PortMapOutcome::BehindAnotherNat: return "behind-nat";
  }
  return "unknown";
}

const char* PinholeOutcomeName(PinholeOutcome outcome) {
  switch (outcome) {
    case PinholeOutcome::Opened: return "opened";
    case PinholeOutcome::NoAddress: return "no-address";
    case PinholeOutcome::NoControl: return "no-control";
    case PinholeOutcome::Refused: return "refused";
    case PinholeOutcome::AlreadyOpen: return "open";
  }
  return "unknown";
}

// The last entry of tried is granted itself. Steps are of two because a pair takes two ports.
// Grants of 5000, 5002 and 5000 again show the router circling, so the next suggestion is 4998,
// below the lowest tried. 0 means nothing is left to suggest and ends MapChosenPair's loop.
uint16_t NextPairSuggestion(const uint16_t* tried, int count, uint16_t granted) {
  // Ports below this are the system's; no router gives them to a game.
  constexpr uint16_t kLowestPort = 1024;
  bool repeated = false;
  uint16_t lowest = granted;
  for (int i = 0; i < count; ++i) {
    if (tried[i] < lowest) lowest = tried[i];
    if (i < count - 1 && tried[i] == granted) repeated = true;
  }
  // The bound keeps the suggested pair within range: 65532 gives 65534, whose partner is 65535.
  if (!repeated && granted <= 0xFFFF - 3) return static_cast<uint16_t>(granted + 2);
  if (lowest < kLowestPort + 2) return 0;
  return static_cast<uint16_t>(lowest - 2);
}

// An all-zero address fails this test, which is how MappingThread knows that the request named
// none and looks for one itself.
bool IsGlobalIpv6(const uint8_t (&address)[16]) {
  // Global unicast is 2000::/3; everything else named above lies outside it
  // (:: and ::1, ::ffff:0:0/96, fc00::/7, fe80::/10, ff00::/8).
  return (address[0] & 0xE0) == 0x20;
}

// 2001:db8:0:0:1:0:0:1 has two zero runs of equal length; the first is shortened, giving
// 2001:db8::1:0:0:1.
void FormatIpv6(const uint8_t (&address)[16], char* out, size_t capacity) {
  if (capacity == 0) return;
  uint16_t words[8];
  for (int i = 0; i < 8; ++i) words[i] = static_cast<uint16_t>(address[2 * i] << 8 | address[2 * i + 1]);
  // The longest run of zero words (two or more, the first of equals) becomes "::".
  int bestStart = -1, bestLength = 1;
  for (int i = 0; i < 8;) {
    if (words[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && words[j] == 0) ++j;
    // bestLength starts at 1, so a single zero word is written as 0.
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  char text[48];
  size_t used = 0;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      used += std::snprintf(text + used, sizeof text - used, "::");
      // One less than the run, since the loop's own ++i takes the last step.
      i += bestLength - 1;
      continue;
    }
    // The "::" already ends in a colon, so the word after it adds none.
    const bool afterGap = bestStart >= 0 && i == bestStart + bestLength;
    used += std::snprintf(text + used, sizeof text - used, "%s%x", i == 0 || afterGap ? "" : ":",
                          static_cast<unsigned>(words[i]));
  }
  std::snprintf(out, capacity, "%s", text);
}

bool ParseIpv6ControlUrl(const char* url, char* host, size_t hostCapacity, uint16_t* port) {
  constexpr char kScheme[] = "http://[";
  constexpr uint16_t kHttpPort = 80;
  if (!url || hostCapacity == 0 || std::strncmp(url, kScheme, sizeof kScheme - 1) != 0) return false;
  const char* start = url + sizeof kScheme - 1;
  const char* end = std::strchr(start, ']');
  if (!end || end == start || static_cast<size_t>(end - start) >= hostCapacity) return false;
  std::memcpy(host, start, end - start);
  host[end - start] = '\0';
  *port = kHttpPort;
  if (end[1] == ':') {
    unsigned long value = 0;
    const char* digit = end + 2;
    if (*digit < '0' || *digit > '9') return false;
    for (; *digit >= '0' && *digit <= '9'; ++digit) {
      value = value * 10 + static_cast<unsigned long>(*digit - '0');
      // Tested at each digit, so a long row of digits cannot overflow value.
      if (value > 0xFFFF) return false;
    }
    if (*digit != '\0' && *digit != '/') return false;
    if (value == 0) return false;
    *port = static_cast<uint16_t>(value);
  } else if (end[1] != '\0' && end[1] != '/') {
    return false;
  }
  return true;
}
