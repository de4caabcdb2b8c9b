// Test programs of the launcher run from a copy of themselves in their working
// folder, so the settings file beside the executable is theirs alone.
#include <gtest/gtest.h>

#include "LauncherHarness.h"
#include "TestMain.h"

int main(int argc, char** argv) {
  const int relayed = RunFromWorkingFolder(argc, argv);
  if (relayed >= 0) return relayed;
  return RunTests(argc, argv);
}
