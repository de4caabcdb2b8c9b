// A socket's table of sealed peers: plain peers as the common protocol has
// them, sealed ones only sealed, and the drops counted also after a peer
// has gone. No sockets.
#include <gtest/gtest.h>

#include <cstring>

#include "SealDoubles.h"
#include "seal/SealTable.h"

namespace {

const SealPeerKey kPlainPeer = PeerKey(1), kSealedPeer = PeerKey(2);
constexpr int kPlainLimit = 516;

SealPairKeys PairKeys(QuickCrypto* crypto) {
  uint8_t zero[kSealKeyBytes] = {}, j[kSealNonceBytes] = {9}, h[kSealNonceBytes] = {8};
  SealPairKeys keys;
  EXPECT_TRUE(DeriveSealPair(crypto, zero, SealPurpose::Player, zero, j, h, 0, &keys));
  return keys;
}

struct Tables {
  QuickCrypto crypto;
  SealTable host = {}, client = {};
  Tables() {
    SealPairKeys keys = PairKeys(&crypto);
    EXPECT_TRUE(AddSealedPeer(&host, &crypto, kSealedPeer, keys, true));
    EXPECT_TRUE(AddSealedPeer(&client, &crypto, kPlainPeer, keys, false));  // the host, to it
  }
  ~Tables() {
    ClearSealTable(&host);
    ClearSealTable(&client);
  }
};

// A digest report forged with a client's address: 5d 52 02 01 68 01 00 00
// 78 56 34 12 and twelve zero bytes.
const uint8_t kDigest[24] = {0x5d, 0x52, 0x02, 0x01, 0x68, 0x01, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12};

TEST(SealTable, PlainPeersGoAndComeAsTheyAre) {
  Tables t;
  uint8_t out[600];
  EXPECT_EQ(SealForPeer(&t.host, kPlainPeer, kDigest, 24, out, sizeof out), 24);
  EXPECT_EQ(0, std::memcmp(out, kDigest, 24));
  int length = 24;
  EXPECT_EQ(OpenFromPeer(&t.host, kPlainPeer, kDigest, &length, kPlainLimit), SealReceiveVerdict::Plain);
  EXPECT_EQ(length, 24);
  length = kPlainLimit + 1;
  EXPECT_EQ(OpenFromPeer(&t.host, kPlainPeer, out, &length, kPlainLimit), SealReceiveVerdict::TooLong);
}

TEST(SealTable, SealedPeersOnlySealed) {
  Tables t;
  uint8_t out[600];
  int n = SealForPeer(&t.client, kPlainPeer, kDigest, 24, out, sizeof out);
  ASSERT_EQ(n, 24 + kSealTrailerBytes);
  EXPECT_FALSE(SealedPeerHeard(t.host, kSealedPeer));
  int length = n;
  ASSERT_EQ(OpenFromPeer(&t.host, kSealedPeer, out, &length, kPlainLimit), SealReceiveVerdict::Opened);
  EXPECT_EQ(length, 24);
  EXPECT_TRUE(SealedPeerHeard(t.host, kSealedPeer));
  // The same datagram again, and the forger's plain one with the address.
  length = n;
  EXPECT_EQ(OpenFromPeer(&t.host, kSealedPeer, out, &length, kPlainLimit), SealReceiveVerdict::Dropped);
  length = 24;
  EXPECT_EQ(OpenFromPeer(&t.host, kSealedPeer, kDigest, &length, kPlainLimit), SealReceiveVerdict::Dropped);
  // A sealed Data of 512 bytes: 532 bytes, more than a plain peer may send.
  uint8_t big[532] = {0, 0x4B};
  n = SealForPeer(&t.client, kPlainPeer, big, 516, big, sizeof big);
  ASSERT_EQ(n, 532);
  length = n;
  EXPECT_EQ(OpenFromPeer(&t.host, kSealedPeer, big, &length, kPlainLimit), SealReceiveVerdict::Opened);
  uint32_t forged = 0, replayed = 0;
  CountSealDrops(t.host, &forged, &replayed);
  EXPECT_EQ(forged, 1u);
  EXPECT_EQ(replayed, 1u);
  // Gone, the peer is plain again; what it had dropped stays counted.
  RemoveSealedPeer(&t.host, kSealedPeer);
  EXPECT_FALSE(PeerIsSealed(t.host, kSealedPeer));
  CountSealDrops(t.host, &forged, &replayed);
  EXPECT_EQ(forged + replayed, 2u);
}

TEST(SealTable, HandshakeDatagramsAlwaysGoPlain) {
  Tables t;
  uint8_t nonce[kSealNonceBytes] = {}, tag[kSealConfirmBytes] = {};
  uint8_t confirm[kSealConfirmLength], out[100];
  BuildSealConfirm(confirm, SealPurpose::Player, nonce, tag);
  // The joiner seals everything to its host but its Confirm, which the
  // host must read before it can open anything.
  EXPECT_EQ(SealForPeer(&t.client, kPlainPeer, confirm, kSealConfirmLength, out, sizeof out),
            kSealConfirmLength);
  int length = kSealConfirmLength;
  EXPECT_EQ(OpenFromPeer(&t.host, kSealedPeer, confirm, &length, kPlainLimit), SealReceiveVerdict::Plain);
  // A sealed datagram never looks like one.
  int n = SealForPeer(&t.client, kPlainPeer, kDigest, 24, out, sizeof out);
  EXPECT_EQ(out[1], 0x52);
  length = n;
  EXPECT_EQ(OpenFromPeer(&t.host, kSealedPeer, out, &length, kPlainLimit), SealReceiveVerdict::Opened);
}

TEST(SealTable, AFullTableSealsNoMore) {
  QuickCrypto crypto;
  SealTable table = {};
  SealPairKeys keys = PairKeys(&crypto);
  for (int i = 0; i < kSealTableEntries; ++i)
    ASSERT_TRUE(AddSealedPeer(&table, &crypto, PeerKey(100 + i), keys, true)) << i;
  EXPECT_FALSE(AddSealedPeer(&table, &crypto, PeerKey(99), keys, true));
  // A peer added again takes its own entry afresh, with new counters.
  EXPECT_TRUE(AddSealedPeer(&table, &crypto, PeerKey(100), keys, true));
  uint8_t out[64];
  EXPECT_EQ(SealForPeer(&table, PeerKey(99), kDigest, 24, out, sizeof out), 24);  // plain
  ClearSealTable(&table);
  EXPECT_FALSE(PeerIsSealed(table, PeerKey(100)));
}

}  // namespace
