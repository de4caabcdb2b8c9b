// The datagrams of the link range against a host in play whose clients are
// raw peers: echoes are answered only for a known peer speaking for its own
// slot, every unused or malformed datagram of the range is dropped without
// an answer and without disturbing the exchange, and the host's desync
// check names the odd client, repeats its notice until acknowledged and
// stops repeating to a client that acknowledged.
#include <gtest/gtest.h>

#include "PlaySupport.h"
#include "net/link/LinkExchange.h"
#include "net/play/InGameReceive.h"

namespace {

const uint8_t kAllPlaying[3] = {kSlotPlaying, kSlotPlaying, kSlotPlaying};
const InputWord kInputs[kSlotCount] = {0x001, 0x022, 0x103};
const int32_t kAnchorX[kSlotCount] = {107, 400, 93};
const int32_t kAnchorY[kSlotCount] = {235, 1000, 300};

struct HostWithRawClients {
  PlayPeer host;
  RawPeer client1;
  RawPeer client2;
  explicit HostWithRawClients(uint16_t base) : client1(base + 1), client2(base + 2) {
    host.SetUpHost(base, client1.address(), client2.address(), kAllPlaying);
  }
  bool Start() { return client1.ok() && client2.ok() && StartInGame(&host.session) == 1; }
};

// Receives until a datagram of the type arrives (bounded by timeoutMs).
int ReceiveLink(RawPeer& peer, LinkType type, uint8_t* buffer, int timeoutMs) {
  return peer.ReceiveType(static_cast<DatagramType>(type), buffer, timeoutMs);
}

// The digest the host seals for the period ending at `frame` when every
// frame of it saw kInputs and the anchors.
uint32_t PeriodDigest(uint32_t frame) {
  uint32_t d = kDigestSeed;
  for (int k = 0; k < kDigestPeriodFrames; ++k) d = FoldFrameDigest(d, kInputs, kAnchorX, kAnchorY);
  return SealPeriodDigest(d, frame);
}

TEST(LinkWire, EchoesAnsweredForKnownPeersAndTheRestOfTheRangeDropped) {
  HostWithRawClients h(26540);
  ASSERT_TRUE(h.Start());
  const PeerAddress host = LoopbackPeer(26540);
  uint8_t d[kReceiveBufferSize];
  uint8_t r[kReceiveBufferSize];

  int n = BuildLinkEcho(d, LinkType::Echo, 1, 9, 0xCAFE0001u);
  h.client1.Send(d, n, host);
  ASSERT_EQ(ReceiveLink(h.client1, LinkType::EchoReply, r, 1000), kLinkEchoLength);
  EXPECT_TRUE(CheckByteValid(r, kLinkEchoLength));
  LinkEchoDatagram reply;
  ASSERT_TRUE(ReadLinkEcho(r, kLinkEchoLength, &reply));
  EXPECT_EQ(reply.slot, 1);
  EXPECT_EQ(reply.sequence, 9);
  EXPECT_EQ(reply.sentAt, 0xCAFE0001u);

  // Client 2 asking in client 1's name, a stranger, a wrong check byte, a
  // truncated echo, the unused types of the range, a digest of a bad count:
  // no answer at all.
  RawPeer stranger(26543);
  n = BuildLinkEcho(d, LinkType::Echo, 1, 10, 1);
  h.client2.Send(d, n, host);
  stranger.Send(d, n, host);
  d[4] ^= 1;
  h.client1.Send(d, n, host);
  n = BuildLinkEcho(d, LinkType::Echo, 1, 11, 1);
  h.client1.Send(d, n - 1, host);
  for (int type = 0x55; type <= 0x5F; ++type) {
    uint8_t unused[kLinkEchoLength] = {0, static_cast<uint8_t>(type), 1, 0, 0, 0, 0, 0};
    SealDatagram(unused, kLinkEchoLength);
    h.client1.Send(unused, kLinkEchoLength, host);
  }
  const uint32_t digests[kDigestsPerReport] = {1, 2, 3, 4};
  n = BuildDigestReport(d, 1, 60, digests, 1);
  d[3] = 0;
  SealDatagram(d, n);
  h.client1.Send(d, n, host);
  for (RawPeer* p : {&h.client1, &h.client2, &stranger}) {
    EXPECT_EQ(p->Receive(r, sizeof r, 400), -1);
  }

  // The exchange is undisturbed: client 1's inputs are still taken and
  // passed on.
  // (Its window for indexes 54..5: the cells of frames before 3 are 0.)
  uint16_t words[kInputWindow];
  for (int k = 0; k < kInputWindow; ++k) words[k] = k >= 13 ? 0x0AB : 0;
  n = BuildInputs(d, 1, 5, words);
  h.client1.Send(d, n, host);
  ASSERT_EQ(h.client2.ReceiveType(DatagramType::Inputs, r, 1000), kInputsLength);
  EXPECT_EQ(h.host.session.slots[1].ring[5], 0x0AB);
}

TEST(LinkWire, HostNamesTheOddClientAndRepeatsItsNoticeUntilAcknowledged) {
  HostWithRawClients h(26550);
  ASSERT_TRUE(h.Start());
  NetSession* s = &h.host.session;
  const PeerAddress host = LoopbackPeer(26550);
  uint8_t d[kReceiveBufferSize];
  uint8_t r[kReceiveBufferSize];

  // Two periods: both clients agree with the host in the first, client 2
  // differs in the second.
  for (uint32_t frame = 1; frame <= 2 * kDigestPeriodFrames; ++frame)
    NoteOnlineFrame(s, kInputs, kAnchorX, kAnchorY, frame);
  const uint32_t agreed[kDigestsPerReport] = {PeriodDigest(120), PeriodDigest(60)};
  const uint32_t odd[kDigestsPerReport] = {PeriodDigest(120) ^ 1, PeriodDigest(60)};
  int n = BuildDigestReport(d, 1, 120, agreed, 2);
  h.client1.Send(d, n, host);
  Sleep(100);
  uint32_t frame = 0;
  uint8_t oddSlot = 0;
  EXPECT_FALSE(TakeSessionDesyncNotice(s, &frame, &oddSlot)) << "client 2 has not reported";
  n = BuildDigestReport(d, 2, 120, odd, 2);
  h.client2.Send(d, n, host);

  // The notice goes to both clients at once.
  DesyncNoticeDatagram notice;
  for (RawPeer* p : {&h.client1, &h.client2}) {
    n = ReceiveLink(*p, LinkType::DesyncNotice, r, 1000);
    ASSERT_EQ(n, kDesyncNoticeLength);
    ASSERT_TRUE(ReadDesyncNotice(r, n, &notice));
    EXPECT_EQ(notice.frame, 120u);
    EXPECT_EQ(notice.oddSlot, 2);
  }
  ASSERT_TRUE(TakeSessionDesyncNotice(s, &frame, &oddSlot));
  EXPECT_EQ(frame, 120u);
  EXPECT_EQ(oddSlot, 2);
  EXPECT_FALSE(TakeSessionDesyncNotice(s, &frame, &oddSlot)) << "once";

  // Client 1 acknowledges; the frame driver's ticks repeat the notice to
  // client 2 only.
  n = BuildDesyncNotice(d, LinkType::DesyncAck, 2, 120);
  h.client1.Send(d, n, host);
  Sleep(100);
  int toOne = 0, toTwo = 0;
  for (uint32_t f = 121; f <= 150; ++f) {
    NoteOnlineFrame(s, kInputs, kAnchorX, kAnchorY, f);
    Sleep(16);
  }
  while (ReceiveLink(h.client1, LinkType::DesyncNotice, r, 50) > 0) ++toOne;
  while (ReceiveLink(h.client2, LinkType::DesyncNotice, r, 50) > 0) ++toTwo;
  EXPECT_EQ(toOne, 0);
  EXPECT_GE(toTwo, 2);
}

}  // namespace
