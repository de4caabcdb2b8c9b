// The DLL's entry: mlo.dll in a process that is not the game, the entry's
// answer for every reason, and the real patch table on a stand-in image.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/GameContext.h"
#include "core/HostGame.h"
#include "integration/CodeStubs.h"
#include "integration/D3DHooks.h"
#include "integration/FileGuards.h"
#include "integration/InputCapture.h"
#include "integration/PatchTable.h"
#include "integration/SessionController.h"
#include "overlay/Overlay.h"
#include "overlay/PlayerTracker.h"

// Tests the DLL's entry point and its patch table. One test starts a probe process with the path
// of mlo.dll and judges it by its exit code, and another calls the entry directly for the reasons
// other than process attach. The rest work on the real table: its rows are compared with values
// written out here, and ApplyPatches runs on memory that StandInImage prepares at the table's
// offsets. The table's kept pointers lead to global variables, so what one run of ApplyPatches
// stores there is still present in the next.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

std::wstring BinFile(const wchar_t* name) {
  // Zeroed so that an unset MLO_BIN leaves an empty string, which selects the folder of the
  // running test program instead.
  wchar_t bin[MAX_PATH] = {};
  GetEnvironmentVariableW(L"MLO_BIN", bin, MAX_PATH);
  std::wstring dir = bin;
  if (dir.empty()) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    dir = self;
    dir = dir.substr(0, dir.find_last_of(L"\\/"));
  }
  // MLO_BIN is a Unix path under Wine; Z: maps the root.
  if (!dir.empty() && dir[0] == L'/') dir = L"Z:" + dir;
  return dir + L"\\" + name;
}

TEST(DllEntry, MloDllInAnotherProcessAttachesDetachesAndBreaksNothing) {
  const std::wstring probe = BinFile(L"integration_load_probe.exe");
  // CreateProcessW may write to its command line, so this must be a modifiable string and not a
  // literal. The quotes keep paths with spaces in one piece.
  std::wstring line = L"\"" + probe + L"\" \"" + BinFile(L"mlo.dll") + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(probe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &start, &process))
      << GetLastError();
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  // Starts at a value other than 0, so a failed GetExitCodeProcess cannot pass for success.
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  EXPECT_EQ(code, 0u) << "failed step of the probe";
}

TEST(DllEntry, EveryReasonButAttachAnswersTrueAndPatchesNothing) {
  ResetGameContext();
  // Cleared first, so a non-null value after the calls could come only from the entry. The
  // instance passed below is a made-up address, which would likewise show up in g_context.module.
  realCreateWindowExA = nullptr;
  for (DWORD reason : {DWORD(DLL_THREAD_ATTACH), DWORD(DLL_THREAD_DETACH),
                       DWORD(DLL_PROCESS_DETACH)}) {
    EXPECT_EQ(DllMain(reinterpret_cast<HINSTANCE>(0x10000000), reason, nullptr), TRUE);
  }
  EXPECT_EQ(g_context.module, nullptr);
  EXPECT_EQ(realCreateWindowExA, nullptr);
}

// ---- The real table on a stand-in image -------------------------------------------

constexpr uint32_t kImageSize = 0x210000;
// Protection applies to whole pages, so a row's page is its offset with the low 12 bits cleared:
// 0x20E258 lies in page 0x20E000.
constexpr uint32_t kPage = 0x1000;

// Copied with memcpy because call operands need not be aligned, as at 0xB98C5.
uint32_t Word(uintptr_t at) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<void*>(at), 4);
  return v;
}

