// The chat line's plain rules (record, line break, dialog place, stamp), the
// chat log file and the dialog template as stored in the module.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "launcher/ChatDialog.h"

namespace {

std::vector<unsigned char> ReadFileBytes(const wchar_t* name) {
  std::vector<unsigned char> bytes;
  FILE* f = _wfopen(name, L"rb");
  if (f == nullptr) return bytes;
  int c;
  while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
  std::fclose(f);
  return bytes;
}

std::vector<unsigned char> Utf16(const std::wstring& s) {
  std::vector<unsigned char> out;
  for (wchar_t ch : s) {
    out.push_back(static_cast<unsigned char>(ch & 0xFF));
    out.push_back(static_cast<unsigned char>(static_cast<unsigned>(ch) >> 8));
  }
  return out;
}

TEST(ChatRecord, KindTextTerminatorAndLength) {
  const struct {
    std::size_t length;
    std::int32_t bytes;
  } cases[] = {{1, 8}, {5, 16}, {252, 510}, {253, 512}};
  for (const auto& c : cases) {
    std::wstring text(c.length, L'\x3042');
    text[0] = L'A';
    std::uint8_t record[kChatRecordBytes];
    std::memset(record, 0xCC, sizeof record);
    ASSERT_EQ(BuildChatRecord(text.c_str(), text.size(), record), c.bytes) << c.length;
    EXPECT_EQ(record[0], 0x01);
    EXPECT_EQ(record[1], 0x06);
    EXPECT_EQ(record[2], 0x00);
    EXPECT_EQ(record[3], 0x00);
    EXPECT_EQ(record[4], 'A');
    EXPECT_EQ(record[5], 0x00);
    if (c.length > 1) {
      EXPECT_EQ(record[6], 0x42);
      EXPECT_EQ(record[7], 0x30);
    }
    // The terminating zero is inside what is sent, and the rest is zero.
    for (std::size_t i = 4 + 2 * c.length; i < kChatRecordBytes; ++i)
      ASSERT_EQ(record[i], 0) << "byte " << i << " of a " << c.length << "-unit line";
  }
}

TEST(ChatRecord, LongerLinesAreCutToWhatARecordCarries) {
  const struct {
    std::size_t length;
    std::size_t sendable;
  } cases[] = {{0, 0}, {1, 1}, {253, 253}, {254, 253}, {255, 253}, {400, 253}};
  for (const auto& c : cases) {
    const std::wstring text(c.length, L'x');
    EXPECT_EQ(ChatSendableLength(text.c_str()), c.sendable) << c.length;
  }
  EXPECT_EQ(ChatSendableLength(nullptr), 0u);
  // Every sendable line fits the 512 bytes a reliable message accepts.
  std::uint8_t record[kChatRecordBytes];
  const std::wstring longest(255, L'x');
  EXPECT_LE(BuildChatRecord(longest.c_str(), ChatSendableLength(longest.c_str()), record), 512);
}

// What one PC builds, every other PC reads back; what arrives cut or as
// another kind is read no further than it goes.
TEST(ChatRecord, ParsedAsBuiltAndCutAtItsEnd) {
  std::uint8_t record[kChatRecordBytes];
  const std::wstring longest(253, L'\x3042');
  const std::int32_t bytes = BuildChatRecord(longest.c_str(), longest.size(), record);
  wchar_t text[256];
  ASSERT_TRUE(ParseChatRecord(record, bytes, text, 256));
  EXPECT_EQ(std::wstring(text), longest);

  const struct {
    std::vector<unsigned char> payload;
    std::size_t capacity;
    bool chat;
    std::wstring text;
  } cases[] = {
      {{0x01, 0x06, 0, 0, 'h', 0, 'i', 0, 0, 0}, 16, true, L"hi"},
      {{0x01, 0x06, 0, 0, 'h', 0, 'i', 0}, 16, true, L"hi"},        // no terminator
      {{0x01, 0x06, 0, 0, 'h', 0, 'i'}, 16, true, L"h"},            // half a unit
      {{0x01, 0x06, 0, 0, 'a', 0, 'b', 0, 'c', 0}, 3, true, L"ab"},  // a smaller buffer
      {{0x01, 0x06, 0, 0}, 16, true, L""},
      {{0x01, 0x05, 0, 0, 'h', 0, 0, 0}, 16, false, L""},  // a loop-number record
      {{0x01, 0x06, 0}, 16, false, L""},                    // shorter than the kind
  };
  for (const auto& c : cases) {
    wchar_t out[16] = {L'?'};
    const bool chat = ParseChatRecord(c.payload.data(), static_cast<std::int32_t>(c.payload.size()),
                                      out, c.capacity);
    EXPECT_EQ(chat, c.chat) << c.payload.size();
    if (chat) EXPECT_EQ(std::wstring(out), c.text) << c.payload.size();
  }
}

TEST(LineBreakInsertion, AtTheCaret) {
  const struct {
    const wchar_t* text;
    std::size_t index;
    const wchar_t* result;
  } cases[] = {
      {L"", 0, L"\\n"},
      {L"abc", 2, L"ab\\nc"},
      {L"abc", 0, L"\\nabc"},
      {L"abc", 3, L"abc\\n"},
      {L"abc", 40, L"abc\\n"},  // an index past the end goes to the end
  };
  for (const auto& c : cases) {
    wchar_t out[16];
    const std::size_t length = wcslen(c.text);
    EXPECT_EQ(InsertLineBreakAt(c.text, length, c.index, kChatTextMax, out, 16), length + 2) << c.text;
    EXPECT_STREQ(out, c.result) << c.text;
  }
}

TEST(LineBreakInsertion, RefusedPastTheLimitOrTheBuffer) {
  wchar_t out[kChatTextMax + 3];
  const std::wstring full(kChatTextMax - 1, L'x');  // 252: the pair would make 254
  EXPECT_EQ(InsertLineBreakAt(full.c_str(), full.size(), 3, kChatTextMax, out, kChatTextMax + 3), 0u);
  const std::wstring fits(kChatTextMax - 2, L'x');  // 251: the pair makes 253
  EXPECT_EQ(InsertLineBreakAt(fits.c_str(), fits.size(), 3, kChatTextMax, out, kChatTextMax + 3), kChatTextMax);
  wchar_t small[5];
  EXPECT_EQ(InsertLineBreakAt(L"abc", 3, 1, kChatTextMax, small, 5), 0u);
  EXPECT_EQ(InsertLineBreakAt(L"ab", 2, 1, kChatTextMax, small, 5), 4u);
}

TEST(ChatDialogPlace, CentredOverThePicture) {
  const struct {
    int ox, oy, width, height, x, y;
  } cases[] = {
      {0, 0, 652, 40, 74, 280},
      {100, 50, 653, 41, 173, 329},   // odd sizes: the half is truncated
      {-30, -20, 801, 601, -30, -20},  // (800 - 801) / 2 truncates toward zero
      {10, 10, 900, 700, -40, -40},
  };
  for (const auto& c : cases) {
    int x = 0, y = 0;
    ChatDialogPosition(c.ox, c.oy, c.width, c.height, &x, &y);
    EXPECT_EQ(x, c.x) << c.width;
    EXPECT_EQ(y, c.y) << c.height;
  }
}

TEST(ChatStamp, Format) {
  wchar_t out[128];
  FormatChatStamp(2012, 10, 2, 4, 5, 33, out, 128);
  EXPECT_STREQ(out, L"[ 2012/10/02 04:05:33 ]");
}

class ChatLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    _wremove(L"mlo_im.log");
    chatLogToFile = 1;
  }
  void TearDown() override { chatLogToFile = 1; }
};

