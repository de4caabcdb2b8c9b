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
  uint32_t leaseSeconds; // asked for each mapping; set after discovery
};

// Discovery thread: searches the LAN for a gateway (kUpnpDiscoveryMs) and
// fills side. The mapping thread waits for it before reading side.
void DiscoverUpnp(UpnpSide* side);
// Maps port (and port + 1) on the router that discovery found: to the same
// outside ports, or, when the router refuses them, to a pair it chooses.
PortMapResult MapByUpnp(UpnpSide* side, uint16_t port, bool watchPort);
// Asks again for the lease of the mapped ports (externalPort, + 1, to port,
// + 1); true when the router agreed.
bool RenewUpnp(UpnpSide* side, uint16_t port, uint16_t externalPort, bool watchPort);
// Removes our mappings of externalPort (and externalPort + 1).
void UnmapUpnp(UpnpSide* side, uint16_t externalPort, bool watchPort);
// Frees what discovery kept.
void FreeUpnp(UpnpSide* side);

// NAT-PMP: the gateway's socket.
struct NatPmpSide {
  int open;  // natpmp is initialised
  natpmp_t natpmp;
  uint32_t leaseSeconds;
};

// Asks the default gateway for its outside address, then maps port (and
// port + 1) for leaseSeconds; each question waits at most kNatPmpAnswerMs
// for its answer. The gateway gives the outside ports; a pair it cannot
// give is asked for again.
PortMapResult MapByNatPmp(NatPmpSide* side, uint16_t port, bool watchPort, uint32_t leaseSeconds);
bool RenewNatPmp(NatPmpSide* side, uint16_t port, uint16_t externalPort, bool watchPort);
void UnmapNatPmp(NatPmpSide* side, uint16_t port, bool watchPort);
void CloseNatPmp(NatPmpSide* side);

// IPv6 firewall control (IGD 2 WANIPv6FirewallControl), found by a
// discovery over IPv6 so that its control URL is an IPv6 one: the router
// opens a pinhole only for the address the request comes from, so every
// question goes out from the address being opened.
struct PinholeSide {
  uint8_t address[16];     // this PC's global IPv6 address, the one opened
  int found;               // discovery found IPv6 firewall control
  char controlUrl[128];    // its control URL, http://[router]:port/...
  char serviceType[128];
  uint32_t leaseSeconds;
  int count;               // pinholes open: 0, 1 or 2 (port, port + 1)
  uint16_t port;           // the first one's port
  char uniqueId[2][8];     // the router's names for them
};

// This PC's global IPv6 address, a fixed one before a temporary one; false
// when it has none. Any thread.
bool FindGlobalIpv6(uint8_t (&address)[16]);
// Discovery thread: searches the LAN over IPv6 (kUpnpDiscoveryMs) for IPv6
// firewall control.
void DiscoverPinholeControl(PinholeSide* side);
// Opens port (and port + 1) for side->address with the lease side->leaseSeconds.
PinholeResult OpenPinholes(PinholeSide* side, uint16_t port, bool watchPort);
// The lease of the open pinholes asked for again, each one the router no
// longer knows (it restarted) opened anew; true when the router agreed.
bool RenewPinholes(PinholeSide* side);
// Closes the open pinholes.
void ClosePinholes(PinholeSide* side);

// A result with nothing found yet.
PortMapResult EmptyResult(uint16_t port, bool watchPort);
