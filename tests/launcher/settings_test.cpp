// mlo.ini through the platform's profile functions, on real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <tuple>
#include <vector>

#include "TestFiles.h"
#include "launcher/Settings.h"

namespace {

using testfiles::Bytes;

// Runs the load, save and store functions on a real mlo.ini in a folder made for each test, then
// checks both the settings record and what is on disk. The helpers turn the file's bytes into
// section, key and value entries in file order, so a save can be checked without relying on the
// load. The record g_launcherSettings is global and shared: the fixture fills it with junk, a load
// overwrites it and a save writes it out. Each save here therefore follows a load, or it would
// write the junk.
struct Entry {
  std::wstring section, key, value;
  bool operator==(const Entry& o) const {
    return std::tie(section, key, value) == std::tie(o.section, o.key, o.value);
  }
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  std::string s;
  for (wchar_t c : e.section + L"/" + e.key + L"=" + e.value) s += c < 128 ? char(c) : '?';
  return os << s;
}

// The size is tested first, so an empty file gives false instead of reading past its end.
bool IsUtf16WithMark(const Bytes& b) { return b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE; }

// The file's text as UTF-16, from either encoding the profile functions use.
std::wstring DecodeIni(const Bytes& b) {
  std::wstring text;
  if (IsUtf16WithMark(b)) {
    // Starts after the two mark bytes and joins little-endian pairs: 0x42, 0x30 becomes 0x3042.
    // The i + 1 bound drops an odd byte at the end.
    for (std::size_t i = 2; i + 1 < b.size(); i += 2) text += wchar_t(b[i] | b[i + 1] << 8);
  } else {
    // Each byte becomes one character with no code page conversion, which is exact for the ASCII
    // text these tests write.
    for (std::uint8_t c : b) text += wchar_t(c);
  }
  return text;
}

// Every key line in file order, with the section it stands in.
std::vector<Entry> ParseIni(const std::wstring& text) {
  std::vector<Entry> entries;
  // Carries over from line to line; a key standing before the first header gets an empty section.
  std::wstring section;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L'\n', start);
    // A last line without a line break still counts.
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (line.size() >= 2 && line.front() == L'[' && line.back() == L']') {
      section = line.substr(1, line.size() - 2);
    } else if (line.find(L'=') != std::wstring::npos) {
      // Splits at the first '=', so "File=a=b" gives the key "File" and the value "a=b". Nothing
      // is trimmed, and lines with no '=' are skipped.
      const std::size_t eq = line.find(L'=');
      entries.push_back({section, line.substr(0, eq), line.substr(eq + 1)});
    }
    start = end + 1;
  }
  return entries;
}

// Writes no byte-order mark, which is what makes the profile functions treat the file as ANSI.
void WriteAnsi(const std::wstring& path, const char* text) {
  testfiles::WriteFileBytes(path, testfiles::Builder().Ascii(text).bytes);
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder_ = testfiles::FreshFolder(L"settings_" + std::wstring(name, name + std::strlen(name)));
    path_ = folder_ + L"\\mlo.ini";
    // Leave something other than the defaults in the record, so that every
    // field a load sets is seen to be set.
    LauncherSettings junk;
    std::memset(&junk, 0x5A, sizeof junk);
    junk.address[kAddressLength - 1] = junk.port[kPortLength - 1] = 0;
    junk.fontFamily[kFontFamilyLength - 1] = junk.imMessage0[kSettingsTextLength - 1] = 0;
    junk.replayFolder[kSettingsTextLength - 1] = junk.replayFile[0] = 0;
    junk.roomPassword[kRoomPasswordLength - 1] = 0;
    g_launcherSettings = junk;
  }
  std::wstring folder_, path_;
};

