#include "launcher/Settings.h"

#include <windows.h>

#include <cwchar>

LauncherSettings g_launcherSettings = {
    0, {}, {}, L"Meiryo", 0, 0, 0, 0, 0, 0, 0, {}, {}, {}, 0, {}, 0, {}, {}, {},
};

namespace {

constexpr wchar_t kSettingsFileName[] = L"mlo.ini";

// Defaults that apply when a key or the whole file is missing.
constexpr int kDefaultIsHost = 1;
constexpr int kDefaultFontSize = 9;
constexpr int kDefaultLogFile = 1;
constexpr int kDefaultCaution = 1;
constexpr int kDefaultDisplayTime = 7;
constexpr int kDefaultImLogFile = 1;
constexpr int kDefaultStartWithSuggestedDelay = 1;
constexpr int kDefaultAutoDelay = 0;
constexpr int kDefaultPortMapping = 0;
constexpr int kDefaultRelayUse = 0;
constexpr wchar_t kDefaultFontFamily[] = L"Meiryo";

// The boolean keys count as on only for the exact value 1.
std::int32_t ReadSwitch(const wchar_t* section, const wchar_t* key, int fallback,
                        const wchar_t* path) {
  return GetPrivateProfileIntW(section, key, fallback, path) == 1 ? 1 : 0;
}

std::int32_t ReadNumber(const wchar_t* section, const wchar_t* key, int fallback,
                        const wchar_t* path) {
  return static_cast<std::int32_t>(GetPrivateProfileIntW(section, key, fallback, path));
}

void ReadText(const wchar_t* section, const wchar_t* key, const wchar_t* fallback,
              wchar_t* out, DWORD length, const wchar_t* path) {
  GetPrivateProfileStringW(section, key, fallback, out, length, path);
}

// A file that does not exist yet is created holding only the UTF-16LE
// byte-order mark: the profile functions then write every key in Unicode,
// where an ANSI file of their own making would turn each character outside
// the system code page into "?". An existing file is never touched here.
void CreateUnicodeFileIfMissing(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const unsigned char mark[2] = {0xFF, 0xFE};
  DWORD written = 0;
  WriteFile(file, mark, sizeof mark, &written, nullptr);
  CloseHandle(file);
}

bool WriteText(const wchar_t* section, const wchar_t* key, const wchar_t* value,
               const wchar_t* path) {
  return WritePrivateProfileStringW(section, key, value, path) != 0;
}

void WriteSwitch(const wchar_t* section, const wchar_t* key, std::int32_t value,
                 const wchar_t* path) {
  WriteText(section, key, value ? L"1" : L"0", path);
}

void WriteNumber(const wchar_t* section, const wchar_t* key, std::int32_t value,
                 const wchar_t* path) {
  wchar_t text[16];
  swprintf(text, 16, L"%d", static_cast<int>(value));
  WriteText(section, key, text, path);
}

}  // namespace

int BuildSettingsPath(wchar_t* path, std::size_t capacity) {
  if (path == nullptr || capacity == 0) return 0;
  path[0] = L'\0';
  if (capacity > kSettingsPathLength) capacity = kSettingsPathLength;

  wchar_t module[kSettingsPathLength];
  DWORD length = GetModuleFileNameW(nullptr, module, kSettingsPathLength);
  // A full buffer means the name was cut: no folder can be trusted then.
  if (length == 0 || length >= static_cast<DWORD>(kSettingsPathLength)) return 0;

  std::size_t folderEnd = 0;  // one past the last separator
  for (DWORD i = 0; i < length; ++i) {
    if (module[i] == L'\\' || module[i] == L'/') folderEnd = i + 1;
  }
  const std::size_t nameLength = sizeof kSettingsFileName / sizeof(wchar_t) - 1;
  if (folderEnd + nameLength + 1 > capacity) return 0;
  std::wmemcpy(path, module, folderEnd);
  std::wmemcpy(path + folderEnd, kSettingsFileName, nameLength + 1);
  return 1;
}

void LoadSettingsFrom(const wchar_t* path) {
  LauncherSettings& s = g_launcherSettings;
  s.isHost = ReadSwitch(L"Network", L"IsHost", kDefaultIsHost, path);
  ReadText(L"Network", L"Address", L"", s.address, kAddressLength, path);
  ReadText(L"Network", L"Port", L"", s.port, kPortLength, path);
  ReadText(L"Font", L"Family", kDefaultFontFamily, s.fontFamily, kFontFamilyLength, path);
  s.fontSize = ReadNumber(L"Font", L"Size", kDefaultFontSize, path);
  s.logToFile = ReadSwitch(L"Option", L"LogFile", kDefaultLogFile, path);
  s.showCaution = ReadSwitch(L"Option", L"Caution", kDefaultCaution, path);
  s.startWithSuggestedDelay = ReadSwitch(L"Option", L"StartWithSuggestedDelay",
                                         kDefaultStartWithSuggestedDelay, path);
  s.autoDelay = ReadSwitch(L"Option", L"AutoDelay", kDefaultAutoDelay, path);
  s.imDisplayTime = ReadNumber(L"IM", L"DisplayTime", kDefaultDisplayTime, path);
  s.imLogFile = ReadSwitch(L"IM", L"LogFile", kDefaultImLogFile, path);
  ReadText(L"IM", L"0", L"", s.imMessage0, kSettingsTextLength, path);
  ReadText(L"Replay", L"Folder", L"", s.replayFolder, kSettingsTextLength, path);
  s.portMapping = ReadSwitch(L"Network", L"PortMapping", kDefaultPortMapping, path);
  ReadText(L"Network", L"RoomPassword", L"", s.roomPassword, kRoomPasswordLength, path);
  s.relayUse = ReadSwitch(L"Relay", L"Use", kDefaultRelayUse, path);
  ReadText(L"Relay", L"Server", L"", s.relayServer, kAddressLength, path);
  ReadText(L"Relay", L"User", L"", s.relayUser, kRelayTextLength, path);
  ReadText(L"Relay", L"Password", L"", s.relayPassword, kRelayTextLength, path);
}

