// Plain text rules of the chat line: the record it travels in, the line
// break the dialog inserts, the dialog's place and the log's stamp.
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "core/HostGame.h"
#include "core/LittleEndian.h"
#include "launcher/ChatDialog.h"

std::size_t ChatSendableLength(const wchar_t* text) {
  if (text == nullptr) return 0;
  std::size_t n = 0;
  while (n < kChatTextMax && text[n] != L'\0') ++n;
  return n;
}

std::int32_t BuildChatRecord(const wchar_t* text, std::size_t length,
                             std::uint8_t record[kChatRecordBytes]) {
  std::memset(record, 0, kChatRecordBytes);
  if (length > kChatTextMax) length = kChatTextMax;
  WriteU32(record, kChatRecordKind);
  for (std::size_t i = 0; i < length; ++i) {
    WriteU16(record + kPayloadKindBytes + kChatUnitBytes * i, static_cast<std::uint16_t>(text[i]));
  }
  // The kind, the text and its terminating zero.
  return static_cast<std::int32_t>(kPayloadKindBytes + kChatUnitBytes * (length + 1));
}

bool ParseChatRecord(const std::uint8_t* payload, std::int32_t length, wchar_t* text,
                     std::size_t capacity) {
  if (PayloadKind(payload, length) != kChatRecordKind || text == nullptr || capacity == 0) {
    return false;
  }
  std::size_t units = static_cast<std::size_t>(length - kPayloadKindBytes) / kChatUnitBytes;
  if (units > capacity - 1) units = capacity - 1;
  for (std::size_t i = 0; i < units; ++i) {
    text[i] = static_cast<wchar_t>(ReadU16(payload + kPayloadKindBytes + kChatUnitBytes * i));
  }
  text[units] = L'\0';
  return true;
}

std::size_t InsertLineBreakAt(const wchar_t* text, std::size_t length, std::size_t index,
                              std::size_t limit, wchar_t* out, std::size_t capacity) {
  const std::size_t total = length + 2;
  if (total > limit || total + 1 > capacity) return 0;
  if (index > length) index = length;
  // Built in a separate buffer: out may not alias text.
  std::wmemcpy(out, text, index);
  out[index] = L'\\';
  out[index + 1] = L'n';
  std::wmemcpy(out + index + 2, text + index, length - index);
  out[total] = L'\0';
  return total;
}

void ChatDialogPosition(int originX, int originY, int width, int height, int* x, int* y) {
  // Integer division truncates toward zero, also for a dialog wider than the picture.
  *x = originX + (host::kPictureWidth - width) / 2;
  *y = originY + (host::kPictureHeight - height) / 2;
}

void FormatChatStamp(int year, int month, int day, int hour, int minute, int second,
                     wchar_t* out, std::size_t capacity) {
  std::swprintf(out, capacity, L"[ %04d/%02d/%02d %02d:%02d:%02d ]", year, month, day, hour,
                minute, second);
}
