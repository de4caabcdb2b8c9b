// Port mapping: the host asks its home router to forward its UDP port (and
// the port + 1 for watchers) to this PC, by UPnP IGD (miniupnpc) or NAT-PMP
// (libnatpmp), whichever answers, and learns the address friends must use.
//
// A router that will not forward the host's own port (a line that owns only
// some outside ports, as MAP-E lines do) is asked to choose the outside
// ports itself; friends then enter the router's port. When this PC has a
// global IPv6 address, the router's IPv6 firewall is also asked (UPnP IGD 2)
// for a pinhole to the same ports; the two are independent.
//
// Everything that talks to the router runs on one mapping thread of its own,
// started when the host starts accepting: the lobby's threads never wait for
// it. The thread reports the mapping's result and then the pinhole's through
// its handlers, keeps the leases renewed while the session lasts and removes
// the mappings and pinholes when it is told to stop. The rules (which address
// is public, which existing mapping is ours, what a library code means, when
// to renew, which port to suggest next) are plain functions below.
#pragma once

#include <cstddef>
#include <cstdint>

enum class PortMapMethod : int32_t {
  None = 0,
  Upnp = 1,    // UPnP IGD: WANIPConnection / WANPPPConnection
  NatPmp = 2,  // NAT-PMP
};

enum class PortMapOutcome : int32_t {
  Mapped = 0,            // the ports are forwarded; externalAddress is what friends use
  NoRouter = 1,          // neither protocol answered
  Refused = 2,           // the router answered and refused (detail holds its code)
  Taken = 3,             // the router forwards the port to another PC already
  BehindAnotherNat = 4,  // the router's outside address is shared or private
};

// What the mapping thread found, reported once per start.
struct PortMapResult {
  PortMapOutcome outcome;
  PortMapMethod method;      // the protocol that answered (None for NoRouter)
  uint32_t externalAddress;  // router's outside address, network byte order; 0 unknown
  uint16_t port;             // the host's port (its watchers' port is port + 1)
  uint16_t failedPort;       // Refused, Taken: the port concerned (port or port + 1)
  int32_t watchPort;         // 1 when port + 1 was asked for too
  int32_t detail;            // UPnP error code, NAT-PMP result or library code; 0 none
  uint32_t elapsedMs;        // from StartPortMapping to the result
  uint16_t externalPort;     // Mapped: the router's port friends enter (watchers: + 1)
  int32_t routerChose;       // 1 when the router chose externalPort (it refused port)
};

// What the router's IPv6 firewall does for this PC's game ports.
enum class PinholeOutcome : int32_t {
  Opened = 0,       // pinholes to address:port (and port + 1) are open
  NoAddress = 1,    // this PC has no global IPv6 address: nothing was asked
  NoControl = 2,    // no router offers IPv6 firewall control (IGD 2) over IPv6
  Refused = 3,      // the router refused (detail holds its code)
  AlreadyOpen = 4,  // the router's IPv6 firewall is off: inbound IPv6 comes in anyway
};

struct PinholeResult {
  PinholeOutcome outcome;
  uint8_t address[16];  // the address opened (or that would be): this PC's global IPv6 address
  uint16_t port;        // the host's port, the same outside: IPv6 has no translation
  int32_t watchPort;    // 1 when port + 1 was opened too
  int32_t detail;       // Refused: the UPnP error code or library code
  uint32_t elapsedMs;   // from StartPortMapping to the result
};

// Called on the mapping thread, once each: the mapping's result, then (when
// a pinhole was asked for) the pinhole's. They must not wait for the
// launcher thread (post, do not send), since StopPortMapping may be waiting
// for this thread there.
typedef void (*PortMapHandler)(const PortMapResult* result, void* context);
typedef void (*PinholeHandler)(const PinholeResult* result, void* context);

// What the host asks for. ipv6 all zero: the mapping thread looks up this
// PC's own global IPv6 address (a fixed, not a temporary one, where the
// system tells them apart); no such address, no pinhole.
struct PortMapRequest {
  uint16_t port;
  bool watchPort;                 // port + 1 too
  bool pinhole;                   // the IPv6 firewall is asked as well
  uint8_t ipv6[16];               // the address to open; 16 bytes, network order
  PortMapHandler handler;
  PinholeHandler pinholeHandler;  // may be null
  void* context;
  uint32_t leaseSeconds;          // 0: kPortMapLeaseSeconds (the check tool may ask for less)
};

// Lease asked for: an hour, renewed at half of it while the session lasts;
// a crashed game's mapping ends within the hour, and its next start
// replaces it (the description names the PC and the port).
constexpr uint32_t kPortMapLeaseSeconds = 3600;
// How long the mapping thread waits for each protocol's first answer.
constexpr int kUpnpDiscoveryMs = 1000;
constexpr int kNatPmpAnswerMs = 400;

