// Patch primitives and the ordered application of patch rows, on pages of
// the test's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "integration/PatchPrimitives.h"
#include "integration/PatchTable.h"

namespace {

// The size of one x86 page, the unit in which Windows commits memory and changes its protection.
// The fixture needs it exact, because the first, middle and last page must each be able to have a
// different state.
constexpr SIZE_T kPage = 0x1000;

// Three pages: committed, reserved only (its protection cannot be changed),
// committed. The middle page stands for a patch place that cannot be written.
class Pages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reserving all three pages in one call keeps them adjacent, so the distances between the
    // lower and upper page are the same on every run. Committing only the first and last leaves
    // the middle one reserved, and VirtualProtect fails on a page that is not committed.
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, 3 * kPage, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(base_, nullptr);
    ASSERT_NE(VirtualAlloc(base_, kPage, MEM_COMMIT, PAGE_EXECUTE_READ), nullptr);
    ASSERT_NE(VirtualAlloc(base_ + 2 * kPage, kPage, MEM_COMMIT, PAGE_EXECUTE_READ), nullptr);
  }
  // MEM_RELEASE takes the base of the reservation and a size of 0; it frees the three pages
  // together, committed or not.
  void TearDown() override { VirtualFree(base_, 0, MEM_RELEASE); }

  uint8_t* Good(size_t offset) { return base_ + offset; }
  uint8_t* Locked(size_t offset) { return base_ + kPage + offset; }
  uint8_t* Upper(size_t offset) { return base_ + 2 * kPage + offset; }

  // Writes bytes although the page is read-only for the code under test.
  void Poke(uint8_t* at, const void* bytes, size_t size) {
    DWORD old = 0;
    // A failed ASSERT here leaves only this helper, not the test that called it.
    ASSERT_TRUE(VirtualProtect(at, size, PAGE_READWRITE, &old));
    std::memcpy(at, bytes, size);
    // Puts the page back to execute-read, so that the code under test has to lift the protection
    // itself. VirtualProtect needs a valid place for the previous value, hence old is passed
    // again.
    VirtualProtect(at, size, old, &old);
  }
  DWORD Protection(void* at) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(at, &info, sizeof(info));
    return info.Protect;
  }
  int32_t Displacement(const uint8_t* operand) {
    int32_t value = 0;
    // Copied rather than dereferenced, since an operand sits one byte after its opcode and is
    // often unaligned.
    std::memcpy(&value, operand, 4);
    return value;
  }

  uint8_t* base_ = nullptr;
};

TEST_F(Pages, SwapPointerKeepsTheOldPointerAndRestoresTheProtection) {
  void* old = reinterpret_cast<void*>(0x12345678);
  Poke(Good(0x40), &old, 4);
  void* replacement = reinterpret_cast<void*>(0x0BADF00D);
  EXPECT_EQ(SwapPointer(Good(0x40), replacement), old);
  void* now = nullptr;
  std::memcpy(&now, Good(0x40), 4);
  EXPECT_EQ(now, replacement);
  EXPECT_EQ(Protection(Good(0x40)), static_cast<DWORD>(PAGE_EXECUTE_READ));
}

