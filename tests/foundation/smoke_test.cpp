// The test tier runs: a target program under Wine reports its results.
#include <gtest/gtest.h>
#include <windows.h>

TEST(Foundation, RunsAsThirtyTwoBitWindowsProgram) {
  EXPECT_EQ(sizeof(void*), 4u);
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  EXPECT_NE(GetModuleHandleW(L"kernel32.dll"), nullptr);
}
