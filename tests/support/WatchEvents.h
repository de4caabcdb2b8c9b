// What the watch threads report, kept for a test to read, and the fixture
// of the tests that run a host's and a watcher's watch threads in one
// process over one players' session of three.
#pragma once

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "net/NetSession.h"
#include "watch/Watchers.h"

// Every event in the order it came: its code, its fields, and the host's
// text it named ("" when none).
struct WatchEvents {
  std::mutex mutex;  // taken by RecordWatchEvent and by every reader below
  std::vector<int32_t> codes;
  std::vector<WatchEvent> records;
  std::vector<std::string> hostTexts;
  // Test thread; takes mutex.
  int Count(int32_t code);
  bool Has(int32_t code) { return Count(code) > 0; }
  // Whether count events of code have come within ms (looked at every 10 ms).
  // Test thread; takes mutex.
  bool WaitFor(int32_t code, DWORD ms, int count = 1);
  // Forgets every event so far. Test thread; takes mutex.
  void Clear();
};

// The WatchEventHandler that keeps events in the WatchEvents given as
// context. Runs on the reporting watch thread; takes that WatchEvents' mutex.
void RecordWatchEvent(int32_t code, const WatchEvent* event, void* context);

// Winsock and a players' session of three for the watch host; at the end
// the watcher leaves and both watch threads are stopped, whatever the test
// started.
class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  NetSession players_;
  WatchEvents hostEvents_, watcherEvents_;
};
