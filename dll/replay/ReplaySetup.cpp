// Choosing the replay side of a run, and saving under a time-stamped name.
#include <cwchar>

#include "core/GameContext.h"
#include "replay/ReplayLog.h"

namespace {

constexpr int kReplayFileNameLength = 20;  // "YYYYMMDD_hhmmss.rep" and its 0
constexpr int kReplayFileSettingLength = 256;  // Replay/File as the settings file holds it

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

int PrepareReplayFrom(const wchar_t* settingsPath) {
  DiscardReplay();  // called once per run; nothing is there to keep
  g_context.replayDirectory[0] = L'\0';
  ReplayLog* log = CreateReplayLog();

  wchar_t file[kReplayFileSettingLength];
  GetPrivateProfileStringW(L"Replay", L"File", L"", file, kReplayFileSettingLength,
                           settingsPath);
  if (file[0] != L'\0') {
    if (log == nullptr) return kReplayLoadFailed;
    g_context.replay = log;
    if (LoadReplay(file)) return kReplayPlayback;
    DiscardReplay();
    return kReplayLoadFailed;
  }

  GetPrivateProfileStringW(L"Replay", L"Folder", L"", g_context.replayDirectory,
                           kReplayDirectoryLength, settingsPath);
  g_context.replay = log;
  if (g_context.replayDirectory[0] == L'\0' || log == nullptr) {
    DiscardReplay();
    return kReplayNone;
  }
  const DWORD attributes = GetFileAttributesW(g_context.replayDirectory);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return kReplayRecord;
  }
  DiscardReplay();
  return kReplayNoFolder;
}

void FormatReplayFileName(const SYSTEMTIME& time, wchar_t* name) {
  swprintf(name, kReplayFileNameLength, L"%04d%02d%02d_%02d%02d%02d.rep",
           static_cast<int>(time.wYear), static_cast<int>(time.wMonth),
           static_cast<int>(time.wDay), static_cast<int>(time.wHour),
           static_cast<int>(time.wMinute), static_cast<int>(time.wSecond));
}

int SaveReplay() {
  if (g_context.replay == nullptr) return 0;
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t name[kReplayFileNameLength];
  FormatReplayFileName(now, name);

  // The folder, one separator and the name must fit the 256-unit path whole;
  // a cut path would write somewhere else.
  wchar_t path[kReplayDirectoryLength];
  const std::size_t folder = wcsnlen(g_context.replayDirectory, kReplayDirectoryLength);
  if (folder == 0 || folder >= static_cast<std::size_t>(kReplayDirectoryLength)) return 0;
  const bool needSeparator = !IsSeparator(g_context.replayDirectory[folder - 1]);
  const std::size_t nameLength = wcslen(name);
  if (folder + (needSeparator ? 1 : 0) + nameLength + 1 >
      static_cast<std::size_t>(kReplayDirectoryLength)) {
    return 0;
  }
  std::wmemcpy(path, g_context.replayDirectory, folder);
  std::size_t used = folder;
  if (needSeparator) path[used++] = L'\\';
  std::wmemcpy(path + used, name, nameLength + 1);
  return WriteReplay(path);
}
