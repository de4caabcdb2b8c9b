// The ReplayLog's lists in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "TestFiles.h"
#include "ReplayTestSupport.h"

namespace {

// The log is dereferenced without a null check, so each test here relies on the fixture having put
// a log into g_context.replay first.
TEST_F(ReplayTest, ANewLogHasLoopNumberOneEmptyListsAndNoCursors) {
  const ReplayLog& log = *g_context.replay;
  EXPECT_EQ(log.loopNumber, 1u);
  EXPECT_EQ(log.frameList.head, nullptr);
  EXPECT_EQ(log.frameList.tail, nullptr);
  EXPECT_EQ(log.frameList.cursor, nullptr);
  EXPECT_EQ(log.messageList.head, nullptr);
  EXPECT_EQ(log.messageList.cursor, nullptr);
}

TEST_F(ReplayTest, FramesAndMessagesKeepRecordingOrder) {
  // The words are unsorted and include 0x0000, so sorting them or treating zero as nothing to
  // record would show in the comparison.
  for (std::uint16_t w : {0x0001, 0x01FF, 0x0000, 0x0100, 0x0003, 0x0002}) AddFrame(w);
  AddMessage(10, 1, L"first");
  AddMessage(10, 0, L"second");
  // The first value drops from 10 to 3, which proves that messages stay in the order of the calls
  // and are not sorted by it.
  AddMessage(3, 2, L"third");
  EXPECT_EQ(RecordedWords(), (std::vector<std::uint16_t>{0x0001, 0x01FF, 0x0000, 0x0100, 0x0003, 0x0002}));
  EXPECT_EQ(RecordedMessages(), (std::vector<RecordedMessage>{
                                    {10, 1, L"first"}, {10, 0, L"second"}, {3, 2, L"third"}}));
  EXPECT_EQ(g_context.replay->frameList.cursor, nullptr) << "cursors stay null while recording";
  EXPECT_EQ(g_context.replay->messageList.cursor, nullptr);
}

TEST_F(ReplayTest, ChatLinesOutsideOneTo255CharactersAreNotRecorded) {
  struct Case {
    const char* what;
    std::wstring text;
    bool recorded;
  };
  // Both limits are tested from each side: 0 and 1 characters, 255 and 256.
  const Case cases[] = {
      {"one character", L"a", true},
      {"255 characters", std::wstring(255, L'\u3042'), true},
      {"empty", L"", false},
      {"256 characters", std::wstring(256, L'b'), false},
      {"1000 characters", std::wstring(1000, L'c'), false},
  };
  // The log is not cleared between cases, so the count runs on: it ends at 2, and a refused line
  // must leave it as it was.
  int expected = 0;
  for (const Case& c : cases) {
    AddMessage(5, 1, c.text.c_str());
    if (c.recorded) ++expected;
    EXPECT_EQ(RecordedMessages().size(), static_cast<std::size_t>(expected)) << c.what;
  }
  // A null pointer needs its own call because the table's std::wstring cannot hold one.
  AddMessage(5, 1, nullptr);
  EXPECT_EQ(RecordedMessages().size(), static_cast<std::size_t>(expected)) << "null text";
}

TEST_F(ReplayTest, TheRecordedTextIsACopy) {
  wchar_t line[] = L"hello";
  AddMessage(1, 0, line);
  // Had the log kept the caller's pointer, the recorded text would now read "Jello".
  line[0] = L'J';
  EXPECT_EQ(RecordedMessages().at(0).text, L"hello");
}

TEST(ReplayWithoutLog, OperationsDoNothingWhenNoLogExists) {
  ResetGameContext();
  AddFrame(1);
  AddMessage(1, 0, L"x");
  EXPECT_EQ(LoadReplay(L"anything.rep"), 0);
  EXPECT_EQ(WriteReplay(L"never_written.rep"), 0);
  EXPECT_FALSE(testfiles::Exists(L"never_written.rep"));
  EXPECT_EQ(SaveReplay(), 0);
  DestroyReplay();
  DiscardReplay();
  EXPECT_EQ(g_context.replay, nullptr);
}

// The input thread appends while the window's thread writes: every file
// written meanwhile is whole and loadable, holding a prefix of the frames.
TEST_F(ReplayTest, WritesWhileFramesAreAppendedGiveWholeFiles) {
  const std::wstring folder = TestFolder();
  constexpr int kFrames = 60000;
  // 60000 is below 65536, so the cast loses nothing and each word equals its own index, which is
  // what the check of the files relies on.
  std::thread input([] {
    for (int i = 0; i < kFrames; ++i) AddFrame(static_cast<std::uint16_t>(i));
  });
  std::vector<std::wstring> written;
  for (int i = 0; i < 10; ++i) {
    const std::wstring path = folder + L"\\during" + std::to_wstring(i) + L".rep";
    // This must stay an EXPECT: an ASSERT would return while input is still joinable, and the
    // destructor of std::thread would then end the program.
    EXPECT_EQ(WriteReplay(path.c_str()), 1);
    written.push_back(path);
  }
  // AddFrame takes no log argument, so the thread must be finished before g_context.replay is
  // pointed at other logs below.
  input.join();

  ReplayLog* recording = g_context.replay;
  for (const std::wstring& path : written) {
    g_context.replay = CreateReplayLog();
    ASSERT_EQ(LoadReplay(path.c_str()), 1);
    const std::vector<std::uint16_t> words = RecordedWords();
    // How many frames a file holds depends on timing, so its length is left open and only the
    // words present are compared with their index.
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] != static_cast<std::uint16_t>(i)) {
        ADD_FAILURE() << "word " << i << " of a file written during recording";
        break;
      }
    }
    DiscardReplay();
  }
  // With the recording back in place, the full count shows that no append was lost while the files
  // were being written.
  g_context.replay = recording;
  EXPECT_EQ(RecordedWords().size(), static_cast<std::size_t>(kFrames));
}

}  // namespace
