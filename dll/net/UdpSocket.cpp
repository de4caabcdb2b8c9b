// The sockets and the one path of every datagram.
#include "net/UdpSocket.h"

#include <ws2tcpip.h>

#include <cstring>

namespace {

// On a non-blocking socket an empty queue makes recvfrom fail at once with WSAEWOULDBLOCK, so a
// receive never stalls its thread while that thread holds the caller's lock.
void NonBlocking(SOCKET s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}

// An IPv6 socket that also takes IPv4; INVALID_SOCKET when the PC cannot.
SOCKET DualStackSocket() {
  SOCKET s = socket(AF_INET6, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return s;
  DWORD off = 0;
  // Windows gives a new IPv6 socket IPV6_V6ONLY set, and it can be cleared only before bind, so it
  // happens here and not in the callers.
  if (setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off) ==
      SOCKET_ERROR) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

}  // namespace

int ToSockaddr(const PeerAddress& a, int socketFamily, sockaddr_storage* out) {
  // Zeroing first matters: the mapped form below relies on its ten leading zero bytes, and the
  // fields not written afterwards must be 0.
  std::memset(out, 0, sizeof *out);
  if (socketFamily == AF_INET) {
    if (a.family != AddressFamily::V4) return 0;
    sockaddr_in* in = reinterpret_cast<sockaddr_in*>(out);
    in->sin_family = AF_INET;
    in->sin_port = htons(a.port);
    std::memcpy(&in->sin_addr, a.bytes, 4);
    return sizeof *in;
  }
  if (socketFamily != AF_INET6) return 0;
  sockaddr_in6* in6 = reinterpret_cast<sockaddr_in6*>(out);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(a.port);
  if (a.family == AddressFamily::V4) {
    uint8_t* b = in6->sin6_addr.s6_addr;
    b[10] = 0xFF;
    b[11] = 0xFF;
    std::memcpy(b + 12, a.bytes, 4);
  } else if (a.family == AddressFamily::V6) {
    std::memcpy(in6->sin6_addr.s6_addr, a.bytes, 16);
    // A link-local IPv6 address is ambiguous without its zone, so the scope travels with the bytes
    // in both directions.
    in6->sin6_scope_id = a.scope;
  } else {
    return 0;
  }
  return sizeof *in6;
}

// The length is checked against the family's struct before any of its fields are read. Storage
// that was zeroed and never filled has family 0 and comes out as NoPeerAddress, which UdpReceive
// relies on after a failed receive.
PeerAddress FromSockaddr(const sockaddr* address, int length) {
  if (address->sa_family == AF_INET && length >= static_cast<int>(sizeof(sockaddr_in))) {
    const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(address);
    return PeerAddressFromIn4(in->sin_addr.s_addr, ntohs(in->sin_port));
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<int>(sizeof(sockaddr_in6))) {
    const sockaddr_in6* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    return PeerAddressV6(in6->sin6_addr.s6_addr, in6->sin6_scope_id, ntohs(in6->sin6_port));
  }
  return NoPeerAddress();
}

SOCKET OpenHostSocket(uint16_t port, UdpPath* path, int* error) {
  *path = UdpPath{AF_INET6, true, nullptr};
  SOCKET s = DualStackSocket();
  if (s != INVALID_SOCKET) {
    sockaddr_in6 local;
    std::memset(&local, 0, sizeof local);
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_any;
    local.sin6_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != SOCKET_ERROR) {
      NonBlocking(s);
      return s;
    }
    // A port taken on either family is taken: the IPv4 socket would fail
    // the same way, with the error the player is to see.
    *error = WSAGetLastError();
    // The error is read before this call because closesocket may replace the thread's last Winsock
    // error.
    closesocket(s);
    if (*error == WSAEADDRINUSE || *error == WSAEACCES) return INVALID_SOCKET;
  }
  *path = UdpPath{AF_INET, false, nullptr};
  s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) {
    *error = WSAGetLastError();
    return s;
  }
  sockaddr_in local;
  std::memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == SOCKET_ERROR) {
    *error = WSAGetLastError();
    closesocket(s);
    return INVALID_SOCKET;
  }
  NonBlocking(s);
  // When the dual-stack bind failed for another reason than a taken port, *error still holds that
  // failure here, so success is told by the returned socket alone.
  return s;
}

