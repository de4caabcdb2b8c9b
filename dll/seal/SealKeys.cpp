/*
 * Turns a password and the handshake's public values into the keys of one pair, in steps: a master
 * key, a pair key made from it, then two confirm tags and two direction keys made from the pair
 * key under separate labels. Host and joiner must feed in identical bytes in identical order to
 * arrive at the same results. Intermediate keys live on the stack and are wiped before returning.
 */
#include "seal/SealKeys.h"

#include <cstring>

bool DeriveSealMaster(SealCrypto* crypto, const uint8_t* password, int length,
                      const uint8_t salt[kSealSaltBytes], uint8_t master[kSealKeyBytes]) {
  if (length <= 0) {
    std::memset(master, 0, kSealKeyBytes);
    return true;
  }
  if (length > kSealPasswordMaxBytes) return false;
  return crypto->DerivePassword(password, length, salt, kSealPasswordIterations, master);
}

// Makes one value from the pair key: a MAC over the label and, if extra is given, its bytes, cut
// to outLength. A confirm tag takes the first 16 bytes, a direction key 32. Nothing is written to
// out when the MAC fails.
static bool Labelled(SealCrypto* crypto, const uint8_t key[kSealKeyBytes], const char* label,
                     const uint8_t* extra, int extraLength, uint8_t* out, int outLength) {
  SealPiece pieces[2] = {{reinterpret_cast<const uint8_t*>(label),
                          static_cast<int>(std::strlen(label))},
                         {extra, extraLength}};
  uint8_t mac[kSealMacBytes];
  bool ok = SealOneMac(crypto, key, pieces, extra ? 2 : 1, mac);
  if (ok) std::memcpy(out, mac, outLength);
  SealWipe(mac, sizeof mac);
  return ok;
}

bool DeriveSealPair(SealCrypto* crypto, const uint8_t master[kSealKeyBytes], SealPurpose purpose,
                    const uint8_t salt[kSealSaltBytes], const uint8_t joinerNonce[kSealNonceBytes],
                    const uint8_t hostNonce[kSealNonceBytes], uint8_t flags, SealPairKeys* out) {
  const uint8_t purposeByte = static_cast<uint8_t>(purpose);
  // The 15 is the label's length without its terminating zero. With 1 byte of purpose and three
  // 16-byte values the input is 64 bytes, all of fixed length, so no two sets of values run
  // together into the same bytes.
  const SealPiece pieces[5] = {{reinterpret_cast<const uint8_t*>("MLO seal pair 1"), 15},
                               {&purposeByte, 1},
                               {salt, kSealSaltBytes},
                               {joinerNonce, kSealNonceBytes},
                               {hostNonce, kSealNonceBytes}};
  uint8_t pair[kSealMacBytes];
  // The chain stops at the first failure. Only the host's tag takes in the flags; the joiner's tag
  // and both direction keys do not depend on them.
  bool ok = SealOneMac(crypto, master, pieces, 5, pair) &&
            Labelled(crypto, pair, "host confirm", &flags, 1, out->hostConfirm,
                     kSealConfirmBytes) &&
            Labelled(crypto, pair, "joiner confirm", nullptr, 0, out->joinerConfirm,
                     kSealConfirmBytes) &&
            Labelled(crypto, pair, "host to joiner", nullptr, 0, out->hostToJoiner,
                     kSealKeyBytes) &&
            Labelled(crypto, pair, "joiner to host", nullptr, 0, out->joinerToHost,
                     kSealKeyBytes);
  SealWipe(pair, sizeof pair);
  // A failure midway may have filled some of the fields, so all are wiped and no caller can use
  // half a set.
  if (!ok) SealWipe(out, sizeof *out);
  return ok;
}
