// This PC's own addresses, and which one a host gives out.
#include "net/LocalAddresses.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <new>

#include "net/UdpSocket.h"

// Finds the IPv6 address of this PC that a host can give out. FindSharedIpv6 gets a list from the
// hook if one is set, else from ListLocalIpv6, which walks the system's adapters, and
// ChooseSharedIpv6 picks one entry from it. The list's order matters, as the first suitable entry
// wins.
LocalAddressSource g_localAddressSource = nullptr;

namespace {

// Tests for top bits 001, so first bytes 0x20 to 0x3F pass, while fe80:: and fc00:: fail.
bool GlobalUnicast(const uint8_t b[16]) { return (b[0] & 0xE0) == 0x20; }
bool Documentation(const uint8_t b[16]) { return b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8; }

constexpr ULONG kFirstBufferBytes = 15000;  // what the system suggests; grown when short
constexpr int kListTries = 3;

}  // namespace

bool ChooseSharedIpv6(const LocalAddress* list, int count, PeerAddress* chosen) {
  int fallback = -1;
  for (int i = 0; i < count; ++i) {
    const LocalAddress& l = list[i];
    if (l.address.family != AddressFamily::V6 || l.deprecated) continue;
    if (!GlobalUnicast(l.address.bytes) || Documentation(l.address.bytes)) continue;
    if (l.temporary) {
      // Only remembered, as a stable address further down the list still wins.
      if (fallback < 0) fallback = i;
      continue;
    }
    *chosen = l.address;
    return true;
  }
  if (fallback < 0) return false;
  *chosen = list[fallback].address;
  return true;
}

int ListLocalIpv6(LocalAddress* out, int capacity) {
  ULONG size = kFirstBufferBytes;
  IP_ADAPTER_ADDRESSES* adapters = nullptr;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // When the buffer is too short, GetAdaptersAddresses writes the size it needs into size, and the
  // next pass allocates that much. The adapters can change between two calls, so one retry may not
  // be enough; the limit keeps the loop finite.
  for (int tries = 0; tries < kListTries && result == ERROR_BUFFER_OVERFLOW; ++tries) {
    // Frees the buffer that was too short; on the first pass the pointer is null and this does
    // nothing.
    delete[] reinterpret_cast<uint8_t*>(adapters);
    adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(new (std::nothrow) uint8_t[size]);
    if (adapters == nullptr) return 0;
    result = GetAdaptersAddresses(AF_INET6,
                                  GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, adapters, &size);
  }
  int count = 0;
  // Any other result, including a third overflow, leaves count at 0, and the buffer is still freed
  // below.
  if (result == NO_ERROR) {
    for (const IP_ADAPTER_ADDRESSES* a = adapters; a != nullptr && count < capacity; a = a->Next) {
      if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
      for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr && count < capacity;
           u = u->Next) {
        const PeerAddress address = FromSockaddr(u->Address.lpSockaddr, u->Address.iSockaddrLength);
        if (address.family != AddressFamily::V6) continue;
        out[count].address = address;
        out[count].address.port = 0;
        // A random suffix is what marks an address as temporary here.
        out[count].temporary = u->SuffixOrigin == IpSuffixOriginRandom;
        out[count].deprecated = u->DadState == IpDadStateDeprecated;
        ++count;
      }
    }
  }
  delete[] reinterpret_cast<uint8_t*>(adapters);
  return count;
}

bool FindSharedIpv6(PeerAddress* chosen) {
  LocalAddress list[kMaxLocalAddresses];
  const int count =
      g_localAddressSource ? g_localAddressSource(list, kMaxLocalAddresses) : ListLocalIpv6(list, kMaxLocalAddresses);
  return ChooseSharedIpv6(list, count, chosen);
}
