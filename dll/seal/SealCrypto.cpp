/*
 * Helpers that work with any implementation of the crypto interfaces: a one-time MAC, a comparison
 * and a wipe.
 */
#include "seal/SealCrypto.h"

#include <cstring>

bool SealOneMac(SealCrypto* crypto, const uint8_t key[kSealKeyBytes], const SealPiece* pieces,
                int count, uint8_t out[kSealMacBytes]) {
  SealMac* mac = crypto->NewMac(key);
  if (!mac) return false;
  bool ok = mac->Tag(pieces, count, out);
  delete mac;
  return ok;
}

bool SealEqual(const uint8_t* a, const uint8_t* b, int length) {
  uint8_t difference = 0;
  // Differing bits pile up over the full length, with no early exit.
  for (int i = 0; i < length; ++i) difference |= a[i] ^ b[i];
  return difference == 0;
}

void SealWipe(void* bytes, int length) {
  // Volatile keeps the compiler from dropping writes to memory that is not read again.
  volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
  for (int i = 0; i < length; ++i) p[i] = 0;
}
