// mlo_patch run for real on synthetic game executables.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "RunProgram.h"
#include "files.h"

namespace {

constexpr std::size_t kVersionAt = 0x259665;
constexpr std::size_t kInsertAt = 0x2B36C0;

// The game's messages in Shift-JIS, as the console shows them (text mode
// turns each line feed into CR LF).
const std::string kNoInput =
    "marrowlantern.exe \x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x82\xC5"
    "\x82\xB5\x82\xBD\x81" "B\r\n\r\n";
const std::string kWrongVersion =
    "\x83o\x81[\x83W\x83\x87\x83\x93\x82\xAA\x88\xE1\x82\xA4\x82\xA9\x81" "A\x96\xA2\x91\xCE"
    "\x89\x9E\x82\xCC\x83t\x83@\x83" "C\x83\x8B\x82\xC5\x82\xB7\x81" "B\r\n\r\n";
const std::string kCannotCreate =
    "\x83t\x83@\x83" "C\x83\x8B\x82\xCC\x8D\xEC\x90\xAC\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC"
    "\x82\xB5\x82\xBD\x81" "B\r\n\r\n";
const std::string kDone =
    "marrowlantern_online.exe \x82\xF0\x8D\xEC\x90\xAC\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81"
    "B\r\n\r\n";

// The changes the online copy must carry, written out here on their own so
// that a wrong or missing row of the patcher's table shows as a difference.
const char kManifestTail[] =
    "  <dependency><dependentAssembly><assemblyIdentity type=\"win32\" "
    "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" "
    "processorArchitecture=\"x86\" publicKeyToken=\"6595b64144ccf1df\" "
    "language=\"*\"></assemblyIdentity></dependentAssembly></dependency>\r\n"
    "</assembly>PAPADD";

struct ExpectedRow {
  std::size_t offset;
  std::vector<std::uint8_t> bytes;
};

std::vector<ExpectedRow> ExpectedRows() {
  return {
      {0x09EA33, {0xEB}},
      {0x0C53F8, {0xEB, 0x03}},
      {0x1A53C7, {0x68, 0x80, 0x60, 0x68, 0x00, 0xFF, 0x15, 0xE8, 0xE0, 0x60, 0x00,
                  0xE8, 0x94, 0x2C, 0x01, 0x00, 0xE9, 0x5A, 0x53, 0x00, 0x00}},
      {0x1AA8A3, {0xE9, 0x1F, 0xAB, 0xFF, 0xFF}},
      {0x259585, {0x3F}},
      {0x285080, {0x6D, 0x00, 0x6C, 0x00, 0x6F, 0x00, 0x2E, 0x00,
                  0x64, 0x00, 0x6C, 0x00, 0x6C, 0x00, 0x00, 0x00}},
      {0x2A44DC, {0x56, 0x02}},
      {0x2A4EF3, std::vector<std::uint8_t>(kManifestTail, kManifestTail + sizeof kManifestTail - 1)},
      {0x2B36A8, {0x24}},
  };
}

// A stand-in executable: filler, the version text, and 0xCC wherever the
// online copy must differ, so every written byte shows as a difference.
std::vector<std::uint8_t> MakeGameImage(std::size_t size, const char* version = "ver1.10") {
  std::vector<std::uint8_t> image = Filler(size, 7);
  for (const ExpectedRow& row : ExpectedRows()) {
    if (row.offset + row.bytes.size() <= size) std::memset(&image[row.offset], 0xCC, row.bytes.size());
  }
  if (kVersionAt + 8 <= size) std::memcpy(&image[kVersionAt], version, 8);
  return image;
}

std::int32_t Rel32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

struct PatcherRun {
  ProgramRun run;
  std::wstring folder;
};

PatcherRun RunPatcher(const wchar_t* folderName, const std::vector<std::uint8_t>* input) {
  PatcherRun r;
  r.folder = MakeTempFolder(folderName);
  if (input) WriteAll(r.folder + L"\\marrowlantern.exe", *input);
  r.run = RunProgramIn(L"mlo_patch.exe", r.folder);
  return r;
}

// The pause shows the interpreter's prompt after the message and returns.
void ExpectFailure(const PatcherRun& r, const std::string& message) {
  ASSERT_TRUE(r.run.finished);
  EXPECT_EQ(r.run.exitCode, 1u);
  ASSERT_GE(r.run.output.size(), message.size());
  EXPECT_EQ(r.run.output.substr(0, message.size()), message);
  EXPECT_GT(r.run.output.size(), message.size()) << "no pause prompt after the message";
}

}  // namespace

