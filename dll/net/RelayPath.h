// The relay on a socket of the session (or of watching): a transform in the
// socket's path (net/UdpSocket.h) that carries every datagram of a peer
// heard through the relay server in TURN's wrapping (ChannelData once its
// channel is bound), hands on what such a peer sends with the peer's real
// address, and leaves everyone else (friends on the LAN) on the plain path.
// The allocation itself is relay/RelayAllocation.h.
//
// Threads and locks: StartRelayPath runs on the thread that opened the
// socket, before the socket is shared. The transform's two functions,
// TickRelayPath and StopRelayPath run under the socket's lock (net:
// socketLock), on whichever thread holds it; RelayPathStatus,
// TakeRelayPathEvents and RelayPathTried on any thread, under the link's
// own lock alone (RelayPathTried: an atomic load).
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>

#include "net/PeerAddress.h"
#include "net/UdpSocket.h"
#include "relay/RelayAllocation.h"

// The most TURN's wrapping adds to a datagram (a Data indication: header,
// the peer's IPv6 address, the DATA attribute with its padding, and a
// fingerprint); a receive buffer of a relayed socket has this much more room.
constexpr int kRelayWrapBytes = 64;

// The port of a server named without one: TURN's own.
constexpr uint16_t kRelayDefaultPort = 3478;
constexpr size_t kRelayServerTextBytes = 256;

// What mlo.ini's [Relay] section (or the check tool) gives the host.
struct RelaySettings {
  bool use;                             // the player chose the relay
  char server[kRelayServerTextBytes];   // "name:port", "A.B.C.D:port", "[v6]:port"; port 3478 when left out
  char user[kTurnTextLength];
  char password[kTurnTextLength];
  bool noWatchers;  // the host takes no watchers: no port is kept beside the players'
};

// Why a relay did not start (the server's own answers come later, as
// TurnFailure in the link's status).
enum class RelayStart : int32_t {
  Started = 0,
  NotFound = 1,  // the server's name does not resolve, or is no address
  NoRoute = 2,   // none of its addresses is of a family the socket reaches
};

// Whether the socket's opening thread has tried the relay yet: a reader on
// another thread must not take an allocation not yet asked for as one that
// will never come (the server's name may take a while to resolve).
enum class RelayTry : int32_t {
  Pending = 0,     // not yet tried
  Started = 1,     // the allocation is under way (or settled: see the status)
  NotStarted = 2,  // not started (not chosen, the name not found, no route)
};

struct RelayPath {
  DatagramTransform transform;  // first: the socket's path points here
  RelayAllocation link;
  std::atomic<bool> active;     // started and not yet stopped
  std::atomic<RelayTry> tried;
  PeerAddress server;
  SOCKET socket;
  UdpPath plain;                // the socket's path without the relay
};

// Any thread, before the path is shared: idle, not yet tried.
void InitRelayPath(RelayPath* relay);

// The owner's thread, before the socket's opening thread runs: a try is to
// come (RelayPathTried Pending until StartRelayPath or SkipRelayPath).
void ExpectRelayPath(RelayPath* relay);
// The socket's opening thread: no relay on this socket after all.
void SkipRelayPath(RelayPath* relay);
// Any thread: how far the opening thread has come. An atomic load.
RelayTry RelayPathTried(const RelayPath* relay);

// The socket's opening thread, before the socket is shared: resolves the
// server (blocking in the system's resolver for a name), starts the
// allocation and puts the relay into *path. reserveNext asks for an even
// port with the next one kept (for the watchers' socket); reservation, when
// not null, takes that kept port. The self-test follows the allocation
// (TickRelayPath sends it).
RelayStart StartRelayPath(RelayPath* relay, SOCKET socket, UdpPath* path, const RelaySettings& settings,
                          bool reserveNext, const uint8_t* reservation, uint32_t nowMs);

// Under the socket's lock: the allocation's timed work, and the self-test's
// datagram from a socket of its own when it is due.
void TickRelayPath(RelayPath* relay, uint32_t nowMs);

// Under the socket's lock, before it is closed: gives the allocation back.
void StopRelayPath(RelayPath* relay, uint32_t nowMs);

// Any thread: the allocation as the launcher shows it. The link's lock.
RelayStatus RelayPathStatus(const RelayPath* relay);
// Any thread: TurnEvent bits since the last call. The link's lock.
uint32_t TakeRelayPathEvents(RelayPath* relay);
// Any thread: whether the allocation failed since the events were last
// taken (in the lobby the accept thread takes them; in play, when the
// server is gone or refuses the refresh, the in-game receive thread), with
// its TurnFailure and the server's code. Nothing for a path never started.
// The link's lock.
bool TakeRelayPathFailure(RelayPath* relay, int32_t* failure, int32_t* errorCode);

// The relay's addresses and the session's, both ways.
RelayAddress ToRelayAddress(const PeerAddress& address);
PeerAddress FromRelayAddress(const RelayAddress& address);
