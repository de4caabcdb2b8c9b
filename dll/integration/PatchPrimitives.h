// Patch primitives: each write is bracketed by a temporary read-write
// protection of exactly the bytes written, restored afterwards. A protection
// that cannot be changed writes nothing and yields the failure value.
#pragma once
#include <cstdint>

// Replaces the 4-byte pointer at `address`; returns the pointer that was
// there, or null when the protection could not be changed.
void* SwapPointer(void* address, const void* replacement);

// `operand` is the 32-bit displacement of a near call (0xE8 one byte before).
// Makes the call go to `replacement`; returns the absolute target it had, or
// 0 when the protection could not be changed.
uintptr_t RetargetCall(void* operand, const void* replacement);

// Writes a 5-byte near call to `target` at `address`; 1 when written, 0 when
// the protection could not be changed.
int InsertCall(void* address, const void* target);

// Writes four raw bytes at `address` when the protection can be changed.
void WriteCodeBytes(void* address, const uint8_t bytes[4]);