class StandInImage : public ::testing::Test {
 protected:
  // Commits every page but `locked` (0: none), fills the places with what the
  // host holds there, then protects the image as code.
  void Build(uint32_t locked) {
    // Reserves the address range without memory behind it. Pages are committed one at a time
    // below, so a single one can be left out.
    base_ = reinterpret_cast<uintptr_t>(
        VirtualAlloc(nullptr, kImageSize, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(base_, 0u);
    for (uint32_t page = 0; page < kImageSize; page += kPage) {
      // The skipped page stays reserved but not committed. It cannot be read or written, and
      // VirtualProtect fails on it, so patches there cannot succeed.
      if (locked && page == locked) continue;
      ASSERT_NE(VirtualAlloc(reinterpret_cast<void*>(base_ + page), kPage, MEM_COMMIT,
                             PAGE_READWRITE),
                nullptr);
    }
    const PatchPoint* rows = HostPatchTable();
    for (int i = 0; i < kHostPatchCount; ++i) {
      const uint32_t rva = rows[i].rva;
      if (locked && (rva & ~(kPage - 1)) == locked) continue;
      uint8_t* at = reinterpret_cast<uint8_t*>(base_ + rva);
      switch (rows[i].kind) {
        case PatchKind::ImportSlot: {
          // Differs from row to row, so an original stored in the wrong row's variable is noticed.
          const uint32_t import = 0x7F000000 + i;  // the host's own function
          std::memcpy(at, &import, 4);
          break;
        }
        case PatchKind::CallOperand: {
          // The row's offset points at the call's operand, so the opcode is the byte before it.
          at[-1] = 0xE8;
          const int32_t back = -0x1234;  // a backward call, as the host's are
          std::memcpy(at, &back, 4);
          break;
        }
        // The remaining kinds change code, and their original bytes are laid down from the table
        // below.
        default: break;
      }
    }
    const struct {
      uint32_t rva;
      const uint8_t* bytes;
      size_t size;
    } code[] = {{host::kRvaSlotScan, host::kSlotScanBytes, 5},
                {host::kRvaArming, host::kArmingBytes, 9},
                {host::kRvaObjectNote, host::kObjectNoteBytes, 5}};
    for (const auto& c : code) {
      if (locked && (c.rva & ~(kPage - 1)) == locked) continue;
      std::memcpy(reinterpret_cast<void*>(base_ + c.rva), c.bytes, c.size);
    }
    // Done last, because the filling above needs writable pages, and page by page, because one
    // call across an uncommitted page would fail. ApplyPatches then has to make a page writable
    // itself.
    for (uint32_t page = 0; page < kImageSize; page += kPage) {
      if (locked && page == locked) continue;
      DWORD old;
      VirtualProtect(reinterpret_cast<void*>(base_ + page), kPage, PAGE_EXECUTE_READ, &old);
    }
  }
  void TearDown() override {
    // MEM_RELEASE requires a size of 0. The check on base_ matters because the test below calls
    // this itself and the fixture calls it again at the end.
    if (base_) VirtualFree(reinterpret_cast<void*>(base_), 0, MEM_RELEASE);
  }
  uintptr_t base_ = 0;
};

TEST_F(StandInImage, EveryRowLandsAndALockedPageCostsOnlyItsRows) {
  struct Case {
    const char* name;
    uint32_t locked;
  };
  // Locking 0x20E000 costs rows 1 to 9, 0xB9000 costs rows 10 and 11, and 0x6C000 costs rows 13
  // and 15.
  const Case cases[] = {
      {"nothing locked", 0},
      {"the import page locked", 0x20E000},
      {"the data calls' page locked", 0xB9000},
      {"the arming page locked", 0x6C000},
  };
  void** kept[kHostPatchCount] = {};
  const PatchPoint* rows = HostPatchTable();
  for (int i = 0; i < kHostPatchCount; ++i) kept[i] = rows[i].kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c.locked);
    bool written[kHostPatchCount] = {};
    ApplyPatches(base_, rows, kHostPatchCount, written);
    for (int i = 0; i < kHostPatchCount; ++i) {
      SCOPED_TRACE(i + 1);
      const uint32_t rva = rows[i].rva;
      const bool locked = c.locked && (rva & ~(kPage - 1)) == c.locked;
      EXPECT_EQ(written[i], !locked);
      const uintptr_t at = base_ + rva;
      switch (rows[i].kind) {
        case PatchKind::ImportSlot:
          ASSERT_NE(kept[i], nullptr);
          // Nothing here clears the kept variables between cases, and the first case fills them.
          // The 0 expected for a locked row therefore means that ApplyPatches must reset the
          // variable when the row fails.
          EXPECT_EQ(reinterpret_cast<uintptr_t>(*kept[i]), locked ? 0u : 0x7F000000u + i);
          if (!locked) EXPECT_EQ(Word(at), reinterpret_cast<uintptr_t>(rows[i].replacement));
          break;
        case PatchKind::CallOperand:
          ASSERT_NE(kept[i], nullptr);
          // A relative call counts from the end of its 4-byte operand, so the operand of -0x1234
          // written by Build leads to at + 4 - 0x1234. That absolute address is what must be kept.
          EXPECT_EQ(reinterpret_cast<uintptr_t>(*kept[i]), locked ? 0u : at + 4 - 0x1234);
          if (!locked) {
            EXPECT_EQ(at + 4 + static_cast<int32_t>(Word(at)),
                      reinterpret_cast<uintptr_t>(rows[i].replacement));
          }
          break;
        case PatchKind::InsertedCall:
          if (!locked) {
            EXPECT_EQ(*reinterpret_cast<uint8_t*>(at), 0xE8);
            // Here the row's offset is the opcode itself, so the operand starts at at + 1 and the
            // call counts from at + 5.
            EXPECT_EQ(at + 5 + static_cast<int32_t>(Word(at + 1)),
                      reinterpret_cast<uintptr_t>(rows[i].replacement));
          }
          break;
        case PatchKind::RawBytes:
          if (!locked) {
            EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(at), host::kArmingTailBytes, 4), 0);
          }
          break;
      }
    }
    TearDown();
    // Keeps the fixture's own TearDown from freeing the same memory twice.
    base_ = 0;
  }
}

