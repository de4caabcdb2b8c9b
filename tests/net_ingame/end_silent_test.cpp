// A client whose host has vanished without closing its port: ten Leaves
// about 500 ms apart, then the drain and one SessionEnded, in a little more
// than 5 s.
#include <gtest/gtest.h>

#include <vector>

#include "PlaySupport.h"

namespace {

TEST(EndSession, TenLeavesToAVanishedHostThenSessionEnded) {
  RawPeer host(21500);
  ASSERT_TRUE(host.ok());
  const uint8_t playing[3] = {kSlotPlaying, kSlotPlaying, kSlotNoPlayer};
  PlayPeer client;
  client.SetUpClient(21501, 1, host.address(), playing);
  ASSERT_EQ(StartInGame(&client.session), 1);
  Sleep(50);
  const DWORD t0 = timeGetTime();
  EndSession(&client.session);
  std::vector<DWORD> leaves;
  uint8_t d[kReceiveBufferSize];
  for (int polls = 0; polls < 200 && client.events.Count(SessionEnded) == 0; ++polls) {
    int n = host.Receive(d, sizeof d, 50);
    if (n == kBareLength && d[1] == static_cast<uint8_t>(DatagramType::Leave)) {
      leaves.push_back(timeGetTime() - t0);
    }
  }
  ASSERT_TRUE(client.events.WaitFor(SessionEnded, 1, 2000));
  const DWORD ended = client.events.Snapshot().back().time - t0;
  ASSERT_EQ(leaves.size(), 10u);
  // About 500 ms apart: each gap loosely (the receiving side has its own
  // scheduling delays), all nine together closely.
  for (size_t i = 1; i < leaves.size(); ++i) {
    EXPECT_GE(leaves[i] - leaves[i - 1], 250u) << "Leave " << i;
    EXPECT_LE(leaves[i] - leaves[i - 1], 900u) << "Leave " << i;
  }
  EXPECT_GE(leaves.back() - leaves.front(), 4300u);
  EXPECT_LE(leaves.back() - leaves.front(), 5200u);
  EXPECT_GE(ended, 5000u);
  EXPECT_LE(ended, 6500u);
  EXPECT_EQ(client.events.Count(SessionEnded), 1);
  EXPECT_EQ(client.session.socket, INVALID_SOCKET);
  std::printf("SessionEnded after %lu ms\n", static_cast<unsigned long>(ended));
}

}  // namespace
