// Sealing and opening: what a receiver takes and what it drops, and why.
// Real HMAC-SHA256 keys from a pair's schedule; no sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "SealDoubles.h"
#include "seal/SealChannel.h"
#include "seal/SealKeys.h"

namespace {

// An Inputs window for slot 1 at the index head + 2 with random words after
// the header, as a forger would send it.
const Bytes kInputs = {0xb4, 0x49, 0x01, 0x31, 0x5d, 0xc7, 0x54, 0xc0, 0x9e, 0x28, 0x11, 0x22,
                       0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee,
                       0xff, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b};

SealPairKeys Keys(QuickCrypto* crypto, uint8_t seed) {
  uint8_t master[kSealKeyBytes] = {}, salt[kSealSaltBytes] = {}, j[kSealNonceBytes] = {},
          h[kSealNonceBytes] = {};
  j[0] = seed;
  h[0] = static_cast<uint8_t>(seed + 1);
  SealPairKeys keys;
  EXPECT_TRUE(DeriveSealPair(crypto, master, SealPurpose::Player, salt, j, h, 0, &keys));
  return keys;
}

struct Pair {
  QuickCrypto crypto;
  SealChannel host, joiner;
  Pair() {
    SealPairKeys keys = Keys(&crypto, 7);
    EXPECT_TRUE(MakeSealChannel(&crypto, keys, true, &host));
    EXPECT_TRUE(MakeSealChannel(&crypto, keys, false, &joiner));
  }
  ~Pair() {
    ReleaseSealChannel(&host);
    ReleaseSealChannel(&joiner);
  }
  Bytes FromJoiner(const Bytes& datagram) {
    uint8_t out[600];
    int n = SealOutgoing(&joiner.send, datagram.data(), static_cast<int>(datagram.size()), out,
                         sizeof out);
    EXPECT_EQ(n, static_cast<int>(datagram.size()) + kSealTrailerBytes);
    return Bytes(out, out + n);
  }
  SealOpenResult AtHost(const Bytes& sealed, Bytes* inner = nullptr) {
    int n = -1;
    SealOpenResult r = OpenIncoming(&host.receive, sealed.data(), static_cast<int>(sealed.size()), &n);
    if (r == SealOpenResult::Opened && inner) *inner = Bytes(sealed.begin(), sealed.begin() + n);
    return r;
  }
};

TEST(SealChannel, TheDatagramComesThroughUnchangedWithSixteenBytesMore) {
  Pair p;
  Bytes sealed = p.FromJoiner(kInputs);
  EXPECT_EQ(Bytes(sealed.begin(), sealed.begin() + kInputs.size()), kInputs);
  Bytes inner;
  ASSERT_EQ(p.AtHost(sealed, &inner), SealOpenResult::Opened);
  EXPECT_EQ(inner, kInputs);
  // The largest datagram of the protocol still fits a 532-byte buffer.
  uint8_t big[516 + kSealTrailerBytes] = {};
  EXPECT_EQ(SealOutgoing(&p.joiner.send, big, 516, big, sizeof big), 532);
  EXPECT_EQ(SealOutgoing(&p.joiner.send, big, 517, big, sizeof big), 0);
}

TEST(SealChannel, ForgedOrTruncatedDatagramsAreDroppedAndCounted) {
  Pair p;
  const Bytes good = p.FromJoiner(kInputs);
  // Every single byte changed: the datagram, the counter, the tag.
  for (size_t i = 0; i < good.size(); ++i) {
    Bytes b = good;
    b[i] ^= 0x01;
    EXPECT_NE(p.AtHost(b), SealOpenResult::Opened) << "byte " << i;
  }
  // Cut short or stretched at every length.
  for (size_t n = 0; n <= good.size() + 4; ++n) {
    if (n == good.size()) continue;
    Bytes b = good;
    b.resize(n, 0);
    EXPECT_NE(p.AtHost(b), SealOpenResult::Opened) << n << " bytes";
  }
  // A plain datagram and the plain one with any trailer of zeros.
  EXPECT_EQ(p.AtHost(kInputs), SealOpenResult::Forged);
  Bytes zeros = kInputs;
  zeros.resize(kInputs.size() + kSealTrailerBytes, 0);
  EXPECT_NE(p.AtHost(zeros), SealOpenResult::Opened);
  EXPECT_GT(p.host.receive.forged, good.size());
  EXPECT_EQ(p.host.receive.opened, 0u);
  // The true one still opens after all that.
  EXPECT_EQ(p.AtHost(good), SealOpenResult::Opened);
}

TEST(SealChannel, WrongKeyOrWrongDirectionOpensNothing) {
  Pair p;
  Pair other;  // another pair's keys (other nonces)
  SealPairKeys keys = Keys(&other.crypto, 9);
  SealChannel stranger;
  ASSERT_TRUE(MakeSealChannel(&other.crypto, keys, false, &stranger));
  uint8_t out[100];
  int n = SealOutgoing(&stranger.send, kInputs.data(), static_cast<int>(kInputs.size()), out, sizeof out);
  EXPECT_EQ(p.AtHost(Bytes(out, out + n)), SealOpenResult::Forged);
  ReleaseSealChannel(&stranger);
  // The host's own datagram sent back to it (a reflection).
  n = SealOutgoing(&p.host.send, kInputs.data(), static_cast<int>(kInputs.size()), out, sizeof out);
  EXPECT_EQ(p.AtHost(Bytes(out, out + n)), SealOpenResult::Forged);
  int inner = 0;
  EXPECT_EQ(OpenIncoming(&p.joiner.receive, out, n, &inner), SealOpenResult::Opened);
}

TEST(SealChannel, ReplayWindowTakesEachCounterOnceWithinSixtyFour) {
  struct Case {
    const char* what;
    std::vector<int> order;   // which sealed datagram (by its counter) arrives, in turn
    std::vector<bool> taken;  // what the receiver does with each
  };
  const Case cases[] = {
      {"in order", {1, 2, 3, 4}, {true, true, true, true}},
      {"a copy at once", {1, 1, 2}, {true, false, true}},
      {"a copy later", {1, 2, 3, 2, 1}, {true, true, true, false, false}},
      {"reordered within the window", {3, 1, 2, 5, 4}, {true, true, true, true, true}},
      {"63 behind is inside", {64, 1, 1}, {true, true, false}},
      {"64 behind is outside", {65, 1, 2}, {true, false, true}},
      {"far ahead, then behind the window", {300, 200, 237, 236}, {true, false, true, false}},
  };
  for (const Case& c : cases) {
    Pair p;
    int highest = 0;
    for (int k : c.order) highest = std::max(highest, k);
    std::vector<Bytes> sent;
    for (int k = 1; k <= highest; ++k) sent.push_back(p.FromJoiner(kInputs));
    for (size_t i = 0; i < c.order.size(); ++i) {
      SealOpenResult r = p.AtHost(sent[c.order[i] - 1]);
      EXPECT_EQ(r == SealOpenResult::Opened, c.taken[i]) << c.what << ", arrival " << i;
      if (!c.taken[i]) {
        EXPECT_EQ(r, SealOpenResult::Replayed) << c.what << ", arrival " << i;
      }
    }
  }
}

TEST(SealChannel, WindowVerdictsAtItsEdges) {
  SealReplayWindow w = {};
  EXPECT_EQ(CheckSealWindow(w, 0), SealWindowVerdict::TooOld);  // never sent
  EXPECT_EQ(CheckSealWindow(w, 1), SealWindowVerdict::Fresh);
  TakeSealWindow(&w, 100);
  EXPECT_EQ(CheckSealWindow(w, 100), SealWindowVerdict::Replayed);
  EXPECT_EQ(CheckSealWindow(w, 37), SealWindowVerdict::Fresh);
  EXPECT_EQ(CheckSealWindow(w, 36), SealWindowVerdict::TooOld);
  EXPECT_EQ(CheckSealWindow(w, UINT32_MAX), SealWindowVerdict::Fresh);
  TakeSealWindow(&w, 37);
  EXPECT_EQ(CheckSealWindow(w, 37), SealWindowVerdict::Replayed);
  TakeSealWindow(&w, 101);  // the window slides one: 37 falls out
  EXPECT_EQ(CheckSealWindow(w, 37), SealWindowVerdict::TooOld);
  EXPECT_EQ(CheckSealWindow(w, 100), SealWindowVerdict::Replayed);
}

TEST(SealChannel, NothingIsSealedWhenTheMacFailsOrTheCounterIsUsedUp) {
  Pair p;
  p.joiner.send.counter = UINT32_MAX - 1;
  Bytes last = p.FromJoiner(kInputs);
  EXPECT_EQ(p.AtHost(last), SealOpenResult::Opened);
  uint8_t out[100];
  EXPECT_EQ(SealOutgoing(&p.joiner.send, kInputs.data(), static_cast<int>(kInputs.size()), out, sizeof out), 0);

  QuickCrypto failing;
  failing.failMacs = true;
  SealChannel broken;
  ASSERT_TRUE(MakeSealChannel(&failing, Keys(&p.crypto, 3), false, &broken));
  EXPECT_EQ(SealOutgoing(&broken.send, kInputs.data(), static_cast<int>(kInputs.size()), out, sizeof out), 0);
  EXPECT_EQ(broken.send.counter, 0u);  // a failed seal uses no counter
  int inner = 0;
  EXPECT_EQ(OpenIncoming(&broken.receive, last.data(), static_cast<int>(last.size()), &inner),
            SealOpenResult::Forged);
  ReleaseSealChannel(&broken);
}

}  // namespace
