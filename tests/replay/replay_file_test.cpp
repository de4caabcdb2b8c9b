// The .rep file format: exact bytes written, what loads, and what is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "TestFiles.h"
#include "ReplayTestSupport.h"

namespace {

using testfiles::Builder;
using testfiles::Bytes;

Builder Header(std::uint32_t loop, std::int32_t frames, std::int32_t messages) {
  Builder b;
  b.Ascii("MLRP").U32(loop).U32(static_cast<std::uint32_t>(frames)).U32(static_cast<std::uint32_t>(messages));
  return b;
}

// frame, slot, length, the text and its 0 unit.
Builder& Record(Builder& b, std::int32_t frame, std::int32_t slot, const std::wstring& text) {
  return b.U32(static_cast<std::uint32_t>(frame)).U32(static_cast<std::uint32_t>(slot))
      .U32(static_cast<std::uint32_t>(text.size())).Utf16(text).U16(0);
}

TEST_F(ReplayTest, AKnownLogIsWrittenByteForByte) {
  const std::wstring path = TestFolder() + L"\\known.rep";
  g_context.replay->loopNumber = 0x01020304;
  for (std::uint16_t w : {0x0001, 0x01FF, 0x8000, 0x0000, 0x0102, 0x0010}) AddFrame(w);
  AddMessage(120, 1, L"hi");
  AddMessage(0x10203, 2, L"\u3042\u3044\u3046");
  ASSERT_EQ(WriteReplay(path.c_str()), 1);

  const Bytes expected = {
      'M', 'L', 'R', 'P', 0x04, 0x03, 0x02, 0x01, 6, 0, 0, 0, 2, 0, 0, 0,
      0x01, 0x00, 0xFF, 0x01, 0x00, 0x80, 0x00, 0x00, 0x02, 0x01, 0x10, 0x00,
      120, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'h', 0, 'i', 0, 0, 0,  // 14 + 2*2 bytes
      0x03, 0x02, 0x01, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0x42, 0x30, 0x44, 0x30, 0x46, 0x30, 0, 0,
  };
  EXPECT_EQ(testfiles::ReadFileBytes(path), expected);
}

TEST_F(ReplayTest, AGameWithoutChatEndsRightAfterTheWordsAndLoopNumberOneWhenNeverSet) {
  const std::wstring path = TestFolder() + L"\\nochat.rep";
  for (int i = 0; i < 9; ++i) AddFrame(static_cast<std::uint16_t>(i));
  ASSERT_EQ(WriteReplay(path.c_str()), 1);
  Builder expected = Header(1, 9, 0);
  for (int i = 0; i < 9; ++i) expected.U16(static_cast<std::uint16_t>(i));
  EXPECT_EQ(testfiles::ReadFileBytes(path), expected.bytes);
}

TEST_F(ReplayTest, A255CharacterLineIsA524ByteRecord) {
  const std::wstring path = TestFolder() + L"\\long.rep";
  AddMessage(7, 0, std::wstring(255, L'x').c_str());
  AddMessage(8, 0, std::wstring(256, L'y').c_str());
  ASSERT_EQ(WriteReplay(path.c_str()), 1);
  const Bytes bytes = testfiles::ReadFileBytes(path);
  EXPECT_EQ(bytes.size(), 16u + 524u);
  Builder expected = Header(1, 0, 1);
  Record(expected, 7, 0, std::wstring(255, L'x'));
  EXPECT_EQ(bytes, expected.bytes);
}

TEST_F(ReplayTest, AWrittenFileLoadsBackWithCursorsAtTheHeads) {
  const std::wstring path = TestFolder() + L"\\roundtrip.rep";
  g_context.replay->loopNumber = 42;
  for (std::uint16_t w : {3, 0x1FF, 0, 7, 7, 7}) AddFrame(w);
  AddMessage(0, 0, L"start");
  AddMessage(99, 2, std::wstring(255, L'\u30a2').c_str());
  ASSERT_EQ(WriteReplay(path.c_str()), 1);
  const std::vector<std::uint16_t> words = RecordedWords();
  const std::vector<RecordedMessage> messages = RecordedMessages();
  DiscardReplay();

  g_context.replay = CreateReplayLog();
  ASSERT_EQ(LoadReplay(path.c_str()), 1);
  EXPECT_EQ(g_context.replay->loopNumber, 42u);
  EXPECT_EQ(RecordedWords(), words);
  EXPECT_EQ(RecordedMessages(), messages);
  EXPECT_EQ(g_context.replay->frameList.cursor, g_context.replay->frameList.head);
  EXPECT_EQ(g_context.replay->messageList.cursor, g_context.replay->messageList.head);
  EXPECT_NE(g_context.replay->messageList.cursor, nullptr);
}

// Files that load, and what they load.
TEST_F(ReplayTest, FilesThatLoad) {
  struct Case {
    const char* what;
    Bytes file;
    std::vector<std::uint16_t> words;
    std::vector<RecordedMessage> messages;
  };
  Builder embeddedZero = Header(3, 0, 1);
  embeddedZero.U32(4).U32(1).U32(5).Utf16(std::wstring(L"ab\0cd", 5)).U16(0);
  Builder emptyText = Header(3, 1, 2).U16(9);
  emptyText.U32(4).U32(1).U32(0).U16(0);
  Record(emptyText, 6, 2, L"ok");
  Builder trailing = Header(5, 1, 0).U16(0x55).Fill(3, 0xEE);

  const Case cases[] = {
      {"header only", Header(9, 0, 0).bytes, {}, {}},
      {"text cut at its first 0 unit", embeddedZero.bytes, {}, {{4, 1, L"ab"}}},
      {"an empty text is skipped", emptyText.bytes, {9}, {{6, 2, L"ok"}}},
      {"bytes after the last record", trailing.bytes, {0x55}, {}},
  };
  const std::wstring folder = TestFolder();
  int index = 0;
  for (const Case& c : cases) {
    const std::wstring path = folder + L"\\ok" + std::to_wstring(index++) + L".rep";
    testfiles::WriteFileBytes(path, c.file);
    DiscardReplay();
    g_context.replay = CreateReplayLog();
    ASSERT_EQ(LoadReplay(path.c_str()), 1) << c.what;
    EXPECT_EQ(RecordedWords(), c.words) << c.what;
    EXPECT_EQ(RecordedMessages(), c.messages) << c.what;
    const ReplayLog& log = *g_context.replay;
    EXPECT_EQ(log.frameList.cursor, log.frameList.head) << c.what;
    EXPECT_EQ(log.messageList.cursor, log.messageList.head) << c.what;
    if (c.words.empty()) {
      EXPECT_EQ(log.frameList.cursor, nullptr) << c.what;
    }
    if (c.messages.empty()) {
      EXPECT_EQ(log.messageList.cursor, nullptr) << c.what;
    }
  }
}

// Damaged files are refused whole: nothing is appended and no count may make
// the reader run past the end of the file or past its text buffer.
TEST_F(ReplayTest, DamagedFilesAreNotLoadable) {
  Builder truncatedWords = Header(1, 10, 0);
  for (int i = 0; i < 3; ++i) truncatedWords.U16(1);
  Builder hugeWords = Header(1, 0x7FFFFFFF, 0).U16(1).U16(2);
  Builder truncatedHead = Header(1, 0, 1).U32(5).U32(1);
  Builder hugeMessages = Header(1, 0, 0x7FFFFFFF);
  Record(hugeMessages, 1, 0, L"one");
  Builder truncatedText = Header(1, 0, 1).U32(1).U32(0).U32(10).Utf16(L"abcd");
  Builder tooLong = Header(1, 0, 1).U32(1).U32(0).U32(256);
  tooLong.Utf16(std::wstring(256, L'z')).U16(0).Fill(64, 0x41);
  Builder hugeLength = Header(1, 0, 1).U32(1).U32(0).U32(0xFFFFFFFF).Fill(600, 0x41);
  // A line that belongs to no player or no frame would hold every later line
  // of the playback back.
  Builder slotThree = Header(1, 0, 2);
  Record(Record(slotThree, 1, 0, L"fine"), 2, 3, L"slot 3");
  Builder slotMinusOne = Header(1, 0, 1);
  Record(slotMinusOne, 1, -1, L"slot -1");
  Builder hugeSlot = Header(1, 0, 1);
  Record(hugeSlot, 1, 0x7FFFFFFF, L"slot");
  Builder negativeFrame = Header(1, 0, 2);
  Record(Record(negativeFrame, 0, 1, L"fine"), -1, 1, L"frame -1");
  // An empty text is skipped as a line, but its record is still read.
  Builder badSlotEmptyText = Header(1, 0, 1).U32(1).U32(7).U32(0).U16(0);
  // A negative count would skip what the file holds: the chat lines after
  // the words, or (both counts negative) the whole game.
  auto withWordsAndLine = [](std::int32_t frames, std::int32_t messages) {
    Builder b = Header(1, frames, messages).U16(1).U16(2).U16(3);
    return Record(b, 2, 1, L"x").bytes;
  };
  Builder goodThenBad = Header(1, 2, 2).U16(1).U16(2);
  Record(goodThenBad, 1, 0, L"fine");
  goodThenBad.U32(2).U32(0).U32(300).Fill(602, 0x42);

  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"no magic", Builder().Ascii("MLRQ").U32(1).U32(0).U32(0).bytes},
      {"empty file", {}},
      {"shorter than the header", Builder().Ascii("MLRP").U32(1).U16(0).bytes},
      {"fewer words than counted", truncatedWords.bytes},
      {"a huge word count", hugeWords.bytes},
      {"a record cut in its head", truncatedHead.bytes},
      {"a huge message count", hugeMessages.bytes},
      {"a record cut in its text", truncatedText.bytes},
      {"a length of 256", tooLong.bytes},
      {"a length of 0xFFFFFFFF", hugeLength.bytes},
      {"a good record, then one of length 300", goodThenBad.bytes},
      {"a record of slot 3 after a good one", slotThree.bytes},
      {"a record of slot -1", slotMinusOne.bytes},
      {"a record of slot 0x7FFFFFFF", hugeSlot.bytes},
      {"a record of frame -1 after a good one", negativeFrame.bytes},
      {"an empty text of slot 7", badSlotEmptyText.bytes},
      {"a message count of -1 before a record", withWordsAndLine(3, -1)},
      {"a message count of -2^31 before a record", withWordsAndLine(3, INT32_MIN)},
      {"a word count of -1 before words and a record", withWordsAndLine(-1, 1)},
      {"both counts negative", withWordsAndLine(-1, -5)},
      {"both counts negative, header only", Header(9, -1, -5).bytes},
  };
  const std::wstring folder = TestFolder();
  int index = 0;
  for (const auto& c : cases) {
    const std::wstring path = folder + L"\\bad" + std::to_wstring(index++) + L".rep";
    testfiles::WriteFileBytes(path, c.file);
    EXPECT_EQ(LoadReplay(path.c_str()), 0) << c.what;
    EXPECT_EQ(g_context.replay->frameList.head, nullptr) << c.what;
    EXPECT_EQ(g_context.replay->messageList.head, nullptr) << c.what;
    EXPECT_EQ(g_context.replay->frameList.cursor, nullptr) << c.what;
    EXPECT_EQ(g_context.replay->loopNumber, 1u) << c.what;
  }
  EXPECT_EQ(LoadReplay((folder + L"\\missing.rep").c_str()), 0) << "a file that does not exist";
}

