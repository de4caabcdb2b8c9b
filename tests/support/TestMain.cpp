#include "TestMain.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <vector>

namespace {

// How long a thread may take to get through Wine's start-up on a starved
// machine before the program says so.
constexpr DWORD kThreadStartMs = 60000;
constexpr DWORD kPollMs = 1;

// Threads that have reached DLL_THREAD_ATTACH and not yet DLL_THREAD_DETACH,
// by id; 0 marks a free cell. Written from the TLS callback, under the
// loader's lock, so without allocation or a lock of ours.
constexpr int kAttachedCells = 1024;
std::atomic<DWORD> g_attached[kAttachedCells];

void NoteAttached(DWORD id) {
  for (auto& cell : g_attached) {
    DWORD free = 0;
    if (cell.compare_exchange_strong(free, id)) return;
  }
}

void NoteDetached(DWORD id) {
  for (auto& cell : g_attached) {
    DWORD mine = id;
    if (cell.compare_exchange_strong(mine, 0)) return;
  }
}

bool Attached(DWORD id) {
  for (const auto& cell : g_attached) {
    if (cell.load() == id) return true;
  }
  return false;
}

// Runs on each new thread once Wine's start-up is behind it, and on each
// thread's end.
void NTAPI CountThreadAttach(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH) NoteAttached(GetCurrentThreadId());
  if (reason == DLL_THREAD_DETACH) NoteDetached(GetCurrentThreadId());
}

// The other threads of this process that have not reached their attach.
std::vector<DWORD> ThreadsStarting() {
  std::vector<DWORD> starting;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return starting;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) continue;
    if (!Attached(entry.th32ThreadID)) starting.push_back(entry.th32ThreadID);
  }
  CloseHandle(snapshot);
  return starting;
}

}  // namespace

// The loader calls the callbacks between __xl_a and __xl_z of the C run-time.
extern "C" __attribute__((section(".CRT$XLM"), used)) const PIMAGE_TLS_CALLBACK g_countThreadAttach =
    CountThreadAttach;

bool WaitUntilThreadsRun(DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  std::vector<DWORD> starting = ThreadsStarting();
  while (!starting.empty() && GetTickCount() - start < timeoutMs) {
    Sleep(kPollMs);
    starting = ThreadsStarting();
  }
  if (starting.empty()) return true;
  std::fprintf(stderr, "threads not started after %lu ms:", static_cast<unsigned long>(timeoutMs));
  for (DWORD id : starting) std::fprintf(stderr, " %lu", static_cast<unsigned long>(id));
  std::fprintf(stderr, "\n");
  std::fflush(stderr);
  return false;
}

int RunTests(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  {
    // googletest's trace stack is thread-local: its first use on this
    // thread starts the watcher of this thread's values.
    testing::ScopedTrace startsWatcher(__FILE__, __LINE__, "");
  }
  if (!WaitUntilThreadsRun(kThreadStartMs)) return 1;
  const int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  if (!WaitUntilThreadsRun(kThreadStartMs)) return 1;
  return result;
}
