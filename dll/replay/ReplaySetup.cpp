// Choosing the replay side of a run, and saving under a time-stamped name.
#include <cwchar>

#include "core/GameContext.h"
#include "replay/ReplayLog.h"

namespace {

constexpr int kReplayFileNameLength = 20;  // "YYYYMMDD_hhmmss.rep" and its 0
constexpr int kReplayFileSettingLength = 256;  // Replay/File and Replay/Folder, 0 included
// A value read into this buffer is longer than the 255 characters a path
// may have exactly when it fills more than 255 units of it: the profile
// reading cuts silently, and a cut path would name another file or folder.
constexpr DWORD kReadUnits = kReplayFileSettingLength + 2;
constexpr DWORD kLongestPath = kReplayFileSettingLength - 1;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Joins folder, a separator when it has none of its own, and name into the
// 256-unit path; false (path untouched) when the whole does not fit.
bool JoinReplayPath(const wchar_t* folder, const wchar_t* name, wchar_t* path) {
  const std::size_t folderLength = wcsnlen(folder, kReplayDirectoryLength);
  if (folderLength == 0 || folderLength >= static_cast<std::size_t>(kReplayDirectoryLength)) {
    return false;
  }
  const bool needSeparator = !IsSeparator(folder[folderLength - 1]);
  const std::size_t nameLength = wcslen(name);
  if (folderLength + (needSeparator ? 1 : 0) + nameLength + 1 >
      static_cast<std::size_t>(kReplayDirectoryLength)) {
    return false;
  }
  std::wmemcpy(path, folder, folderLength);
  std::size_t used = folderLength;
  if (needSeparator) path[used++] = L'\\';
  std::wmemcpy(path + used, name, nameLength + 1);
  return true;
}

// Whether every name SaveReplay makes fits beside the folder; all have the
// same length.
bool FolderTakesReplayNames(const wchar_t* folder) {
  wchar_t path[kReplayDirectoryLength];
  return JoinReplayPath(folder, L"YYYYMMDD_hhmmss.rep", path);
}

}  // namespace

int PrepareReplayFrom(const wchar_t* settingsPath, const wchar_t* droppedFile) {
  DiscardReplay();  // called once per run; nothing is there to keep
  g_context.replayDirectory[0] = L'\0';
  ReplayLog* log = CreateReplayLog();

  wchar_t file[kReadUnits];
  const DWORD fileLength =
      GetPrivateProfileStringW(L"Replay", L"File", L"", file, kReadUnits, settingsPath);
  // A value that this run's drop did not write is left from an earlier run
  // whose clearing write failed (a read-only mlo.ini): it names no playback.
  // (The buffer holds the drop's first kReadUnits - 1 units; a longer value
  // is refused below.)
  if (droppedFile == nullptr || droppedFile[0] == L'\0' ||
      std::wcsncmp(file, droppedFile, kReadUnits - 1) != 0) {
    file[0] = L'\0';
  }
  if (file[0] != L'\0') {
    g_context.replay = log;
    if (log != nullptr && fileLength <= kLongestPath && LoadReplay(file)) return kReplayPlayback;
    DiscardReplay();
    return kReplayLoadFailed;
  }

  wchar_t folder[kReadUnits];
  const DWORD folderLength =
      GetPrivateProfileStringW(L"Replay", L"Folder", L"", folder, kReadUnits, settingsPath);
  g_context.replay = log;
  if (folder[0] == L'\0' || log == nullptr) {
    DiscardReplay();
    return kReplayNone;
  }
  if (folderLength > kLongestPath || !FolderTakesReplayNames(folder)) {
    // Every save would fail: say so now, not when the game is over.
    DiscardReplay();
    return kReplayFolderTooLong;
  }
  std::wmemcpy(g_context.replayDirectory, folder, folderLength + 1);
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
  if (!JoinReplayPath(g_context.replayDirectory, name, path)) return 0;
  return WriteReplay(path);
}
