// The UDP sockets of the session (net/) and of watching (watch/): opening
// them, and every datagram sent or received. The one place where a
// PeerAddress becomes a system socket address and back.
//
// A host's socket is one IPv6 socket that also takes IPv4 (dual stack), or
// a plain IPv4 one on a PC without IPv6; a client's has the family of the
// address it was given (or, given both, a dual-stack one). What an IPv4
// peer sends to a dual-stack socket arrives from a mapped address, which is
// handed on as the plain IPv4 address.
//
// Each socket carries its UdpPath: its family and a transform through
// which every datagram passes, both ways. Without one (the plain path) a
// datagram goes to and comes from the peer as it is; a transform may
// instead send it elsewhere in a wrapping of its own and give back what
// arrives unwrapped, with the address of the peer it came from.
#pragma once

#include <winsock2.h>

#include <cstdint>

#include "net/PeerAddress.h"

struct DatagramTransform;

// The room a socket with a transform receives into before the transform
// unwraps: the largest datagram of the protocol with a relay's wrapping
// around it, and more.
constexpr int kTransformBufferBytes = 1500;

struct UdpPath {
  int family;                    // AF_INET or AF_INET6: the socket's own
  bool dualStack;                // AF_INET6 that takes IPv4 too
  DatagramTransform* transform;  // null: the plain path
};

// A transform slotted into a socket's path. Each function runs on the
// thread that sends or receives, under whatever lock the caller holds for
// that call (net: socketLock).
struct DatagramTransform {
  // Sends bytes meant for `to`: returns length when it went, SOCKET_ERROR
  // (with the Winsock error set) when not.
  int (*send)(DatagramTransform* self, SOCKET socket, const UdpPath& path, const uint8_t* bytes,
              int length, const PeerAddress& to);
  // Given what the socket received (length bytes of capacity, from `from`),
  // rewrites both in place: returns the length of the peer's datagram, or
  // -1 to drop it (it was the transform's own traffic).
  int (*receive)(DatagramTransform* self, uint8_t* bytes, int length, int capacity, PeerAddress* from);
};

// Opens the host's socket bound to port on every address: dual stack when
// the PC has IPv6, else IPv4. Non-blocking. INVALID_SOCKET with *error set
// when no socket could be made or bound. Thread: the accept thread, or the
// starter of the host's watching; no lock.
SOCKET OpenHostSocket(uint16_t port, UdpPath* path, int* error);
// Opens an unbound, non-blocking client socket that reaches every one of
// the count addresses: of their family, or dual stack for both (IPv4 alone
// when the PC has no IPv6; *path then says which). INVALID_SOCKET with
// *error set when none could be made. Thread: the join thread or the
// watcher's thread; no lock.
SOCKET OpenClientSocket(const PeerAddress* peers, int count, UdpPath* path, int* error);
// Whether the socket of path can send to address.
bool PathReaches(const UdpPath& path, const PeerAddress& address);
// connect() to peer, so that the system drops every datagram from another
// address before it is queued. Returns connect's result.
int ConnectUdp(SOCKET socket, const UdpPath& path, const PeerAddress& peer);

// Sends length bytes to `to` (through the path's transform if any).
// Returns sendto's result. Thread: any; takes no lock itself (the session
// calls it under socketLock, a watch side from its one thread).
int UdpSend(SOCKET socket, const UdpPath& path, const void* bytes, int length, const PeerAddress& to);
// Receives one datagram into buffer: its length (0 or more) with *from set,
// or SOCKET_ERROR with *error set (WSAEWOULDBLOCK when nothing is there).
// A datagram the transform keeps for itself reads as would-block; one the
// connected peer refused reads as WSAECONNRESET from that peer, as Windows
// reports it.
// Thread: the socket's receiving thread; no lock itself (as UdpSend).
int UdpReceive(SOCKET socket, const UdpPath& path, void* buffer, int capacity, PeerAddress* from,
               int* error);

// Conversion between PeerAddress and the system's socket addresses.
// ToSockaddr writes the form the socket family needs (an IPv4 address for an
// IPv6 socket as a mapped address); returns its length, 0 when the family
// cannot carry it.
int ToSockaddr(const PeerAddress& address, int socketFamily, sockaddr_storage* out);
PeerAddress FromSockaddr(const sockaddr* address, int length);
