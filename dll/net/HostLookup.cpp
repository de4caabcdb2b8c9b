// Resolving the host a player named.
#include "net/HostLookup.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "net/UdpSocket.h"

// Turns the text given for a host into at most one address per family, ready to be asked.
// LookUpHost first has ClassifyAddressText sort the text: a literal address is copied straight
// out, while a name goes to the hook if one is set, else to ResolveName and getaddrinfo. The
// answers are then put in family order and given the port.
NameLookupHook g_nameLookupHook = nullptr;

namespace {

// The first address of each family the system's resolver gives for name.
int ResolveName(const char* name, PeerAddress* found, int capacity) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) != 0) return 0;
  int count = 0;
  for (addrinfo* p = list; p != nullptr && count < capacity; p = p->ai_next) {
    const PeerAddress a = FromSockaddr(p->ai_addr, static_cast<int>(p->ai_addrlen));
    if (a.family == AddressFamily::None) continue;
    bool seen = false;
    // The resolver may list several addresses of one family. Given two IPv4 addresses and then an
    // IPv6 one, found gets the first and the third.
    for (int k = 0; k < count; ++k) seen = seen || found[k].family == a.family;
    if (!seen) found[count++] = a;
  }
  freeaddrinfo(list);
  return count;
}

}  // namespace

HostLookup LookUpHost(const char* text, uint16_t port, HostCandidates* out) {
  out->count = 0;
  const TypedAddress kind = ClassifyAddressText(text, text ? std::strlen(text) : 0);
  // A kind.port of 0 means the text named no port, so the caller's stands.
  const uint16_t wanted = kind.port != 0 ? kind.port : port;
  if (kind.kind == AddressTextKind::Invalid) return HostLookup::Invalid;
  if (kind.kind == AddressTextKind::Literal) {
    out->address[0] = kind.literal;
    out->address[0].port = wanted;
    out->count = 1;
    return HostLookup::Found;
  }
  char name[kHostNameMaxLength + 2];
  std::memcpy(name, text, kind.nameLength);
  name[kind.nameLength] = '\0';
  PeerAddress found[kMaxHostCandidates];
  const int count = g_nameLookupHook ? g_nameLookupHook(name, found, kMaxHostCandidates)
                                     : ResolveName(name, found, kMaxHostCandidates);
  // IPv6 first: asked first, it wins a tie on a line where both answer.
  for (int pass = 0; pass < 2; ++pass) {
    const AddressFamily family = pass == 0 ? AddressFamily::V6 : AddressFamily::V4;
    for (int k = 0; k < count && out->count < kMaxHostCandidates; ++k) {
      if (found[k].family != family) continue;
      out->address[out->count] = found[k];
      out->address[out->count].port = wanted;
      ++out->count;
      // Stops at the first match, so a hook that returns duplicates still yields one address per
      // family.
      break;
    }
  }
  return out->count > 0 ? HostLookup::Found : HostLookup::NotFound;
}
