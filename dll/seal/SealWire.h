// The sealing handshake's datagrams and the trailer of a sealed datagram.
// Plain functions over bytes; no Win32.
//
// Between two PCs of this system every datagram can be sealed: the host and
// a client (or a watcher) agree on a key in the lobby with three datagrams of
// their own, types 0x70 to 0x72, which a peer built to the common protocol
// drops as unknown types:
//   Hello   (joiner -> host): the joiner's fresh nonce
//   Offer   (host -> joiner): the joiner's nonce echoed, the host's nonce,
//                             the session's salt and the host's confirm tag
//   Confirm (joiner -> host): the host's nonce echoed and the joiner's tag
// They share the common frame ([0] check byte, [1] type); the check byte is
// written and tested by the caller like every other datagram's. A Hello is
// as long as an Offer, so that the host never answers with more bytes than
// it was sent.
//
// A sealed datagram is the datagram as it would go unsealed, then a 4-byte
// little-endian counter and the first 12 bytes of an HMAC-SHA256 over
// counter and datagram (SealChannel.h).
#pragma once

#include <cstdint>

constexpr uint8_t kSealTypeFirst = 0x70;
constexpr uint8_t kSealTypeLast = 0x72;

enum class SealType : uint8_t {
  Hello = 0x70,
  Offer = 0x71,
  Confirm = 0x72,
};

constexpr uint8_t kSealVersion = 1;
constexpr int kSealNonceBytes = 16;
constexpr int kSealSaltBytes = 16;
constexpr int kSealConfirmBytes = 16;
constexpr int kSealKeyBytes = 32;  // HMAC-SHA256 keys and whole MACs

// What a handshake opens: the players' port or the watchers' port. It is
// part of every key, so a handshake with one never opens the other.
enum class SealPurpose : uint8_t {
  Player = 0,
  Watcher = 1,
};

// Offer flags.
constexpr uint8_t kSealFlagPassword = 0x01;  // the room has a password

// Trailer of a sealed datagram.
constexpr int kSealCounterBytes = 4;
constexpr int kSealTagBytes = 12;
constexpr int kSealTrailerBytes = kSealCounterBytes + kSealTagBytes;

#pragma pack(push, 1)
struct SealHelloDatagram {
  uint8_t check, type;
  uint8_t version;  // kSealVersion
  uint8_t purpose;  // SealPurpose
  uint8_t nonce[kSealNonceBytes];
  uint8_t padding[52];  // zero: as long as an Offer
};
struct SealOfferDatagram {
  uint8_t check, type;
  uint8_t version;
  uint8_t purpose;
  uint8_t joinerNonce[kSealNonceBytes];  // the Hello's nonce
  uint8_t hostNonce[kSealNonceBytes];
  uint8_t salt[kSealSaltBytes];  // the session's, for the room password
  uint8_t flags;                 // kSealFlagPassword
  uint8_t zero[3];
  uint8_t hostConfirm[kSealConfirmBytes];
};
struct SealConfirmDatagram {
  uint8_t check, type;
  uint8_t version;
  uint8_t purpose;
  uint8_t hostNonce[kSealNonceBytes];  // the Offer's nonce
  uint8_t joinerConfirm[kSealConfirmBytes];
};
#pragma pack(pop)
constexpr int kSealHelloLength = 72;
constexpr int kSealOfferLength = 72;
constexpr int kSealConfirmLength = 36;
static_assert(sizeof(SealOfferDatagram) == kSealOfferLength, "layout");
static_assert(sizeof(SealHelloDatagram) == kSealHelloLength, "layout");
static_assert(sizeof(SealConfirmDatagram) == kSealConfirmLength, "layout");
static_assert(kSealHelloLength >= kSealOfferLength, "an Offer is never longer than its Hello");

// A type byte of the handshake's range.
bool IsSealType(uint8_t type);

// Builders: the datagram in out (room for its length), check byte 0 for
// the caller to write; return the length.
int BuildSealHello(uint8_t* out, SealPurpose purpose, const uint8_t nonce[kSealNonceBytes]);
int BuildSealOffer(uint8_t* out, const SealOfferDatagram& fields);
int BuildSealConfirm(uint8_t* out, SealPurpose purpose, const uint8_t hostNonce[kSealNonceBytes],
                     const uint8_t joinerConfirm[kSealConfirmBytes]);

// Readers of datagrams whose check byte has passed: false unless the type,
// the exact length, the version, a known purpose (and, for an Offer, known
// flags and zero bytes) are what this system sends.
bool ReadSealHello(const uint8_t* in, int length, SealHelloDatagram* out);
bool ReadSealOffer(const uint8_t* in, int length, SealOfferDatagram* out);
bool ReadSealConfirm(const uint8_t* in, int length, SealConfirmDatagram* out);
