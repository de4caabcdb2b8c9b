// Port mapping: the host asks its home router to forward its UDP port (and
// the port + 1 for watchers) to this PC, by UPnP IGD (miniupnpc) or NAT-PMP
// (libnatpmp), whichever answers, and learns the address friends must use.
//
// Everything that talks to the router runs on one mapping thread of its own,
// started when the host starts accepting: the lobby's threads never wait for
// it. The thread reports one result through its handler, keeps the lease
// renewed while the session lasts and removes the mappings when it is told
// to stop. The rules (which address is public, which existing mapping is
// ours, what a library code means, when to renew) are plain functions below.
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
  uint16_t port;             // the host's port; forwarded to the same external port
  uint16_t failedPort;       // Refused, Taken: the port concerned (port or port + 1)
  int32_t watchPort;         // 1 when port + 1 was asked for too
  int32_t detail;            // UPnP error code, NAT-PMP result or library code; 0 none
  uint32_t elapsedMs;        // from StartPortMapping to the result
};

// Called on the mapping thread, once, with the result. It must not wait for
// the launcher thread (post, do not send), since StopPortMapping may be
// waiting for this thread there.
typedef void (*PortMapHandler)(const PortMapResult* result, void* context);

// Lease asked for: an hour, renewed at half of it while the session lasts;
// a crashed game's mapping ends within the hour, and its next start
// replaces it (the description names the PC and the port).
constexpr uint32_t kPortMapLeaseSeconds = 3600;
// How long the mapping thread waits for each protocol's first answer.
constexpr int kUpnpDiscoveryMs = 1000;
constexpr int kNatPmpAnswerMs = 400;

// Launcher thread (or the check tool's main thread): starts the mapping
// thread for port, and port + 1 when watchPort. Returns 1 when started, 0
// when a mapping thread still runs (an earlier session's: stop it first).
// Takes the module's lock briefly; the handler is called later.
int StartPortMapping(uint16_t port, bool watchPort, PortMapHandler handler, void* context);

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
