// Drives the connection window for the tests: starts the launcher thread as
// the session controller would, reads and clicks its controls from the test
// thread, builds drops and clipboard texts, reads mlo.log and mlo.ini, takes
// screenshots, and runs test sessions of its own on loopback.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "net/NetSession.h"
#include "net/lobby/Lobby.h"
#include "net/play/EndSession.h"

// Runs the test program from a copy of itself in the current directory, so
// that mlo.ini (beside the executable) belongs to this test alone. Returns
// -1 when the program already runs there, else the copy's exit code.
int RunFromWorkingFolder(int argc, char** argv);

// mlo.ini beside the running executable.
std::wstring SettingsPath();
void RemoveFile(const std::wstring& path);
void WriteSetting(const wchar_t* section, const wchar_t* key, const wchar_t* value);
std::wstring ReadSetting(const wchar_t* section, const wchar_t* key);

// mlo.log in the current directory, as raw bytes.
std::string ReadFileBytes(const std::wstring& path);
// UTF-16LE bytes of a text.
std::string Utf16Bytes(const std::wstring& text);

// The launcher thread and its window, with the NetSession it reports for.
class LauncherRun {
 public:
  // Makes the session, stores it in g_context, starts RunConnectionWindow
  // with 0x0202 and waits (at most 10 s) until the window is there.
  LauncherRun();
  // Ends the session if the window left one open, waits for the thread,
  // destroys the session.
  ~LauncherRun();

  HWND window() const { return window_; }
  NetSession* session() const { return session_; }
  HWND control(int id) const { return GetDlgItem(window_, id); }
  bool enabled(int id) const { return IsWindowEnabled(control(id)) != 0; }
  bool visible(int id) const { return (GetWindowLongW(control(id), GWL_STYLE) & WS_VISIBLE) != 0; }
  bool checked(int id) const;
  std::wstring text(int id) const;
  std::wstring log() const { return text(0x4008); }

  // A click as the button would report it (WM_COMMAND, posted).
  void press(int id) const;
  // Waits (bounded) until the log holds needle; true when it did.
  bool waitForLog(const std::wstring& needle, DWORD timeoutMs = 15000) const;
  // Waits (bounded) until the thread has ended; its exit code, or 259 when
  // it is still running.
  DWORD waitForExit(DWORD timeoutMs = 15000);
  bool exited() const;
  // Waits (bounded) until the connect command has finished: the session is
  // open and the window Communicating.
  bool waitForCommunicating(DWORD timeoutMs = 15000) const;
  // Waits (bounded) until the reporter has brought the window back to Idle.
  bool waitForIdle(DWORD timeoutMs = 15000) const;

 private:
  NetSession* session_ = nullptr;
  HANDLE thread_ = nullptr;
  HWND window_ = nullptr;
};

// Posts a WM_DROPFILES with one file to the window.
void DropFile(HWND window, const std::wstring& path);
// Puts ANSI text on the clipboard (true on success).
bool PutClipboardText(const std::string& text);

// Waits (bounded) for the caution box and presses its OK button. True when it
// was found.
bool DismissCaution(DWORD timeoutMs);
// Whether a top-level window with the caution caption exists now.
bool CautionShown();

// Saves the whole screen as a 24-bit BMP file.
bool SaveScreenshot(const std::wstring& path);

// A test's own session on loopback (host or client), recording its events.
class TestPeer {
 public:
  TestPeer();
  ~TestPeer();
  NetSession* session() { return &session_; }
  bool host(uint16_t port, int limit) { return StartHost(&session_, port, limit) != 0; }
  bool join(uint16_t port, const char* address = "127.0.0.1");
  bool start() { return StartPlay(&session_) != 0; }
  void end();
  // Waits (bounded) until code has been reported count times in all.
  bool waitFor(int32_t code, int count = 1, DWORD timeoutMs = 15000);
  int seen(int32_t code);

 private:
  static void Record(int32_t code, SessionEvent* event, void* context);
  NetSession session_;
  std::mutex mutex_;
  std::vector<int32_t> codes_;
};

// Bounded polling helper: true when condition held within the time.
template <typename F>
bool WaitUntil(F condition, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(10);
  }
  return true;
}
