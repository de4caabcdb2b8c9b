// Plain sockets of a test's own (a scripted peer, a relay), bound to an
// address and sending to and receiving from PeerAddresses of its family.
#pragma once

#include <winsock2.h>

#include <cstdint>

#include "net/UdpSocket.h"

// A non-blocking socket of the address's family bound to it (port 0: any
// free port); INVALID_SOCKET when it cannot be had.
inline SOCKET BindRawSocket(const PeerAddress& address) {
  const int family = address.family == AddressFamily::V6 ? AF_INET6 : AF_INET;
  SOCKET s = socket(family, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return s;
  sockaddr_storage local;
  const int length = ToSockaddr(address, family, &local);
  if (bind(s, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  return s;
}

inline int RawSocketFamily(SOCKET s) {
  sockaddr_storage local;
  int length = sizeof local;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) return AF_INET;
  return local.ss_family;
}

// The port the system gave a socket bound to port 0.
inline uint16_t RawSocketPort(SOCKET s) {
  sockaddr_storage local;
  int length = sizeof local;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return FromSockaddr(reinterpret_cast<const sockaddr*>(&local), length).port;
}

inline int RawSendTo(SOCKET s, const void* bytes, int length, const PeerAddress& to) {
  sockaddr_storage address;
  const int addressLength = ToSockaddr(to, RawSocketFamily(s), &address);
  return sendto(s, static_cast<const char*>(bytes), length, 0, reinterpret_cast<const sockaddr*>(&address),
                addressLength);
}

// recvfrom; *from (may be null) gets the sender.
inline int RawReceiveFrom(SOCKET s, void* buffer, int capacity, PeerAddress* from) {
  sockaddr_storage address;
  int addressLength = sizeof address;
  const int n = recvfrom(s, static_cast<char*>(buffer), capacity, 0, reinterpret_cast<sockaddr*>(&address),
                         &addressLength);
  if (n >= 0 && from) *from = FromSockaddr(reinterpret_cast<const sockaddr*>(&address), addressLength);
  return n;
}
