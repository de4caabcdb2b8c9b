// One online frame of the lockstep, as every driver plays it: the game's
// frame driver, mlo_netcheck --frames, the tests' game threads and the
// exchange benchmark.
#pragma once

#include <cstdint>

#include "net/NetSession.h"

// No change of the input delay this frame.
constexpr int32_t kKeepInputDelay = -1;

// Plays frame frameCounter (counted from the first frame of the game): a
// requested delay (0..5, or kKeepInputDelay) is applied first; then
// localInput is recorded for the frame, the three slots' inputs are waited
// for (WaitInput, with its requests and its limits) and handed back in
// applied; at the start of play it then waits for the other PCs to be in
// step (WaitForPeersAtStart). The driver's own work on the inputs (keys,
// replay, history, watchers, the desync check) follows the call.
// Thread: game's input (the driver's frame thread); takes the locks of
// RecordInput, WaitInput and WaitForPeersAtStart, one at a time.
void StepOnlineFrame(NetSession* session, int32_t frameCounter, InputWord localInput,
                     int32_t requestedDelay, InputWord applied[kSlotCount]);