TEST_F(SettingsFile, NoFileGivesDefaultsAndSavingWritesEveryKeyInOrder) {
  ASSERT_FALSE(testfiles::Exists(path_));
  LoadSettingsFrom(path_.c_str());
  const LauncherSettings& s = g_launcherSettings;
  EXPECT_EQ(s.isHost, 1);
  EXPECT_STREQ(s.address, L"");
  EXPECT_STREQ(s.port, L"");
  EXPECT_STREQ(s.fontFamily, L"Meiryo");
  EXPECT_EQ(s.fontSize, 9);
  EXPECT_EQ(s.logToFile, 1);
  EXPECT_EQ(s.showCaution, 1);
  EXPECT_EQ(s.startWithSuggestedDelay, 1);
  EXPECT_EQ(s.autoDelay, 0);
  EXPECT_EQ(s.imDisplayTime, 7);
  EXPECT_EQ(s.imLogFile, 1);
  EXPECT_STREQ(s.imMessage0, L"");
  EXPECT_STREQ(s.replayFolder, L"");
  EXPECT_STREQ(s.roomPassword, L"");

  SaveSettingsTo(path_.c_str());
  const Bytes bytes = testfiles::ReadFileBytes(path_);
  // UTF-16 with its mark, so that the profile functions keep every
  // character of a path (see DroppedReplayPaths below).
  EXPECT_TRUE(IsUtf16WithMark(bytes)) << "a file the program creates is UTF-16";
  const std::vector<Entry> expected = {
      {L"Network", L"IsHost", L"1"}, {L"Network", L"Address", L""}, {L"Network", L"Port", L""},
      // The router port's switch, written with its default (off) like the rest.
      {L"Network", L"PortMapping", L"0"},
      // No room password: a room anyone with the address may join.
      {L"Network", L"RoomPassword", L""},
      {L"Font", L"Family", L"Meiryo"}, {L"Font", L"Size", L"9"},
      {L"Option", L"LogFile", L"1"}, {L"Option", L"Caution", L"1"},
      {L"Option", L"StartWithSuggestedDelay", L"1"}, {L"Option", L"AutoDelay", L"0"},
      {L"IM", L"DisplayTime", L"7"}, {L"IM", L"LogFile", L"1"}, {L"IM", L"0", L""},
      {L"Replay", L"Folder", L""}, {L"Replay", L"File", L""},
      // The relay's switch; its server, user and password are never written.
      {L"Relay", L"Use", L"0"},
  };
  EXPECT_EQ(ParseIni(DecodeIni(bytes)), expected);
}

TEST_F(SettingsFile, ValuesAreReadAsTheProfileFunctionsReadThem) {
  WriteAnsi(path_,
            "[network]\r\nISHOST=2\r\nAddress=192.168.100.200:2468\r\nPort=123456789\r\n"
            "RoomPassword=0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz\r\n"
            "[Font]\r\nFamily=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\r\nSize=-3\r\n"
            "[Option]\r\nLogFile=2\r\nCaution=0\r\nStartWithSuggestedDelay=0\r\n"
            "AutoDelay=1\r\n"
            "[IM]\r\nDisplayTime=abc\r\nLogFile=1\r\n0=hello\r\n"
            "[Replay]\r\nFolder=C:\\replays\r\nFile=C:\\dropped.rep\r\n");
  LoadSettingsFrom(path_.c_str());
  const LauncherSettings& s = g_launcherSettings;
  EXPECT_EQ(s.isHost, 0) << "only the exact value 1 is host mode";
  EXPECT_STREQ(s.address, L"192.168.100.200:2468") << "kept as typed";
  EXPECT_STREQ(s.port, L"1234567") << "cut to 7 characters";
  EXPECT_STREQ(s.roomPassword, L"0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopq")
      << "cut to 63 characters";
  EXPECT_STREQ(s.fontFamily, L"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234") << "cut to 31 characters";
  EXPECT_EQ(s.fontSize, -3) << "no range check";
  EXPECT_EQ(s.logToFile, 0) << "2 is not 1";
  EXPECT_EQ(s.showCaution, 0);
  EXPECT_EQ(s.startWithSuggestedDelay, 0);
  EXPECT_EQ(s.autoDelay, 1);
  EXPECT_EQ(s.imDisplayTime, 0) << "text that is not a number reads as 0";
  EXPECT_EQ(s.imLogFile, 1);
  EXPECT_STREQ(s.imMessage0, L"hello");
  EXPECT_STREQ(s.replayFolder, L"C:\\replays");
  EXPECT_STREQ(s.replayFile, L"") << "Replay/File is never read by the window";

  SaveSettingsTo(path_.c_str());
  const std::vector<Entry> entries = ParseIni(DecodeIni(testfiles::ReadFileBytes(path_)));
  auto value = [&](const wchar_t* section, const wchar_t* key) {
    for (const Entry& e : entries) {
      if (_wcsicmp(e.section.c_str(), section) == 0 && _wcsicmp(e.key.c_str(), key) == 0) return e.value;
    }
    return std::wstring(L"<missing>");
  };
  EXPECT_EQ(value(L"Network", L"IsHost"), L"0") << "2 is saved back as client mode";
  EXPECT_EQ(value(L"Network", L"Address"), L"192.168.100.200:2468");
  EXPECT_EQ(value(L"Font", L"Size"), L"-3");
  EXPECT_EQ(value(L"IM", L"DisplayTime"), L"0");
  EXPECT_EQ(value(L"Replay", L"File"), L"") << "a saved run without a drop empties File";
}

