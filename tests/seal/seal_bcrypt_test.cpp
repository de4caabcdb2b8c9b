// The bcrypt adapter against published test vectors (HMAC-SHA256 of RFC
// 4231, PBKDF2-HMAC-SHA256 of RFC 7914's family), a reused hash object over
// many messages and pieces, and the random generator.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "seal/SealBcrypt.h"

namespace {

typedef std::vector<uint8_t> Bytes;

std::string Hex(const uint8_t* b, int n) {
  std::string s;
  char two[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", b[i]);
    s += two;
  }
  return s;
}

Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A MAC key is 32 bytes here; RFC 4231's case with a 32-byte key is made
// from its key padded: HMAC pads short keys with zeros, so "Jefe" and
// "Jefe" + 28 zero bytes give the same MAC.
TEST(SealBcrypt, HmacSha256KnownAnswersOverOneReusedObject) {
  SealCrypto* crypto = SystemSealCrypto();
  ASSERT_NE(crypto, nullptr);
  uint8_t key[kSealKeyBytes] = {'J', 'e', 'f', 'e'};
  SealMac* mac = crypto->NewMac(key);
  ASSERT_NE(mac, nullptr);
  const Bytes data = Of("what do ya want for nothing?");
  const std::string expected = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
  uint8_t out[kSealMacBytes];
  for (int round = 0; round < 3; ++round) {
    SealPiece whole = {data.data(), static_cast<int>(data.size())};
    ASSERT_TRUE(mac->Tag(&whole, 1, out));
    EXPECT_EQ(Hex(out, kSealMacBytes), expected) << round;
    // The same message in three pieces, one of them empty.
    SealPiece pieces[3] = {{data.data(), 5}, {data.data() + 5, 0}, {data.data() + 5, static_cast<int>(data.size()) - 5}};
    ASSERT_TRUE(mac->Tag(pieces, 3, out));
    EXPECT_EQ(Hex(out, kSealMacBytes), expected) << round;
  }
  delete mac;
  std::printf("bcrypt reuses one hash object per key: %s\n", SystemSealReusesHash() ? "yes" : "no");
}

TEST(SealBcrypt, Pbkdf2KnownAnswers) {
  SealCrypto* crypto = SystemSealCrypto();
  ASSERT_NE(crypto, nullptr);
  const Bytes password = Of("password");
  // "saltSALTsaltSALT" (16 bytes), the salt of RFC 6070's long case, with
  // SHA-256 instead of SHA-1: answers from an independent implementation
  // (Python's hashlib.pbkdf2_hmac).
  const Bytes salt = Of("saltSALTsaltSALT");
  struct Known {
    uint32_t iterations;
    const char* expected;
  };
  const Known known[] = {
      {1, "f2e34bd950e91cf37d22e1135a399b02a17cb1937554a95319093792769f8975"},
      {4096, "9150fa34ce258f3fa0f49507e456a9a71924f682d42f36482b2618848fd38e5a"},
  };
  for (const Known& k : known) {
    uint8_t out[kSealKeyBytes];
    ASSERT_TRUE(crypto->DerivePassword(password.data(), static_cast<int>(password.size()),
                                       salt.data(), k.iterations, out));
    EXPECT_EQ(Hex(out, kSealKeyBytes), k.expected) << k.iterations;
  }
}

TEST(SealBcrypt, RandomBytesDifferEachTime) {
  SealCrypto* crypto = SystemSealCrypto();
  ASSERT_NE(crypto, nullptr);
  uint8_t a[16] = {}, b[16] = {};
  ASSERT_TRUE(crypto->Random(a, 16));
  ASSERT_TRUE(crypto->Random(b, 16));
  EXPECT_NE(Hex(a, 16), Hex(b, 16));
}

}  // namespace
