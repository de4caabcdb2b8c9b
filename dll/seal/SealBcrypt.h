// The system's cryptography for sealing (SealCrypto.h), over Windows'
// bcrypt: HMAC-SHA256 with one reusable hash object per key
// (BCRYPT_HASH_REUSABLE_FLAG, which Wine 8 supports; where it is refused a
// hash object is made per message), PBKDF2 (BCryptDeriveKeyPBKDF2) and the
// system's random generator (BCryptGenRandom).
#pragma once

#include "seal/SealCrypto.h"

// The process's one instance, made at the first call (any thread; the
// run-time makes it once). Null when bcrypt has no HMAC-SHA256.
SealCrypto* SystemSealCrypto();
// Whether the MACs reuse one hash object (for the benchmark's notes).
bool SystemSealReusesHash();
