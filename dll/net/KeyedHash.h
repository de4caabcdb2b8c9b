// SipHash-2-4 (Aumasson and Bernstein), the keyed hash behind the watchers'
// address cookies: a 64-bit tag of a short message under a 128-bit key that
// nobody without the key can compute. Plain function over bytes; no Win32.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kKeyedHashKeyBytes = 16;

uint64_t SipHash24(const uint8_t key[kKeyedHashKeyBytes], const uint8_t* message, size_t length);
