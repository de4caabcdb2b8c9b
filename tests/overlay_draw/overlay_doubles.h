// What the overlay tests' double of InitInstantMessaging records and uses.
#pragma once

#include <cstdint>

extern int instantMessagingRuns;         // calls so far
extern std::uint32_t doubleDisplayMs;    // displayMs given to the new overlay
