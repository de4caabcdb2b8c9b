// The handshake's datagrams: read back as built, and refused at every other
// length, with another version or purpose, unknown flags or stray bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "seal/SealWire.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The two nonces differ at every position, so a reader or builder that swapped the joiner's and
// the host's nonce would fail the comparisons below.
const uint8_t kNonceA[kSealNonceBytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kNonceB[kSealNonceBytes] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87,
                                          0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};

// The builder's return value is the end of the copied range, so the vector's size is the length
// the builder reports, which the length test later takes as the only valid one.
Bytes Hello() {
  uint8_t out[kSealHelloLength];
  return Bytes(out, out + BuildSealHello(out, SealPurpose::Watcher, kNonceA));
}

Bytes Offer() {
  SealOfferDatagram f;
  // Clears the fields not set below. The type stays 0 here, yet the read-back expects 0x71, so
  // BuildSealOffer has to supply it.
  std::memset(&f, 0, sizeof f);
  f.purpose = static_cast<uint8_t>(SealPurpose::Player);
  std::memcpy(f.joinerNonce, kNonceA, kSealNonceBytes);
  std::memcpy(f.hostNonce, kNonceB, kSealNonceBytes);
  // Counting values give each byte its own content: salt[15] is 0x40 + 15 = 0x4F, and the last
  // byte of hostConfirm is 0x90 + 15 = 0x9F, as the read-back test expects.
  for (int i = 0; i < kSealSaltBytes; ++i) f.salt[i] = static_cast<uint8_t>(0x40 + i);
  f.flags = kSealFlagPassword;
  for (int i = 0; i < kSealConfirmBytes; ++i) f.hostConfirm[i] = static_cast<uint8_t>(0x90 + i);
  uint8_t out[kSealOfferLength];
  return Bytes(out, out + BuildSealOffer(out, f));
}

Bytes Confirm() {
  uint8_t tag[kSealConfirmBytes];
  for (int i = 0; i < kSealConfirmBytes; ++i) tag[i] = static_cast<uint8_t>(0xA0 + i);
  uint8_t out[kSealConfirmLength];
  return Bytes(out, out + BuildSealConfirm(out, SealPurpose::Player, kNonceB, tag));
}

struct Kind {
  const char* name;
  std::function<Bytes()> build;
  // Tells only whether the datagram was accepted; the parsed fields are thrown away.
  std::function<bool(const Bytes&)> read;
};

// The order matters: the stray-byte test picks Hello as entry 0 and Offer as entry 1.
const Kind kKinds[] = {
    {"Hello", Hello,
     [](const Bytes& b) {
       SealHelloDatagram d;
       return ReadSealHello(b.data(), static_cast<int>(b.size()), &d);
     }},
    {"Offer", Offer,
     [](const Bytes& b) {
       SealOfferDatagram d;
       return ReadSealOffer(b.data(), static_cast<int>(b.size()), &d);
     }},
    {"Confirm", Confirm,
     [](const Bytes& b) {
       SealConfirmDatagram d;
       return ReadSealConfirm(b.data(), static_cast<int>(b.size()), &d);
     }},
};

TEST(SealWire, FieldsReadBackAsBuilt) {
  SealHelloDatagram h;
  Bytes hello = Hello();
  ASSERT_TRUE(ReadSealHello(hello.data(), static_cast<int>(hello.size()), &h));
  EXPECT_EQ(h.type, 0x70);
  EXPECT_EQ(h.purpose, 1);
  EXPECT_EQ(0, std::memcmp(h.nonce, kNonceA, kSealNonceBytes));

  SealOfferDatagram o;
  Bytes offer = Offer();
  ASSERT_TRUE(ReadSealOffer(offer.data(), static_cast<int>(offer.size()), &o));
  EXPECT_EQ(o.type, 0x71);
  EXPECT_EQ(0, std::memcmp(o.joinerNonce, kNonceA, kSealNonceBytes));
  EXPECT_EQ(0, std::memcmp(o.hostNonce, kNonceB, kSealNonceBytes));
  // The last byte of the run, so a copy that stops short is noticed.
  EXPECT_EQ(o.salt[15], 0x4F);
  EXPECT_EQ(o.flags, kSealFlagPassword);
  EXPECT_EQ(o.hostConfirm[15], 0x9F);

  SealConfirmDatagram c;
  Bytes confirm = Confirm();
  ASSERT_TRUE(ReadSealConfirm(confirm.data(), static_cast<int>(confirm.size()), &c));
  EXPECT_EQ(c.type, 0x72);
  EXPECT_EQ(0, std::memcmp(c.hostNonce, kNonceB, kSealNonceBytes));
  EXPECT_EQ(c.joinerConfirm[0], 0xA0);
}

TEST(SealWire, OnlyTheExactLengthIsRead) {
  for (const Kind& k : kKinds) {
    const Bytes built = k.build();
    for (size_t n = 0; n <= built.size() + 8; ++n) {
      Bytes b = built;
      // Cuts the datagram short or pads it with zeros. At n = 0 data() may be null, so a reader
      // must refuse by length before it looks at the bytes.
      b.resize(n, 0);
      EXPECT_EQ(k.read(b), n == built.size()) << k.name << " at " << n << " bytes";
    }
  }
}

TEST(SealWire, AnotherTypeVersionOrPurposeIsRefused) {
  struct Change {
    const char* what;
    size_t offset;
    uint8_t value;
  };
  // Each change is made alone on a fresh valid datagram, so a refusal can come only from that
  // byte.
  const Change changes[] = {{"type", 1, 0x49}, {"version", 2, 2}, {"purpose", 3, 2}};
  for (const Kind& k : kKinds)
    for (const Change& c : changes) {
      Bytes b = k.build();
      b[c.offset] = c.value;
      EXPECT_FALSE(k.read(b)) << k.name << ": " << c.what;
    }
  // Each reader refuses the others' datagrams.
  for (const Kind& reader : kKinds)
    for (const Kind& built : kKinds)
      if (&reader != &built) {
        // Entries are told apart by address, which leaves six of the nine pairs.
        EXPECT_FALSE(reader.read(built.build())) << reader.name;
      }
}

TEST(SealWire, StrayBytesAndUnknownFlagsAreRefused) {
  Bytes hello = Hello();
  hello[kSealHelloLength - 1] = 1;  // the padding
  EXPECT_FALSE(kKinds[0].read(hello));
  const size_t flags = offsetof(SealOfferDatagram, flags);
  for (uint8_t value : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{0x80}}) {
    Bytes offer = Offer();
    offer[flags] = value;
    // The comparison stands for "no unknown bit" only while the password flag is 1 and the sole
    // flag: 0 and 1 pass, 2 and 0x80 fail. Another flag would need a new expectation.
    EXPECT_EQ(kKinds[1].read(offer), value <= kSealFlagPassword) << int{value};
  }
  Bytes offer = Offer();
  // Not the first byte of the field, so a reader that checks only that one fails here.
  offer[offsetof(SealOfferDatagram, zero) + 2] = 5;
  EXPECT_FALSE(kKinds[1].read(offer));
}

}  // namespace
