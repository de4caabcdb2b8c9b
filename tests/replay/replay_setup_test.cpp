// Choosing the replay side of a run from mlo.ini, and saving under a
// time-stamped name.
#include <gtest/gtest.h>

#include <string>

#include "TestFiles.h"
#include "ReplayTestSupport.h"

namespace {

using testfiles::Builder;

// Each unit is cut to its low byte, so only paths of plain ASCII survive: U+3042 would become
// 0x42, the letter B.
std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += static_cast<char>(c);
  return s;
}

class PrepareTest : public ReplayTest {
 protected:
  void SetUp() override {
    ReplayTest::SetUp();
    DiscardReplay();  // PrepareReplay makes its own
    folder_ = TestFolder();
    ini_ = folder_ + L"\\mlo.ini";
    good_ = folder_ + L"\\good.rep";
    Builder b;
    b.Ascii("MLRP").U32(77).U32(3).U32(1).U16(1).U16(2).U16(3);
    b.U32(2).U32(1).U32(2).Utf16(L"gg").U16(0);
    testfiles::WriteFileBytes(good_, b.bytes);
    bad_ = folder_ + L"\\bad.rep";
    testfiles::WriteFileBytes(bad_, Builder().Ascii("MLRP").U32(1).U32(5).U32(0).bytes);
    negative_ = folder_ + L"\\negative.rep";
    Builder n;
    n.Ascii("MLRP").U32(77).U32(3).U32(0xFFFFFFFF).U16(1).U16(2).U16(3);
    n.U32(2).U32(1).U32(2).Utf16(L"gg").U16(0);
    testfiles::WriteFileBytes(negative_, n.bytes);
    records_ = folder_ + L"\\records";
    CreateDirectoryW(records_.c_str(), nullptr);
    plainFile_ = folder_ + L"\\notafolder";
    testfiles::WriteFileBytes(plainFile_, {1});
  }
  void WriteIni(const std::wstring& file, const std::wstring& folder) {
    const std::string text = "[Replay]\r\nFile=" + Narrow(file) + "\r\nFolder=" + Narrow(folder) + "\r\n";
    testfiles::WriteFileBytes(ini_, Builder().Ascii(text.c_str()).bytes);
  }
  std::wstring folder_, ini_, good_, bad_, negative_, records_, plainFile_;
};

TEST_F(PrepareTest, EveryResult) {
  struct Case {
    const char* what;
    std::wstring file, folder;
    int result;
    bool keepsLog;
    std::wstring directory;  // GameContext.replayDirectory afterwards
  };
  const std::wstring missing = folder_ + L"\\missing";
  const Case cases[] = {
      {"a named replay that loads", good_, L"", kReplayPlayback, true, L""},
      {"a named replay wins over a configured folder", good_, records_, kReplayPlayback, true, L""},
      {"a named replay wins over a missing folder", good_, missing, kReplayPlayback, true, L""},
      {"an existing folder: record", L"", records_, kReplayRecord, true, records_},
      {"nothing configured", L"", L"", kReplayNone, false, L""},
      {"a folder that does not exist", L"", missing, kReplayNoFolder, false, missing},
      {"a folder that is a file", L"", plainFile_, kReplayNoFolder, false, plainFile_},
      {"a named replay that does not exist", missing + L".rep", records_, kReplayLoadFailed, false, L""},
      {"a named replay that is damaged", bad_, records_, kReplayLoadFailed, false, L""},
      {"a named replay whose message count is negative", negative_, L"", kReplayLoadFailed, false,
       L""},
  };
  for (const Case& c : cases) {
    WriteIni(c.file, c.folder);
    wcscpy(g_context.replayDirectory, L"left over");
    // The file as the drop of this run left it.
    EXPECT_EQ(PrepareReplayFrom(ini_.c_str(), c.file.c_str()), c.result) << c.what;
    EXPECT_EQ(g_context.replay != nullptr, c.keepsLog) << c.what;
    EXPECT_EQ(std::wstring(g_context.replayDirectory), c.directory) << c.what;
    if (c.result == kReplayRecord) {
      EXPECT_EQ(g_context.replay->loopNumber, 1u) << c.what;
      EXPECT_EQ(g_context.replay->frameList.head, nullptr) << c.what;
    }
    if (c.result == kReplayPlayback) {
      EXPECT_EQ(g_context.replay->loopNumber, 77u) << c.what;
      EXPECT_EQ(RecordedWords(), (std::vector<std::uint16_t>{1, 2, 3})) << c.what;
      EXPECT_EQ(RecordedMessages(), (std::vector<RecordedMessage>{{2, 1, L"gg"}})) << c.what;
    }
    DiscardReplay();
  }
  DeleteFileW(ini_.c_str());
  EXPECT_EQ(PrepareReplayFrom(ini_.c_str(), L""), kReplayNone) << "no settings file at all";
  EXPECT_EQ(g_context.replay, nullptr);
}

