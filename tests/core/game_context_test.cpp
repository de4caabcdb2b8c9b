// The shared game context as a freshly loaded DLL has it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/GameContext.h"

namespace {

// Taken before main, before any test has touched the context.
std::vector<unsigned char> SnapshotContext() {
  // Sized to the whole struct, so padding between fields is saved along with the fields.
  std::vector<unsigned char> bytes(sizeof g_context);
  std::memcpy(bytes.data(), const_cast<const GameContext*>(&g_context), sizeof g_context);
  return bytes;
}
const std::vector<unsigned char> g_atLoad = SnapshotContext();

// Reads the saved bytes in place, without a copy. The reference stays valid because g_atLoad is
// constant and never resized.
const GameContext& AtLoad() { return *reinterpret_cast<const GameContext*>(g_atLoad.data()); }

TEST(GameContext, StartsWithNullPointersNoReplayNotInPlayAndNoDelayPending) {
  const GameContext& c = AtLoad();
  EXPECT_EQ(c.module, nullptr);
  EXPECT_EQ(c.session, nullptr);
  EXPECT_EQ(c.replay, nullptr);
  EXPECT_EQ(c.gameWindow, nullptr);
  EXPECT_EQ(c.gameWindowProc, nullptr);
  EXPECT_EQ(c.device, nullptr);
  EXPECT_EQ(c.chatOverlay, nullptr);
  EXPECT_EQ(c.inputPanel, nullptr);
  EXPECT_EQ(static_cast<int>(c.mode), static_cast<int>(SessionMode::NoReplay));
  EXPECT_EQ(c.inPlay, 0);
  // The idle value is -1 rather than 0, so a context that was merely zero-filled would fail here.
  EXPECT_EQ(c.requestedDelay, -1);
  EXPECT_EQ(c.keyConfigReads, 0);
  EXPECT_EQ(c.localSlot, 0);
  EXPECT_EQ(c.localLoopNumber, 0u);
  EXPECT_EQ(c.frameCounter, 0);
  EXPECT_EQ(c.frameNumber, 0);
  EXPECT_EQ(c.joystickReads, 0);
  EXPECT_EQ(c.localInput, 0);
  EXPECT_EQ(c.playbackPaused, 0);
  EXPECT_EQ(c.replayDirectory[0], L'\0');
  for (int i = 0; i < host::kKeyConfigEntries; ++i) EXPECT_EQ(c.keyConfig[i], 0) << i;
}

// Changes five fields of different kinds first, so a reset that does nothing cannot pass.
TEST(GameContext, ResetGivesBackTheLoadTimeState) {
  g_context.inPlay = 1;
  g_context.requestedDelay = 4;
  g_context.mode = SessionMode::PlaybackEnded;
  g_context.keyConfig[56] = 7;
  g_context.replayDirectory[0] = L'x';
  ResetGameContext();
  // Comparing raw bytes also covers fields this test never names. If keyConfig[56] kept its 7, for
  // example, memcmp would return non-zero.
  EXPECT_EQ(std::memcmp(const_cast<const GameContext*>(&g_context), g_atLoad.data(), sizeof g_context), 0);
}

}  // namespace
