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

// Bytes of one entry of a COM object's function table.
constexpr std::uint32_t kTableEntryBytes = 4;

// Replaces the 4-byte entry at `byteOffset` of the object's function table
// with `hook`, keeping the old entry in *saved. Entry already the hook: no
// write, *saved unchanged. Protection not changeable: no write, *saved null.
// Returns 1 when the entry holds the hook afterwards, 0 otherwise.
// Thread: the host thread that creates the object; no lock.
int ReplaceInterfaceEntry(void* object, std::uint32_t byteOffset, void* hook, void** saved);

// Writes four raw bytes at `address` when the protection can be changed.
void WriteCodeBytes(void* address, const uint8_t bytes[4]);
