/*
 * Carries out the sealing MAC, password derivation and random bytes with Windows' bcrypt. A single
 * instance, made on first use, opens the HMAC-SHA256 provider, asks how large a hash object is and
 * tries out whether a hash can be reused. The MACs it makes borrow that provider handle and follow
 * the result of the trial. A MAC has to be started with its key before it can tag.
 */
#include "seal/SealBcrypt.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <new>

namespace {

// Negative NTSTATUS values are warnings and errors; informational codes count as success.
bool Succeeded(NTSTATUS status) { return status >= 0; }

class BcryptMac : public SealMac {
 public:
  BcryptMac(BCRYPT_ALG_HANDLE algorithm, ULONG objectLength, bool reusable)
      : algorithm_(algorithm), objectLength_(objectLength), reusable_(reusable) {}
  // The hash goes first, because bcrypt keeps its state in object_; only then may that buffer be
  // wiped and freed.
  ~BcryptMac() override {
    if (hash_) BCryptDestroyHash(hash_);
    SealWipe(key_, sizeof key_);
    if (object_) SealWipe(object_, objectLength_);
    delete[] object_;
  }

  bool Start(const uint8_t key[kSealKeyBytes]) {
    std::memcpy(key_, key, kSealKeyBytes);
    object_ = new (std::nothrow) UCHAR[objectLength_];
    if (!object_) return false;
    // Without reuse there is no hash yet: Tag makes one per message from the stored key, in the
    // buffer just allocated.
    if (!reusable_) return true;
    return Succeeded(BCryptCreateHash(algorithm_, &hash_, object_, objectLength_, key_,
                                      kSealKeyBytes, BCRYPT_HASH_REUSABLE_FLAG));
  }

  bool Tag(const SealPiece* pieces, int count, uint8_t out[kSealMacBytes]) override {
    BCRYPT_HASH_HANDLE hash = hash_;
    if (!reusable_ && !Succeeded(BCryptCreateHash(algorithm_, &hash, object_, objectLength_,
                                                  key_, kSealKeyBytes, 0)))
      return false;
    bool ok = true;
    // Empty pieces add nothing to the MAC and are skipped; the first failed piece ends the loop.
    for (int i = 0; i < count && ok; ++i)
      if (pieces[i].length > 0)
        ok = Succeeded(BCryptHashData(hash, const_cast<PUCHAR>(pieces[i].bytes),
                                      static_cast<ULONG>(pieces[i].length), 0));
    // A reusable object starts afresh after its finish, also after a
    // failed piece: finish it either way.
    ok = Succeeded(BCryptFinishHash(hash, out, kSealMacBytes, 0)) && ok;
    // The per-message hash must be gone before the next Tag builds another in the same object_
    // buffer.
    if (!reusable_) BCryptDestroyHash(hash);
    return ok;
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_;
  ULONG objectLength_;
  bool reusable_;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  UCHAR* object_ = nullptr;
  uint8_t key_[kSealKeyBytes];
};

class BcryptCrypto : public SealCrypto {
 public:
  bool Open() {
    if (!Succeeded(BCryptOpenAlgorithmProvider(&hmac_, BCRYPT_SHA256_ALGORITHM, nullptr,
                                               BCRYPT_ALG_HANDLE_HMAC_FLAG)))
      return false;
    ULONG got = 0;
    if (!Succeeded(BCryptGetProperty(hmac_, BCRYPT_OBJECT_LENGTH,
                                     reinterpret_cast<PUCHAR>(&objectLength_),
                                     sizeof objectLength_, &got, 0)))
      return false;
    // Whether a reusable hash object can be had here.
    UCHAR* probe = new (std::nothrow) UCHAR[objectLength_];
    if (!probe) return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    const UCHAR key[1] = {0};
    // Only the outcome matters. A refusal does not fail Open; it makes each BcryptMac create a
    // hash per message instead.
    reusable_ = Succeeded(BCryptCreateHash(hmac_, &hash, probe, objectLength_,
                                           const_cast<PUCHAR>(key), 1,
                                           BCRYPT_HASH_REUSABLE_FLAG));
    if (hash) BCryptDestroyHash(hash);
    delete[] probe;
    return true;
  }

  SealMac* NewMac(const uint8_t key[kSealKeyBytes]) override {
    BcryptMac* mac = new (std::nothrow) BcryptMac(hmac_, objectLength_, reusable_);
    // A MAC whose Start failed is deleted here; its destructor copes with a missing hash or
    // buffer, so the caller sees either a ready MAC or null.
    if (mac && !mac->Start(key)) {
      delete mac;
      mac = nullptr;
    }
    return mac;
  }

  bool DerivePassword(const uint8_t* password, int length, const uint8_t salt[kSealSaltBytes],
                      uint32_t iterations, uint8_t out[kSealKeyBytes]) override {
    // PBKDF2 takes its pseudorandom function from the handle, which is why hmac_ must have been
    // opened with the HMAC flag.
    return Succeeded(BCryptDeriveKeyPBKDF2(hmac_, const_cast<PUCHAR>(password),
                                           static_cast<ULONG>(length),
                                           const_cast<PUCHAR>(salt), kSealSaltBytes,
                                           iterations, out, kSealKeyBytes, 0));
  }

  bool Random(uint8_t* out, int length) override {
    // The system-preferred flag goes with a null algorithm handle, so no provider is opened for
    // random bytes.
    return Succeeded(BCryptGenRandom(nullptr, out, static_cast<ULONG>(length),
                                     BCRYPT_USE_SYSTEM_PREFERRED_RNG));
  }

  bool reusable() const { return reusable_; }

 private:
  BCRYPT_ALG_HANDLE hmac_ = nullptr;
  ULONG objectLength_ = 0;
  bool reusable_ = false;
};

BcryptCrypto* Instance() {
  // The initialiser runs once, and its result is kept even when it is null: after a failed Open
  // later calls return null without trying again.
  static BcryptCrypto* crypto = [] {
    BcryptCrypto* c = new (std::nothrow) BcryptCrypto;
    if (c && !c->Open()) {
      delete c;
      c = nullptr;
    }
    return c;
  }();
  return crypto;
}

}  // namespace

SealCrypto* SystemSealCrypto() { return Instance(); }

bool SystemSealReusesHash() {
  BcryptCrypto* c = Instance();
  return c && c->reusable();
}
