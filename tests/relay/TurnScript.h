// The server's side of the relay tests: answers to the client's requests
// and the datagrams a TURN server relays in, built with the codec.
#pragma once

#include <cstring>
#include <vector>

#include "relay/RelayCrypto.h"
#include "relay/StunMessage.h"

namespace turnscript {

using Bytes = std::vector<uint8_t>;

constexpr char kUser[] = "mlo";
constexpr char kPassword[] = "secret";
constexpr char kRealm[] = "mlo.test";
constexpr int kRealmLength = sizeof kRealm - 1;

// The answer to request: a success (with the server's integrity, keyed with
// password) or an error, with what add writes.
template <typename Add>
Bytes Answer(const StunView& request, uint16_t cls, int errorCode, Add add, bool keyed,
             const char* password = kPassword) {
  uint8_t buffer[kStunMaxMessage];
  StunWriter w;
  StunBegin(&w, buffer, sizeof buffer, request.method, cls, request.transactionId);
  if (cls == kClassError) StunAddErrorCode(&w, errorCode, "scripted");
  add(&w);
  if (keyed) {
    uint8_t key[16];
    LongTermKey(SystemRelayCrypto(), kUser, kRealm, kRealmLength, password, key);
    StunAddIntegrity(&w, SystemRelayCrypto(), key, 16);
  }
  StunAddFingerprint(&w);
  return Bytes(buffer, buffer + StunFinish(w));
}

// 401 with the realm and a nonce.
inline Bytes Challenge(const StunView& request, const char* nonce = "nonce-1") {
  return Answer(request, kClassError, 401, [&](StunWriter* w) {
    StunAddBytes(w, kAttrRealm, kRealm, kRealmLength);
    StunAddBytes(w, kAttrNonce, nonce, static_cast<int>(std::strlen(nonce)));
  }, false);
}

// The Allocate granted: relayed and mapped addresses, the lifetime.
inline Bytes Grant(const StunView& request, const RelayAddress& relayed, const RelayAddress& mapped,
                   uint32_t lifetime = 600) {
  return Answer(request, kClassSuccess, 0, [&](StunWriter* w) {
    StunAddXorAddress(w, kAttrXorRelayedAddress, relayed);
    StunAddXorAddress(w, kAttrXorMappedAddress, mapped);
    StunAddU32(w, kAttrLifetime, lifetime);
  }, true);
}

// A peer's datagram relayed in a Data indication.
inline Bytes DataIndication(const RelayAddress& peer, const uint8_t* data, int length) {
  uint8_t buffer[kStunMaxMessage];
  const uint8_t id[kStunTransactionIdLength] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  StunWriter w;
  StunBegin(&w, buffer, sizeof buffer, kMethodData, kClassIndication, id);
  StunAddXorAddress(&w, kAttrXorPeerAddress, peer);
  StunAddBytes(&w, kAttrData, data, length);
  return Bytes(buffer, buffer + StunFinish(w));
}

}  // namespace turnscript
