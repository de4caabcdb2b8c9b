// The file guards against real files, through the real CreateFileA, ReadFile
// and WriteFile kept as the hooks' real functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestFiles.h"
#include "core/GameContext.h"
#include "integration/FileGuards.h"

namespace {

using testfiles::Builder;
using testfiles::Bytes;

// The player's own configuration: entry i holds 1000 + i.
Bytes OwnKeyConfig() {
  Builder b;
  // Values from 1000 up cannot be confused with the override's 2 to 28 and -1, so a single read
  // shows which source answered.
  for (int i = 0; i < host::kKeyConfigEntries; ++i) b.U32(1000 + i);
  return b.bytes;
}

std::int32_t ReadEntry(HANDLE file) {
  // Stays in place if the hook stores nothing, and matches none of the values the tests expect.
  std::int32_t value = 0x77777777;
  ReadFileHook(file, &value, sizeof value, nullptr, nullptr);
  return value;
}

// Moving by 0 from the current position returns that position and leaves the file where it is.
LONG Position(HANDLE file) { return static_cast<LONG>(SetFilePointer(file, 0, nullptr, FILE_CURRENT)); }

HANDLE OpenForReading(const char* name) {
  return CreateFileHook(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The game's files lie in the current folder, which is the test's own.
class FileGuards : public ::testing::Test {
 protected:
  // The files are written anew for each test, because some tests truncate or overwrite them. The
  // hooks call the real functions through these pointers, so they must be set before a file is
  // opened.
  void SetUp() override {
    ResetGameContext();
    realCreateFileA = CreateFileA;
    realReadFile = ReadFile;
    realWriteFile = WriteFile;
    testfiles::WriteFileBytes(L"keyconfig.dat", OwnKeyConfig());
    CreateDirectoryW(L"data", nullptr);
    testfiles::WriteFileBytes(L"data\\keyconfig.dat", OwnKeyConfig());
    testfiles::WriteFileBytes(L"data\\save0.dat", Builder().Ascii("PLAYER SAVE DATA").bytes);
    testfiles::WriteFileBytes(L"other.dat", Builder().Ascii("OTHER").bytes);
  }
  void TearDown() override { ResetGameContext(); }
};

TEST_F(FileGuards, TheGameReadsTheFixedConfigurationAfterOpeningKeyconfigDat) {
  HANDLE file = OpenForReading("keyconfig.dat");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(g_context.keyConfigReads, 2);
  for (int read = 1; read <= host::kKeyConfigEntries; ++read) {  // 1-based, as the game counts
    // Read 1 gives 2 and read 27 gives 28; from read 28 on the value is -1.
    const std::int32_t expected = read <= 27 ? read + 1 : -1;
    ASSERT_EQ(ReadEntry(file), expected) << "read " << read;
    // The real file pointer moves one entry per read even though the file's content is not what
    // the game gets. If the override ends, reading goes on at the matching entry.
    ASSERT_EQ(Position(file), 4 * read) << "the file keeps in step, read " << read;
  }
  EXPECT_EQ(ReadEntry(file), -1) << "past the file's end too";
  CloseHandle(file);
}

TEST_F(FileGuards, EveryReadGetsOneValueWhateverItAsksFor) {
  HANDLE file = OpenForReading("keyconfig.dat");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::uint8_t buffer[8];
  std::memset(buffer, 0xAA, sizeof buffer);
  DWORD done = 12345;
  EXPECT_TRUE(ReadFileHook(file, buffer, 8, &done, nullptr));
  // The value 2 fills the first 4 bytes and the rest keep 0xAA, although 8 bytes were asked for.
  // The file also moves by 4 and not by 8.
  const std::uint8_t expected[8] = {2, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(std::memcmp(buffer, expected, 8), 0);
  EXPECT_EQ(Position(file), 4);
  EXPECT_EQ(done, 12345u) << "the bytes-read count is not written";

  std::memset(buffer, 0xAA, sizeof buffer);
  EXPECT_TRUE(ReadFileHook(file, buffer, 2, nullptr, nullptr));
  // The value 3 is cut to the 2 bytes asked for, yet the file still moves a whole entry, from 4 to
  // 8.
  const std::uint8_t small[8] = {3, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(std::memcmp(buffer, small, 8), 0) << "a 2-byte read is not written past its 2 bytes";
  EXPECT_EQ(Position(file), 8);
  CloseHandle(file);
}

TEST_F(FileGuards, OnlyTheExactNameArmsTheOverride) {
  // Windows can open the same file under several of these names, but the comparison is with the
  // exact text, so letter case, a folder or a trailing space is enough to miss it.
  const char* names[] = {"KEYCONFIG.DAT", "Keyconfig.dat", "data\\keyconfig.dat",
                         ".\\keyconfig.dat", "keyconfig.dat "};
  for (const char* name : names) {
    // Set by hand so that the 0 after the open proves a reset and not merely a counter that was
    // not yet armed.
    g_context.keyConfigReads = 9;  // left armed by an earlier open
    HANDLE file = OpenForReading(name);
    EXPECT_EQ(g_context.keyConfigReads, 0) << name;
    if (file == INVALID_HANDLE_VALUE) continue;  // a name the file system does not have
    EXPECT_EQ(ReadEntry(file), 1000) << name << ": the real file is read";
    EXPECT_EQ(ReadEntry(file), 1001) << name;
    CloseHandle(file);
  }
}

TEST_F(FileGuards, AnyOtherOpenDisarmsTheOverride) {
  HANDLE config = OpenForReading("keyconfig.dat");
  ASSERT_NE(config, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadEntry(config), 2);
  EXPECT_EQ(ReadEntry(config), 3);

  const char* others[] = {"other.dat", "no_such_file.dat"};
  for (const char* other : others) {
    // Opening the file again starts the values over at 2, although the first handle had already
    // read up to 3. The counter belongs to g_context and not to a handle.
    HANDLE file = OpenForReading("keyconfig.dat");
    EXPECT_EQ(ReadEntry(file), 2);
    HANDLE second = OpenForReading(other);
    EXPECT_EQ(g_context.keyConfigReads, 0) << other;
    // The one overridden read moved the file to offset 4, so the next real read gives entry 1,
    // which is 1001. An open that fails, as for no_such_file.dat, ends the override just the same.
    EXPECT_EQ(ReadEntry(file), 1001) << "after opening " << other << ", reads go to the real file";
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    CloseHandle(file);
  }
  CloseHandle(config);
}

struct SaveCase {
  SessionMode mode;
  const char* name;
  DWORD disposition;
  const char* after;  // the file's content after the open and a write of "XY"
};

// In playback, CREATE_ALWAYS on an existing save must open it without emptying it, and writes must
// report success while storing nothing. TRUNCATE_EXISTING is passed on, so that case ends with an
// empty file.
TEST_F(FileGuards, SaveDataIsNeitherTruncatedNorWrittenInPlayback) {
  const char* kept = "PLAYER SAVE DATA";
  const SaveCase cases[] = {
      {SessionMode::Playback, "data\\save0.dat", CREATE_ALWAYS, kept},
      {SessionMode::PlaybackEnded, "data\\save0.dat", CREATE_ALWAYS, kept},
      {SessionMode::Playback, "save0.dat", CREATE_ALWAYS, ""},  // created anew, never written
      {SessionMode::Playback, "data\\save0.dat", OPEN_EXISTING, kept},
      {SessionMode::Playback, "data\\save0.dat", TRUNCATE_EXISTING, ""},  // passed unchanged
      {SessionMode::NoReplay, "data\\save0.dat", CREATE_ALWAYS, "XY"},
      {SessionMode::Recording, "data\\save0.dat", CREATE_ALWAYS, "XY"},
      {SessionMode::RecordingEnded, "data\\save0.dat", CREATE_ALWAYS, "XY"},
  };
  const Bytes original = Builder().Ascii("PLAYER SAVE DATA").bytes;
  for (const SaveCase& c : cases) {
    // Restored for each case, since the cases outside playback leave XY behind and the truncating
    // one leaves nothing.
    testfiles::WriteFileBytes(L"data\\save0.dat", original);
    g_context.mode = c.mode;
    HANDLE file = CreateFileHook(c.name, GENERIC_WRITE, 0, nullptr, c.disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << static_cast<int>(c.mode) << " " << c.disposition;
    // A value no 2-byte write would report, so it shows whether the count was touched.
    DWORD written = 777;
    EXPECT_TRUE(WriteFileHook(file, "XY", 2, &written, nullptr));
    // The file was opened without sharing, so it has to be closed before its content can be read
    // back.
    CloseHandle(file);
    const std::wstring path = std::strchr(c.name, '\\') ? L"data\\save0.dat" : L"save0.dat";
    const std::string label = std::to_string(static_cast<int>(c.mode)) + " " + c.name + " " +
                              std::to_string(c.disposition);
    EXPECT_EQ(testfiles::ReadFileBytes(path), Builder().Ascii(c.after).bytes) << label;
    const bool playback = c.mode == SessionMode::Playback || c.mode == SessionMode::PlaybackEnded;
    EXPECT_EQ(written, playback ? 777u : 2u) << label << ": the written count is set only by a real write";
    // Removed so that the bare name does not exist at the start of a case, which the case that
    // creates it relies on.
    DeleteFileW(L"save0.dat");
  }
}

TEST_F(FileGuards, InPlaybackOtherFilesAreOpenedAsAskedButNeverWritten) {
  g_context.mode = SessionMode::Playback;
  HANDLE file = CreateFileHook("other.dat", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(WriteFileHook(file, "written", 7, nullptr, nullptr));
  CloseHandle(file);
  EXPECT_TRUE(testfiles::ReadFileBytes(L"other.dat").empty()) << "truncated as asked, then nothing written";

  // Given some content first, so that an empty file afterwards proves it was truncated.
  testfiles::WriteFileBytes(L"SAVE0.DAT.bak", {1, 2, 3});
  file = CreateFileHook("SAVE0.DAT.bak", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_TRUE(testfiles::ReadFileBytes(L"SAVE0.DAT.bak").empty()) << "the name part is case-sensitive";
}

TEST_F(FileGuards, FailuresOfTheRealFunctionsArePassedOn) {
  // Cleared so that the error checked below comes from this open and not from an earlier call.
  SetLastError(0);
  HANDLE file = OpenForReading("no_such_folder\\keyconfig.dat");
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_NE(GetLastError(), 0u);
  std::uint8_t byte;
  DWORD done;
  // The failed open used a name with a folder, so the override is not armed, and the mode is not
  // playback. Both calls therefore reach the real functions, whose failure must come back as it
  // is.
  EXPECT_FALSE(ReadFileHook(INVALID_HANDLE_VALUE, &byte, 1, &done, nullptr));
  EXPECT_FALSE(WriteFileHook(INVALID_HANDLE_VALUE, &byte, 1, &done, nullptr));
}

}  // namespace
