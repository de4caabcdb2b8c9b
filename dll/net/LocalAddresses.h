// The address a host gives its friends besides its router's: this PC's own
// global IPv6 address, which needs no port forwarded through a NAT. The
// choice is a plain function over the PC's addresses, so that it is tested
// over a table; the list itself comes from the system (GetAdaptersAddresses).
#pragma once

#include <cstdint>

#include "net/PeerAddress.h"

struct LocalAddress {
  PeerAddress address;  // port 0
  bool temporary;       // a privacy address: random suffix, replaced every day or so
  bool deprecated;      // no longer preferred (its prefix is on its way out)
};

// The global IPv6 address to give out (port 0): the first stable one, else
// the first temporary one, skipping deprecated addresses and all that is
// not global unicast (2000::/3): loopback, link-local, unique local
// (fc00::/7), multicast, mapped IPv4; and the documentation range
// 2001:db8::/32, which no PC really has. False when there is none.
bool ChooseSharedIpv6(const LocalAddress* list, int count, PeerAddress* chosen);

// This PC's IPv6 unicast addresses on adapters that are up, at most
// capacity; the count. Thread: any; no lock (it asks the system).
int ListLocalIpv6(LocalAddress* out, int capacity);
// Test seam: when set, it gives the list instead of the system.
typedef int (*LocalAddressSource)(LocalAddress* out, int capacity);
extern LocalAddressSource g_localAddressSource;

// The host's address to give out, from the list above (or the seam).
// Thread: any (the launcher's, at the host's start); no lock.
constexpr int kMaxLocalAddresses = 32;
bool FindSharedIpv6(PeerAddress* chosen);
