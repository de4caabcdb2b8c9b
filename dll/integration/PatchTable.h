// The patch table: the fifteen places of the host image that the DLL
// rewrites at attach, applied in order, each at base + RVA.
#pragma once
#include <cstdint>

enum class PatchKind : uint8_t {
  ImportSlot,    // SwapPointer: an import address table slot
  CallOperand,   // RetargetCall: displacement of a near call
  InsertedCall,  // InsertCall: a 5-byte call to a stub over host code
  RawBytes,      // WriteCodeBytes: four bytes
};

struct PatchPoint {
  uint32_t rva;
  PatchKind kind;
  const void* replacement;  // ImportSlot, CallOperand, InsertedCall: the DLL function
  const uint8_t* bytes;     // RawBytes: the four bytes
  void** kept;              // receives the value replaced, or null when the row keeps none
  int requiredRow;          // row that must have been written before this one, or -1
};

constexpr int kHostPatchCount = 15;

// The host's fifteen rows, in the order applied.
const PatchPoint* HostPatchTable();

// Applies rows in order at base + rva (at most 64 rows). A failed row stops
// no other; a row whose required row failed is skipped. written[i] (when
// given) tells which rows were written; a raw-bytes row counts as written
// once attempted, since WriteCodeBytes reports nothing. Returns the number of
// rows written.
int ApplyPatches(uintptr_t base, const PatchPoint* rows, int count, bool* written);

// The work of the DLL's attach: the host table at the executable's base,
// then the instruction-cache flush over the whole process.
void InstallHostPatches();
