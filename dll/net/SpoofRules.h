// Test seam for the rules against forged senders: the budget of addresses
// that have not answered, the echoes' nonces, the weighing of digest reports
// and desync notices, the watchers' cookies and their budget for wants. On
// in every build; a test switches them off to show what they prevent.
#pragma once

#include <atomic>

extern std::atomic<bool> g_spoofRules;
// Any thread; one relaxed load.
inline bool SpoofRulesOn() { return g_spoofRules.load(std::memory_order_relaxed); }