// Picks the narrowest socket that serves the whole list: IPv6 peers alone give a plain IPv6
// socket, a mix gives dual stack, IPv4 peers alone give IPv4. *path is rewritten with each attempt
// so that it describes the last socket tried.
SOCKET OpenClientSocket(const PeerAddress* peers, int count, UdpPath* path, int* error) {
  bool v4 = false, v6 = false;
  for (int i = 0; i < count; ++i) {
    v4 = v4 || peers[i].family == AddressFamily::V4;
    v6 = v6 || peers[i].family == AddressFamily::V6;
  }
  SOCKET s = INVALID_SOCKET;
  if (v6) {
    if (v4) {
      s = DualStackSocket();
      *path = UdpPath{AF_INET6, true, nullptr};
    } else {
      s = socket(AF_INET6, SOCK_DGRAM, 0);
      *path = UdpPath{AF_INET6, false, nullptr};
    }
    if (s == INVALID_SOCKET) *error = WSAGetLastError();
  }
  // A mixed list falls back to IPv4 when no IPv6 socket could be made, which leaves its IPv6 peers
  // unreachable; PathReaches then tells them apart. An IPv6-only list gets no fallback, since IPv4
  // could reach none of it. An empty list also lands here and gets an IPv4 socket.
  if (s == INVALID_SOCKET && (v4 || !v6)) {
    s = socket(AF_INET, SOCK_DGRAM, 0);
    *path = UdpPath{AF_INET, false, nullptr};
    if (s == INVALID_SOCKET) *error = WSAGetLastError();
  }
  if (s != INVALID_SOCKET) NonBlocking(s);
  return s;
}

bool PathReaches(const UdpPath& path, const PeerAddress& a) {
  // ToSockaddr looks only at the family and would write a mapped address even for an IPv6 socket
  // that is not dual stack, so the dualStack flag has to be asked here.
  if (a.family == AddressFamily::V4) return path.family == AF_INET || path.dualStack;
  return a.family == AddressFamily::V6 && path.family == AF_INET6;
}

int ConnectUdp(SOCKET socket, const UdpPath& path, const PeerAddress& peer) {
  sockaddr_storage to;
  const int length = ToSockaddr(peer, path.family, &to);
  if (length == 0) return SOCKET_ERROR;
  return connect(socket, reinterpret_cast<const sockaddr*>(&to), length);
}

int UdpSend(SOCKET socket, const UdpPath& path, const void* bytes, int length, const PeerAddress& to) {
  // The transform takes over the whole send, address conversion included. The path handed to it
  // still names the transform, so calling UdpSend with that same path from inside would come
  // straight back here.
  if (path.transform != nullptr)
    return path.transform->send(path.transform, socket, path, static_cast<const uint8_t*>(bytes), length, to);
  sockaddr_storage address;
  const int addressLength = ToSockaddr(to, path.family, &address);
  if (addressLength == 0) {
    // sendto was not reached, so nothing has set the Winsock error that a caller reads after
    // SOCKET_ERROR.
    WSASetLastError(WSAEAFNOSUPPORT);
    return SOCKET_ERROR;
  }
  return sendto(socket, static_cast<const char*>(bytes), length, 0, reinterpret_cast<const sockaddr*>(&address),
                addressLength);
}

int UdpReceive(SOCKET socket, const UdpPath& path, void* buffer, int capacity, PeerAddress* from, int* error) {
  sockaddr_storage address;
  // A receive that fails may leave the address unwritten; zeroed, it reads as no address instead
  // of stack garbage.
  std::memset(&address, 0, sizeof address);
  int addressLength = sizeof address;
  // A transform's wrapping makes the largest datagram longer than the
  // caller's buffer: it receives into room of its own, and what it hands on
  // must fit the caller's.
  uint8_t wrapped[kTransformBufferBytes];
  uint8_t* into = path.transform != nullptr ? wrapped : static_cast<uint8_t*>(buffer);
  const int room = path.transform != nullptr ? static_cast<int>(sizeof wrapped) : capacity;
  const int received = recvfrom(socket, reinterpret_cast<char*>(into), room, 0,
                                reinterpret_cast<sockaddr*>(&address), &addressLength);
  *from = FromSockaddr(reinterpret_cast<const sockaddr*>(&address), addressLength);
  if (received == SOCKET_ERROR) {
    *error = WSAGetLastError();
    // A datagram refused by the peer a socket is connected to (its port
    // closed) comes back from Windows as WSAECONNRESET from that peer, from
    // Wine as WSAECONNREFUSED with no address: both read as the former.
    if (*error == WSAECONNREFUSED) {
      std::memset(&address, 0, sizeof address);
      addressLength = sizeof address;
      // This succeeds only on a connected socket. On an unconnected one there is no peer to name,
      // and WSAECONNREFUSED is passed on as it is.
      if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &addressLength) == 0) {
        *from = FromSockaddr(reinterpret_cast<const sockaddr*>(&address), addressLength);
        *error = WSAECONNRESET;
      }
    }
    return SOCKET_ERROR;
  }
  *error = 0;
  if (path.transform == nullptr) return received;
  // *from is already set to the wire's sender at this point, because the transform takes it as
  // input and may replace it with the peer behind its wrapping.
  const int kept = path.transform->receive(path.transform, wrapped, received, room, from);
  // To the caller a dropped datagram looks like an empty queue, although more may be waiting
  // behind it.
  if (kept < 0) {
    *error = WSAEWOULDBLOCK;
    return SOCKET_ERROR;
  }
  // Nothing is cut short: with a capacity of 100, a kept length of 100 is copied and 101 gives
  // WSAEMSGSIZE, the error Windows itself uses for a datagram larger than the buffer.
  if (kept > capacity) {
    *error = WSAEMSGSIZE;
    return SOCKET_ERROR;
  }
  std::memcpy(buffer, wrapped, static_cast<size_t>(kept));
  return kept;
}
