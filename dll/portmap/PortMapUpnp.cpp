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

int AddMapping(UpnpSide* side, uint16_t port) {
  char portText[8], lease[16], description[96];
  PortText(portText, port);
  std::snprintf(lease, sizeof lease, "%u", static_cast<unsigned>(kPortMapLeaseSeconds));
  FormatMappingDescription(description, sizeof description, side->lanAddress, port);
  int code = UPNP_AddPortMapping(side->urls.controlURL, side->data.first.servicetype, portText, portText,
                                 side->lanAddress, description, kProtocol, nullptr, lease);
  if (code == kUpnpOnlyPermanentLeasesSupported) {
    code = UPNP_AddPortMapping(side->urls.controlURL, side->data.first.servicetype, portText, portText,
                               side->lanAddress, description, kProtocol, nullptr, kPermanentLease);
  }
  return code;
}

// Maps one port unless another PC holds it; a leftover of ours is removed
// first so that it is replaced, not doubled. Returns Mapped or the failure.
PortMapOutcome MapOne(UpnpSide* side, uint16_t port, int* detail) {
  char portText[8];
  PortText(portText, port);
  char client[64] = {}, clientPort[8] = {}, description[96] = {}, enabled[8] = {}, lease[16] = {};
  const int lookup = UPNP_GetSpecificPortMappingEntry(side->urls.controlURL, side->data.first.servicetype,
                                                      portText, kProtocol, nullptr, client, clientPort,
                                                      description, enabled, lease);
  const bool exists = lookup == UPNPCOMMAND_SUCCESS && client[0] != '\0';
  const ExistingMapping existing = ClassifyExisting(
      exists, client, static_cast<uint16_t>(std::atoi(clientPort)), description, side->lanAddress, port);
  if (existing == ExistingMapping::Taken) {
    *detail = 0;
    return PortMapOutcome::Taken;
  }
  if (existing == ExistingMapping::Ours) {
    UPNP_DeletePortMapping(side->urls.controlURL, side->data.first.servicetype, portText, kProtocol, nullptr);
  }
  const int code = AddMapping(side, port);
  if (code == UPNPCOMMAND_SUCCESS) return PortMapOutcome::Mapped;
  *detail = code;
  return OutcomeOfUpnpError(code);
}

void DeleteOne(UpnpSide* side, uint16_t port) {
  char portText[8];
  PortText(portText, port);
  UPNP_DeletePortMapping(side->urls.controlURL, side->data.first.servicetype, portText, kProtocol, nullptr);
}

}  // namespace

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
    const PortMapOutcome outcome = MapOne(side, each, &detail);
    if (outcome != PortMapOutcome::Mapped) {
      // All or nothing: a half-opened pair is not left behind.
      if (i > 0) DeleteOne(side, port);
      result.outcome = outcome;
      result.failedPort = each;
      result.detail = detail;
      return result;
    }
  }
  result.outcome = PortMapOutcome::Mapped;
  return result;
}

bool RenewUpnp(UpnpSide* side, uint16_t port, bool watchPort) {
  bool renewed = AddMapping(side, port) == UPNPCOMMAND_SUCCESS;
  if (watchPort) renewed = AddMapping(side, static_cast<uint16_t>(port + 1)) == UPNPCOMMAND_SUCCESS && renewed;
  return renewed;
}

void UnmapUpnp(UpnpSide* side, uint16_t port, bool watchPort) {
  DeleteOne(side, port);
  if (watchPort) DeleteOne(side, static_cast<uint16_t>(port + 1));
}

void FreeUpnp(UpnpSide* side) {
  if (side->igdState != 0) FreeUPNPUrls(&side->urls);
  side->igdState = 0;
}
