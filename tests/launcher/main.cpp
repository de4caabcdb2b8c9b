// Test programs of the launcher run from a copy of themselves in their working
// folder, so the settings file beside the executable is theirs alone.
#include <gtest/gtest.h>

#include "LauncherHarness.h"

int main(int argc, char** argv) {
  const int relayed = RunFromWorkingFolder(argc, argv);
  if (relayed >= 0) return relayed;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
