// Unpredictable bytes from the system's generator (RtlGenRandom of
// advapi32, there since Windows XP): the watchers' cookie key, one per
// process, and the nonces of the echoes.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills out with length random bytes. Should the system's generator fail,
// falls back to a mix of clocks and counters (never the case on Windows or
// Wine; a forger would then still have to guess a 32-bit value per echo).
// Any thread; no lock.
void FillSecureRandom(void* out, size_t length);
uint32_t SecureRandom32();
