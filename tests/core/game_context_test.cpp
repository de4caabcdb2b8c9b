// The shared game context: a freshly loaded DLL and every reset start from
// the same state, whatever any field held before.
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

bool ContextEquals(const std::vector<unsigned char>& bytes) {
  return std::memcmp(const_cast<const GameContext*>(&g_context), bytes.data(), sizeof g_context) == 0;
}

// Every field zero or null, no replay and no delay change pending: a field
// added later without its load-time value, or left out of the reset, shows
// here without being named.
std::vector<unsigned char> ZeroStateWithNoDelayPending() {
  GameContext expected;
  std::memset(static_cast<void*>(&expected), 0, sizeof expected);
  expected.mode = SessionMode::NoReplay;
  expected.requestedDelay = -1;
  std::vector<unsigned char> bytes(sizeof expected);
  std::memcpy(bytes.data(), &expected, sizeof expected);
  return bytes;
}

TEST(GameContext, LoadsWithEveryFieldClearedAndNoDelayChangePending) {
  EXPECT_EQ(std::memcmp(g_atLoad.data(), ZeroStateWithNoDelayPending().data(), sizeof g_context),
            0);
}

TEST(GameContext, ResetClearsEveryFieldWhateverItHeld) {
  // Every byte written, the newest fields and the padding among them.
  const unsigned char patterns[] = {0x01, 0x5A, 0xFF};
  for (unsigned char pattern : patterns) {
    SCOPED_TRACE(static_cast<int>(pattern));
    std::memset(static_cast<void*>(&g_context), pattern, sizeof g_context);
    ResetGameContext();
    EXPECT_TRUE(ContextEquals(g_atLoad));
  }
}

}  // namespace
