/*
 * Passes random bytes and MACs through to the system's crypto unless a flag makes them fail, and
 * records and shortens password derivations.
 */
#include "SealDoubles.h"

#include "seal/SealBcrypt.h"

namespace {

class FailingMac : public SealMac {
 public:
  bool Tag(const SealPiece*, int, uint8_t*) override { return false; }
};

}  // namespace

QuickCrypto::QuickCrypto() : system_(SystemSealCrypto()) {}

SealMac* QuickCrypto::NewMac(const uint8_t key[kSealKeyBytes]) {
  if (failMacs) return new FailingMac;
  return system_->NewMac(key);
}

bool QuickCrypto::DerivePassword(const uint8_t* password, int length,
                                 const uint8_t salt[kSealSaltBytes], uint32_t iterations,
                                 uint8_t out[kSealKeyBytes]) {
  ++derivations;
  lastIterations = iterations;
  // One round whatever was asked: both sides of a test still get the same key from the same
  // password and salt.
  return system_->DerivePassword(password, length, salt, 1, out);
}

bool QuickCrypto::Random(uint8_t* out, int length) {
  return !failRandom && system_->Random(out, length);
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

SealPeerKey PeerKey(uint64_t n) {
  SealPeerKey key = {};
  // Low byte first: 0x9000 gives 0x00, 0x90, then six zeros.
  for (int i = 0; i < 8; ++i) key.bytes[i] = static_cast<uint8_t>(n >> (8 * i));
  return key;
}