TEST(PatchTableRows, ReadAgainstTheHostFacts) {
  const PatchPoint* rows = HostPatchTable();
  const uint32_t rvas[kHostPatchCount] = {0x20E258, 0x20E0B0, 0x20E09C, 0x20E06C, 0x20E2C8,
                                          0x20E0BC, 0x20E2D0, 0x20E334, 0x20E37C, 0xB98C5,
                                          0xB9DF4, 0x132583, 0x6C470, 0x7D0F, 0x6C475};
  const void* replacements[kHostPatchCount] = {
      reinterpret_cast<const void*>(CreateWindowHook),
      reinterpret_cast<const void*>(CreateFileHook),
      reinterpret_cast<const void*>(ReadFileHook),
      reinterpret_cast<const void*>(WriteFileHook),
      reinterpret_cast<const void*>(PositionsOffHook),
      reinterpret_cast<const void*>(EndOfPlayHook),
      reinterpret_cast<const void*>(Direct3DCreate9Hook),
      reinterpret_cast<const void*>(PositionHook),
      reinterpret_cast<const void*>(CoCreateInstanceHook),
      reinterpret_cast<const void*>(LoadDataHook),
      reinterpret_cast<const void*>(SaveDataHook),
      reinterpret_cast<const void*>(ScanPlayerSlotsStub),
      reinterpret_cast<const void*>(ArmTrackingStub),
      reinterpret_cast<const void*>(NoteObjectStub),
      nullptr};
  for (int i = 0; i < kHostPatchCount; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(rows[i].rva, rvas[i]);
    EXPECT_EQ(rows[i].replacement, replacements[i]);
    EXPECT_EQ(rows[i].kept != nullptr, i <= kSaveDataCallRow) << "slots and call operands keep a value";
    EXPECT_EQ(rows[i].requiredRow, i == kArmingTailJumpRow ? kArmingCallRow : -1)
        << "the arming tail only after the arming call";
  }
}

}  // namespace