TEST(MloPatch, WritesTheOnlineCopy) {
  const std::size_t size = kInsertAt + 4 + 3000;
  const std::vector<std::uint8_t> input = MakeGameImage(size);
  PatcherRun r = RunPatcher(L"ok", &input);
  ASSERT_TRUE(r.run.finished);
  EXPECT_EQ(r.run.exitCode, 0u);
  EXPECT_EQ(r.run.output, kDone);

  EXPECT_EQ(ReadAll(r.folder + L"\\marrowlantern.exe"), input) << "input changed";
  const std::vector<std::uint8_t> out = ReadAll(r.folder + L"\\marrowlantern_online.exe");
  ASSERT_EQ(out.size(), input.size());

  // Before the insertion the copy differs exactly at the 0xCC places.
  for (std::size_t i = 0; i < kInsertAt; ++i) {
    const bool written = input[i] == 0xCC;
    ASSERT_EQ(out[i] != input[i], written) << "offset 0x" << std::hex << i;
  }
  // The tail moves up by four behind the two relocation entries.
  const std::uint8_t inserted[] = {0xC8, 0x3F, 0xCE, 0x3F};
  EXPECT_EQ(0, std::memcmp(&out[kInsertAt], inserted, 4));
  EXPECT_EQ(0, std::memcmp(&out[kInsertAt + 4], &input[kInsertAt], size - kInsertAt - 4));

  // Every row carries exactly the expected bytes.
  for (const ExpectedRow& row : ExpectedRows()) {
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + row.offset,
                                        out.begin() + row.offset + row.bytes.size()),
              row.bytes)
        << "row at 0x" << std::hex << row.offset;
  }
  EXPECT_EQ(sizeof kManifestTail - 1, 269u);
  EXPECT_EQ(0x2A4EF3 + sizeof kManifestTail - 1, 0x2A5000u) << "the manifest ends before 0x2A5000";

  // What the written bytes mean.
  EXPECT_EQ(out[0x9EA33], 0xEB);
  EXPECT_EQ(out[0x1AA8A3], 0xE9);  // jump into the loader routine
  EXPECT_EQ(0x1AA8A8 + Rel32At(out, 0x1AA8A4), 0x1A53C7);
  EXPECT_EQ(out[0x1A53C7], 0x68);  // push the DLL name's address
  EXPECT_EQ(Rel32At(out, 0x1A53C8), 0x00686080);
  EXPECT_EQ(Rel32At(out, 0x1A53CE), 0x0060E0E8);  // LoadLibraryW's import slot
  EXPECT_EQ(0x1A53D7 + Rel32At(out, 0x1A53D3), 0x1B806B);
  EXPECT_EQ(0x1A53DC + Rel32At(out, 0x1A53D8), 0x1AA736);
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(&out[0x285080])), L"mlo.dll");
  EXPECT_EQ(out[0x2A44DC] | (out[0x2A44DD] << 8), 598);
  const std::string manifest(reinterpret_cast<const char*>(&out[0x2A4EF3]), 0x2A5000 - 0x2A4EF3);
  EXPECT_EQ(manifest.find("  <dependency>"), 0u);
  EXPECT_EQ(manifest.find("</dependency>\r\n</assembly>"), 252u - 15);
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
  EXPECT_EQ(manifest.substr(manifest.size() - 6), "PAPADD");
  EXPECT_EQ(out[0x2B36A8], 0x24);
  EXPECT_EQ(out[0x259585], '?');

  EXPECT_FALSE(FileExists(r.folder + L"\\marrowlantern_online.exe.part"));

  // A second run replaces the copy with an identical file.
  ProgramRun again = RunProgramIn(L"mlo_patch.exe", r.folder);
  EXPECT_EQ(again.exitCode, 0u);
  EXPECT_EQ(ReadAll(r.folder + L"\\marrowlantern_online.exe"), out);
}

