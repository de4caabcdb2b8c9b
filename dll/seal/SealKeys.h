// The key schedule of a sealed pair (host and one joiner). Plain functions
// over the crypto seam (SealCrypto.h); no Win32.
//
//   master = PBKDF2(room password, session salt)  (32 zero bytes without one)
//   pair   = HMAC(master, label, purpose, salt, joiner nonce, host nonce)
//   confirm tags and the two directions' keys = HMAC(pair, their labels)
// Without a password the pair key rests on the two fresh nonces alone,
// which keeps out everyone who did not see the handshake; with one, nobody
// without the password can make the keys or the confirm tags.
#pragma once

#include <cstdint>

#include "seal/SealCrypto.h"
#include "seal/SealWire.h"

struct SealPairKeys {
  uint8_t hostConfirm[kSealConfirmBytes];    // the Offer's tag: the host knows the key
  uint8_t joinerConfirm[kSealConfirmBytes];  // the Confirm's tag: the joiner knows it
  uint8_t hostToJoiner[kSealKeyBytes];       // MAC key of what the host sends
  uint8_t joinerToHost[kSealKeyBytes];       // MAC key of what the joiner sends
};

// The session's master key; an empty password (length 0) gives the zero
// key without a derivation. False when the derivation failed.
bool DeriveSealMaster(SealCrypto* crypto, const uint8_t* password, int length,
                      const uint8_t salt[kSealSaltBytes], uint8_t master[kSealKeyBytes]);

// The pair's keys. flags (the Offer's) are part of the host's tag, so that
// a changed flag fails like a changed key.
bool DeriveSealPair(SealCrypto* crypto, const uint8_t master[kSealKeyBytes], SealPurpose purpose,
                    const uint8_t salt[kSealSaltBytes], const uint8_t joinerNonce[kSealNonceBytes],
                    const uint8_t hostNonce[kSealNonceBytes], uint8_t flags, SealPairKeys* out);
