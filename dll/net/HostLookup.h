// The host a client or watcher was given, as the addresses to ask: an
// address as it stands, or the addresses a name resolves to (one of each
// family at most). A client asks every one and keeps the first that
// answers.
#pragma once

#include <cstdint>

#include "net/PeerAddress.h"

constexpr int kMaxHostCandidates = 2;

struct HostCandidates {
  PeerAddress address[kMaxHostCandidates];  // IPv6 first when a name has both
  int count;
};

enum class HostLookup {
  Found,     // out holds 1 or 2 addresses
  NotFound,  // a name that does not resolve
  Invalid,   // text that is neither an address nor a name
};

// Thread: the joining thread (the join thread, the watcher's watch thread);
// blocks in the system's resolver for a name. A port named in text wins
// over port. No lock.
HostLookup LookUpHost(const char* text, uint16_t port, HostCandidates* out);

// Test seam: when set, asked for a name instead of the system's resolver;
// fills found (up to capacity, ports ignored) and returns how many, 0 for
// a name that does not resolve.
typedef int (*NameLookupHook)(const char* name, PeerAddress* found, int capacity);
extern NameLookupHook g_nameLookupHook;
