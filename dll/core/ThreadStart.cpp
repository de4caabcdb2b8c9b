#include "core/ThreadStart.h"

#include <process.h>

namespace {

// Lives on the starting thread's stack until running is set.
struct ThreadLaunch {
  ThreadBody body;
  void* argument;
  HANDLE running;
};

unsigned __stdcall RunLaunchedThread(void* argument) {
  const ThreadLaunch* launch = static_cast<const ThreadLaunch*>(argument);
  const ThreadBody body = launch->body;
  void* const bodyArgument = launch->argument;
  SetEvent(launch->running);
  return body(bodyArgument);
}

}  // namespace

HANDLE StartRunningThread(ThreadBody body, void* argument, HANDLE* slot) {
  ThreadLaunch launch = {body, argument, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  if (!launch.running) return nullptr;
  HANDLE thread =
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, RunLaunchedThread, &launch, 0, nullptr));
  if (thread) {
    // A copy of our own: another thread may close the stored one meanwhile.
    HANDLE mine = nullptr;
    DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &mine, SYNCHRONIZE, FALSE, 0);
    if (slot) *slot = thread;
    // The thread's own end also counts: one ended from outside before it
    // ran never sets running.
    const HANDLE either[2] = {launch.running, mine};
    WaitForMultipleObjects(mine ? 2 : 1, either, FALSE, INFINITE);
    if (mine) CloseHandle(mine);
  }
  CloseHandle(launch.running);
  return thread;
}