// A replay holds at most 24 hours at 60 frames per second (three words per
// frame) and one chat line per player and second over that time. A file that
// counts more is refused whole, also when it holds every word it counts; one
// at the bound loads.
TEST_F(ReplayTest, CountsBeyondADayAreRefused) {
  ASSERT_EQ(kReplayMaxWords, 3 * 60 * 60 * 60 * 24);
  ASSERT_EQ(kReplayMaxMessages, 3 * 60 * 60 * 24);
  auto words = [](std::int32_t count) {
    Builder b = Header(1, count, 0);
    b.bytes.resize(b.bytes.size() + 2 * static_cast<std::size_t>(count), 0x01);
    return b.bytes;
  };
  auto messages = [](std::int32_t count) {
    Builder b = Header(1, 0, count);
    for (std::int32_t m = 0; m < count; ++m) Record(b, m, m % 3, L"x");
    return b.bytes;
  };
  const struct {
    const char* what;
    Bytes file;
    int result;
    std::int32_t words, messages;
  } cases[] = {
      {"one word over the bound", words(kReplayMaxWords + 1), 0, 0, 0},
      {"a word count at the format's limit", Header(1, 0x7FFFFFFF, 0).bytes, 0, 0, 0},
      {"one line over the bound", messages(kReplayMaxMessages + 1), 0, 0, 0},
      {"words at the bound", words(kReplayMaxWords), 1, kReplayMaxWords, 0},
      {"lines at the bound", messages(kReplayMaxMessages), 1, 0, kReplayMaxMessages},
  };
  const std::wstring folder = TestFolder();
  int index = 0;
  for (const auto& c : cases) {
    const std::wstring path = folder + L"\\long" + std::to_wstring(index++) + L".rep";
    testfiles::WriteFileBytes(path, c.file);
    DiscardReplay();
    g_context.replay = CreateReplayLog();
    EXPECT_EQ(LoadReplay(path.c_str()), c.result) << c.what;
    std::int32_t wordNodes = 0, lineNodes = 0;
    for (const ReplayFrameNode* n = g_context.replay->frameList.head; n; n = n->next) ++wordNodes;
    for (const ReplayMessageNode* n = g_context.replay->messageList.head; n; n = n->next) ++lineNodes;
    EXPECT_EQ(wordNodes, c.words) << c.what;
    EXPECT_EQ(lineNodes, c.messages) << c.what;
    DeleteFileW(path.c_str());
  }
}

