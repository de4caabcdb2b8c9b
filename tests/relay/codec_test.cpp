// The STUN/TURN codec against the test vectors of RFC 5769: the messages
// are built byte for byte (the keyed hash and the CRC must give the
// vectors' MESSAGE-INTEGRITY and FINGERPRINT), parsed back, and refused
// when damaged. The hashes are the system's (bcrypt under Wine).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "relay/RelayCrypto.h"
#include "relay/StunMessage.h"

namespace {

// Turns a readable dump into bytes by pairing hex digits: "2f" first sets high to 2, then pushes 2
// << 4 | 15 = 0x2f. Only 0-9 and lower-case a-f count; an upper-case digit would be skipped like a
// space, and a last digit without a partner is dropped. Vectors must therefore be written in lower
// case with two digits per byte.
std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (const char* p = text; *p; ++p) {
    int v = -1;
    if (*p >= '0' && *p <= '9') v = *p - '0';
    if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
    // Separators leave high alone, so only the order of the digits matters. That is why the
    // vectors can be split into string literals with no space at the joins.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

// RFC 5769, 2.1: a Binding request with short-term integrity and fingerprint.
const char* kSampleRequest =
    "00 01 00 58 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 10 53 54 55 4e 20 74 65 73 74 20 63 6c 69 65 6e 74"
    "00 24 00 04 6e 00 01 ff 80 29 00 08 93 2f f9 b1 51 26 3b 36"
    "00 06 00 09 65 76 74 6a 3a 68 36 76 59 20 20 20"
    "00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49 c1 b5 71 a2"
    "80 28 00 04 e5 7a 3b cf";
// 2.2 and 2.3: the Binding success with an IPv4 and an IPv6 XOR-MAPPED-ADDRESS.
const char* kSampleResponseV4 =
    "01 01 00 3c 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
    "00 20 00 08 00 01 a1 47 e1 12 a6 43"
    "00 08 00 14 2b 91 f5 99 fd 9e 90 c3 8c 74 89 f9 2a f9 ba 53 f0 6b e7 d7"
    "80 28 00 04 c0 7d 4c 96";
// The header length 0x48 is 12 more than the 0x3c of the IPv4 vector: the address takes 16 bytes
// instead of 4, and all else has the same size.
const char* kSampleResponseV6 =
    "01 01 00 48 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
    "00 20 00 14 00 02 a1 47 01 13 a9 fa a5 d3 f1 79 bc 25 f4 b5 be d2 b9 d9"
    "00 08 00 14 a3 82 95 4e 4b e6 7b f1 17 84 c9 7c 82 92 c2 75 bf e3 ed 41"
    "80 28 00 04 c8 fb 0b 4c";
// 2.4: a request with long-term authentication (no fingerprint).
const char* kSampleLongTerm =
    "00 01 00 60 21 12 a4 42 78 ad 34 33 c6 ad 72 c0 29 da 41 2e"
    "00 06 00 12 e3 83 9e e3 83 88 e3 83 aa e3 83 83 e3 82 af e3 82 b9 00 00"
    "00 15 00 1c 66 2f 2f 34 39 39 6b 39 35 34 64 36 4f 4c 33 34 6f 4c 39 46 53 54 76 79 36 34 73 41"
    "00 14 00 0b 65 78 61 6d 70 6c 65 2e 6f 72 67 00"
    "00 08 00 14 f6 70 24 65 6d d6 4a 3e 02 b8 e0 71 2e 85 c9 a2 8c a8 96 66";

// With short-term credentials the password's own bytes are the HMAC key; no hash of user and realm
// comes before, as it does for the long-term key.
const char kShortTermPassword[] = "VOgYmcXo6WrTqBz/QlBxDz";
// Equals bytes 8 to 19 of the three short-term vectors. It goes into the HMAC, the CRC and the
// masking of IPv6 addresses, so one different byte would break all of these comparisons.
const uint8_t kVectorId[12] = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};
const uint8_t kLongTermId[12] = {0x78, 0xad, 0x34, 0x33, 0xc6, 0xad, 0x72, 0xc0, 0x29, 0xda, 0x41, 0x2e};
// マトリックス in UTF-8; the password The\u00adM\u00aatr\u2168 after SASLprep.
const char kLongTermUser[] = "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9";
const char kLongTermPassword[] = "TheMatrIX";
const char kLongTermRealm[] = "example.org";
const char kLongTermNonce[] = "f//499k954d6OL34oL9FSTvy64sA";

const uint8_t* ShortKey() { return reinterpret_cast<const uint8_t*>(kShortTermPassword); }
// Leaves out the terminating zero: the array has 23 bytes, the key 22. One byte more would give
// another HMAC.
const int kShortKeyLength = sizeof kShortTermPassword - 1;

// The address that kSampleResponseV6 carries masked. Port 32853 is 0x8055, and XORed with the
// cookie's upper half 0x2112 it gives the a1 47 of the vector; the first address bytes 20 01 0d b8
// XOR 21 12 a4 42 give 01 13 a9 fa.
RelayAddress V6Vector() {
  RelayAddress a{};
  a.family = 6;
  a.port = 32853;
  const std::vector<uint8_t> ip = Hex("20 01 0d b8 12 34 56 78 00 11 22 33 44 55 66 77");
  std::memcpy(a.ip, ip.data(), 16);
  return a;
}

// Copies just the finished length out of the larger buffer. A message that did not fit finishes
// with length 0, so the result is empty and the comparison with a vector fails.
std::vector<uint8_t> Finish(const StunWriter& w) {
  const int n = StunFinish(w);
  return std::vector<uint8_t>(w.buffer, w.buffer + n);
}

TEST(RelayCodec, BuildsTheSampleRequest) {
  const RelayCrypto& crypto = SystemRelayCrypto();
  uint8_t buffer[kStunMaxMessage];
  StunWriter w;
  StunBegin(&w, buffer, sizeof buffer, kMethodBinding, kClassRequest, kVectorId);
  // Padding lies under both the HMAC and the CRC, so it has to match the vector: the 9 bytes of
  // USERNAME are followed by three 0x20 up to the multiple of 4. Set it before the first attribute
  // is added.
  w.padding = 0x20;  // the vectors pad with spaces
  StunAddBytes(&w, kAttrSoftware, "STUN test client", 16);
  StunAddU32(&w, 0x0024, 0x6e0001ff);  // PRIORITY
  const std::vector<uint8_t> tieBreaker = Hex("93 2f f9 b1 51 26 3b 36");
  StunAddBytes(&w, 0x8029, tieBreaker.data(), 8);  // ICE-CONTROLLED
  StunAddBytes(&w, kAttrUsername, "evtj:h6vY", 9);
  // Integrity has to come after all the attributes it protects and before the fingerprint, whose
  // CRC covers it too. Swapping the two calls would change both values.
  ASSERT_TRUE(StunAddIntegrity(&w, crypto, ShortKey(), kShortKeyLength));
  StunAddFingerprint(&w);
  EXPECT_EQ(Finish(w), Hex(kSampleRequest));
}

TEST(RelayCodec, BuildsTheSampleResponses) {
  const RelayCrypto& crypto = SystemRelayCrypto();
  struct Case {
    const char* what;
    RelayAddress mapped;
    const char* vector;
  } cases[] = {
      {"IPv4", MakeRelayAddressV4(0xC0000201, 32853), kSampleResponseV4},
      {"IPv6", V6Vector(), kSampleResponseV6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t buffer[kStunMaxMessage];
    StunWriter w;
    StunBegin(&w, buffer, sizeof buffer, kMethodBinding, kClassSuccess, kVectorId);
    w.padding = 0x20;
    StunAddBytes(&w, kAttrSoftware, "test vector", 11);
    StunAddXorAddress(&w, kAttrXorMappedAddress, c.mapped);
    ASSERT_TRUE(StunAddIntegrity(&w, crypto, ShortKey(), kShortKeyLength));
    StunAddFingerprint(&w);
    EXPECT_EQ(Finish(w), Hex(c.vector));
  }
}

TEST(RelayCodec, BuildsTheLongTermRequestWithTheCredentialsKey) {
  const RelayCrypto& crypto = SystemRelayCrypto();
  uint8_t key[16];
  // Derives the 16-byte key from user, realm and password. The realm is passed with its length,
  // 11, the other two as zero-terminated strings.
  ASSERT_TRUE(LongTermKey(crypto, kLongTermUser, kLongTermRealm, 11, kLongTermPassword, key));
  uint8_t buffer[kStunMaxMessage];
  StunWriter w;
  // Padding is left as StunBegin sets it, since this vector pads with zeros: two after the 18
  // bytes of the user name, one after the 11 of the realm. The attributes follow in the vector's
  // order, because the comparison is byte for byte.
  StunBegin(&w, buffer, sizeof buffer, kMethodBinding, kClassRequest, kLongTermId);
  StunAddBytes(&w, kAttrUsername, kLongTermUser, 18);
  StunAddBytes(&w, kAttrNonce, kLongTermNonce, 28);
  StunAddBytes(&w, kAttrRealm, kLongTermRealm, 11);
  ASSERT_TRUE(StunAddIntegrity(&w, crypto, key, 16));
  EXPECT_EQ(Finish(w), Hex(kSampleLongTerm));
}

TEST(RelayCodec, ReadsTheVectorsBack) {
  const RelayCrypto& crypto = SystemRelayCrypto();
  uint8_t longTermKey[16];
  ASSERT_TRUE(LongTermKey(crypto, kLongTermUser, kLongTermRealm, 11, kLongTermPassword, longTermKey));
  struct Case {
    const char* vector;
    uint16_t cls;
    const uint8_t* key;
    int keyLength;
    bool fingerprint;
    RelayAddress mapped;  // family 0: none
  } cases[] = {
      {kSampleRequest, kClassRequest, ShortKey(), kShortKeyLength, true, {}},
      {kSampleResponseV4, kClassSuccess, ShortKey(), kShortKeyLength, true, MakeRelayAddressV4(0xC0000201, 32853)},
      {kSampleResponseV6, kClassSuccess, ShortKey(), kShortKeyLength, true, V6Vector()},
      {kSampleLongTerm, kClassRequest, longTermKey, 16, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vector);
    // Stays alive as long as m is in use, since an attribute view holds a pointer to its value,
    // not the value itself.
    const std::vector<uint8_t> bytes = Hex(c.vector);
    StunView m;
    ASSERT_TRUE(ParseStun(bytes.data(), static_cast<int>(bytes.size()), &m));
    EXPECT_EQ(m.method, kMethodBinding);
    EXPECT_EQ(m.cls, c.cls);
    // A negative offset means that the message has no FINGERPRINT, as in the long-term vector.
    EXPECT_EQ(m.fingerprintOffset >= 0, c.fingerprint);
    EXPECT_TRUE(StunIntegrityMatches(m, crypto, c.key, c.keyLength));
    // Without this counter-check a comparison that accepts every key would pass the test.
    const uint8_t wrongKey[4] = {1, 2, 3, 4};
    EXPECT_FALSE(StunIntegrityMatches(m, crypto, wrongKey, 4));
    RelayAddress mapped;
    // Reading must also fail cleanly where the attribute is absent, as in both requests. The whole
    // message is passed along because an IPv6 address is unmasked with the transaction id from the
    // header.
    EXPECT_EQ(ReadXorAddress(m, m.xorMapped, &mapped), c.mapped.family != 0);
    if (c.mapped.family != 0) {
      EXPECT_TRUE(SameRelayAddress(mapped, c.mapped));
    }
  }
}

TEST(RelayCodec, DamagedVectorsAreCaught) {
  const RelayCrypto& crypto = SystemRelayCrypto();
  // A flipped bit anywhere before FINGERPRINT fails the CRC (the parse);
  // with no FINGERPRINT, anywhere before MESSAGE-INTEGRITY fails the HMAC.
  const std::vector<uint8_t> request = Hex(kSampleRequest);
  // The request has 108 bytes and its last 8 are the FINGERPRINT attribute, so the loop damages
  // bytes 0 to 99. Some flips are refused for their structure rather than the CRC: in byte 3 the
  // length 0x58 becomes 0x5c and no longer fits the datagram.
  for (size_t at = 0; at + 8 < request.size(); ++at) {
    std::vector<uint8_t> damaged = request;
    damaged[at] ^= 0x04;
    StunView m;
    EXPECT_FALSE(ParseStun(damaged.data(), static_cast<int>(damaged.size()), &m)) << "byte " << at;
  }
  uint8_t key[16];
  ASSERT_TRUE(LongTermKey(crypto, kLongTermUser, kLongTermRealm, 11, kLongTermPassword, key));
  const std::vector<uint8_t> longTerm = Hex(kSampleLongTerm);
  // The last 24 of the 116 bytes are MESSAGE-INTEGRITY (4 header, 20 HMAC), so bytes 4 to 91 are
  // damaged.
  for (size_t at = 4; at + 24 < longTerm.size(); ++at) {  // past type and length, which the parse checks
    std::vector<uint8_t> damaged = longTerm;
    damaged[at] ^= 0x01;
    StunView m;
    // A flip in the cookie, for example, is already refused here, which counts as caught. What
    // still parses, such as a changed transaction id, must fail the HMAC.
    if (!ParseStun(damaged.data(), static_cast<int>(damaged.size()), &m)) continue;
    EXPECT_FALSE(StunIntegrityMatches(m, crypto, key, 16)) << "byte " << at;
  }
}

TEST(RelayCodec, MalformedMessagesAreRefused) {
  const std::vector<uint8_t> good = Hex(kSampleResponseV4);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // One byte short of the 20-byte header.
  cases.push_back({"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 19)});
  {
    std::vector<uint8_t> b = good;
    // Makes the first byte 0x41. STUN keeps the top two bits zero, which tells its messages from
    // ChannelData, whose channel numbers start at 0x4000.
    b[0] |= 0x40;
    cases.push_back({"top bits not zero", b});
  }
  {
    std::vector<uint8_t> b = good;
    b[5] ^= 0xFF;
    cases.push_back({"no magic cookie", b});
  }
  {
    std::vector<uint8_t> b = good;
    // 0x3c becomes 0x38, still a multiple of 4, so the length is well formed but announces 76
    // bytes where 80 came.
    b[3] -= 4;
    cases.push_back({"length shorter than the datagram", b});
  }
  {
    std::vector<uint8_t> b = good;
    b[3] -= 2;
    cases.push_back({"length not a multiple of 4", b});
  }
  {
    // SOFTWARE claiming more than is there.
    std::vector<uint8_t> b = good;
    // Byte 23 is the low byte of SOFTWARE's length, right after the 20-byte header, the type and
    // the high byte. The attribute now claims 240 bytes in a message of 80.
    b[23] = 0xF0;
    cases.push_back({"attribute past the end", b});
  }
  {
    // An attribute after MESSAGE-INTEGRITY other than FINGERPRINT.
    std::vector<uint8_t> b(good.begin(), good.end() - 8);
    // Exactly as long as the 8 bytes of FINGERPRINT just cut off, so the header's length stays
    // right and the order of the attributes is what is wrong.
    const std::vector<uint8_t> lifetime = Hex("00 0d 00 04 00 00 02 58");
    b.insert(b.end(), lifetime.begin(), lifetime.end());
    cases.push_back({"attribute after integrity", b});
  }
  {
    std::vector<uint8_t> b = good;
    // Changes the stored CRC and not the bytes it covers, so the structure stays intact.
    b.back() ^= 1;
    cases.push_back({"wrong fingerprint", b});
  }
  for (const Case& c : cases) {
    StunView m;
    EXPECT_FALSE(ParseStun(c.bytes.data(), static_cast<int>(c.bytes.size()), &m)) << c.what;
  }
}

TEST(RelayCodec, ErrorCodesAndLifetime) {
  uint8_t id[12] = {};
  uint8_t buffer[kStunMaxMessage];
  StunWriter w;
  StunBegin(&w, buffer, sizeof buffer, kMethodAllocate, kClassError, id);
  // On the wire the code is split into class and number: 438 becomes the bytes 4 and 38, which
  // ReadErrorCode joins again as 4 * 100 + 38.
  StunAddErrorCode(&w, 438, "Stale Nonce");
  StunAddU32(&w, kAttrLifetime, 600);
  StunAddBytes(&w, kAttrNonce, "abc", 3);
  const int n = StunFinish(w);
  StunView m;
  ASSERT_TRUE(ParseStun(buffer, n, &m));
  EXPECT_EQ(m.method, kMethodAllocate);
  EXPECT_EQ(m.cls, kClassError);
  EXPECT_EQ(ReadErrorCode(m.errorCode), 438);
  uint32_t lifetime = 0;
  EXPECT_TRUE(ReadU32(m.lifetime, &lifetime));
  EXPECT_EQ(lifetime, 600u);
  // The length is that of the value, without the one byte of padding that follows it.
  EXPECT_EQ(m.nonce.length, 3);
  // A class of 2 (200) is no error code; 7 neither.
  const uint8_t bad[][4] = {{0, 0, 2, 0}, {0, 0, 7, 1}, {0, 0, 4, 100}};
  // In the third value the class 4 is valid but the number 100 is past 99; simply adding them up
  // would give 500. Zero stands for "no valid code".
  for (const auto& value : bad) {
    StunAttributeView a{kAttrErrorCode, 4, value};
    EXPECT_EQ(ReadErrorCode(a), 0);
  }
}

TEST(RelayCodec, TurnAddressesOfBothFamilies) {
  uint8_t id[12];
  // Gives twelve different bytes, none of them zero (0x07, 0x38, 0x69 and so on). With a zero id,
  // bytes 4 to 15 of an IPv6 address would go out unmasked.
  for (int i = 0; i < 12; ++i) id[i] = static_cast<uint8_t>(0x31 * i + 7);
  const RelayAddress addresses[] = {MakeRelayAddressV4(0x7F000001, 3478), MakeRelayAddressV4(0xFFFFFFFF, 1),
                                    V6Vector()};
  for (const RelayAddress& a : addresses) {
    uint8_t buffer[kStunMaxMessage];
    StunWriter w;
    StunBegin(&w, buffer, sizeof buffer, kMethodAllocate, kClassSuccess, id);
    StunAddXorAddress(&w, kAttrXorRelayedAddress, a);
    StunAddXorAddress(&w, kAttrXorPeerAddress, a);
    StunView m;
    ASSERT_TRUE(ParseStun(buffer, StunFinish(w), &m));
    RelayAddress relayed, peer;
    ASSERT_TRUE(ReadXorAddress(m, m.xorRelayed, &relayed));
    ASSERT_TRUE(ReadXorAddress(m, m.xorPeer, &peer));
    EXPECT_TRUE(SameRelayAddress(relayed, a));
    EXPECT_TRUE(SameRelayAddress(peer, a));
    // On the wire the address is never in the clear.
    EXPECT_NE(std::memcmp(buffer + 28, a.ip, 4), 0);
  }
  char text[64];
  FormatRelayAddress(MakeRelayAddressV4(0x0B000002, 49170), text, sizeof text);
  EXPECT_STREQ(text, "11.0.0.2:49170");
  // Leading zeros of a group are dropped (0011 prints as 11), and the brackets keep the port apart
  // from the address's own colons.
  FormatRelayAddress(V6Vector(), text, sizeof text);
  EXPECT_STREQ(text, "[2001:db8:1234:5678:11:2233:4455:6677]:32853");
}

TEST(RelayCodec, AMessageThatDoesNotFitIsUnusable) {
  uint8_t id[12] = {};
  // Header and data alone would just fit, 20 + 20 = 40; the attribute's own 4-byte header makes it
  // 44.
  uint8_t buffer[40];
  StunWriter w;
  StunBegin(&w, buffer, sizeof buffer, kMethodSend, kClassIndication, id);
  const uint8_t data[20] = {};
  StunAddBytes(&w, kAttrData, data, sizeof data);
  // The failed add shows up here as length 0, so a caller can add everything and test once at the
  // end.
  EXPECT_EQ(StunFinish(w), 0);
}

TEST(RelayCodec, Crc32CheckValue) {
  // The CRC-32 catalogue's check: "123456789".
  EXPECT_EQ(StunCrc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
}

TEST(RelayCodec, ChannelData) {
  const uint8_t payload[5] = {0x10, 0x20, 0x30, 0x40, 0x50};
  uint8_t out[32];
  const int n = BuildChannelData(out, sizeof out, 0x4001, payload, 5);
  ASSERT_EQ(n, 9);  // no padding over UDP
  const std::vector<uint8_t> expected = Hex("40 01 00 05 10 20 30 40 50");
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), expected);
  // The length field decides, not the size of the datagram: surplus bytes are ignored as padding
  // (12 received, 5 taken), while missing ones refuse the message. 0x4fff is still taken as a
  // channel, 0x5000 no longer.
  struct Case {
    const char* what;
    const char* bytes;
    bool taken;
    int length;
  } cases[] = {
      {"exact", "40 01 00 05 10 20 30 40 50", true, 5},
      {"padded to 4", "40 01 00 05 10 20 30 40 50 00 00 00", true, 5},
      {"empty", "4f ff 00 00", true, 0},
      {"length past the datagram", "40 01 00 06 10 20 30 40 50", false, 0},
      {"reserved channel 0x5000", "50 00 00 01 10", false, 0},
      {"a STUN message", "00 01 00 00", false, 0},
      {"shorter than the header", "40 01 00", false, 0},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> b = Hex(c.bytes);
    uint16_t channel = 0;
    const uint8_t* data = nullptr;
    // Starts at -1 so that the empty message, which must set 0, differs from a length never
    // written.
    int length = -1;
    EXPECT_EQ(ParseChannelData(b.data(), static_cast<int>(b.size()), &channel, &data, &length), c.taken) << c.what;
    // After a refusal the outputs are not looked at, so the length in those cases has no meaning.
    if (c.taken) {
      EXPECT_EQ(length, c.length) << c.what;
    }
  }
}

}  // namespace
