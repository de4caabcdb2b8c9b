// A watching run's file and data guards: save0.dat is never written nor
// truncated, the loop number is the host's, and the host passes on what its
// players agreed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/GameContext.h"
#include "integration/FileGuards.h"
#include "integration/LoopAgreement.h"
#include "net/NetSession.h"
#include "net/play/ReliableSend.h"
#include "replay/ReplayLog.h"
#include "watch/Watchers.h"

namespace {

std::vector<uint32_t> g_told;
uint32_t g_hostValue = 0;
bool g_hostKnown = true;

}  // namespace

// The reliable send is not under test: a double that sends nothing.
void SendReliable(NetSession*, int32_t, const void*, uint8_t) {}

// Doubles of the watch side: what the host tells its watchers is noted, and
// the host's value a watcher waits for is the test's.
void WatchHostLoopNumber(uint32_t agreed) { g_told.push_back(agreed); }
bool WatchTakeLoopNumber(uint32_t* value) {
  *value = g_hostValue;
  return g_hostKnown;
}

namespace {

class WatchGuards : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGameContext();
    realCreateFileA = CreateFileA;
    realWriteFile = WriteFile;
    g_told.clear();
  }
  void TearDown() override {
    ResetGameContext();
    std::remove(kSave);
  }
  static constexpr const char* kSave = "save0.dat";
};

TEST_F(WatchGuards, AWatchingRunNeverWritesNorTruncatesItsSaveData) {
  FILE* f = std::fopen(kSave, "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("player's own progress", f);
  std::fclose(f);
  g_context.mode = SessionMode::Recording;  // a watcher that records
  g_context.watcherRun = 1;
  g_context.watching = 1;
  HANDLE h = CreateFileHook(kSave, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFileHook(h, "overwritten", 11, &written, nullptr));
  CloseHandle(h);
  // Watching has ended and the game runs on offline: still kept.
  g_context.watching = 0;
  g_context.mode = SessionMode::RecordingEnded;
  h = CreateFileHook(kSave, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_TRUE(WriteFileHook(h, "again", 5, &written, nullptr));
  CloseHandle(h);
  f = std::fopen(kSave, "rb");
  char back[64] = {};
  std::fread(back, 1, sizeof back - 1, f);
  std::fclose(f);
  EXPECT_STREQ(back, "player's own progress");
}

TEST_F(WatchGuards, AWatcherPlaysTheHostsLoopNumberAndRecordsIt) {
  g_context.watcherRun = 1;
  g_context.watching = 1;
  g_context.mode = SessionMode::Recording;
  g_context.replay = CreateReplayLog();
  ASSERT_NE(g_context.replay, nullptr);
  ReplayLog& log = *g_context.replay;
  struct Case {
    uint32_t own, hosts;
    bool known;
    uint32_t played;
  } cases[] = {{9, 2, true, 2}, {2, 7, true, 7}, {5, 1, false, 5}};
  for (const Case& c : cases) {
    g_hostValue = c.hosts;
    g_hostKnown = c.known;
    EXPECT_EQ(LoopNumberStepForGame(c.own, nullptr), c.played);
    EXPECT_EQ(log.loopNumber, c.played);
    EXPECT_EQ(g_context.localLoopNumber, c.own) << "the own value is kept for the save";
  }
  EXPECT_TRUE(g_told.empty()) << "a watcher tells nobody";
  DiscardReplay();
}

TEST_F(WatchGuards, TheHostTellsItsWatchersTheAgreedValueAndClientsDoNot) {
  NetSession session{};  // nobody playing but the host
  g_context.session = &session;
  g_context.inPlay = 1;
  g_context.localSlot = 0;  // no client playing: the host's own value is agreed at once
  EXPECT_EQ(LoopNumberStepForGame(4, nullptr), 4u);
  ASSERT_EQ(g_told.size(), 1u);
  EXPECT_EQ(g_told[0], 4u);
  g_context.localSlot = 1;  // a client whose host is not playing keeps its value
  EXPECT_EQ(LoopNumberStepForGame(6, nullptr), 6u);
  EXPECT_EQ(g_told.size(), 1u);
  g_context.session = nullptr;
}

}  // namespace
