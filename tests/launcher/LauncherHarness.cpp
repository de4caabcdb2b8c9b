#include "LauncherHarness.h"

#include <process.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "core/GameContext.h"
#include "launcher/ConnectionWindow.h"
#include "launcher/LauncherControls.h"
#include "launcher/LauncherLog.h"
#include "launcher/LauncherReporter.h"
#include "launcher/LauncherSound.h"
#include "launcher/Settings.h"

// Applies to one message, not to a whole read: text() sends two and may use it twice.
static const UINT kAnswerMs = 2000;

static std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

static std::wstring ExecutablePath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// Returns -1 when the program already lies in the working folder, and the caller should then run
// its tests. Otherwise the result is the copy's exit code, or 2 if it could not be made or
// started. The copy is started in the same folder, so its own call gets -1 and the chain ends.
int RunFromWorkingFolder(int argc, char** argv) {
  wchar_t current[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, current);
  const std::wstring exe = ExecutablePath();
  if (_wcsicmp(FolderOf(exe).c_str(), current) == 0) return -1;

  const std::wstring copy = std::wstring(current) + L"\\" + exe.substr(exe.find_last_of(L"\\/") + 1);
  if (!CopyFileW(exe.c_str(), copy.c_str(), FALSE)) {
    std::fprintf(stderr, "cannot copy the test program into the working folder\n");
    return 2;
  }
  std::wstring commandLine = L"\"" + copy + L"\"";
  const wchar_t* whole = GetCommandLineW();
  // Everything after the program name.
  const wchar_t* rest = whole;
  // Skips the program name and keeps the rest as typed, quotes included. From "C:\a b\t.exe" --x
  // with a quoted name, what remains is the space and --x. Without a closing quote nothing
  // remains.
  if (*rest == L'"') {
    rest = wcschr(rest + 1, L'"');
    rest = rest ? rest + 1 : whole + wcslen(whole);
  } else {
    while (*rest && *rest != L' ') ++rest;
  }
  commandLine += rest;

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  // The copy writes to the same output as this process; that also needs the TRUE for inherited
  // handles below.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into the command line, so it gets a buffer of its own.
  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(0);
  if (!CreateProcessW(copy.c_str(), buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, current, &startup,
                      &process)) {
    std::fprintf(stderr, "cannot start the copy of the test program\n");
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 2;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

std::wstring SettingsPath() { return FolderOf(ExecutablePath()) + L"\\mlo.ini"; }

void RemoveFile(const std::wstring& path) { DeleteFileW(path.c_str()); }

void WriteSetting(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
  WritePrivateProfileStringW(section, key, value, SettingsPath().c_str());
}

std::wstring ReadSetting(const wchar_t* section, const wchar_t* key) {
  wchar_t value[512] = {};
  // The default text tells a missing key from one that is present but empty.
  GetPrivateProfileStringW(section, key, L"<missing>", value, 512, SettingsPath().c_str());
  return value;
}

// A file that cannot be opened reads the same as an empty one.
std::string ReadFileBytes(const std::wstring& path) {
  std::string bytes;
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) return bytes;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  fclose(file);
  return bytes;
}

std::string Utf16Bytes(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// ---------------------------------------------------------------------------

LauncherRun::LauncherRun() {
  g_launcherSettings.replayFile[0] = L'\0';  // empty at process start
  // The session must be in g_context before the thread starts, because the launcher works on that
  // one.
  session_ = CreateNetSession();
  g_context.session = session_;
  thread_ = reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, RunConnectionWindow, reinterpret_cast<void*>(uintptr_t{0x0202}), 0, nullptr));
  // If the launcher does not come up within 10 s, window_ becomes null, which the destructor
  // checks before posting.
  WaitUntil([&] { return session_->eventContext != nullptr; }, 10000);
  window_ = static_cast<HWND>(session_->eventContext);
}

LauncherRun::~LauncherRun() {
  if (!exited() && window_) {
    // Leave no window behind for the next test: end any session, then close.
    PostMessageW(window_, WM_COMMAND, MAKEWPARAM(0x4007, 0), 0);
    WaitUntil([&] { return g_launcher.launcherPhase != LauncherPhase::Communicating; }, 15000);
    PostMessageW(window_, WM_CLOSE, 0, 0);
  }
  if (thread_ && WaitForSingleObject(thread_, 20000) != WAIT_OBJECT_0) {
    // A hung launcher thread holds the session's threads with it; leave both
    // rather than hang the test program as well.
    ADD_FAILURE() << "the launcher thread did not end";
    return;
  }
  if (thread_) CloseHandle(thread_);
  // Reached only when the launcher thread has ended. The pointer is cleared first so that
  // g_context never names a destroyed session.
  g_context.session = nullptr;
  DestroyNetSession(session_);
}

// The launcher thread answers; a hung one makes the text read as empty after
// 2 s instead of hanging the test with it.
std::wstring LauncherRun::text(int id) const {
  HWND c = control(id);
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(c, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kAnswerMs, &length)) return L"";
  // One character more for the terminator that WM_GETTEXT writes; the resize below removes it.
  // Text added to the control between the two messages is cut off.
  std::wstring value(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(c, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(&value[0]), SMTO_NORMAL,
                           kAnswerMs, &copied))
    return L"";
  value.resize(copied);
  return value;
}

