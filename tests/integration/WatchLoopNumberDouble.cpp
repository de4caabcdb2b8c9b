// The watch side of the loop-number step for the guard tests that run
// without a network: a host with no watchers to tell, a watcher that never
// gets the host's value (it keeps its own).
#include "watch/Watchers.h"

void WatchHostLoopNumber(uint32_t) {}
bool WatchTakeLoopNumber(uint32_t*) { return false; }