TEST_F(ChatLogFile, LinesAreUtf16WithByteOrderMarkAndCrLf) {
  AppendChatLog(L"hello");
  AppendChatLog(L"a\\nb \x3042");
  std::vector<unsigned char> expected = {0xFF, 0xFE};
  for (const std::wstring& s : {std::wstring(L"hello\r\n"), std::wstring(L"a\\nb \x3042\r\n")}) {
    const std::vector<unsigned char> u = Utf16(s);
    expected.insert(expected.end(), u.begin(), u.end());
  }
  EXPECT_EQ(ReadFileBytes(L"mlo_im.log"), expected);
}

TEST_F(ChatLogFile, ByteOrderMarkOnlyForANewOrEmptyFile) {
  // An empty file left behind gets the mark like a new one; a file that
  // already has lines gets none in the middle.
  FILE* empty = _wfopen(L"mlo_im.log", L"wb");
  ASSERT_NE(empty, nullptr);
  std::fclose(empty);
  AppendChatLog(L"one");
  AppendChatLog(L"two");
  std::vector<unsigned char> expected = {0xFF, 0xFE};
  const std::vector<unsigned char> lines = Utf16(L"one\r\ntwo\r\n");
  expected.insert(expected.end(), lines.begin(), lines.end());
  EXPECT_EQ(ReadFileBytes(L"mlo_im.log"), expected);
}

