/*
 * One lockstep frame: a delay change first, then the local input recorded, then every slot's input
 * collected in slot order.
 */
#include "net/play/FrameStep.h"

#include "net/play/InGameExchange.h"

void StepOnlineFrame(NetSession* session, int32_t frameCounter, InputWord localInput,
                     int32_t requestedDelay, InputWord applied[kSlotCount]) {
  if (requestedDelay != kKeepInputDelay) ApplyInputDelay(session, requestedDelay);
  // Frames kRingSize apart share an entry; a negative frameCounter would give a negative index.
  const int32_t index = frameCounter % kRingSize;
  RecordInput(session, -1, index, &localInput);
  for (int p = 0; p < kSlotCount; ++p) applied[p] = WaitInput(session, p, index);
  WaitForPeersAtStart(session, frameCounter);
}
