// The CRC-32 and the updater run for real.
#include <gtest/gtest.h>

#include <cstring>

#include "Crc32.h"
#include "RunProgram.h"
#include "files.h"

namespace {

constexpr std::uint32_t kKnownBuildCrc = 0x1E7EDD98;
constexpr std::size_t kPatchAt = 2463338;

// Register values of the reflected CRC as the updater computes it.
std::uint32_t RegisterAfter(const std::vector<std::uint8_t>& data) {
  return updater::Crc32(data.data(), data.size()) ^ 0xFFFFFFFFu;
}

// Appends four bytes that give `data` the CRC-32 `target`, by running the
// table step backwards from the wanted final register.
void ForgeCrc(std::vector<std::uint8_t>& data, std::uint32_t target) {
  std::uint32_t table[256];
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i;
    for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    table[i] = r;
  }
  std::uint32_t want = target ^ 0xFFFFFFFFu;
  for (int step = 0; step < 4; ++step) {
    std::uint32_t i = 0;
    while ((table[i] >> 24) != (want >> 24)) ++i;
    want = ((want ^ table[i]) << 8) | i;
  }
  const std::uint32_t patch = want ^ RegisterAfter(data);
  for (int k = 0; k < 4; ++k) data.push_back(static_cast<std::uint8_t>(patch >> (8 * k)));
}

ProgramRun RunUpdater(const std::wstring& folder) { return RunProgramIn(L"updater.exe", folder); }

}  // namespace

TEST(Crc32, KnownValues) {
  EXPECT_EQ(updater::Crc32("", 0), 0u);
  EXPECT_EQ(updater::Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(updater::Crc32("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
}

TEST(Updater, BringsTheKnownBuildToTheNewVersion) {
  std::vector<std::uint8_t> game = Filler(kPatchAt + 5000, 3);
  std::memcpy(&game[kPatchAt - 5], "ver1.00", 8);
  ForgeCrc(game, kKnownBuildCrc);
  ASSERT_EQ(updater::Crc32(game.data(), game.size()), kKnownBuildCrc);
  ASSERT_EQ(RegisterAfter(game), 0xE1812267u);

  const std::wstring folder = MakeTempFolder(L"known");
  WriteAll(folder + L"\\marrowlantern.exe", game);
  ProgramRun run = RunUpdater(folder);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.output, "");

  std::vector<std::uint8_t> expected = game;
  expected[kPatchAt] = 0x31;
  const std::vector<std::uint8_t> after = ReadAll(folder + L"\\marrowlantern.exe");
  EXPECT_EQ(after, expected);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&after[kPatchAt - 5])), "ver1.10");

  // The updated file no longer matches; a second run changes nothing.
  EXPECT_EQ(RunUpdater(folder).exitCode, 0u);
  EXPECT_EQ(ReadAll(folder + L"\\marrowlantern.exe"), expected);
}

TEST(Updater, LeavesEveryOtherFileAlone) {
  std::vector<std::uint8_t> matchingButShort = Filler(1000, 5);
  ForgeCrc(matchingButShort, kKnownBuildCrc);
  const struct {
    const wchar_t* folder;
    std::vector<std::uint8_t> content;
  } cases[] = {
      {L"other_build", Filler(kPatchAt + 100, 9)},
      {L"empty", {}},
      {L"matching_but_short", matchingButShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder, c.folder + wcslen(c.folder)));
    const std::wstring folder = MakeTempFolder(c.folder);
    WriteAll(folder + L"\\marrowlantern.exe", c.content);
    ProgramRun run = RunUpdater(folder);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(ReadAll(folder + L"\\marrowlantern.exe"), c.content);
  }
}

TEST(Updater, MissingOrLockedFileIsQuietlySkipped) {
  const std::wstring missing = MakeTempFolder(L"missing");
  ProgramRun run = RunUpdater(missing);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.output, "");
  EXPECT_FALSE(FileExists(missing + L"\\marrowlantern.exe"));

  std::vector<std::uint8_t> game = Filler(kPatchAt + 100, 11);
  ForgeCrc(game, kKnownBuildCrc);
  const std::wstring locked = MakeTempFolder(L"locked");
  WriteAll(locked + L"\\marrowlantern.exe", game);
  HANDLE lock = CreateFileW((locked + L"\\marrowlantern.exe").c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  run = RunUpdater(locked);
  CloseHandle(lock);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(ReadAll(locked + L"\\marrowlantern.exe"), game);
}