TEST_F(ChatLogFile, StampLine) {
  AppendChatLogStamp();
  const std::vector<unsigned char> bytes = ReadFileBytes(L"mlo_im.log");
  // FF FE, 23 characters of "[ yyyy/mm/dd hh:mm:ss ]", CR LF.
  ASSERT_EQ(bytes.size(), 2u + 2u * 25u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  std::wstring line;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
    line.push_back(static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8)));
  const std::wstring pattern = L"[ 0000/00/00 00:00:00 ]\r\n";
  ASSERT_EQ(line.size(), pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == L'0')
      EXPECT_TRUE(std::iswdigit(line[i])) << i;
    else
      EXPECT_EQ(line[i], pattern[i]) << i;
  }
}

TEST_F(ChatLogFile, NothingWhenLoggingIsOff) {
  chatLogToFile = 0;
  AppendChatLogStamp();
  AppendChatLog(L"hello");
  EXPECT_EQ(GetFileAttributesW(L"mlo_im.log"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ChatLogFile, AnUnopenableLogIsSkipped) {
  ASSERT_TRUE(CreateDirectoryW(L"mlo_im.log", nullptr));
  AppendChatLog(L"hello");
  AppendChatLogStamp();
  EXPECT_NE(GetFileAttributesW(L"mlo_im.log") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  RemoveDirectoryW(L"mlo_im.log");
}

// The classic template 24576 (language 1033) byte for byte, as found in `module`.
void ExpectChatDialogTemplate(HMODULE module) {
  HRSRC found = FindResourceExW(module, RT_DIALOG, MAKEINTRESOURCEW(kChatDialogTemplate),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  ASSERT_NE(found, nullptr);
  const DWORD size = SizeofResource(module, found);
  const unsigned char* data = static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
  ASSERT_NE(data, nullptr);
  std::vector<unsigned char> expected = {
      0x40, 0x08, 0xC0, 0x80,  // style WS_POPUP | WS_CAPTION | DS_SETFONT | DS_CENTER
      0x88, 0x00, 0x02, 0x00,  // extended style TOPMOST | TOOLWINDOW | STATICEDGE
      0x01, 0x00,              // one control
      0x00, 0x00, 0x00, 0x00,  // x, y
      0x46, 0x01, 0x0A, 0x00,  // 326 x 10
      0x00, 0x00,              // no menu
      0x00, 0x00,              // standard dialog class
  };
  const std::vector<unsigned char> title = Utf16(L"\x30a4\x30f3\x30b9\x30bf\x30f3\x30c8\x30e1\x30c3\x30bb\x30fc\x30b8");
  expected.insert(expected.end(), title.begin(), title.end());
  expected.insert(expected.end(), {0x00, 0x00, 0x0A, 0x00});  // title end, 10 points
  const std::vector<unsigned char> face = Utf16(L"MS Gothic");
  expected.insert(expected.end(), face.begin(), face.end());
  expected.insert(expected.end(), {0x00, 0x00});
  while (expected.size() % 4 != 0) expected.push_back(0x00);  // item on a DWORD boundary
  expected.insert(expected.end(), {
                                      0x80, 0x00, 0x00, 0x50,  // WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL
                                      0x00, 0x00, 0x02, 0x00,  // WS_EX_STATICEDGE
                                      0x00, 0x00, 0x00, 0x00,  // x, y
                                      0x46, 0x01, 0x0A, 0x00,  // 326 x 10
                                      0x01, 0x60,              // id 24577
                                      0xFF, 0xFF, 0x81, 0x00,  // class EDIT by ordinal
                                      0x00, 0x00,              // empty text
                                      0x00, 0x00,              // no creation data
                                  });
  ASSERT_GE(size, expected.size());
  EXPECT_EQ(std::vector<unsigned char>(data, data + expected.size()), expected);
}


TEST(ChatDialogTemplate, InTheTestProgram) { ExpectChatDialogTemplate(nullptr); }

TEST(ChatDialogTemplate, InMloDll) {
  const char* bin = std::getenv("MLO_BIN");
  ASSERT_NE(bin, nullptr);
  // As a data file: the DLL's entry (which patches its host) does not run.
  // MLO_BIN is a Unix path; Wine maps it through drive Z:.
  const std::string path = "Z:" + std::string(bin) + "/mlo.dll";
  HMODULE dll = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(dll, nullptr) << path;
  ExpectChatDialogTemplate(dll);
  FreeLibrary(dll);
}

}  // namespace