void SaveSettingsTo(const wchar_t* path) {
  CreateUnicodeFileIfMissing(path);
  const LauncherSettings& s = g_launcherSettings;
  WriteSwitch(L"Network", L"IsHost", s.isHost, path);
  WriteText(L"Network", L"Address", s.address, path);
  WriteText(L"Network", L"Port", s.port, path);
  WriteText(L"Font", L"Family", s.fontFamily, path);
  WriteNumber(L"Font", L"Size", s.fontSize, path);
  WriteSwitch(L"Option", L"LogFile", s.logToFile, path);
  WriteSwitch(L"Option", L"Caution", s.showCaution, path);
  WriteSwitch(L"Option", L"StartWithSuggestedDelay", s.startWithSuggestedDelay, path);
  WriteSwitch(L"Option", L"AutoDelay", s.autoDelay, path);
  WriteNumber(L"IM", L"DisplayTime", s.imDisplayTime, path);
  WriteSwitch(L"IM", L"LogFile", s.imLogFile, path);
  WriteText(L"IM", L"0", s.imMessage0, path);
  WriteText(L"Replay", L"Folder", s.replayFolder, path);
  WriteText(L"Replay", L"File", s.replayFile, path);
  WriteSwitch(L"Network", L"PortMapping", s.portMapping, path);
  WriteText(L"Network", L"RoomPassword", s.roomPassword, path);
  WriteSwitch(L"Relay", L"Use", s.relayUse, path);
}

void LoadSettings() {
  wchar_t path[kSettingsPathLength];
  if (BuildSettingsPath(path, kSettingsPathLength)) {
    LoadSettingsFrom(path);
    return;
  }
  // No path: the defaults stand, as for a missing file. (A bare name would
  // make the profile functions read the Windows folder's file instead.)
  LauncherSettings& s = g_launcherSettings;
  s.isHost = kDefaultIsHost;
  s.address[0] = L'\0';
  s.port[0] = L'\0';
  std::wcscpy(s.fontFamily, kDefaultFontFamily);
  s.fontSize = kDefaultFontSize;
  s.logToFile = kDefaultLogFile;
  s.showCaution = kDefaultCaution;
  s.startWithSuggestedDelay = kDefaultStartWithSuggestedDelay;
  s.autoDelay = kDefaultAutoDelay;
  s.imDisplayTime = kDefaultDisplayTime;
  s.imLogFile = kDefaultImLogFile;
  s.imMessage0[0] = L'\0';
  s.replayFolder[0] = L'\0';
  s.portMapping = kDefaultPortMapping;
  s.roomPassword[0] = L'\0';
  s.relayUse = kDefaultRelayUse;
  s.relayServer[0] = s.relayUser[0] = s.relayPassword[0] = L'\0';
}

void SaveSettings() {
  wchar_t path[kSettingsPathLength];
  // A bare file name would land in the Windows folder: write nothing instead.
  if (!BuildSettingsPath(path, kSettingsPathLength)) return;
  SaveSettingsTo(path);
}

int StoreReplayFileTo(const wchar_t* settingsPath, const wchar_t* replayPath) {
  if (settingsPath == nullptr || replayPath == nullptr || replayPath[0] == L'\0') return 0;
  const std::size_t length = wcsnlen(replayPath, kSettingsTextLength);
  if (length >= static_cast<std::size_t>(kSettingsTextLength)) return 0;
  CreateUnicodeFileIfMissing(settingsPath);
  if (!WriteText(L"Replay", L"File", replayPath, settingsPath)) return 0;
  // Read into a buffer one longer than the value, so a longer value shows.
  wchar_t back[kSettingsTextLength + 1] = {};
  GetPrivateProfileStringW(L"Replay", L"File", L"", back, kSettingsTextLength + 1, settingsPath);
  if (std::wcscmp(back, replayPath) == 0) return 1;
  // A changed path would play another file or none: leave no value behind.
  WriteText(L"Replay", L"File", L"", settingsPath);
  return 0;
}

int StoreReplayFile(const wchar_t* replayPath) {
  wchar_t path[kSettingsPathLength];
  if (!BuildSettingsPath(path, kSettingsPathLength)) return 0;
  return StoreReplayFileTo(path, replayPath);
}
