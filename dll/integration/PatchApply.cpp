#include <windows.h>

#include "integration/PatchPrimitives.h"
#include "integration/PatchTable.h"

namespace {

bool ApplyRow(uintptr_t base, const PatchPoint& row) {
  void* place = reinterpret_cast<void*>(base + row.rva);
  switch (row.kind) {
    case PatchKind::ImportSlot: {
      void* kept = SwapPointer(place, row.replacement);
      if (row.kept) *row.kept = kept;
      return kept != nullptr;
    }
    case PatchKind::CallOperand: {
      const uintptr_t kept = RetargetCall(place, row.replacement);
      if (row.kept) *row.kept = reinterpret_cast<void*>(kept);
      return kept != 0;
    }
    case PatchKind::InsertedCall:
      return InsertCall(place, row.replacement) == 1;
    case PatchKind::RawBytes: {
      DWORD previous = 0;
      // WriteCodeBytes reports nothing; the same protection test tells
      // whether it could write.
      if (!VirtualProtect(place, 4, PAGE_READWRITE, &previous)) return false;
      DWORD ignored = 0;
      VirtualProtect(place, 4, previous, &ignored);
      WriteCodeBytes(place, row.bytes);
      return true;
    }
  }
  return false;
}

}  // namespace

int ApplyPatches(uintptr_t base, const PatchPoint* rows, int count, bool* written) {
  bool done[64] = {};
  int applied = 0;
  for (int i = 0; i < count && i < 64; ++i) {
    const int required = rows[i].requiredRow;
    if (required >= 0 && (required >= i || !done[required])) continue;
    done[i] = ApplyRow(base, rows[i]);
    if (done[i]) ++applied;
  }
  if (written) {
    for (int i = 0; i < count && i < 64; ++i) written[i] = done[i];
  }
  return applied;
}

