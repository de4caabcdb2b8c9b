// The chat settings when the settings file's path cannot be built, because
// the executable's path is too long for it: every IM value takes its
// default, whatever files named mlo.ini or win.ini the Windows folder holds,
// and the stamp line still goes to mlo_im.log.
//
// The program runs a copy of itself from a folder deep enough for that.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TestMain.h"
#include "chat_doubles.h"
#include "core/GameContext.h"
#include "launcher/ChatDialog.h"
#include "launcher/Settings.h"
#include "overlay/Overlay.h"

namespace {

// Full path of the copy: past what the settings path takes (256 units with
// its terminator), within what a process can be started from (260).
constexpr std::size_t kCopyPathLength = 258;
constexpr wchar_t kCopyName[] = L"ChatSettingsPathRun.exe";
constexpr DWORD kCopyWaitMs = 60000;

std::wstring WindowsFolderFile(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, length) + L"\\" + name;
}

// Settings that differ from every default, where a bare or empty file name
// would lead the profile functions.
class NoSettingsPath : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* file : {L"mlo.ini", L"win.ini"}) {
      const std::wstring path = WindowsFolderFile(file);
      WritePrivateProfileStringW(L"IM", L"DisplayTime", L"3", path.c_str());
      WritePrivateProfileStringW(L"IM", L"LogFile", L"0", path.c_str());
      WritePrivateProfileStringW(L"IM", L"0", L"zero", path.c_str());
    }
    ResetGameContext();
    _wremove(L"mlo_im.log");
  }
  void TearDown() override {
    DestroyChatOverlay();
    WritePrivateProfileStringW(L"IM", nullptr, nullptr, WindowsFolderFile(L"win.ini").c_str());
    _wremove(WindowsFolderFile(L"mlo.ini").c_str());
  }
};

TEST_F(NoSettingsPath, ChatSettingsTakeTheirDefaults) {
  wchar_t path[kSettingsPathLength];
  ASSERT_EQ(BuildSettingsPath(path, kSettingsPathLength), 0) << "the copy's path is too short";
  // Values a previous device creation left behind are not kept either.
  quickMessages[0][0] = L'x';
  quickMessages[0][1] = L'\0';
  chatLogToFile = 0;

  InitInstantMessaging();

  ASSERT_NE(g_context.chatOverlay, nullptr);
  EXPECT_EQ(g_context.chatOverlay->displayMs, 7000u);
  EXPECT_EQ(chatLogToFile, 1);
  for (int i = 0; i < kQuickMessageCount; ++i) EXPECT_STREQ(quickMessages[i], L"") << i;
  const std::wstring log = ReadLog();
  ASSERT_EQ(log.size(), 1u + 25u) << "byte-order mark and the stamp line";
  EXPECT_EQ(log.substr(1, 2), L"[ ");
  EXPECT_EQ(log.substr(22), L" ]\r\n");
}

}  // namespace

// Runs the tests from a copy of this program whose path is kCopyPathLength
// units long. The copy keeps this program's working folder (mlo_im.log).
int main(int argc, char** argv) {
  wchar_t probe[kSettingsPathLength];
  if (BuildSettingsPath(probe, kSettingsPathLength) == 0) {
    return RunTests(argc, argv);
  }
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The deep folder goes under the working folder, or under the temporary
  // folder when the working folder's path is itself too long for it.
  const std::size_t nameLength = sizeof kCopyName / sizeof kCopyName[0] - 1;
  wchar_t base[MAX_PATH];
  DWORD baseLength = GetCurrentDirectoryW(MAX_PATH, base);
  if (baseLength + 2 + nameLength >= kCopyPathLength) {
    baseLength = GetTempPathW(MAX_PATH, base);
    while (baseLength > 0 && base[baseLength - 1] == L'\\') base[--baseLength] = L'\0';
  }
  // base \ folder \ name
  if (baseLength == 0 || baseLength + 2 + nameLength >= kCopyPathLength) {
    std::fprintf(stderr, "no folder short enough for the deep copy\n");
    return 3;
  }
  const std::size_t folderLength = kCopyPathLength - baseLength - 2 - nameLength;
  const std::wstring folder =
      std::wstring(base, baseLength) + L"\\" + std::wstring(folderLength, L'd');
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring copy = folder + L"\\" + kCopyName;
  if (!CopyFileW(self, copy.c_str(), FALSE)) {
    std::fprintf(stderr, "cannot copy to the deep folder (%lu)\n", GetLastError());
    return 3;
  }
  std::wstring line = L"\"" + copy + L"\"";
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; i < count; ++i) line += L" \"" + std::wstring(args[i]) + L"\"";
  LocalFree(args);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "cannot start the deep copy (%lu)\n", GetLastError());
    return 3;
  }
  DWORD code = 3;
  if (WaitForSingleObject(pi.hProcess, kCopyWaitMs) == WAIT_OBJECT_0) {
    GetExitCodeProcess(pi.hProcess, &code);
  } else {
    std::fprintf(stderr, "the deep copy did not finish\n");
    TerminateProcess(pi.hProcess, 3);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}
