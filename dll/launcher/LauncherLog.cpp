#include "launcher/LauncherLog.h"

#include <cstdio>
#include <ctime>
#include <cwchar>

#include "launcher/LauncherControls.h"
#include "launcher/Settings.h"

constexpr wchar_t kLauncherLogFile[] = L"mlo.log";
constexpr size_t kStampLength = 128;

// Writes one text to mlo.log in the current directory: UTF-16LE, byte-order
// mark on a new file, opened without write sharing for this line only. The
// stream is in text mode, which turns every line feed into CR LF, so the line
// ends the texts carry ("\r\n") are handed to it as bare line feeds; otherwise
// each line in the file would end in CR CR LF. A file that cannot be opened
// is skipped.
static void WriteLogFile(const wchar_t* text) {
  FILE* file = nullptr;
  if (_wfopen_s(&file, kLauncherLogFile, L"a, ccs=UTF-16LE") != 0 || !file) return;
  for (const wchar_t* p = text; *p; ++p) {
    if (p[0] == L'\r' && p[1] == L'\n') continue;
    fputwc(*p, file);
  }
  fclose(file);
}

// Launcher thread: the file first, then the box, which scrolls to the line.
void AppendLogLineHere(const wchar_t* text) {
  if (g_launcherSettings.logToFile == 1) WriteLogFile(text);
  HWND box = g_launcher.logBox;
  if (!box) return;
  const int end = GetWindowTextLengthW(box);
  SendMessageW(box, EM_SETSEL, end, end);
  SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
}

// Any thread. Another thread hands the line to the launcher thread and waits
// until it has been written; once the window is gone it writes the file alone.
void AppendLogLine(const wchar_t* text) {
  HWND window = g_launcher.window;
  if (!window || GetCurrentThreadId() == g_launcher.threadId) {
    AppendLogLineHere(text);
    return;
  }
  if (SendMessageW(window, MsgAppendLogLine, 0, reinterpret_cast<LPARAM>(text)) != 0) return;
  if (g_launcherSettings.logToFile == 1) WriteLogFile(text);
}

// Launcher thread, once per window creation: separates the runs in mlo.log.
void WriteLogStamp() {
  if (g_launcherSettings.logToFile != 1) return;
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  if (!local) return;
  wchar_t stamp[kStampLength];
  _snwprintf(stamp, kStampLength - 1, L"[ %04d/%02d/%02d %02d:%02d:%02d ]\r\n",
             local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour,
             local->tm_min, local->tm_sec);
  stamp[kStampLength - 1] = L'\0';
  WriteLogFile(stamp);
}
