/*
 * Applies a table of patches to a loaded module in row order, choosing the write primitive by row
 * kind. Each outcome is remembered so that later rows can depend on earlier ones. A failed row
 * does not stop the rest or undo those already applied.
 */
#include "integration/PatchTable.h"

#include "integration/PatchPrimitives.h"

namespace {

constexpr int kMaxPatchRows = 64;  // more than any table needs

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
    case PatchKind::RawBytes:
      WriteCodeBytes(place, row.bytes);
      return true;  // WriteCodeBytes reports nothing; the row counts as applied
  }
  return false;
}

}  // namespace

int ApplyPatches(uintptr_t base, const PatchPoint* rows, int count, bool* written) {
  bool done[kMaxPatchRows] = {};
  int applied = 0;
  for (int i = 0; i < count && i < kMaxPatchRows; ++i) {
    const int required = rows[i].requiredRow;
    // A negative requiredRow means no dependency. The required row must come earlier and have
    // succeeded: if row 2 fails, row 5 that needs it is skipped, and so is row 7 that needs row 5.
    if (required >= 0 && (required >= i || !done[required])) continue;
    done[i] = ApplyRow(base, rows[i]);
    if (done[i]) ++applied;
  }
  if (written) {
    for (int i = 0; i < count && i < kMaxPatchRows; ++i) written[i] = done[i];
  }
  return applied;
}

