// A fresh ReplayLog in GameContext.replay for each test, and readers of its
// lists.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "core/GameContext.h"
#include "replay/ReplayLog.h"

struct RecordedMessage {
  std::int32_t frame;
  std::int32_t slot;
  std::wstring text;
  bool operator==(const RecordedMessage& o) const {
    return frame == o.frame && slot == o.slot && text == o.text;
  }
};

inline std::ostream& operator<<(std::ostream& os, const RecordedMessage& m) {
  return os << "{" << m.frame << ", " << m.slot << ", " << m.text.size() << " chars}";
}

inline std::vector<std::uint16_t> RecordedWords() {
  std::vector<std::uint16_t> words;
  for (const ReplayFrameNode* n = g_context.replay->frameList.head; n; n = n->next) words.push_back(n->word);
  return words;
}

inline std::vector<RecordedMessage> RecordedMessages() {
  std::vector<RecordedMessage> messages;
  for (const ReplayMessageNode* n = g_context.replay->messageList.head; n; n = n->next) {
    EXPECT_EQ(n->length, std::wcslen(n->text));
    messages.push_back({n->frame, n->slot, std::wstring(n->text, n->length)});
  }
  return messages;
}

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGameContext();
    g_context.replay = CreateReplayLog();
    ASSERT_NE(g_context.replay, nullptr);
  }
  void TearDown() override { DiscardReplay(); }

  // A folder of the test's own under the working folder.
  std::wstring TestFolder() const {
    const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return testfiles::FreshFolder(L"replay_" + std::wstring(name, name + std::strlen(name)));
  }
};
