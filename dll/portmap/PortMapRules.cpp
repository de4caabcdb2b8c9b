// The rules of port mapping, free of any platform call.
#include <cstdio>
#include <cstring>

#include "portmap/PortMap.h"

namespace {

struct Range {
  uint32_t base;
  int prefixLength;
};

constexpr uint32_t Address(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// Outside addresses a friend on the internet cannot reach.
const Range kUnreachable[] = {
    {Address(0, 0, 0, 0), 8},        // this network
    {Address(10, 0, 0, 0), 8},       // private
    {Address(100, 64, 0, 0), 10},    // shared (carrier-grade NAT)
    {Address(127, 0, 0, 0), 8},      // loopback
    {Address(169, 254, 0, 0), 16},   // link-local
    {Address(172, 16, 0, 0), 12},    // private
    {Address(192, 0, 0, 0), 24},     // IETF protocol assignments
    {Address(192, 0, 2, 0), 24},     // documentation
    {Address(192, 168, 0, 0), 16},   // private
    {Address(198, 18, 0, 0), 15},    // benchmarking
    {Address(198, 51, 100, 0), 24},  // documentation
    {Address(203, 0, 113, 0), 24},   // documentation
    {Address(224, 0, 0, 0), 3},      // multicast, reserved, broadcast
};

// UPnP's error for a mapping that another client holds.
constexpr int kUpnpConflictInMappingEntry = 718;
// NAT-PMP's "network failure", as it comes on the wire and as libnatpmp
// returns it (NATPMP_ERR_NETWORKFAILURE).
constexpr int kNatPmpNetworkFailure = 3;
constexpr int kNatPmpLibraryNetworkFailure = -52;

}  // namespace

bool IsPublicAddress(uint32_t address) {
  for (const Range& range : kUnreachable) {
    const uint32_t mask = 0xFFFFFFFFu << (32 - range.prefixLength);
    if ((address & mask) == range.base) return false;
  }
  return true;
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
