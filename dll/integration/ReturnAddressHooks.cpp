/*
 * Acts on a call only when its return address matches one known host call site: one sets the
 * tracker's positions-off flag, the other ends network play.
 */
#include <windows.h>

#include "core/GameContext.h"
#include "core/HostGame.h"
#include "integration/CodeStubs.h"
#include "integration/RunEnd.h"
#include "overlay/PlayerTracker.h"

extern "C" {
void* realPositionsOffImport = nullptr;
void* realEndOfPlayImport = nullptr;
uintptr_t hostImageBaseOverride = 0;
}

uintptr_t HostImageBase() {
  if (hostImageBaseOverride) return hostImageBaseOverride;
  return reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
}

extern "C" void PositionsOffCaller(uint32_t returnAddress) {
  const uint32_t base = static_cast<uint32_t>(HostImageBase());
  // Subtracting the load base leaves an offset that holds wherever the image is loaded.
  if (returnAddress - base == host::kReturnPositionsOff) g_playerTracker.positionsOff = 1;
}

extern "C" void EndOfPlayCaller(uint32_t returnAddress) {
  const uint32_t base = static_cast<uint32_t>(HostImageBase());
  // Outside play the matching call does nothing.
  if (returnAddress - base == host::kReturnEndOfPlay && g_context.inPlay == 1) FinishNetworkPlay();
}
