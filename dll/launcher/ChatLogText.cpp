// Plain text rules of the chat line: the record it travels in, the line
// break the dialog inserts, the dialog's place and the log's stamp.
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "core/HostGame.h"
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
  const std::uint32_t kind = kChatRecordKind;
  for (int i = 0; i < 4; ++i) record[i] = static_cast<std::uint8_t>(kind >> (8 * i));
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint16_t unit = static_cast<std::uint16_t>(text[i]);
    record[4 + 2 * i] = static_cast<std::uint8_t>(unit & 0xFF);
    record[5 + 2 * i] = static_cast<std::uint8_t>(unit >> 8);
  }
  return static_cast<std::int32_t>(2 * length + 6);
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
