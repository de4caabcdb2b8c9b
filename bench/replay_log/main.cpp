// Records one hour of online play (60 frames per second, three InputWords per
// frame: 648 000 words) and 1 000 chat lines, then prints the cost of each
// AddFrame, the time of WriteReplay and of LoadReplay, and the memory the
// recording takes per word.
#include <windows.h>

#include <cstdio>
#include <string>

#include "core/GameContext.h"
#include "replay/ReplayLog.h"

namespace {

constexpr int kFramesPerSecond = 60;
constexpr int kSeconds = 3600;
constexpr int kWords = kFramesPerSecond * kSeconds * 3;  // 648 000
constexpr int kChatLines = 1000;

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Committed private memory of the process, walked region by region (the
// process counters are not kept by every platform layer).
SIZE_T PrivateBytes() {
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION region;
  for (const char* p = nullptr;
       VirtualQuery(p, &region, sizeof region) == sizeof region;
       p = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    if (static_cast<const char*>(region.BaseAddress) + region.RegionSize < p) break;
  }
  return total;
}

}  // namespace

int main() {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  const std::wstring path = std::wstring(folder) + L"mlo_bench_replay.rep";

  const SIZE_T memoryBefore = PrivateBytes();
  g_context.replay = CreateReplayLog();
  const std::wstring line(40, L'\u3042');
  int chatEvery = kWords / kChatLines;

  const double recordStart = Now();
  for (int i = 0; i < kWords; ++i) {
    AddFrame(static_cast<std::uint16_t>(i & 0x1FF));
  }
  const double framesDone = Now();
  for (int i = 0; i < kChatLines; ++i) AddMessage(i * chatEvery / 3, i % 3, line.c_str());
  const double recordEnd = Now();
  const SIZE_T memoryAfter = PrivateBytes();

  const double writeStart = Now();
  const int written = WriteReplay(path.c_str());
  const double writeEnd = Now();
  DiscardReplay();

  g_context.replay = CreateReplayLog();
  const double loadStart = Now();
  const int loaded = LoadReplay(path.c_str());
  const double loadEnd = Now();
  DiscardReplay();

  WIN32_FILE_ATTRIBUTE_DATA info = {};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info);
  DeleteFileW(path.c_str());

  std::printf("replay log: %d words (one hour at %d frames per second), %d chat lines\n", kWords,
              kFramesPerSecond, kChatLines);
  std::printf("AddFrame:    %.1f ns per call\n", (framesDone - recordStart) * 1e9 / kWords);
  std::printf("AddMessage:  %.1f ns per call\n", (recordEnd - framesDone) * 1e9 / kChatLines);
  std::printf("WriteReplay: %.1f ms (%s, %lu bytes)\n", (writeEnd - writeStart) * 1e3,
              written ? "ok" : "FAILED", static_cast<unsigned long>(info.nFileSizeLow));
  std::printf("LoadReplay:  %.1f ms (%s)\n", (loadEnd - loadStart) * 1e3, loaded ? "ok" : "FAILED");
  std::printf("memory:      %.1f bytes per recorded word (chat lines included)\n",
              static_cast<double>(memoryAfter - memoryBefore) / kWords);
  return written && loaded ? 0 : 1;
}