bool LauncherRun::checked(int id) const {
  // Stays 0 when the launcher does not answer, which then reads as not checked.
  DWORD_PTR state = 0;
  SendMessageTimeoutW(control(id), BM_GETCHECK, 0, 0, SMTO_NORMAL, kAnswerMs, &state);
  return state == BST_CHECKED;
}

// Returns before the launcher has acted, so tests must wait for the effect. The command also
// arrives when the button is disabled.
void LauncherRun::press(int id) const { PostMessageW(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

static std::string Utf8(const std::wstring& text) {
  // The length -1 makes the count include the terminator: a text of one two-byte character gives
  // 3, and the string gets 2.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(bytes > 0 ? bytes - 1 : 0, '\0');
  if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], bytes, nullptr, nullptr);
  return out;
}

bool LauncherRun::waitForLog(const std::wstring& needle, DWORD timeoutMs) const {
  // Searches the whole log, so an earlier line with the same text also satisfies the wait.
  if (WaitUntil([&] { return log().find(needle) != std::wstring::npos; }, timeoutMs)) return true;
  std::fprintf(stderr, "log box when waiting for \"%s\" gave up:\n%s\n", Utf8(needle).c_str(), Utf8(log()).c_str());
  return false;
}

bool LauncherRun::waitForCommunicating(DWORD timeoutMs) const {
  return WaitUntil([] { return g_launcher.launcherPhase == LauncherPhase::Communicating; }, timeoutMs);
}

bool LauncherRun::waitForIdle(DWORD timeoutMs) const {
  // Both conditions are needed, as the phase alone does not show that an end is still pending.
  return WaitUntil([] { return g_launcher.launcherPhase == LauncherPhase::Idle && !g_launcher.endPending; }, timeoutMs);
}

bool LauncherRun::exited() const { return !thread_ || WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; }

// STILL_ACTIVE means the time ran out. The thread handle stays open for the destructor.
DWORD LauncherRun::waitForExit(DWORD timeoutMs) {
  if (WaitForSingleObject(thread_, timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD code = STILL_ACTIVE;
  GetExitCodeThread(thread_, &code);
  return code;
}

// ---------------------------------------------------------------------------

void DropFile(HWND window, const std::wstring& path) {
  const size_t bytes = sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GHND, bytes);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), path.c_str(), path.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  // The receiver of the message releases the block with DragFinish.
  PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

bool PutClipboardText(const std::string& text) {
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  std::memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
  GlobalUnlock(memory);
  // Once this succeeds the system owns the block, so it is not freed here.
  const bool ok = SetClipboardData(CF_TEXT, memory) != nullptr;
  CloseClipboard();
  return ok;
}

static const wchar_t kCautionCaptionText[] = L"ご利用上の注意";

bool CautionShown() { return FindWindowW(nullptr, kCautionCaptionText) != nullptr; }

bool DismissCaution(DWORD timeoutMs) {
  HWND box = nullptr;
  if (!WaitUntil([&] { return (box = FindWindowW(nullptr, kCautionCaptionText)) != nullptr; }, timeoutMs))
    return false;
  // Only posts the answer; the box may still be there when this returns.
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return true;
}

bool SaveScreenshot(const std::wstring& path) {
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  // GDI may still hold the copy in its batch, and the pixels are read directly from memory below.
  GdiFlush();
  // BMP rows are padded to four bytes: a width of 1366 gives 4098 bytes, rounded up to 4100.
  const DWORD rowBytes = (width * 3 + 3) & ~3u;
  const DWORD imageBytes = rowBytes * height;
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  file.bfSize = file.bfOffBits + imageBytes;
  bool ok = false;
  if (FILE* out = _wfopen(path.c_str(), L"wb")) {
    ok = fwrite(&file, sizeof file, 1, out) == 1 && fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
         fwrite(bits, 1, imageBytes, out) == imageBytes;
    fclose(out);
  }
  // A bitmap cannot be deleted while it is selected into a device context.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

// ---------------------------------------------------------------------------

TestPeer::TestPeer() {
  ConstructNetSession(&session_);
  session_.eventHandler = Record;
  session_.eventContext = this;
}

TestPeer::~TestPeer() {
  // The session's threads call Record with this object, so they must have ended before its members
  // go.
  end();
  DestructNetSession(&session_);
}

bool TestPeer::join(uint16_t port, const char* address) { return StartJoin(&session_, address, port) != 0; }

void TestPeer::end() {
  // With no socket and none of these threads running, no SessionEnded would come and the wait
  // below would last its full 20 s.
  if (session_.socket == INVALID_SOCKET && !ThreadStillRunning(session_.acceptThread) &&
      !ThreadStillRunning(session_.joinThread) && !ThreadStillRunning(session_.startThread))
    return;
  // Taken before EndSession so that an earlier end is not mistaken for this one: with one already
  // seen, the wait is for the second.
  const int before = seen(SessionEnded);
  EndSession(&session_);
  waitFor(SessionEnded, before + 1, 20000);
}

// Called from the session's threads, hence the lock. The event record is ignored and only the code
// kept.
void TestPeer::Record(int32_t code, SessionEvent*, void* context) {
  auto* self = static_cast<TestPeer*>(context);
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->codes_.push_back(code);
}

int TestPeer::seen(int32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (int32_t c : codes_) n += (c == code);
  return n;
}

bool TestPeer::waitFor(int32_t code, int count, DWORD timeoutMs) {
  // Counts from the creation of the peer, not from this call, so waiting for a repeated event
  // needs a higher count.
  return WaitUntil([&] { return seen(code) >= count; }, timeoutMs);
}
