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

// The host table's rows by what they patch, in the order applied.
enum HostPatchRow : int {
  kCreateWindowSlotRow,      // CreateWindowExA import: the session controller
  kCreateFileSlotRow,        // CreateFileA import: the file guards
  kReadFileSlotRow,          // ReadFile import
  kWriteFileSlotRow,         // WriteFile import
  kPositionsOffSlotRow,      // the import that turns position tracking off
  kEndOfPlaySlotRow,         // the import the game calls at the end of play
  kDirect3DCreateSlotRow,    // Direct3DCreate9 import
  kPositionSlotRow,          // the position import of player tracking
  kCoCreateInstanceSlotRow,  // CoCreateInstance import: input capture
  kLoadDataCallRow,          // the call of the progress-data load routine
  kSaveDataCallRow,          // the call of the progress-data save routine
  kSlotScanCallRow,          // inserted call: the player-slot scan stub
  kArmingCallRow,            // inserted call over the arming instructions
  kObjectNoteCallRow,        // inserted call: the object note stub
  kArmingTailJumpRow,        // raw bytes: jump over the rest of the arming instructions
  kHostPatchCount
};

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
