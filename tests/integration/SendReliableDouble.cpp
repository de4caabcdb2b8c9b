// Test double of the session's reliable send for the guard tests that run
// without a network: it records every call and sends nothing.
#include "SendReliableDouble.h"

std::vector<SentRecord> g_sentRecords;
std::function<void()> g_onSendReliable;

void SendReliable(NetSession* session, int32_t length, const void* payload, uint8_t origin) {
  SentRecord sent{session, origin, {}};
  const auto* bytes = static_cast<const std::uint8_t*>(payload);
  sent.payload.assign(bytes, bytes + length);
  g_sentRecords.push_back(sent);
  if (g_onSendReliable) g_onSendReliable();
}
