// Recording stand-ins for SendReliable and AddMessage (see chat_doubles.h).
#include "chat_doubles.h"

#include <cstdio>

#include "net/NetSession.h"
#include "net/play/ReliableSend.h"
#include "replay/ReplayLog.h"

std::vector<SentRecord> g_sentRecords;
std::vector<RecordedMessage> g_recordedMessages;

void SendReliable(NetSession*, int32_t length, const void* payload, uint8_t origin) {
  const std::uint8_t* p = static_cast<const std::uint8_t*>(payload);
  // The length is stored as given, while zero or a negative value copies no bytes: -1 yields
  // length -1 and an empty vector.
  g_sentRecords.push_back({length, std::vector<std::uint8_t>(p, p + (length > 0 ? length : 0)), origin});
}

void AddMessage(std::int32_t frame, std::int32_t slot, const wchar_t* text) {
  g_recordedMessages.push_back({frame, slot, text});
}

std::wstring ReadLog() {
  std::wstring text;
  FILE* f = _wfopen(L"mlo_im.log", L"rb");
  if (f == nullptr) return text;
  int lo, hi;
  // Pairs are read low byte first, so 42 30 becomes 0x3042; a lone last byte is dropped, and a
  // byte-order mark would stay in the text.
  while ((lo = std::fgetc(f)) != EOF && (hi = std::fgetc(f)) != EOF)
    text.push_back(static_cast<wchar_t>(lo | (hi << 8)));
  std::fclose(f);
  return text;
}
