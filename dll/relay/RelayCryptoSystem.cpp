// Windows' own hashes and random bytes for the relay client (bcrypt).
#include <windows.h>
#include <bcrypt.h>

#include "relay/RelayCrypto.h"

namespace {

bool Hash(const wchar_t* algorithm, ULONG flags, const uint8_t* key, size_t keyLength, const uint8_t* data,
          size_t length, uint8_t* out, ULONG outLength) {
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, flags))) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool done = BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash, nullptr, 0, const_cast<PUCHAR>(key),
                                              static_cast<ULONG>(keyLength), 0));
  if (done) {
    done = BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(length), 0)) &&
           BCRYPT_SUCCESS(BCryptFinishHash(hash, out, outLength, 0));
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(provider, 0);
  return done;
}

bool SystemMd5(const uint8_t* data, size_t length, uint8_t out[16]) {
  return Hash(BCRYPT_MD5_ALGORITHM, 0, nullptr, 0, data, length, out, 16);
}

bool SystemHmacSha1(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length, uint8_t out[20]) {
  return Hash(BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG, key, keyLength, data, length, out, 20);
}

bool SystemRandom(uint8_t* out, size_t length) {
  return BCRYPT_SUCCESS(
      BCryptGenRandom(nullptr, out, static_cast<ULONG>(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

const RelayCrypto kSystemCrypto = {SystemMd5, SystemHmacSha1, SystemRandom};

}  // namespace

const RelayCrypto& SystemRelayCrypto() { return kSystemCrypto; }
