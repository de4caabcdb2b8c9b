// A relay link as the socket module drives it: datagrams from the server
// unwrapped with the peer's real address, the peers heard through the relay
// sent back through it, a peer straight on the socket left alone, the
// self-test handed out once, the status the launcher reads.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "relay/RelayAllocation.h"
#include "TurnScript.h"

namespace {

using turnscript::Bytes;

const RelayAddress kServer = MakeRelayAddressV4(0x7F000001, 3478);
const RelayAddress kRelayed = MakeRelayAddressV4(0x0B000001, 49152);
const RelayAddress kMapped = MakeRelayAddressV4(0x0B000002, 40000);
const RelayAddress kFriend = MakeRelayAddressV4(0x0B000003, 50000);
const RelayAddress kLanFriend = MakeRelayAddressV4(0xC0A80103, 7500);

class LinkHarness {
 public:
  LinkHarness() { InitRelayAllocation(&link); }

  void Open(bool selfTest) {
    TurnConfig config{};
    config.server = kServer;
    std::strcpy(config.user, turnscript::kUser);
    std::strcpy(config.password, turnscript::kPassword);
    config.selfTest = selfTest;
    ASSERT_TRUE(StartRelayAllocation(&link, config, SystemRelayCrypto(), &LinkHarness::Capture, this, now));
    ASSERT_EQ(FromServer(turnscript::Challenge(LastSent())), -1);
    ASSERT_EQ(FromServer(turnscript::Grant(LastSent(), kRelayed, kMapped)), -1);
  }

  StunView LastSent() {
    last = sent.back();
    StunView m;
    EXPECT_TRUE(ParseStun(last.data(), static_cast<int>(last.size()), &m));
    return m;
  }

  // What RelayAllocationReceive makes of bytes from `from`.
  int Receive(const Bytes& bytes, RelayAddress* from) {
    buffer.assign(bytes.begin(), bytes.end());
    buffer.resize(bytes.size() + 16);
    return RelayAllocationReceive(&link, buffer.data(), static_cast<int>(bytes.size()), from, now);
  }
  int FromServer(const Bytes& bytes) {
    RelayAddress from = kServer;
    return Receive(bytes, &from);
  }

  RelayAllocation link;
  uint32_t now = 500000;
  std::vector<Bytes> sent;
  Bytes last, buffer;

 private:
  static void Capture(void* context, const uint8_t* bytes, int length) {
    static_cast<LinkHarness*>(context)->sent.push_back(Bytes(bytes, bytes + length));
  }
};

TEST(RelayAllocation, ThePeersOfTheRelayAndOfTheSocketAreToldApart) {
  LinkHarness h;
  h.Open(false);
  // A LAN friend straight on the socket: left as it is.
  const Bytes lan = {0x11, 0x01, 0x02, 0x02};
  RelayAddress from = kLanFriend;
  EXPECT_EQ(h.Receive(lan, &from), 4);
  EXPECT_TRUE(SameRelayAddress(from, kLanFriend));
  EXPECT_EQ(Bytes(h.buffer.begin(), h.buffer.begin() + 4), lan);
  EXPECT_FALSE(RelayAllocationCarries(&h.link, kLanFriend));

  // A friend through the relay: its datagram unwrapped, its real address.
  const uint8_t join[] = {0x22, 0x01, 0x02, 0x02, 0x00};
  from = kServer;
  EXPECT_EQ(h.Receive(turnscript::DataIndication(kFriend, join, sizeof join), &from), 5);
  EXPECT_TRUE(SameRelayAddress(from, kFriend));
  EXPECT_EQ(std::memcmp(h.buffer.data(), join, sizeof join), 0);
  EXPECT_TRUE(RelayAllocationCarries(&h.link, kFriend));

  // The answer goes back through the server.
  const size_t before = h.sent.size();
  const uint8_t accept[] = {0x33, 0x01};
  EXPECT_TRUE(RelayAllocationSend(&h.link, kFriend, accept, sizeof accept, h.now));
  EXPECT_GT(h.sent.size(), before);
}

TEST(RelayAllocation, TheBookOfHeardPeersKeepsTheNewest) {
  LinkHarness h;
  h.Open(false);
  const uint8_t data[] = {1};
  for (int i = 0; i <= kRelayHeardPeers; ++i) {
    h.now += 10;
    RelayAddress from = kServer;
    h.Receive(turnscript::DataIndication(MakeRelayAddressV4(0x0B000100 + i, 50000), data, 1), &from);
  }
  // The first gave way to the last; the second is still known.
  EXPECT_FALSE(RelayAllocationCarries(&h.link, MakeRelayAddressV4(0x0B000100, 50000)));
  EXPECT_TRUE(RelayAllocationCarries(&h.link, MakeRelayAddressV4(0x0B000101, 50000)));
  EXPECT_TRUE(RelayAllocationCarries(&h.link, MakeRelayAddressV4(0x0B000100 + kRelayHeardPeers, 50000)));
}

TEST(RelayAllocation, TheSelfTestIsHandedOutOnceAndOpensTheStatus) {
  LinkHarness h;
  h.Open(true);
  RelayStatus status = RelayAllocationStatus(&h.link);
  EXPECT_EQ(status.state, TurnState::Open);
  EXPECT_FALSE(status.opened);  // not before the self-test's datagram came back
  EXPECT_TRUE(SameRelayAddress(status.relayed, kRelayed));
  uint8_t payload[kSelfTestPayloadLength];
  RelayAddress relayed{};
  ASSERT_TRUE(TakeRelaySelfTest(&h.link, payload, &relayed));
  EXPECT_TRUE(SameRelayAddress(relayed, kRelayed));
  EXPECT_FALSE(TakeRelaySelfTest(&h.link, payload, &relayed));
  // Back through the relay from this PC's other socket: the relay's own.
  EXPECT_EQ(h.FromServer(turnscript::DataIndication(kMapped, payload, kSelfTestPayloadLength)), -1);
  EXPECT_FALSE(RelayAllocationCarries(&h.link, kMapped));
  status = RelayAllocationStatus(&h.link);
  EXPECT_TRUE(status.opened);
  EXPECT_NE(TakeRelayAllocationEvents(&h.link) & kTurnEventOpened, 0u);
}

TEST(RelayAllocation, AStoppedLinkSaysSo) {
  LinkHarness h;
  EXPECT_EQ(RelayAllocationStatus(&h.link).state, TurnState::Idle);
  RelayAddress from = kServer;
  const Bytes stray = {0x01, 0x01, 0x00, 0x00};
  EXPECT_EQ(h.Receive(stray, &from), 4);  // no relay started: nothing is the relay's
  h.Open(false);
  StopRelayAllocation(&h.link, h.now);
  EXPECT_EQ(RelayAllocationStatus(&h.link).state, TurnState::Deleting);
  EXPECT_FALSE(RelayAllocationStatus(&h.link).opened);
  const uint8_t data[] = {1};
  EXPECT_FALSE(RelayAllocationSend(&h.link, kFriend, data, 1, h.now));
}

}  // namespace