// Replay/File left by an earlier run whose clearing write failed (a
// read-only mlo.ini) is no request of this run: the run records or plays
// online as its folder says, and a damaged leftover stops nothing.
TEST_F(PrepareTest, AReplayFileThatThisRunDidNotDropIsNotPlayed) {
  struct Case {
    const char* what;
    std::wstring file, folder;
    const wchar_t* dropped;
    int result;
  };
  const Case cases[] = {
      {"a leftover, no drop", good_, L"", nullptr, kReplayNone},
      {"a leftover, no drop (empty)", good_, L"", L"", kReplayNone},
      {"a leftover, no drop, a folder to record into", good_, records_, L"", kReplayRecord},
      {"a leftover that differs from this run's drop", good_, records_, bad_.c_str(),
       kReplayRecord},
      {"a damaged leftover, no drop", bad_, L"", L"", kReplayNone},
      {"the drop itself", good_, records_, good_.c_str(), kReplayPlayback},
  };
  for (const Case& c : cases) {
    WriteIni(c.file, c.folder);
    EXPECT_EQ(PrepareReplayFrom(ini_.c_str(), c.dropped), c.result) << c.what;
    EXPECT_EQ(g_context.replay != nullptr, c.result > 0) << c.what;
    if (c.result == kReplayRecord) {
      EXPECT_EQ(g_context.replay->frameList.head, nullptr) << c.what << ": nothing loaded";
    }
    DiscardReplay();
  }
}

// Paths the 256-unit buffers cannot hold whole are refused, never cut: a cut
// replay path would play another file, and a folder without room for the
// 19-character names would record a game whose every save fails.
TEST_F(PrepareTest, PathsTooLongAreRefusedNotCut) {
  auto ofLength = [&](std::wstring path, std::size_t length, wchar_t fill) {
    path += L"\\";
    while (path.size() < length) path += fill;
    path.resize(length);
    return path;
  };
  // A good replay whose path is 255 characters, and that path with more after it.
  const std::wstring replay255 = ofLength(folder_, 255, L'r');
  CopyFileW(good_.c_str(), replay255.c_str(), FALSE);
  ASSERT_TRUE(testfiles::Exists(replay255));
  const std::wstring fits = ofLength(folder_, 256 - 1 - 19 - 1, L'd');  // 235
  const std::wstring tooLong = ofLength(folder_, 236, L'e');
  const std::wstring way = ofLength(folder_, 300, L'f');
  CreateDirectoryW(fits.c_str(), nullptr);
  CreateDirectoryW(tooLong.c_str(), nullptr);
  CreateDirectoryW(tooLong.substr(0, 235).c_str(), nullptr);
  ASSERT_TRUE(testfiles::Exists(tooLong));
  struct Case {
    const char* what;
    std::wstring file, folder;
    int result;
    std::wstring directory;
  };
  const Case cases[] = {
      {"a replay path of 255 characters", replay255, L"", kReplayPlayback, L""},
      {"256 characters, whose first 255 name a replay", replay255 + L"x", L"", kReplayLoadFailed, L""},
      {"400 characters, whose first 255 name a replay", replay255 + std::wstring(145, L'x'), L"",
       kReplayLoadFailed, L""},
      {"a folder with room for the names", L"", fits, kReplayRecord, fits},
      {"a folder one character too long", L"", tooLong, kReplayFolderTooLong, L""},
      {"a folder of 300 characters", L"", way, kReplayFolderTooLong, L""},
      {"a folder of 300 characters that does not exist", L"", way + L"\\gone", kReplayFolderTooLong, L""},
  };
  for (const Case& c : cases) {
    WriteIni(c.file, c.folder);
    EXPECT_EQ(PrepareReplayFrom(ini_.c_str(), c.file.c_str()), c.result) << c.what;
    EXPECT_EQ(g_context.replay != nullptr, c.result > 0) << c.what;
    EXPECT_EQ(std::wstring(g_context.replayDirectory), c.directory) << c.what;
    DiscardReplay();
  }
  EXPECT_EQ(g_context.replay, nullptr);
}