TEST(MloPatch, RefusesWhatItCannotPatch) {
  const std::size_t size = kInsertAt + 4 + 100;
  struct Case {
    const wchar_t* folder;
    bool haveInput;
    std::vector<std::uint8_t> input;
    const std::string* message;
  };
  const Case cases[] = {
      {L"missing", false, {}, &kNoInput},
      {L"old_version", true, MakeGameImage(size, "ver1.00"), &kWrongVersion},
      {L"no_nul", true, MakeGameImage(size, "ver1.10x"), &kWrongVersion},
      // Passes the version test but ends before the patch places.
      {L"too_short", true, MakeGameImage(kVersionAt + 8), &kWrongVersion},
      {L"tiny", true, std::vector<std::uint8_t>(16, 0), &kWrongVersion},
      {L"empty", true, {}, &kWrongVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder, c.folder + wcslen(c.folder)));
    PatcherRun r = RunPatcher(c.folder, c.haveInput ? &c.input : nullptr);
    ExpectFailure(r, *c.message);
    EXPECT_FALSE(FileExists(r.folder + L"\\marrowlantern_online.exe"));
    if (c.haveInput) {
      EXPECT_EQ(ReadAll(r.folder + L"\\marrowlantern.exe"), c.input);
    }
  }
}

TEST(MloPatch, ReportsAnOutputThatCannotBeCreated) {
  const std::vector<std::uint8_t> input = MakeGameImage(kInsertAt + 4 + 100);
  std::wstring folder = MakeTempFolder(L"blocked");
  WriteAll(folder + L"\\marrowlantern.exe", input);
  // A folder of the output's name cannot be opened as a file.
  CreateDirectoryW((folder + L"\\marrowlantern_online.exe").c_str(), nullptr);
  PatcherRun r{RunProgramIn(L"mlo_patch.exe", folder), folder};
  ExpectFailure(r, kCannotCreate);
  EXPECT_EQ(ReadAll(folder + L"\\marrowlantern.exe"), input);
  EXPECT_FALSE(FileExists(folder + L"\\marrowlantern_online.exe.part")) << "nothing left beside it";
}

namespace {

// A file of `size` bytes that takes no room: the game image's first part
// (with the version text in place), then a hole up to the size.
bool WriteSparseGame(const std::wstring& path, unsigned long long size) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::vector<std::uint8_t> head = MakeGameImage(kInsertAt + 4 + 100);
  DWORD put = 0;
  bool ok = WriteFile(h, head.data(), static_cast<DWORD>(head.size()), &put, nullptr) != 0;
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  ok = ok && SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  return ok;
}

}  // namespace

// No build of the game is anywhere near 64 MB: a larger file is refused as
// an unsupported one, before it is read, instead of being patched (it passes
// the version test) or ending the program with an exception (a buffer the
// 32-bit address space cannot give).
TEST(MloPatch, RefusesAGameFileTooLargeToBeTheGame) {
  const struct {
    const wchar_t* folder;
    unsigned long long size;
  } cases[] = {
      {L"large_64mb", (64ull << 20) + 1},
      {L"large_1500mb", 1500ull << 20},
      {L"large_3gb", 3ull << 30},   // past 2 GB: a 32-bit file position overflows
      {L"large_5gb", 5ull << 30},   // past 4 GB: a 32-bit size wraps around
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder, c.folder + wcslen(c.folder)));
    PatcherRun r;
    r.folder = MakeTempFolder(c.folder);
    const std::wstring input = r.folder + L"\\marrowlantern.exe";
    ASSERT_TRUE(WriteSparseGame(input, c.size));
    r.run = RunProgramIn(L"mlo_patch.exe", r.folder);
    ExpectFailure(r, kWrongVersion);
    EXPECT_FALSE(FileExists(r.folder + L"\\marrowlantern_online.exe"));
    EXPECT_FALSE(FileExists(r.folder + L"\\marrowlantern_online.exe.part"));
    DeleteFileW(input.c_str());
  }
}