// Launcher thread (or the check tool's main thread): starts the mapping
// thread for request.port, and port + 1 when watchPort. Returns 1 when
// started, 0 when a mapping thread still runs (an earlier session's: stop it
// first). Takes the module's lock briefly; the handlers are called later.
int StartPortMapping(const PortMapRequest& request);
// The same with the IPv4 mapping alone.
int StartPortMapping(uint16_t port, bool watchPort, PortMapHandler handler, void* context);

// Any thread: the request's IPv6 address from text ("2001:db8::2");
// false (address unchanged) when it is no IPv6 address.
bool SetRequestIpv6(PortMapRequest* request, const char* text);

// Any thread: asks the mapping thread to remove its mappings and end, then
// waits for it up to waitMs (0: does not wait). Returns 1 when no mapping
// thread is left running. Takes the module's lock briefly.
int StopPortMapping(uint32_t waitMs);

// DLL detach at process end, when the mapping thread may have been ended
// without removing its mappings: removes whatever is still recorded, on the
// calling thread. Does nothing when the record's lock cannot be had.
void ReleasePortMappingsAtExit();

// --- rules, plain functions ---

// False for the blocks the internet cannot reach a router at (miniupnpc's
// table of reserved blocks): this network, private (10/8, 172.16/12,
// 192.168/16), shared (100.64/10), loopback, link-local, the IETF, AS112,
// relay and documentation blocks, benchmarking (198.18/15), multicast and
// reserved (224/3). address: host byte order.
bool IsPublicAddress(uint32_t address);

// What an existing mapping of the external port is to us.
enum class ExistingMapping : int32_t {
  Free = 0,   // no mapping: ask for one
  Ours = 1,   // this PC, this port, our description: a leftover, replace it
  Taken = 2,  // anything else: never touched
};
// internalClient: dotted text from the router; description: its text.
ExistingMapping ClassifyExisting(bool exists, const char* internalClient, uint16_t internalPort,
                                 const char* description, const char* lanAddress, uint16_t port);

// The description of our mappings: "MarrowlanternOnline <LAN address>:<port>".
void FormatMappingDescription(char* out, size_t capacity, const char* lanAddress, uint16_t port);

// Outcome of a UPnP AddPortMapping error code (718 conflict: Taken; other
// codes: Refused).
PortMapOutcome OutcomeOfUpnpError(int code);
// Outcome of a NAT-PMP answer's code (libnatpmp's error codes or the wire's
// result 1..5): network failure (wire 3) is what a router without a usable
// outside address answers; the rest are refusals.
PortMapOutcome OutcomeOfNatPmpResult(int code);

// The outcome shown when both protocols were tried: a mapping or what UPnP
// saw of the outside address wins; then the protocol that answered at all.
PortMapResult CombineResults(const PortMapResult& natPmp, const PortMapResult& upnp);

// Milliseconds until the next renewal of a lease of leaseSeconds granted at
// grantedAtMs, seen at nowMs (GetTickCount values, wrap-safe): half the lease
// after the grant, at least kMinimumRenewalMs from now.
constexpr uint32_t kMinimumRenewalMs = 5000;
uint32_t RenewalDelayMs(uint32_t leaseSeconds, uint32_t grantedAtMs, uint32_t nowMs);

// "upnp", "natpmp" or "none", for the check tool's MAPPING line.
const char* PortMapMethodName(PortMapMethod method);
// "mapped", "no-router", "refused", "taken", "behind-nat".
const char* PortMapOutcomeName(PortMapOutcome outcome);

// "opened", "no-address", "no-control", "refused", "open".
const char* PinholeOutcomeName(PinholeOutcome outcome);

// --- the router's own choice of port ---

// A pair for players and watchers must be consecutive (friends derive the
// watchers' port as the players' + 1). How many pairs the router is asked
// for before the host gives up, each refused pair given back first.
constexpr int kChosenPairAttempts = 6;
// The outside port to suggest for the next pair after the router gave
// `granted` for the players' port and then refused granted + 1: the port
// after that pair, or, when the router keeps giving a port already tried
// (the end of its range), two below the lowest tried, a pair below all of
// them. tried: the ports granted so far, this one last. 0 when nothing is
// left to suggest.
uint16_t NextPairSuggestion(const uint16_t* tried, int count, uint16_t granted);

// --- IPv6 ---

// True for an address the internet can reach the PC at: global unicast
// (2000::/3, documentation 2001:db8::/32 included, which exists only in
// closed networks such as the router lab); false for unspecified, loopback,
// link-local, unique-local, multicast and IPv4-mapped addresses.
bool IsGlobalIpv6(const uint8_t (&address)[16]);
// The address as RFC 5952 text ("2001:db8::2"), at most 40 characters.
void FormatIpv6(const uint8_t (&address)[16], char* out, size_t capacity);
// A control URL "http://[2001:db8::1]:5000/ctl/IP6FCtl" split into its
// bracketed IPv6 host (without brackets) and port (80 when none). False for
// any other form: the IPv6 firewall is asked only over IPv6.
bool ParseIpv6ControlUrl(const char* url, char* host, size_t hostCapacity, uint16_t* port);
