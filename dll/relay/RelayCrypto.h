// The hashes and the randomness the relay client needs, behind a seam of
// function pointers, so that the codec and the allocation's state machine
// stay plain code. SystemRelayCrypto() gives Windows' own (bcrypt); a test
// may hand in anything.
#pragma once

#include <cstddef>
#include <cstdint>

struct RelayCrypto {
  // MD5 of data into out (16 bytes). False when it failed.
  bool (*md5)(const uint8_t* data, size_t length, uint8_t out[16]);
  // HMAC-SHA1 of data keyed with key into out (20 bytes). False when it failed.
  bool (*hmacSha1)(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length,
                   uint8_t out[20]);
  // length bytes the server cannot guess (transaction ids, the self-test's
  // token). False when it failed.
  bool (*random)(uint8_t* out, size_t length);
};

// Any thread: bcrypt's MD5, HMAC-SHA1 (BCRYPT_ALG_HANDLE_HMAC_FLAG) and the
// system's preferred random source. No lock; every call opens and closes
// what it uses.
const RelayCrypto& SystemRelayCrypto();
