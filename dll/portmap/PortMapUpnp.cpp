// UPnP IGD through miniupnpc: discovery, the check of an existing mapping,
// mapping, renewal and removal. Mapping thread (discovery: its own thread).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "portmap/PortMapInternal.h"

namespace {

constexpr unsigned char kDiscoveryTtl = 2;
// Searched all at once (one wait in all, not one per kind): the gateway
// itself, its two kinds of connection service, and any root device.
const char* const kSearchedKinds[] = {
    "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
    "upnp:rootdevice",
    nullptr,
};
constexpr int kSearchAllKinds = 1;
constexpr char kProtocol[] = "UDP";
// The router keeps only leases without end: asked again with "0", and then
// removed at the end like any other (a crash leaves it to the next start).
constexpr int kUpnpOnlyPermanentLeasesSupported = 725;
constexpr char kPermanentLease[] = "0";

void PortText(char (&out)[8], uint16_t port) {
  std::snprintf(out, sizeof out, "%u", static_cast<unsigned>(port));
}

uint32_t ParseAddress(const char* text) {
  const unsigned long address = inet_addr(text);
  return address == INADDR_NONE ? 0 : static_cast<uint32_t>(address);
}

int AddMapping(UpnpSide* side, uint16_t external, uint16_t internal) {
  char externalText[8], internalText[8], lease[16], description[96];
  PortText(externalText, external);
  PortText(internalText, internal);
  std::snprintf(lease, sizeof lease, "%u", static_cast<unsigned>(side->leaseSeconds));
  FormatMappingDescription(description, sizeof description, side->lanAddress, internal);
  int code = UPNP_AddPortMapping(side->urls.controlURL, side->data.first.servicetype, externalText, internalText,
                                 side->lanAddress, description, kProtocol, nullptr, lease);
  if (code == kUpnpOnlyPermanentLeasesSupported) {
    code = UPNP_AddPortMapping(side->urls.controlURL, side->data.first.servicetype, externalText, internalText,
                               side->lanAddress, description, kProtocol, nullptr, kPermanentLease);
  }
  return code;
}

// IGD 2's AddAnyPortMapping: the router maps internal to an outside port of
// its choice, near suggested where it can. Returns the UPnP code; *granted
// gets the port.
int AddAnyMapping(UpnpSide* side, uint16_t suggested, uint16_t internal, uint16_t* granted) {
  char suggestedText[8], internalText[8], lease[16], description[96], reserved[8] = {};
  PortText(suggestedText, suggested);
  PortText(internalText, internal);
  std::snprintf(lease, sizeof lease, "%u", static_cast<unsigned>(side->leaseSeconds));
  FormatMappingDescription(description, sizeof description, side->lanAddress, internal);
  int code = UPNP_AddAnyPortMapping(side->urls.controlURL, side->data.first.servicetype, suggestedText,
                                    internalText, side->lanAddress, description, kProtocol, nullptr, lease,
                                    reserved);
  if (code == kUpnpOnlyPermanentLeasesSupported) {
    code = UPNP_AddAnyPortMapping(side->urls.controlURL, side->data.first.servicetype, suggestedText,
                                  internalText, side->lanAddress, description, kProtocol, nullptr,
                                  kPermanentLease, reserved);
  }
  const int port = std::atoi(reserved);
  if (code == UPNPCOMMAND_SUCCESS && (port <= 0 || port > 0xFFFF)) return UPNPCOMMAND_INVALID_RESPONSE;
  *granted = static_cast<uint16_t>(port);
  return code;
}

// Maps external to internal unless another PC holds external; a leftover of
// ours is removed first so that it is replaced, not doubled. Returns Mapped
// or the failure.
PortMapOutcome MapOne(UpnpSide* side, uint16_t external, uint16_t internal, int* detail) {
  char portText[8];
  PortText(portText, external);
  char client[64] = {}, clientPort[8] = {}, description[96] = {}, enabled[8] = {}, lease[16] = {};
  const int lookup = UPNP_GetSpecificPortMappingEntry(side->urls.controlURL, side->data.first.servicetype,
                                                      portText, kProtocol, nullptr, client, clientPort,
                                                      description, enabled, lease);
  const bool exists = lookup == UPNPCOMMAND_SUCCESS && client[0] != '\0';
  const ExistingMapping existing = ClassifyExisting(
      exists, client, static_cast<uint16_t>(std::atoi(clientPort)), description, side->lanAddress, internal);
  if (existing == ExistingMapping::Taken) {
    *detail = 0;
    return PortMapOutcome::Taken;
  }
  if (existing == ExistingMapping::Ours) {
    UPNP_DeletePortMapping(side->urls.controlURL, side->data.first.servicetype, portText, kProtocol, nullptr);
  }
  const int code = AddMapping(side, external, internal);
  if (code == UPNPCOMMAND_SUCCESS) return PortMapOutcome::Mapped;
  *detail = code;
  return OutcomeOfUpnpError(code);
}

void DeleteOne(UpnpSide* side, uint16_t external) {
  char portText[8];
  PortText(portText, external);
  UPNP_DeletePortMapping(side->urls.controlURL, side->data.first.servicetype, portText, kProtocol, nullptr);
}

// A crashed game's mapping of port (or port + 1) to an outside port the
// router chose is found only in the router's table: removed before the
// router is asked again, so that it is replaced, not doubled.
void RemoveOurLeftovers(UpnpSide* side, uint16_t port, bool watchPort) {
  constexpr int kMostEntriesRead = 128;
  int index = 0;
  for (int read = 0; read < kMostEntriesRead; ++read) {
    char indexText[8], external[8] = {}, client[64] = {}, internal[8] = {}, protocol[8] = {}, description[96] = {},
                       enabled[8] = {}, remote[64] = {}, lease[16] = {};
    std::snprintf(indexText, sizeof indexText, "%d", index);
    if (UPNP_GetGenericPortMappingEntry(side->urls.controlURL, side->data.first.servicetype, indexText, external,
                                        client, internal, protocol, description, enabled, remote,
                                        lease) != UPNPCOMMAND_SUCCESS) {
      return;  // past the last entry
    }
    const uint16_t internalPort = static_cast<uint16_t>(std::atoi(internal));
    const bool ours = std::strcmp(protocol, kProtocol) == 0 &&
                      (ClassifyExisting(true, client, internalPort, description, side->lanAddress, port) ==
                           ExistingMapping::Ours ||
                       (watchPort && ClassifyExisting(true, client, internalPort, description, side->lanAddress,
                                                      static_cast<uint16_t>(port + 1)) == ExistingMapping::Ours));
    if (ours) {
      // The table closes up behind a removal: the same index is read again.
      UPNP_DeletePortMapping(side->urls.controlURL, side->data.first.servicetype, external, kProtocol, nullptr);
    } else {
      ++index;
    }
  }
}

// The router chooses the players' outside port, and the next one must be
// free for the watchers; a pair that is not is given back and another
// asked for. Mapped with result->externalPort, or the failure of the first
// question (no IGD 2, the router will not choose either).
void MapChosenPair(UpnpSide* side, PortMapResult* result) {
  const uint16_t port = result->port;
  const bool watchPort = result->watchPort != 0;
  RemoveOurLeftovers(side, port, watchPort);
  uint16_t tried[kChosenPairAttempts];
  uint16_t suggested = port;
  for (int attempt = 0; attempt < kChosenPairAttempts && suggested != 0; ++attempt) {
    uint16_t granted = 0;
    const int code = AddAnyMapping(side, suggested, port, &granted);
    if (code != UPNPCOMMAND_SUCCESS) {
      if (attempt == 0) return;  // the refusal of the host's own port stands
      break;
    }
    tried[attempt] = granted;
    int detail = 0;
    if (!watchPort || (granted < 0xFFFF &&
                       MapOne(side, static_cast<uint16_t>(granted + 1), static_cast<uint16_t>(port + 1), &detail) ==
                           PortMapOutcome::Mapped)) {
      result->outcome = PortMapOutcome::Mapped;
      result->externalPort = granted;
      result->routerChose = granted != port ? 1 : 0;
      result->failedPort = 0;
      result->detail = 0;
      return;
    }
    DeleteOne(side, granted);
    suggested = NextPairSuggestion(tried, attempt + 1, granted);
  }
  // The router chose ports but never a pair: the watchers' port is what failed.
  result->outcome = PortMapOutcome::Refused;
  result->failedPort = static_cast<uint16_t>(port + 1);
}

}  // namespace}  // namespace

