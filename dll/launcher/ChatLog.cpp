// The chat log mlo_im.log: UTF-16LE text with a byte-order mark, opened in
// append mode for each write and closed again, relative to the current folder.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "launcher/ChatDialog.h"

std::atomic<std::int32_t> chatLogToFile{1};

namespace {

constexpr wchar_t kChatLogName[] = L"mlo_im.log";
// Text mode with UTF-16LE encoding: the run-time writes FF FE to a new or
// empty file and turns each line feed into CR LF.
constexpr wchar_t kChatLogMode[] = L"a, ccs=UTF-16LE";
constexpr std::size_t kStampUnits = 128;

void AppendLine(const wchar_t* text) {
  FILE* file = _wfopen(kChatLogName, kChatLogMode);
  if (file == nullptr) return;
  std::fputws(text, file);
  // One line feed: text mode writes it as CR LF, so the line ends in exactly
  // CR LF (a CR of our own would be doubled).
  std::fputws(L"\n", file);
  std::fclose(file);
}

}  // namespace

void AppendChatLog(const wchar_t* text) {
  if (!chatLogToFile || text == nullptr) return;
  AppendLine(text);
}

void AppendChatLogStamp() {
  if (!chatLogToFile) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t stamp[kStampUnits];
  FormatChatStamp(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, stamp,
                  kStampUnits);
  AppendLine(stamp);
}
