// Stand-ins for the crypto seam: the system's crypto with a cheap password
// derivation (one round instead of the session's many, counted), and MACs
// that fail on request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "seal/SealCrypto.h"
#include "seal/SealPeer.h"

typedef std::vector<uint8_t> Bytes;

class QuickCrypto : public SealCrypto {
 public:
  QuickCrypto();
  SealMac* NewMac(const uint8_t key[kSealKeyBytes]) override;
  bool DerivePassword(const uint8_t* password, int length, const uint8_t salt[kSealSaltBytes],
                      uint32_t iterations, uint8_t out[kSealKeyBytes]) override;
  bool Random(uint8_t* out, int length) override;

  int derivations = 0;         // DerivePassword calls
  uint32_t lastIterations = 0;  // what the logic asked for
  bool failMacs = false;       // every MAC made from now on fails its Tag
  bool failRandom = false;

 private:
  SealCrypto* system_;
};

Bytes Text(const std::string& s);
// A peer named by a number.
SealPeerKey PeerKey(uint64_t n);
