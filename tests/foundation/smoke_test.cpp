// The test tier every other test stands on: a 32-bit x86 Windows program,
// run under Wine with a display, whose results come back to CTest.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

static_assert(sizeof(void*) == 4, "the game and mlo.dll are 32-bit");

TEST(Foundation, RunsAsThirtyTwoBitX86ProgramUnderWineWithADisplay) {
  SYSTEM_INFO info = {};
  GetSystemInfo(&info);
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL)
      << "the process must see itself as an x86 program, as the game does";

  // Wine's ntdll names its version; a Windows without Wine has no such export.
  typedef const char*(CDECL * WineVersion)();
  const auto version = reinterpret_cast<WineVersion>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"));
  ASSERT_NE(version, nullptr) << "not running under Wine";
  std::printf("Wine %s\n", version());

  // Direct3D and the windows of the integration tests need a screen.
  EXPECT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
  EXPECT_GT(GetSystemMetrics(SM_CYSCREEN), 0);
}
