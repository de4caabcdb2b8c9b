// Recording stand-ins for SendReliable and AddMessage (see chat_doubles.h).
#include "chat_doubles.h"

#include "net/NetSession.h"
#include "replay/ReplayLog.h"

std::vector<SentRecord> g_sentRecords;
std::vector<RecordedMessage> g_recordedMessages;

void SendReliable(NetSession*, int32_t length, const void* payload, uint8_t origin) {
  const std::uint8_t* p = static_cast<const std::uint8_t*>(payload);
  g_sentRecords.push_back({length, std::vector<std::uint8_t>(p, p + (length > 0 ? length : 0)), origin});
}

void AddMessage(std::int32_t frame, std::int32_t slot, const wchar_t* text) {
  g_recordedMessages.push_back({frame, slot, text});
}
