// Test doubles for the two operations of other modules that the chat line
// reaches: the reliable send of the network session and the replay's
// AddMessage. They record their calls instead of sending or storing. Also
// the chat log as the tests read it back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SentRecord {
  std::int32_t length;
  std::vector<std::uint8_t> bytes;  // `length` bytes as handed over
  std::uint8_t origin;
};

struct RecordedMessage {
  std::int32_t frame;
  std::int32_t slot;
  std::wstring text;
};

extern std::vector<SentRecord> g_sentRecords;
extern std::vector<RecordedMessage> g_recordedMessages;

// mlo_im.log of the working folder as UTF-16LE text; empty when missing.
std::wstring ReadLog();
