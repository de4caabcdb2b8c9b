// The seam between the sealing logic and the cryptography under it: one
// keyed HMAC-SHA256 that tags many messages, the password's key derivation
// and random bytes. The logic (SealKeys, SealChannel, SealHandshake) sees
// only these two interfaces, so that its tests can give it a MAC of their
// own; SealBcrypt.h is the system's, over Windows' bcrypt.
#pragma once

#include <cstdint>

#include "seal/SealWire.h"

constexpr int kSealMacBytes = 32;  // HMAC-SHA256
// The room password's derivation (PBKDF2-HMAC-SHA256), done once per
// session on each side: about half a second on a small PC, so that every
// guess of an attacker who saw a handshake costs as much.
constexpr uint32_t kSealPasswordIterations = 600000;
// The longest password taken, in UTF-8 bytes.
constexpr int kSealPasswordMaxBytes = 256;

// Pieces of one message: the MAC runs over their concatenation.
struct SealPiece {
  const uint8_t* bytes;
  int length;
};

// One HMAC-SHA256 key, ready for many messages. Not for two threads at
// once: its owner serialises the calls.
class SealMac {
 public:
  virtual ~SealMac() {}
  // out = HMAC(key, pieces[0] || ... || pieces[count-1]); false when the
  // MAC could not be computed (out then holds nothing usable).
  virtual bool Tag(const SealPiece* pieces, int count, uint8_t out[kSealMacBytes]) = 0;
};

class SealCrypto {
 public:
  virtual ~SealCrypto() {}
  // A MAC with this key, or null when none can be made; the caller deletes it.
  virtual SealMac* NewMac(const uint8_t key[kSealKeyBytes]) = 0;
  // PBKDF2-HMAC-SHA256 of password (length bytes) and salt, iterations
  // rounds, into out.
  virtual bool DerivePassword(const uint8_t* password, int length,
                              const uint8_t salt[kSealSaltBytes], uint32_t iterations,
                              uint8_t out[kSealKeyBytes]) = 0;
  // Fresh random bytes from the system's generator.
  virtual bool Random(uint8_t* out, int length) = 0;
};

// One MAC made, used and deleted: the key schedule's few MACs per handshake.
bool SealOneMac(SealCrypto* crypto, const uint8_t key[kSealKeyBytes], const SealPiece* pieces,
                int count, uint8_t out[kSealMacBytes]);

// Equal in time that does not depend on where the bytes differ.
bool SealEqual(const uint8_t* a, const uint8_t* b, int length);

// Overwrites a secret so that it does not outlive its use in memory.
void SealWipe(void* bytes, int length);
