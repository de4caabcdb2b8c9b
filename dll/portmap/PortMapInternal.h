// The two protocols behind the mapping thread; not part of the module's
// interface (see PortMap.h). Every function here runs on the mapping thread,
// except where it says otherwise, and takes no lock.
#pragma once

#include <winsock2.h>

#include <cstdint>

#include <miniupnpc.h>
#include <upnpcommands.h>
#include <natpmp.h>

#include "portmap/PortMap.h"

// UPnP: the router found by discovery and what it told us.
struct UpnpSide {
  int igdState;          // UPNP_GetValidIGD: 0 none, 1 connected, 2 not connected, 3 not an IGD
  UPNPUrls urls;         // set when igdState is not 0
  IGDdatas data;
  char lanAddress[64];   // this PC's address on the router's side
};

// Discovery thread: searches the LAN for a gateway (kUpnpDiscoveryMs) and
// fills side. The mapping thread waits for it before reading side.
void DiscoverUpnp(UpnpSide* side);
// Maps port (and port + 1) on the router that discovery found.
PortMapResult MapByUpnp(UpnpSide* side, uint16_t port, bool watchPort);
// Asks again for the lease of the mapped ports; true when the router agreed.
bool RenewUpnp(UpnpSide* side, uint16_t port, bool watchPort);
// Removes our mappings of port (and port + 1).
void UnmapUpnp(UpnpSide* side, uint16_t port, bool watchPort);
// Frees what discovery kept.
void FreeUpnp(UpnpSide* side);

// NAT-PMP: the gateway's socket.
struct NatPmpSide {
  int open;  // natpmp is initialised
  natpmp_t natpmp;
};

// Asks the default gateway for its outside address, then maps port (and
// port + 1); each question waits at most kNatPmpAnswerMs for its answer.
PortMapResult MapByNatPmp(NatPmpSide* side, uint16_t port, bool watchPort);
bool RenewNatPmp(NatPmpSide* side, uint16_t port, bool watchPort);
void UnmapNatPmp(NatPmpSide* side, uint16_t port, bool watchPort);
void CloseNatPmp(NatPmpSide* side);

// A result with nothing found yet.
PortMapResult EmptyResult(uint16_t port, bool watchPort);