TEST_F(Pages, RetargetCallReadsTheDisplacementAsSigned) {
  struct Case {
    const char* name;
    size_t callAt;        // offset of the E8 in the upper page
    // Negative when the target lies below the upper page.
    intptr_t oldTarget;   // offset of the old target from the upper page's start
  };
  const Case cases[] = {
      {"forward", 0x100, 0x800},
      {"backward into the page below", 0x800, -static_cast<intptr_t>(2 * kPage) + 0x10},
      {"backward within the page", 0x900, 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t* call = Upper(c.callAt);
    const uintptr_t oldTarget = reinterpret_cast<uintptr_t>(Upper(0)) + c.oldTarget;
    // An E8 call counts from the end of its five bytes. For the last case the call is at 0x900 and
    // the target at 0x20, so the displacement is 0x20 - 0x905 = -0x8E5; read as unsigned it would
    // give a wrong old target.
    const int32_t old = static_cast<int32_t>(oldTarget - reinterpret_cast<uintptr_t>(call + 5));
    uint8_t code[5] = {0xE8};
    std::memcpy(code + 1, &old, 4);
    Poke(call, code, 5);

    const uintptr_t replacement = reinterpret_cast<uintptr_t>(Good(0x10));
    // RetargetCall is given the operand, one byte past the opcode, and returns the old target as
    // an absolute address.
    EXPECT_EQ(RetargetCall(call + 1, reinterpret_cast<void*>(replacement)), oldTarget);
    EXPECT_EQ(call[0], 0xE8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(call + 5) + Displacement(call + 1), replacement);
  }
}

TEST_F(Pages, InsertCallWritesTheDisplacementFromTheNextInstruction) {
  struct Case {
    const char* name;
    uint8_t* at;
    uint8_t* target;
    bool negative;
  };
  // Both directions are needed to check the sign: from 0x2300 to 0x20 the displacement is 0x20 -
  // 0x2305 = -0x22E5, from 0x300 to 0x2020 it is 0x2020 - 0x305 = 0x1D1B.
  const Case cases[] = {
      {"above its target", Upper(0x300), Good(0x20), true},
      {"below its target", Good(0x300), Upper(0x20), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InsertCall(c.at, c.target), 1);
    EXPECT_EQ(c.at[0], 0xE8);
    const int32_t d = Displacement(c.at + 1);
    EXPECT_EQ(d < 0, c.negative);
    EXPECT_EQ(c.at + 5 + d, c.target);
  }
}

TEST_F(Pages, WriteCodeBytesWritesTheFourBytesUnchanged) {
  const uint8_t bytes[4] = {0xEB, 0x02, 0xCC, 0xCC};
  WriteCodeBytes(Good(0x77), bytes);
  EXPECT_EQ(std::memcmp(Good(0x77), bytes, 4), 0);
}

TEST_F(Pages, APlaceWhoseProtectionCannotChangeWritesNothing) {
  // Each primitive that returns something reports failure as null or 0. WriteCodeBytes returns
  // nothing, so for it the test can only show that the call comes back.
  EXPECT_EQ(SwapPointer(Locked(0x10), Good(0)), nullptr);
  EXPECT_EQ(RetargetCall(Locked(0x20), Good(0)), 0u);
  EXPECT_EQ(InsertCall(Locked(0x30), Good(0)), 0);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  WriteCodeBytes(Locked(0x40), bytes);  // must not fault
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(Locked(0), &info, sizeof(info));
  // The reserved page cannot be read to compare bytes, so its state is checked instead: still
  // reserved means nothing committed it.
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_RESERVE));
}

// Only its address is used, as the target of the patched rows; it is never called.
int Replacement() { return 7; }

TEST_F(Pages, RowsApplyInOrderAndAFailedRowStopsOnlyItsDependant) {
  // An import slot, a call, an inserted call on the locked page, the raw
  // bytes that depend on it, and an inserted call after them.
  void* slotValue = reinterpret_cast<void*>(0x11111111);
  Poke(Good(0x10), &slotValue, 4);
  const uint8_t call[5] = {0xE8, 0, 0, 0, 0};  // a call to the next instruction
  Poke(Good(0x20), call, 5);
  const uint8_t jump[4] = {0xEB, 0x02, 0xCC, 0xCC};
  const uint8_t before[4] = {0x8B, 0x49, 0x08, 0x90};
  Poke(Good(0x35), before, 4);

  // The kept pointers start at 1, a value no row produces, so a null left by a failed row can be
  // told from a pointer that was not touched.
  void* keptSlot = reinterpret_cast<void*>(1);
  void* keptCall = reinterpret_cast<void*>(1);
  void* keptLocked = reinterpret_cast<void*>(1);
  const uintptr_t base = reinterpret_cast<uintptr_t>(base_);
  const void* fn = reinterpret_cast<const void*>(Replacement);
  // Places are offsets from base. The last field is the index of the row this one depends on, or
  // -1 for none: row 4 needs row 3, which fails on the locked page, and row 7 needs row 6, which
  // succeeds. The place of row 4 is itself writable, so only the dependency can keep it from being
  // written. The call of row 6 fills 0x60 to 0x64, and the bytes of row 7 follow directly at 0x65.
  const PatchPoint rows[] = {
      {0x10, PatchKind::ImportSlot, fn, nullptr, &keptSlot, -1},
      {static_cast<uint32_t>(kPage + 0x10), PatchKind::ImportSlot, fn, nullptr, &keptLocked, -1},
      {0x21, PatchKind::CallOperand, fn, nullptr, &keptCall, -1},
      {static_cast<uint32_t>(kPage + 0x30), PatchKind::InsertedCall, fn, nullptr, nullptr, -1},
      {0x35, PatchKind::RawBytes, nullptr, jump, nullptr, 3},
      {static_cast<uint32_t>(2 * kPage + 0x50), PatchKind::InsertedCall, fn, nullptr, nullptr, -1},
      {0x60, PatchKind::InsertedCall, fn, nullptr, nullptr, -1},
      {0x65, PatchKind::RawBytes, nullptr, jump, nullptr, 6},
  };
  bool written[8] = {};
  // The result counts the rows written: 0, 2, 5, 6 and 7. Rows after a failure still run unless
  // they depend on it.
  EXPECT_EQ(ApplyPatches(base, rows, 8, written), 5);
  const bool expected[8] = {true, false, true, false, false, true, true, true};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(written[i], expected[i]) << "row " << i;

  EXPECT_EQ(keptSlot, slotValue);
  EXPECT_EQ(keptLocked, nullptr);
  // The call at 0x20 had displacement 0, so its old target is the next instruction, 0x20 + 5 =
  // 0x25.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(keptCall), base + 0x25);
  EXPECT_EQ(std::memcmp(Good(0x35), before, 4), 0) << "raw bytes after a failed call";
  EXPECT_EQ(std::memcmp(Good(0x65), jump, 4), 0) << "raw bytes after a written call";
  EXPECT_EQ(Upper(0x50)[0], 0xE8);
}

