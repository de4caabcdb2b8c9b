/*
 * Defines the switch that SpoofRulesOn reads; it starts true.
 */
#include "net/SpoofRules.h"

std::atomic<bool> g_spoofRules{true};
