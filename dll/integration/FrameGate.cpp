#include "integration/FrameGate.h"

#include <atomic>

namespace {

// Keyboard reads inside the frame driver right now (0 or 1: one input thread).
std::atomic<int> g_framesInFlight{0};

}  // namespace

void EnterFrameDriver() { g_framesInFlight.fetch_add(1); }

void LeaveFrameDriver() { g_framesInFlight.fetch_sub(1); }

bool WaitForFrameDriver(DWORD limitMs) {
  const DWORD start = GetTickCount();
  while (g_framesInFlight.load() != 0) {
    if (GetTickCount() - start >= limitMs) return false;
    Sleep(1);
  }
  return true;
}