TEST_F(SettingsFile, HandWrittenQuickMessagesSurviveRepeatedRuns) {
  std::string text = "[IM]\r\n";
  const std::string keys = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (char k : keys) text += std::string(1, k) + "=message " + k + "\r\n";
  WriteAnsi(path_, text.c_str());

  // The record has a field for IM/0 only, so the other messages survive only if a save leaves
  // unknown keys alone. The middle run stores a replay path and the last one empties it again, so
  // both kinds of save are covered.
  for (int run = 0; run < 3; ++run) {
    LoadSettingsFrom(path_.c_str());
    std::wcscpy(g_launcherSettings.replayFile, run == 1 ? L"C:\\x.rep" : L"");
    SaveSettingsTo(path_.c_str());
  }
  for (char k : keys) {
    const wchar_t key[2] = {wchar_t(k), 0};
    wchar_t read[64];
    // The default text sets a lost key apart from one whose value was emptied.
    GetPrivateProfileStringW(L"IM", key, L"<missing>", read, 64, path_.c_str());
    std::wstring expected = L"message ";
    expected += wchar_t(k);
    EXPECT_EQ(std::wstring(read), expected) << "key " << k;
  }
}

TEST_F(SettingsFile, AFileSavedAsUtf16StaysUtf16) {
  const std::wstring family = L"\u30e1\u30a4\u30ea\u30aa";       // メイリオ
  const std::wstring message = L"\u3088\u308d\u3057\u304f\uff01";  // よろしく！
  testfiles::Builder b;
  // The two mark bytes must come first: by them the profile functions recognise the file as UTF-16
  // and keep it so when writing.
  b.U8(0xFF).U8(0xFE).Utf16(L"[Network]\r\nIsHost=0\r\nAddress=127.0.0.1\r\n[Font]\r\nFamily=")
      .Utf16(family).Utf16(L"\r\n[IM]\r\n0=").Utf16(message).Utf16(L"\r\n");
  testfiles::WriteFileBytes(path_, b.bytes);

  LoadSettingsFrom(path_.c_str());
  EXPECT_EQ(g_launcherSettings.isHost, 0);
  EXPECT_STREQ(g_launcherSettings.address, L"127.0.0.1");
  EXPECT_EQ(std::wstring(g_launcherSettings.fontFamily), family);
  EXPECT_EQ(std::wstring(g_launcherSettings.imMessage0), message);

  // The file has no Port key yet, so the save has to add a line to it.
  std::wcscpy(g_launcherSettings.port, L"24680");
  SaveSettingsTo(path_.c_str());
  const Bytes bytes = testfiles::ReadFileBytes(path_);
  ASSERT_TRUE(IsUtf16WithMark(bytes));
  const std::vector<Entry> entries = ParseIni(DecodeIni(bytes));
  // Entries are looked up one by one because their order in an existing file depends on where the
  // new keys are inserted.
  EXPECT_NE(std::find(entries.begin(), entries.end(), Entry{L"Font", L"Family", family}), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), Entry{L"IM", L"0", message}), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), Entry{L"Network", L"Port", L"24680"}), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), Entry{L"Replay", L"File", L""}), entries.end());
}