// The rule for replacing an entry of a COM object's function table: a
// COM-shaped object's first word points to a table of 32 entries.
struct FakeObject {
  // Must stay the first member, as the replacement finds the table through the object's first
  // word.
  void** table;
};

// Both are plain values to compare; nothing calls or dereferences them.
void* const kOriginal = reinterpret_cast<void*>(0x1111);
void* const kHook = reinterpret_cast<void*>(0x2222);

TEST(ReplaceInterfaceEntry, ReplacesSavesAndLeavesAReplacedEntryAlone) {
  void* table[32] = {};
  table[3] = kOriginal;
  FakeObject object{table};
  void* saved = nullptr;
  // The entry is given as a byte offset; with 4-byte pointers, 12 is entry 3.
  EXPECT_EQ(ReplaceInterfaceEntry(&object, 12, kHook, &saved), 1);
  EXPECT_EQ(saved, kOriginal);
  EXPECT_EQ(table[3], kHook);
  // A second object of the same implementation: nothing changes.
  FakeObject second{table};
  // The second object shares the table, whose entry already holds the hook. The call still reports
  // success, but saved must keep the original: storing the entry again would put the hook there
  // and lose the original.
  EXPECT_EQ(ReplaceInterfaceEntry(&second, 12, kHook, &saved), 1);
  EXPECT_EQ(saved, kOriginal);
  EXPECT_EQ(table[3], kHook);
  EXPECT_EQ(table[2], nullptr);
  EXPECT_EQ(table[4], nullptr);
}

TEST(ReplaceInterfaceEntry, TableThatCannotBeMadeWritableStaysAsItWas) {
  // A read-only view of a read-only mapping refuses PAGE_READWRITE.
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096,
                                      nullptr);
  ASSERT_NE(mapping, nullptr);
  void** table = static_cast<void**>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4096));
  ASSERT_NE(table, nullptr);
  DWORD old = 0;
  // Tries the premise first. Where the change succeeds the table is writable and the test has
  // nothing to show, so it cleans up before GTEST_SKIP, which returns from the test.
  if (VirtualProtect(table, 4, PAGE_READWRITE, &old)) {
    UnmapViewOfFile(table);
    CloseHandle(mapping);
    GTEST_SKIP() << "this system lets a read-only view become writable";
  }
  FakeObject object{table};
  // Starts non-null so that the null expected below proves the failed call cleared it.
  void* saved = kOriginal;
  // Offset 64 is entry 16, which reads as null because a new mapping backed by the paging file
  // starts zeroed.
  EXPECT_EQ(ReplaceInterfaceEntry(&object, 64, kHook, &saved), 0);
  EXPECT_EQ(saved, nullptr);
  EXPECT_EQ(table[16], nullptr);
  UnmapViewOfFile(table);
  CloseHandle(mapping);
}

}  // namespace
