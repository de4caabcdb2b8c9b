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

void FormatMappingDescription(char* out, size_t capacity, const char* lanAddress, uint16_t port) {
  std::snprintf(out, capacity, "MarrowlanternOnline %s:%u", lanAddress, static_cast<unsigned>(port));
}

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

PortMapOutcome OutcomeOfUpnpError(int code) {
  return code == kUpnpConflictInMappingEntry ? PortMapOutcome::Taken : PortMapOutcome::Refused;
}

PortMapOutcome OutcomeOfNatPmpResult(int code) {
  const bool networkFailure = code == kNatPmpNetworkFailure || code == kNatPmpLibraryNetworkFailure;
  return networkFailure ? PortMapOutcome::BehindAnotherNat : PortMapOutcome::Refused;
}

PortMapResult CombineResults(const PortMapResult& natPmp, const PortMapResult& upnp) {
  if (natPmp.outcome == PortMapOutcome::Mapped) return natPmp;
  if (upnp.outcome == PortMapOutcome::Mapped || upnp.outcome == PortMapOutcome::BehindAnotherNat) return upnp;
  if (upnp.outcome != PortMapOutcome::NoRouter) return upnp;
  return natPmp;
}

uint32_t RenewalDelayMs(uint32_t leaseSeconds, uint32_t grantedAtMs, uint32_t nowMs) {
  const uint32_t half = leaseSeconds / 2 * 1000u;
  const uint32_t since = nowMs - grantedAtMs;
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