// The path of a dropped replay travels to the replay set-up through the
// file, so it is stored only when it reads back whole. A file the program
// creates is UTF-16 and holds any path; an existing ANSI file still reads and
// stays as before, but cannot hold characters outside the code page: such a
// path is refused and no garbled value is left behind.
TEST_F(SettingsFile, DroppedReplayPaths) {
  // Japanese and Hangul: outside the ANSI code page of these runs (checked).
  const std::wstring foreign = L"C:\\\u30ea\u30d7\u30ec\u30a4\\\ud55c\uae00 game.rep";
  BOOL lost = FALSE;
  char narrow[128];
  // Without WC_NO_BEST_FIT_CHARS a character could be swapped for a lookalike without setting the
  // lost flag. The result decides what the ANSI case expects, so the test holds under different
  // code pages.
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, foreign.c_str(), -1, narrow, sizeof narrow,
                      nullptr, &lost);
  const bool ansiLosesIt = lost != FALSE;
  std::printf("ANSI code page %u %s the foreign path\n", GetACP(), ansiLosesIt ? "loses" : "holds");
  // Grows to 255 characters, the 3 of "C:\\" and 252 times 'a', the longest path accepted. One
  // more character makes the 256 that must be refused.
  std::wstring longest = L"C:\\";
  while (longest.size() < 255) longest += L'a';
  enum class Start { NoFile, AnsiFile, Utf16File, FolderInItsPlace };
  struct Case {
    const char* what;
    Start start;
    std::wstring path;
    bool stored;
  };
  const Case cases[] = {
      {"a new file keeps a foreign path", Start::NoFile, foreign, true},
      {"a UTF-16 file keeps a foreign path", Start::Utf16File, foreign, true},
      {"an ANSI file cannot hold it", Start::AnsiFile, foreign, !ansiLosesIt},
      {"an ANSI file keeps a plain path", Start::AnsiFile, L"C:\\replays\\a.rep", true},
      {"255 characters", Start::NoFile, longest, true},
      {"256 characters", Start::NoFile, longest + L"b", false},
      {"an empty path", Start::NoFile, L"", false},
      {"a file that cannot be written", Start::FolderInItsPlace, L"C:\\replays\\a.rep", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The path may hold a file or a folder, so both kinds are removed and each case starts from
    // nothing.
    testfiles::RemoveTree(path_);
    DeleteFileW(path_.c_str());
    // The earlier File value is there so that a refused path is also seen to clear it, not just to
    // leave it unchanged.
    if (c.start == Start::AnsiFile) WriteAnsi(path_, "[Network]\r\nIsHost=0\r\n[Replay]\r\nFile=C:\\old.rep\r\n");
    if (c.start == Start::Utf16File) {
      testfiles::Builder b;
      b.U8(0xFF).U8(0xFE).Utf16(L"[Network]\r\nIsHost=0\r\n");
      testfiles::WriteFileBytes(path_, b.bytes);
    }
    // A folder with the file's name makes every write to that path fail.
    if (c.start == Start::FolderInItsPlace) CreateDirectoryW(path_.c_str(), nullptr);

    EXPECT_EQ(StoreReplayFileTo(path_.c_str(), c.path.c_str()), c.stored ? 1 : 0);
    if (c.start == Start::FolderInItsPlace) continue;
    wchar_t back[300] = {};
    GetPrivateProfileStringW(L"Replay", L"File", L"<missing>", back, 300, path_.c_str());
    if (c.stored) {
      EXPECT_EQ(std::wstring(back), c.path) << "the path reads back whole";
    } else {
      // Empty and absent are both accepted, since a refusal on a new file may leave no key at all.
      const std::wstring left(back);
      EXPECT_TRUE(left == L"" || left == L"<missing>") << "no garbled, cut or earlier value";
    }
    const Bytes bytes = testfiles::ReadFileBytes(path_);
    if (c.start == Start::AnsiFile) {
      EXPECT_FALSE(IsUtf16WithMark(bytes)) << "an existing ANSI file stays ANSI";
      // The default 7 differs from the stored 0, so losing the key would show.
      EXPECT_EQ(GetPrivateProfileIntW(L"Network", L"IsHost", 7, path_.c_str()), 0u);
    }
    if (c.start == Start::NoFile && c.stored) {
      EXPECT_TRUE(IsUtf16WithMark(bytes));
    }
  }
  testfiles::RemoveTree(path_);
  EXPECT_EQ(StoreReplayFileTo(nullptr, L"C:\\a.rep"), 0) << "no settings path";

  // The whole round: a new file saved by the window, read by the set-up.
  DeleteFileW(path_.c_str());
  // Loading with no file puts defaults in the record, so only the two paths set next differ from
  // them.
  LoadSettingsFrom(path_.c_str());
  std::wcscpy(g_launcherSettings.replayFile, foreign.c_str());
  std::wcscpy(g_launcherSettings.replayFolder, L"D:\\\u9332\u753b");
  SaveSettingsTo(path_.c_str());
  wchar_t back[300] = {};
  GetPrivateProfileStringW(L"Replay", L"File", L"", back, 300, path_.c_str());
  EXPECT_EQ(std::wstring(back), foreign);
  GetPrivateProfileStringW(L"Replay", L"Folder", L"", back, 300, path_.c_str());
  EXPECT_EQ(std::wstring(back), L"D:\\\u9332\u753b");
}

TEST(SettingsPath, LiesBesideTheProcessExecutable) {
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring expected(exe, n);
  // Keeps everything up to and including the last separator: C:\\t\\run.exe gives C:\\t\\mlo.ini.
  expected = expected.substr(0, expected.find_last_of(L"\\/") + 1) + L"mlo.ini";

  wchar_t path[kSettingsPathLength];
  ASSERT_EQ(BuildSettingsPath(path, kSettingsPathLength), 1);
  EXPECT_EQ(std::wstring(path), expected);

  // Even "C:\\mlo.ini" needs 11 elements with its terminator, so 8 can't hold any full path. The
  // buffer must come back as an empty string, not a partial path.
  wchar_t small[8];
  EXPECT_EQ(BuildSettingsPath(small, 8), 0) << "a path that does not fit is refused, not cut";
  EXPECT_STREQ(small, L"");
}

}  // namespace
