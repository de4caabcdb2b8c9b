// Peer addresses in tests: 127.0.0.1 and ::1 with a port, and an address as
// the text the player would read, so that a check names what differs.
#pragma once

#include <cstdint>
#include <string>

#include "net/PeerAddress.h"

inline PeerAddress Loopback4(uint16_t port) {
  const uint8_t parts[4] = {127, 0, 0, 1};
  return PeerAddressV4(parts, port);
}

inline PeerAddress Loopback6(uint16_t port) {
  uint8_t bytes[16] = {};
  bytes[15] = 1;
  return PeerAddressV6(bytes, 0, port);
}

// "127.0.0.1", "::1", "" for an empty address.
inline std::string TextOf(const PeerAddress& address) {
  char text[kAddressTextUnits];
  FormatPeerAddress(address, text, sizeof text);
  return text;
}

// From text that must parse ("10.1.2.3", "[::1]:7500").
inline PeerAddress AddressFrom(const char* text, uint16_t port = 0) {
  PeerAddress a = NoPeerAddress();
  uint16_t named = 0;
  ParsePeerAddress(text, &a, &named);
  if (named == 0) a.port = port;
  return a;
}