// A recording stops growing at the same bounds, so every saved replay loads
// and no game, however long, runs the process out of memory.
TEST_F(ReplayTest, ARecordingStopsGrowingAtTheBounds) {
  for (std::int32_t i = 0; i < kReplayMaxWords + 5; ++i) AddFrame(static_cast<std::uint16_t>(i & 0x1FF));
  for (std::int32_t i = 0; i < kReplayMaxMessages + 5; ++i) AddMessage(i, i % 3, L"y");
  EXPECT_EQ(g_context.replay->wordCount, kReplayMaxWords);
  EXPECT_EQ(g_context.replay->messageCount, kReplayMaxMessages);
  std::int32_t wordNodes = 0, lineNodes = 0;
  for (const ReplayFrameNode* n = g_context.replay->frameList.head; n; n = n->next) ++wordNodes;
  for (const ReplayMessageNode* n = g_context.replay->messageList.head; n; n = n->next) ++lineNodes;
  EXPECT_EQ(wordNodes, kReplayMaxWords);
  EXPECT_EQ(lineNodes, kReplayMaxMessages);

  const std::wstring path = TestFolder() + L"\\day.rep";
  ASSERT_EQ(WriteReplay(path.c_str()), 1);
  DiscardReplay();
  g_context.replay = CreateReplayLog();
  EXPECT_EQ(LoadReplay(path.c_str()), 1) << "the longest recording loads";
  EXPECT_EQ(g_context.replay->wordCount, kReplayMaxWords);
  EXPECT_EQ(g_context.replay->messageCount, kReplayMaxMessages);
  DeleteFileW(path.c_str());
}

// The disk filling up while a replay is saved is a failed save, and no
// half-written file is left behind.
TEST_F(ReplayTest, AWriteThatFailsIsAFailedSave) {
  for (int i = 0; i < 30000; ++i) AddFrame(static_cast<std::uint16_t>(i));
  AddMessage(1, 0, L"line");

  std::FILE* full = _wfopen(L"Z:\\dev\\full", L"wb");
  ASSERT_NE(full, nullptr) << "the device that is always full";
  EXPECT_EQ(WriteReplayStream(full), 0);
  std::fclose(full);

  const std::wstring path = TestFolder() + L"\\readonly.rep";
  testfiles::WriteFileBytes(path, Header(1, 0, 0).bytes);
  std::FILE* readOnly = _wfopen(path.c_str(), L"rb");
  ASSERT_NE(readOnly, nullptr);
  EXPECT_EQ(WriteReplayStream(readOnly), 0) << "a stream that cannot be written";
  std::fclose(readOnly);

  EXPECT_EQ(WriteReplay((TestFolder() + L"\\no\\such\\folder.rep").c_str()), 0);
}

}  // namespace