void DiscoverUpnp(UpnpSide* side) {
  std::memset(side, 0, sizeof *side);
  int error = 0;
  UPNPDev* devices = upnpDiscoverDevices(kSearchedKinds, kUpnpDiscoveryMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY,
                                         0, kDiscoveryTtl, &error, kSearchAllKinds);
  if (!devices) return;
  side->igdState = UPNP_GetValidIGD(devices, &side->urls, &side->data, side->lanAddress,
                                    sizeof side->lanAddress);
  freeUPNPDevlist(devices);
}

PortMapResult MapByUpnp(UpnpSide* side, uint16_t port, bool watchPort) {
  PortMapResult result = EmptyResult(port, watchPort);
  // A device that is no gateway is no router to ask.
  if (side->igdState == 0 || side->igdState == 3) return result;
  result.method = PortMapMethod::Upnp;
  char external[40] = {};
  if (UPNP_GetExternalIPAddress(side->urls.controlURL, side->data.first.servicetype, external) ==
      UPNPCOMMAND_SUCCESS) {
    result.externalAddress = ParseAddress(external);
  }
  const bool known = result.externalAddress != 0;
  // A router whose outside address the internet cannot reach, or that says
  // it has no outside connection and names no address, cannot bring friends.
  if ((known && !IsPublicAddress(ntohl(result.externalAddress))) || (!known && side->igdState == 2)) {
    result.outcome = PortMapOutcome::BehindAnotherNat;
    return result;
  }
  const int count = watchPort ? 2 : 1;
  for (int i = 0; i < count; ++i) {
    const uint16_t each = static_cast<uint16_t>(port + i);
    int detail = 0;
    const PortMapOutcome outcome = MapOne(side, each, each, &detail);
    if (outcome != PortMapOutcome::Mapped) {
      // All or nothing: a half-opened pair is not left behind.
      if (i > 0) DeleteOne(side, port);
      result.outcome = outcome;
      result.failedPort = each;
      result.detail = detail;
      // A line that owns only some outside ports refuses the host's own;
      // the router may still choose ports of its own.
      if (outcome == PortMapOutcome::Refused) MapChosenPair(side, &result);
      return result;
    }
  }
  result.outcome = PortMapOutcome::Mapped;
  result.externalPort = port;
  return result;
}

bool RenewUpnp(UpnpSide* side, uint16_t port, uint16_t externalPort, bool watchPort) {
  bool renewed = AddMapping(side, externalPort, port) == UPNPCOMMAND_SUCCESS;
  if (watchPort) {
    renewed = AddMapping(side, static_cast<uint16_t>(externalPort + 1), static_cast<uint16_t>(port + 1)) ==
                  UPNPCOMMAND_SUCCESS &&
              renewed;
  }
  return renewed;
}

void UnmapUpnp(UpnpSide* side, uint16_t externalPort, bool watchPort) {
  DeleteOne(side, externalPort);
  if (watchPort) DeleteOne(side, static_cast<uint16_t>(externalPort + 1));
}

void FreeUpnp(UpnpSide* side) {
  if (side->igdState != 0) FreeUPNPUrls(&side->urls);
  side->igdState = 0;
}