TEST(ReplayFileName, IsTheLocalTimeStamp) {
  SYSTEMTIME t = {};
  t.wYear = 2012; t.wMonth = 10; t.wDay = 12; t.wHour = 14; t.wMinute = 35; t.wSecond = 33;
  // Eight digits, an underscore, six digits and ".rep" make 19 characters, plus the terminator.
  wchar_t name[20];
  FormatReplayFileName(t, name);
  EXPECT_STREQ(name, L"20121012_143533.rep");
  // One-digit fields check the zero padding, without which names would vary in length and not sort
  // by time.
  t.wYear = 2026; t.wMonth = 1; t.wDay = 2; t.wHour = 3; t.wMinute = 4; t.wSecond = 5;
  FormatReplayFileName(t, name);
  EXPECT_STREQ(name, L"20260102_030405.rep");
}

TEST_F(ReplayTest, SavingGoesIntoTheFolderUnderTheTimeStamp) {
  const std::wstring folder = TestFolder();
  wcscpy(g_context.replayDirectory, folder.c_str());
  AddFrame(5);
  SYSTEMTIME before, after;
  for (int attempt = 0; attempt < 3; ++attempt) {  // a second may tick over between the stamps
    // Emptying the folder on each attempt leaves just the file of the last one, as the comparison
    // below expects a single name.
    testfiles::RemoveTree(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
    GetLocalTime(&before);
    ASSERT_EQ(SaveReplay(), 1);
    GetLocalTime(&after);
    // If the second is the same before and after the save, the stamp used in between must match
    // the one formatted from after.
    if (before.wSecond == after.wSecond) break;
  }
  wchar_t name[20];
  FormatReplayFileName(after, name);
  EXPECT_EQ(testfiles::FilesIn(folder), std::vector<std::wstring>{name});
}

TEST_F(ReplayTest, SavingTwiceInOneSecondLeavesOnlyTheSecondFile) {
  const std::wstring folder = TestFolder();
  wcscpy(g_context.replayDirectory, (folder + L"\\").c_str());  // a separator of its own
  bool sameSecond = false;
  // Repeats until both saves fall within one second, since otherwise two differently named files
  // would be correct.
  for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
    testfiles::RemoveTree(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
    SYSTEMTIME before, after;
    GetLocalTime(&before);
    ASSERT_EQ(SaveReplay(), 1);
    // The extra word makes the second file differ from the first, so the test can tell which of
    // them remained.
    AddFrame(0x1FF);
    ASSERT_EQ(SaveReplay(), 1);
    GetLocalTime(&after);
    sameSecond = before.wSecond == after.wSecond;
  }
  ASSERT_TRUE(sameSecond);
  const std::vector<std::wstring> files = testfiles::FilesIn(folder);
  ASSERT_EQ(files.size(), 1u);
  const testfiles::Bytes bytes = testfiles::ReadFileBytes(folder + L"\\" + files[0]);
  // Checks that the 16-byte header is there before a byte in it is indexed.
  ASSERT_GE(bytes.size(), 16u);
  // Byte 8 is the low byte of the frame count, after the four letters and the loop number. Words
  // pile up over repeated attempts, so it can be above 1.
  EXPECT_GE(bytes[8], 1) << "the second save holds the words added after the first";
}

// The folder, a separator and the 19-character name must fit 256 units.
TEST_F(ReplayTest, AFolderTooLongForTheNameFailsTheSave) {
  const std::wstring base = TestFolder();
  auto folderOfLength = [&](std::size_t length) {
    std::wstring folder = base + L"\\";
    while (folder.size() < length) folder += L'd';
    folder.resize(length);
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
  };
  const std::wstring fits = folderOfLength(256 - 1 - 19 - 1);  // 235
  const std::wstring tooLong = folderOfLength(236);
  // Makes sure the base path is short enough that folderOfLength padded it and did not cut into
  // it.
  ASSERT_LT(base.size() + 2, fits.size());
  ASSERT_TRUE(testfiles::Exists(tooLong));

  AddFrame(1);
  // The folder alone fits the buffer at 236 characters; it is the full path with the name that
  // does not.
  wcscpy(g_context.replayDirectory, tooLong.c_str());
  EXPECT_EQ(SaveReplay(), 0);
  EXPECT_TRUE(testfiles::FilesIn(tooLong).empty());
  // These 235 characters are the same path as fits, an existing folder, so a cut path could really
  // have been written there. The check has to come before the successful save below, which puts a
  // file in it.
  EXPECT_TRUE(testfiles::FilesIn(tooLong.substr(0, 235)).empty()) << "no cut path written either";

  wcscpy(g_context.replayDirectory, fits.c_str());
  EXPECT_EQ(SaveReplay(), 1);
  EXPECT_EQ(testfiles::FilesIn(fits).size(), 1u);

  // An empty directory must fail the save even though the log still holds a frame.
  g_context.replayDirectory[0] = L'\0';
  EXPECT_EQ(SaveReplay(), 0) << "no folder";
}

}  // namespace
