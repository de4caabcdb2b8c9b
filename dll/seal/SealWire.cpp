/*
 * Writes and reads the three handshake datagrams as packed structs copied whole to and from byte
 * buffers. The builders set the fixed fields and leave the check byte 0 for the caller; the
 * readers test the frame first, then copy, then test the bytes that must be zero. No keys are
 * handled here: nonces and tags are carried, and comparing them is left to the callers.
 */
#include "seal/SealWire.h"

#include <cstring>

bool IsSealType(uint8_t type) { return type >= kSealTypeFirst && type <= kSealTypeLast; }

static bool KnownPurpose(uint8_t purpose) {
  return purpose == static_cast<uint8_t>(SealPurpose::Player) ||
         purpose == static_cast<uint8_t>(SealPurpose::Watcher);
}

static bool AllZero(const uint8_t* bytes, int length) {
  uint8_t any = 0;
  for (int i = 0; i < length; ++i) any |= bytes[i];
  return any == 0;
}

int BuildSealHello(uint8_t* out, SealPurpose purpose, const uint8_t nonce[kSealNonceBytes]) {
  SealHelloDatagram d;
  // Clears the check byte and the 52 padding bytes, which ReadSealHello requires to be zero.
  std::memset(&d, 0, sizeof d);
  d.type = static_cast<uint8_t>(SealType::Hello);
  d.version = kSealVersion;
  d.purpose = static_cast<uint8_t>(purpose);
  std::memcpy(d.nonce, nonce, kSealNonceBytes);
  std::memcpy(out, &d, sizeof d);
  return kSealHelloLength;
}

int BuildSealOffer(uint8_t* out, const SealOfferDatagram& fields) {
  // Works on a copy, so the caller's fields stay as they are. Purpose, flags, nonces, salt and tag
  // are taken from it; check, type, version and the zero bytes are set here whatever it held.
  SealOfferDatagram d = fields;
  d.check = 0;
  d.type = static_cast<uint8_t>(SealType::Offer);
  d.version = kSealVersion;
  std::memset(d.zero, 0, sizeof d.zero);
  std::memcpy(out, &d, sizeof d);
  return kSealOfferLength;
}

int BuildSealConfirm(uint8_t* out, SealPurpose purpose, const uint8_t hostNonce[kSealNonceBytes],
                     const uint8_t joinerConfirm[kSealConfirmBytes]) {
  // Needs no clearing, as every field is assigned below: 4 + 16 + 16 = 36 bytes.
  SealConfirmDatagram d;
  d.check = 0;
  d.type = static_cast<uint8_t>(SealType::Confirm);
  d.version = kSealVersion;
  d.purpose = static_cast<uint8_t>(purpose);
  std::memcpy(d.hostNonce, hostNonce, kSealNonceBytes);
  std::memcpy(d.joinerConfirm, joinerConfirm, kSealConfirmBytes);
  std::memcpy(out, &d, sizeof d);
  return kSealConfirmLength;
}

// Type, exact length, version and purpose: what every handshake datagram
// must show before its fields are read.
static bool Framed(const uint8_t* in, int length, SealType type, int expected) {
  // The length comparison comes first and ends the test on a mismatch, so in[1] to in[3] are never
  // read from a datagram too short to have them.
  return length == expected && in[1] == static_cast<uint8_t>(type) && in[2] == kSealVersion &&
         KnownPurpose(in[3]);
}

bool ReadSealHello(const uint8_t* in, int length, SealHelloDatagram* out) {
  if (!Framed(in, length, SealType::Hello, kSealHelloLength)) return false;
  // out is filled before the padding is judged, so its contents count only when the result is
  // true.
  std::memcpy(out, in, sizeof *out);
  return AllZero(out->padding, sizeof out->padding);
}

bool ReadSealOffer(const uint8_t* in, int length, SealOfferDatagram* out) {
  if (!Framed(in, length, SealType::Offer, kSealOfferLength)) return false;
  std::memcpy(out, in, sizeof *out);
  // Flags of 0x01 pass; 0x03 leaves 0x02 after the mask and the Offer is refused.
  return (out->flags & ~kSealFlagPassword) == 0 && AllZero(out->zero, sizeof out->zero);
}

bool ReadSealConfirm(const uint8_t* in, int length, SealConfirmDatagram* out) {
  if (!Framed(in, length, SealType::Confirm, kSealConfirmLength)) return false;
  std::memcpy(out, in, sizeof *out);
  // True speaks for the frame alone; the host nonce and the joiner's tag have not been compared
  // with anything yet.
  return true;
}
