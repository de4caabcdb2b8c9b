// The connection window on its own thread, as the session controller starts
// it: class, geometry, controls, settings in and out, typing and pasting,
// close and drop rules, and the log in the box and in mlo.log.
#include <gtest/gtest.h>

#include <process.h>

#include <string>
#include <vector>

#include "LauncherHarness.h"
#include "core/GameContext.h"
#include "launcher/ConnectionWindow.h"
#include "launcher/LauncherControls.h"
#include "launcher/LauncherLog.h"
#include "launcher/LauncherReporter.h"
#include "launcher/LauncherSound.h"
#include "launcher/Settings.h"

namespace {

// The tests reach the controls through these ids. Group boxes and labels carry id 0, so a test
// that needs one of those walks the sibling order instead.
constexpr int kHost = 0x4000, kClient = 0x4001, kAddress = 0x4002, kPort = 0x4003, kOne = 0x4004,
              kTwo = 0x4005, kConnect = 0x4006, kDisconnect = 0x4007, kLog = 0x4008, kStart = 0x4009;

// Box lines as whole strings with their CR LF, so a test can add them up and compare the sum with
// the entire log. An extra, missing or misplaced line then fails the comparison.
const std::wstring kConnecting = L"通信を開始します。\r\n";
const std::wstring kWaiting = L"他の参加者からの接続を待っています...\r\n";
const std::wstring kEnded = L"通信を終了しました。\r\n";

// Settings and log are files that outlive a window, so both are removed before each test. A test
// that needs other settings must write them before it creates its LauncherRun, because the window
// takes them in when it starts.
class LauncherWindow : public testing::Test {
 protected:
  void SetUp() override {
    RemoveFile(SettingsPath());
    RemoveFile(L"mlo.log");
    // Written after the removal, so the file exists and holds this one key. Keys that a test does
    // not write come from the launcher's defaults, under which Caution would be 1.
    WriteSetting(L"Option", L"Caution", L"0");
  }
};

// --- creation -----------------------------------------------------------------

TEST_F(LauncherWindow, FreshInstallationOpensInHostModeAndWritesTheTwelveKeys) {
  // Takes away the file that SetUp has just written. The Caution value of 1 expected at the end
  // can then come only from the launcher itself.
  RemoveFile(SettingsPath());
  LauncherRun run;
  ASSERT_NE(run.window(), nullptr);

  wchar_t title[256] = {};
  GetWindowTextW(run.window(), title, 256);
  EXPECT_STREQ(title, L"マローランタンオンライン version 2.02");
  wchar_t className[64] = {};
  GetClassNameW(run.window(), className, 64);
  EXPECT_STREQ(className, L"MarrowLantern Online");

  RECT client = {};
  GetClientRect(run.window(), &client);
  EXPECT_EQ(client.right, 484);
  EXPECT_EQ(client.bottom, 242);
  POINT origin = {0, 0};
  ClientToScreen(run.window(), &origin);
  // The client area is what gets centred, not the outer frame, because ClientToScreen maps the
  // client's own corner. On a 1920 by 1080 screen the corner is at (1920 - 484) / 2 = 718 and
  // (1080 - 242) / 2 = 419.
  EXPECT_EQ(origin.x, (GetSystemMetrics(SM_CXSCREEN) - 484) / 2);
  EXPECT_EQ(origin.y, (GetSystemMetrics(SM_CYSCREEN) - 242) / 2);
  const LONG style = GetWindowLongW(run.window(), GWL_STYLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);

  // Host mode, empty boxes, both logs on, a 9-point Meiryo font.
  EXPECT_TRUE(run.checked(kHost));
  EXPECT_FALSE(run.checked(kClient));
  EXPECT_FALSE(run.enabled(kAddress));
  EXPECT_TRUE(run.enabled(kPort));
  EXPECT_TRUE(run.enabled(kOne));
  EXPECT_TRUE(run.enabled(kTwo));
  EXPECT_FALSE(run.checked(kOne));
  EXPECT_TRUE(run.checked(kTwo));
  EXPECT_TRUE(run.visible(kConnect));
  EXPECT_TRUE(run.enabled(kConnect));
  EXPECT_FALSE(run.visible(kDisconnect));
  EXPECT_FALSE(run.enabled(kDisconnect));
  EXPECT_FALSE(run.enabled(kStart));
  EXPECT_EQ(run.text(kAddress), L"");
  EXPECT_EQ(run.text(kPort), L"");

  HFONT font = reinterpret_cast<HFONT>(SendMessageW(run.control(kPort), WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  LOGFONTW logFont = {};
  GetObjectW(font, sizeof logFont, &logFont);
  EXPECT_STREQ(logFont.lfFaceName, L"Meiryo");
  HDC dc = GetDC(run.window());
  // A negative lfHeight asks for the character height without the internal leading. Nine points at
  // 96 dots per inch give -(9 * 96 / 72) = -12; the real resolution is read so that the test holds
  // on scaled displays too.
  EXPECT_EQ(logFont.lfHeight, -MulDiv(9, GetDeviceCaps(dc, LOGPIXELSY), 72));
  ReleaseDC(run.window(), dc);
  EXPECT_EQ(logFont.lfCharSet, SHIFTJIS_CHARSET);
  EXPECT_EQ(logFont.lfWeight, 400);

  PostMessageW(run.window(), WM_CLOSE, 0, 0);
  // A plain close ends the thread with code 1. The settings are read only after that, so whatever
  // the thread writes on its way out is already in the file.
  EXPECT_EQ(run.waitForExit(), 1u);

  const struct {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;
  } keys[] = {
      {L"Network", L"IsHost", L"1"}, {L"Network", L"Address", L""}, {L"Network", L"Port", L""},
      {L"Font", L"Family", L"Meiryo"}, {L"Font", L"Size", L"9"},    {L"Option", L"LogFile", L"1"},
      {L"Option", L"Caution", L"1"}, {L"IM", L"DisplayTime", L"7"}, {L"IM", L"LogFile", L"1"},
      {L"IM", L"0", L""},            {L"Replay", L"Folder", L""},   {L"Replay", L"File", L""},
  };
  for (const auto& k : keys) EXPECT_EQ(ReadSetting(k.section, k.key), k.value) << k.section << "/" << k.key;
}

// What one child window must look like. The rows follow the sibling order that GetWindow walks, so
// a control added in the middle of the launcher shifts all rows behind it, here and in the text
// table.
struct ChildRow {
  const wchar_t* className;
  int id;
  RECT rect;     // left, top, right, bottom in client pixels
  DWORD style;   // the whole style within kStyleMask
  bool takesFont;
};

// Every style bit the table decides on.
constexpr DWORD kStyleMask = 0xFFFF | WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_GROUP | WS_TABSTOP |
                             WS_BORDER | WS_VSCROLL | WS_HSCROLL;

TEST_F(LauncherWindow, SixteenControlsInOrderWhereTheTablePutsThem) {
  // Host mode, as on a fresh installation.
  LauncherRun run;
  const DWORD child = WS_CHILD | WS_VISIBLE;
  const DWORD group = child | BS_GROUPBOX;
  const DWORD radio = child | BS_AUTORADIOBUTTON | WS_TABSTOP;
  const DWORD push = WS_CHILD | BS_PUSHBUTTON | WS_TABSTOP;
  const DWORD box = child | ES_CENTER | WS_TABSTOP;
  const ChildRow rows[] = {
      {L"Button", 0, {5, -4, 111, 58}, group, false},
      {L"Button", kHost, {14, 10, 69, 31}, radio | WS_GROUP, true},
      {L"Button", kClient, {14, 31, 104, 52}, radio, true},
      {L"Button", 0, {114, -4, 329, 58}, group, false},
      {L"Static", 0, {123, 11, 203, 34}, child, true},
      {L"Static", 0, {254, 11, 314, 34}, child, true},
      // Disabled in host mode; it scrolls, as an IPv6 address or a host name is longer than it.
      {L"Edit", kAddress, {123, 31, 251, 52}, box | ES_AUTOHSCROLL | WS_DISABLED, true},
      {L"Edit", kPort, {254, 31, 320, 52}, box, true},
      {L"Button", 0, {332, -4, 479, 58}, group, false},
      {L"Static", 0, {340, 11, 420, 34}, child, true},
      {L"Button", kOne, {395, 9, 434, 30}, radio | WS_GROUP, true},
      {L"Button", kTwo, {435, 9, 474, 30}, radio, true},
      {L"Button", kDisconnect, {340, 30, 471, 53}, push | WS_DISABLED, true},  // not visible
      {L"Button", kConnect, {340, 30, 471, 53}, push | WS_VISIBLE, true},
      {L"Edit", kLog, {5, 62, 479, 212}, child | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY | ES_WANTRETURN, true},
      {L"Button", kStart, {320, 215, 480, 238}, push | WS_VISIBLE | WS_DISABLED, true},
  };
  const wchar_t* texts[] = {L"", L"ホスト", L"クライアント", L"", L"アドレス", L"ポート", L"", L"",
                            L"", L"募集人数", L"1人", L"2人", L"切断", L"接続", L"", L"ゲーム開始"};
  const LRESULT windowFont = SendMessageW(run.control(kPort), WM_GETFONT, 0, 0);
  ASSERT_NE(windowFont, 0);
  HWND control = GetWindow(run.window(), GW_CHILD);
  for (size_t i = 0; i < 16; ++i) {
    ASSERT_NE(control, nullptr) << "control " << i + 1;
    wchar_t className[32] = {};
    GetClassNameW(control, className, 32);
    EXPECT_STREQ(className, rows[i].className) << "control " << i + 1;
    EXPECT_EQ(GetDlgCtrlID(control), rows[i].id) << "control " << i + 1;
    RECT r = {};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, run.window(), reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, rows[i].rect.left) << "control " << i + 1;
    EXPECT_EQ(r.top, rows[i].rect.top) << "control " << i + 1;
    EXPECT_EQ(r.right, rows[i].rect.right) << "control " << i + 1;
    EXPECT_EQ(r.bottom, rows[i].rect.bottom) << "control " << i + 1;
    const DWORD style = GetWindowLongW(control, GWL_STYLE);
    EXPECT_EQ(style & kStyleMask, rows[i].style) << "control " << i + 1 << std::hex << " style " << style;
    const bool edit = rows[i].id == kAddress || rows[i].id == kPort || rows[i].id == kLog;
    EXPECT_EQ((GetWindowLongW(control, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0, edit) << "control " << i + 1;
    if (!edit) {
      wchar_t text[32] = {};
      GetWindowTextW(control, text, 32);
      EXPECT_STREQ(text, texts[i]) << "control " << i + 1;
    }
    // Group boxes keep the system font; every other control has the window's.
    EXPECT_EQ(SendMessageW(control, WM_GETFONT, 0, 0) == windowFont, rows[i].takesFont) << "control " << i + 1;
    control = GetWindow(control, GW_HWNDNEXT);
  }
  // After the sixteen, one more control: the "観戦" (watch) check box below
  // the log, in the window's font, and nothing more.
  ASSERT_NE(control, nullptr) << "the watch check box";
  EXPECT_EQ(GetDlgCtrlID(control), 0x400A);
  wchar_t watchText[32] = {};
  GetWindowTextW(control, watchText, 32);
  EXPECT_STREQ(watchText, L"\u89b3\u6226");
  EXPECT_EQ(GetWindowLongW(control, GWL_STYLE) & 0xF, static_cast<LONG>(BS_AUTOCHECKBOX));
  RECT watchRect = {};
  GetWindowRect(control, &watchRect);
  MapWindowPoints(nullptr, run.window(), reinterpret_cast<POINT*>(&watchRect), 2);
  EXPECT_GE(watchRect.top, 212) << "below the log box";
  EXPECT_LE(watchRect.right, 320) << "left of the start button";
  EXPECT_EQ(SendMessageW(control, WM_GETFONT, 0, 0), windowFont);
  control = GetWindow(control, GW_HWNDNEXT);
  // Then the router port's check box (host mode, unticked by default) and,
  // hidden at the same place, the button that copies the mapped address:
  // between the watch box and the start button.
  const struct {
    int id;
    const wchar_t* text;
    LONG kind;
    bool visible;
  } portRows[] = {
      {0x400B, L"\u30eb\u30fc\u30bf\u30fc\u306e\u30dd\u30fc\u30c8\u3092\u81ea\u52d5\u3067\u958b\u304f", BS_AUTOCHECKBOX, true},
      {0x400C, L"\u30a2\u30c9\u30ec\u30b9\u3092\u30b3\u30d4\u30fc", BS_PUSHBUTTON, false},
  };
  for (const auto& row : portRows) {
    ASSERT_NE(control, nullptr) << std::hex << row.id;
    EXPECT_EQ(GetDlgCtrlID(control), row.id);
    wchar_t text[32] = {};
    GetWindowTextW(control, text, 32);
    EXPECT_STREQ(text, row.text);
    EXPECT_EQ(GetWindowLongW(control, GWL_STYLE) & 0xF, row.kind) << std::hex << row.id;
    EXPECT_EQ(IsWindowVisible(control) != 0, row.visible) << std::hex << row.id;
    RECT r = {};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, run.window(), reinterpret_cast<POINT*>(&r), 2);
    EXPECT_GE(r.top, 212) << "below the log box";
    EXPECT_GE(r.left, watchRect.right) << "right of the watch box";
    EXPECT_LE(r.right, 320) << "left of the start button";
    EXPECT_EQ(SendMessageW(control, WM_GETFONT, 0, 0), windowFont);
    control = GetWindow(control, GW_HWNDNEXT);
  }
  EXPECT_EQ(IsDlgButtonChecked(run.window(), 0x400B), static_cast<UINT>(BST_UNCHECKED));
  // Last, the relay's check box at the watch box's place: a host does not
  // watch, so in host mode it is shown and the watch box is hidden; without
  // a server in mlo.ini it cannot be ticked.
  ASSERT_NE(control, nullptr) << "the relay check box";
  EXPECT_EQ(GetDlgCtrlID(control), 0x400D);
  wchar_t relayText[32] = {};
  GetWindowTextW(control, relayText, 32);
  EXPECT_STREQ(relayText, L"\u4e2d\u7d99\u3092\u4f7f\u3046");
  EXPECT_EQ(GetWindowLongW(control, GWL_STYLE) & 0xF, static_cast<LONG>(BS_AUTOCHECKBOX));
  RECT relayRect = {};
  GetWindowRect(control, &relayRect);
  MapWindowPoints(nullptr, run.window(), reinterpret_cast<POINT*>(&relayRect), 2);
  EXPECT_EQ(relayRect.left, watchRect.left);
  EXPECT_EQ(relayRect.top, watchRect.top);
  EXPECT_LE(relayRect.right, 110) << "left of the router's box";
  EXPECT_TRUE(IsWindowVisible(control));
  EXPECT_FALSE(IsWindowEnabled(control)) << "no relay server in mlo.ini";
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(run.window(), 0x400A))) << "the watch box in host mode";
  EXPECT_EQ(SendMessageW(control, WM_GETFONT, 0, 0), windowFont);
  control = GetWindow(control, GW_HWNDNEXT);
  EXPECT_EQ(control, nullptr) << "more than twenty controls";
  EXPECT_EQ(SendMessageW(run.control(kAddress), EM_GETLIMITTEXT, 0, 0), 255);
  EXPECT_EQ(SendMessageW(run.control(kPort), EM_GETLIMITTEXT, 0, 0), 5);
}

TEST_F(LauncherWindow, TheRelayBoxIsTheHostsAndNeedsAServer) {
  constexpr int kRelayBox = 0x400D, kWatchBox = 0x400A;
  WriteSetting(L"Relay", L"Server", L"relay.example.net:3478");
  WriteSetting(L"Relay", L"User", L"friends");
  WriteSetting(L"Relay", L"Password", L"secret");
  WriteSetting(L"Relay", L"Use", L"1");
  {
    LauncherRun run;
    EXPECT_TRUE(run.checked(kRelayBox));
    EXPECT_TRUE(run.enabled(kRelayBox));
    EXPECT_TRUE(IsWindowVisible(run.control(kRelayBox)));
    EXPECT_FALSE(IsWindowVisible(run.control(kWatchBox)));
    run.press(kClient);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(run.control(kRelayBox)); }, 5000));
    EXPECT_TRUE(IsWindowVisible(run.control(kWatchBox)));
    EXPECT_FALSE(run.enabled(kRelayBox));
    run.press(kHost);
    EXPECT_TRUE(WaitUntil([&] { return run.enabled(kRelayBox); }, 5000));
    PostMessageW(run.window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(run.waitForExit(), 1u);
  }
  // The tick is remembered; the server, user and password are the player's
  // own and left as written.
  EXPECT_EQ(ReadSetting(L"Relay", L"Use"), L"1");
  EXPECT_EQ(ReadSetting(L"Relay", L"Server"), L"relay.example.net:3478");
  EXPECT_EQ(ReadSetting(L"Relay", L"Password"), L"secret");
}

TEST_F(LauncherWindow, ClassOfTheWindow) {
  LauncherRun run;
  HWND w = run.window();
  EXPECT_EQ(GetClassLongPtrW(w, GCL_STYLE), ULONG_PTR(CS_HREDRAW | CS_VREDRAW));
  EXPECT_EQ(GetClassLongPtrW(w, GCL_CBWNDEXTRA), ULONG_PTR(DLGWINDOWEXTRA));
  // Win32 takes a system colour index plus one in place of a brush handle, which keeps index 0
  // apart from a null brush.
  EXPECT_EQ(GetClassLongPtrW(w, GCLP_HBRBACKGROUND), ULONG_PTR(COLOR_BTNFACE + 1));
  EXPECT_EQ(GetClassLongPtrW(w, GCLP_HMODULE), reinterpret_cast<ULONG_PTR>(GetModuleHandleW(nullptr)));
  // Loading a predefined cursor again yields the same shared handle, so comparing handles is
  // enough.
  EXPECT_EQ(GetClassLongPtrW(w, GCLP_HCURSOR), reinterpret_cast<ULONG_PTR>(LoadCursorW(nullptr, IDC_ARROW)));
  // The test program has no icon 101, so the class has none.
  EXPECT_EQ(GetClassLongPtrW(w, GCLP_HICON), ULONG_PTR(0));
  EXPECT_EQ(GetMenu(w), nullptr);
  EXPECT_EQ(GetParent(w), nullptr);
  const LONG style = GetWindowLongW(w, GWL_STYLE);
  // The mask names two styles that the expected value lacks, so the check also demands that
  // WS_MAXIMIZEBOX and WS_THICKFRAME are off.
  EXPECT_EQ(style & (WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME),
            LONG(WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX));
  EXPECT_TRUE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) << "accepts dropped files";
}

// A FALSE answer to WM_NCCREATE makes the window creation return null. All other messages get the
// default handling, since some arrive even before that one.
LRESULT CALLBACK RefuseCreation(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) return FALSE;
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(LauncherWindow, WithoutAWindowTheThreadEndsWithOne) {
  // A class of the same name that the executable registered first makes the
  // launcher's own registration fail and its window creation refuse.
  HINSTANCE exe = GetModuleHandleW(nullptr);
  // The result is not checked, because the class exists only if an earlier test in this process
  // has opened a window.
  UnregisterClassW(L"MarrowLantern Online", exe);  // left by an earlier window of this program
  WNDCLASSW refusing = {};
  refusing.lpfnWndProc = RefuseCreation;
  refusing.hInstance = exe;
  refusing.lpszClassName = L"MarrowLantern Online";
  ASSERT_NE(RegisterClassW(&refusing), 0);

  NetSession* session = CreateNetSession();
  // The thread's argument carries only 0x0202, so the session is put into the global context
  // before the thread starts.
  g_context.session = session;
  HANDLE thread = reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, RunConnectionWindow, reinterpret_cast<void*>(uintptr_t{0x0202}), 0, nullptr));
  ASSERT_NE(thread, nullptr);
  const DWORD waited = WaitForSingleObject(thread, 10000);
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the launcher thread waits for a window that does not exist";
  // Keeps a thread stuck in its message loop from outliving the test. The quit code 7 differs from
  // the expected 1, so a thread that had to be freed this way cannot pass for one that gave up by
  // itself.
  if (waited != WAIT_OBJECT_0) {
    constexpr WPARAM kUnstuck = 7;
    PostThreadMessageW(g_launcher.threadId, WM_QUIT, kUnstuck, 0);
    WaitForSingleObject(thread, 10000);
  }
  // Starts with the value that the system reports for a thread that is still running, so a failed
  // query cannot look like the expected 1.
  DWORD code = STILL_ACTIVE;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 1u) << "the game is given up";
  EXPECT_EQ(session->eventHandler, nullptr) << "no reporter for a window that is not there";
  CloseHandle(thread);
  // The thread has ended by now. The global pointer is cleared before the session is destroyed, so
  // it does not point at freed memory when the next test begins.
  g_context.session = nullptr;
  DestroyNetSession(session);
  // Without this, the refusing class would stay registered under the launcher's name and later
  // windows in this process could not be created.
  EXPECT_TRUE(UnregisterClassW(L"MarrowLantern Online", exe));
}

TEST_F(LauncherWindow, LogBoxIsBlackOnWhiteOtherControlsKeepTheirColours) {
  LauncherRun run;
  HDC dc = CreateCompatibleDC(nullptr);
  // Mode and colours start at values that differ from all the expected ones, so the checks below
  // pass only if the window's handler really set them.
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(1, 2, 3));
  SetBkColor(dc, RGB(4, 5, 6));
  // A read-only edit box asks for its colours with WM_CTLCOLORSTATIC, not WM_CTLCOLOREDIT. The log
  // box therefore shares this message with the labels, and the handler has to tell them apart by
  // the control's handle.
  const LRESULT brush = SendMessageW(run.window(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                     reinterpret_cast<LPARAM>(run.control(kLog)));
  EXPECT_EQ(reinterpret_cast<HGDIOBJ>(brush), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetBkMode(dc), OPAQUE);
  EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
  EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 255));

  // The port label (created just before the address box) asks as well and
  // gets the default handling.
  HWND label = GetWindow(run.control(kAddress), GW_HWNDPREV);
  ASSERT_NE(label, nullptr);
  const LRESULT other = SendMessageW(run.window(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                     reinterpret_cast<LPARAM>(label));
  EXPECT_NE(reinterpret_cast<HGDIOBJ>(other), GetStockObject(WHITE_BRUSH));
  DeleteDC(dc);
}

TEST_F(LauncherWindow, ClientModeFromSettingsAndTheModeButtons) {
  WriteSetting(L"Network", L"IsHost", L"2");
  WriteSetting(L"Network", L"Address", L"192.168.100.200:7500");
  WriteSetting(L"Network", L"Port", L"7500123456");
  WriteSetting(L"Font", L"Family", L"IPAGothic");
  WriteSetting(L"Font", L"Size", L"12");
  WriteSetting(L"Network", L"PortMapping", L"1");
  constexpr int kPortMapBox = 0x400B;  // a client opens no router port: disabled, tick kept
  {
    LauncherRun run;
    EXPECT_TRUE(run.checked(kPortMapBox));
    EXPECT_FALSE(run.enabled(kPortMapBox));
    EXPECT_TRUE(run.checked(kClient));
    EXPECT_FALSE(run.checked(kHost));
    EXPECT_TRUE(run.enabled(kAddress));
    EXPECT_FALSE(run.enabled(kOne));
    EXPECT_FALSE(run.enabled(kTwo));
    EXPECT_EQ(run.text(kAddress), L"192.168.100.200:7500");  // kept as typed, the port too
    EXPECT_EQ(run.text(kPort), L"7500123");  // cut to 7 on reading, not to the box's 5
    LOGFONTW logFont = {};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(run.control(kLog), WM_GETFONT, 0, 0)), sizeof logFont,
               &logFont);
    EXPECT_STREQ(logFont.lfFaceName, L"IPAGothic");

    run.press(kHost);
    EXPECT_TRUE(WaitUntil([&] { return run.enabled(kTwo); }, 5000));
    EXPECT_FALSE(run.enabled(kAddress));
    EXPECT_TRUE(run.enabled(kOne));
    EXPECT_TRUE(run.enabled(kPortMapBox));
    run.press(kClient);
    EXPECT_TRUE(WaitUntil([&] { return !run.enabled(kTwo); }, 5000));
    EXPECT_TRUE(run.enabled(kAddress));
    EXPECT_FALSE(run.enabled(kOne));
    EXPECT_FALSE(run.enabled(kPortMapBox));
    PostMessageW(run.window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(run.waitForExit(), 1u);
  }
  EXPECT_EQ(ReadSetting(L"Network", L"PortMapping"), L"1");
  EXPECT_EQ(ReadSetting(L"Network", L"IsHost"), L"0");
  EXPECT_EQ(ReadSetting(L"Network", L"Address"), L"192.168.100.200:7500");
  EXPECT_EQ(ReadSetting(L"Network", L"Port"), L"7500123");
  EXPECT_EQ(ReadSetting(L"Font", L"Family"), L"IPAGothic");
  EXPECT_EQ(ReadSetting(L"Font", L"Size"), L"12");
}

TEST_F(LauncherWindow, EscAndEnterDoNothingWithoutAFocusedPushButton) {
  LauncherRun run;
  SetForegroundWindow(run.window());
  for (WPARAM key : {WPARAM(VK_ESCAPE), WPARAM(VK_RETURN)}) {
    // Posted, not sent, so that the key goes through the thread's message loop. Dialog key
    // handling happens there, and it is what could turn Esc or Enter into a command.
    PostMessageW(run.control(kPort), WM_KEYDOWN, key, 0);
    PostMessageW(run.control(kPort), WM_KEYUP, key, 0xC0000000);
  }
  // A close request posted after the keys is handled after them: the log is
  // still empty and the window still idle then.
  Sleep(200);
  EXPECT_FALSE(run.exited());
  EXPECT_EQ(run.log(), L"");
  EXPECT_TRUE(run.visible(kConnect));
}

// GetFocus sees only the calling thread's own input queue, so the launcher's focus has to be asked
// for by thread id. Null means that the query failed or that no window of that thread has the
// focus.
HWND FocusOfLauncher() {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(g_launcher.threadId, &info)) return nullptr;
  return info.hwndFocus;
}

// The low bits of lParam are the repeat count. The two top bits of the second value say that the
// key was down before and is now being released, as a real key press would report.
void PostKey(HWND target, WPARAM key) {
  PostMessageW(target, WM_KEYDOWN, key, 1);
  PostMessageW(target, WM_KEYUP, key, 0xC0000001);
}

TEST_F(LauncherWindow, TabWalksTheEnabledTabStopsAndEnterPressesConnect) {
  WriteSetting(L"Network", L"Port", L"22008");
  LauncherRun run;
  SetForegroundWindow(run.window());
  // Creation order of the controls that have an id.
  const int order[] = {kHost, kClient, kAddress, kPort, kOne, kTwo, kDisconnect, kConnect, kLog, kStart};
  // Turns an id into its place in the creation order, so kHost is 0 and kConnect is 7. An id
  // outside the list, such as the 0 of a label, gives -1 and fails the check below.
  auto rank = [&](int id) {
    for (int i = 0; i < 10; ++i)
      if (order[i] == id) return i;
    return -1;
  };
  std::vector<int> visited;
  HWND focus = FocusOfLauncher();
  // Stops at the connect button or after 16 steps. A Tab order that misses the button thus ends in
  // a failed check instead of an endless loop.
  for (int step = 0; step < 16 && (visited.empty() || visited.back() != kConnect); ++step) {
    // Before the first Tab the thread may have no focused control, and the window itself then gets
    // the key. Later keys must go to the control that has the focus, as Tab moves on from there.
    PostKey(focus ? focus : run.window(), VK_TAB);
    HWND next = nullptr;
    // The key is only posted, so the loop waits until the focus has really moved. Going on at once
    // would read the old control again and post the next Tab to the wrong place.
    ASSERT_TRUE(WaitUntil([&] { return (next = FocusOfLauncher()) != nullptr && next != focus; }, 5000))
        << "Tab moved the focus";
    focus = next;
    visited.push_back(GetDlgCtrlID(focus));
  }
  ASSERT_FALSE(visited.empty());
  ASSERT_EQ(visited.back(), kConnect);
  for (size_t i = 0; i < visited.size(); ++i) {
    // Host mode: the address box and the start button are disabled, "切断" is
    // hidden and the log box is no tab stop.
    EXPECT_NE(rank(visited[i]), -1) << std::hex << visited[i];
    EXPECT_TRUE(visited[i] != kAddress && visited[i] != kDisconnect && visited[i] != kLog && visited[i] != kStart)
        << std::hex << visited[i];
    if (i > 0) {
      // The ranks must rise strictly, which also rules out a repeated control and a wrap to the
      // start. A walk over kPort, kTwo and kConnect, for example, gives 3, 5, 7.
      EXPECT_GT(rank(visited[i]), rank(visited[i - 1])) << "creation order";
    }
  }

  PostKey(focus, VK_RETURN);
  EXPECT_TRUE(run.waitForLog(kWaiting)) << "Enter pressed the focused push button";
}

// --- typing and pasting -----------------------------------------------------

TEST_F(LauncherWindow, TypedCharactersPassTheFilter) {
  WriteSetting(L"Network", L"IsHost", L"0");
  LauncherRun run;
  auto type = [&](int id, const std::wstring& keys) {
    for (wchar_t k : keys) SendMessageW(run.control(id), WM_CHAR, k, 1);
  };
  type(kPort, L"7a.5:B0 0");
  EXPECT_EQ(run.text(kPort), L"7500");
  type(kAddress, L"1 0.0_.0/.1");
  EXPECT_EQ(run.text(kAddress), L"10.0.0.1");
  SetWindowTextW(run.control(kAddress), L"");
  type(kAddress, L"[Fe80::1%3]-x_ y");  // what IPv6 and host names are written with
  EXPECT_EQ(run.text(kAddress), L"[Fe80::1%3]-xy");
  SetWindowTextW(run.control(kAddress), L"10.0.0.1");
  type(kPort, L"\b");
  EXPECT_EQ(run.text(kPort), L"750");
  type(kPort, L"123");  // the box holds 5
  EXPECT_EQ(run.text(kPort), L"75012");

  // Ctrl+C (3) copies nothing; Ctrl+A (1) and Ctrl+Z (26) do nothing.
  ASSERT_TRUE(PutClipboardText("unchanged"));
  SendMessageW(run.control(kPort), EM_SETSEL, 0, -1);
  type(kPort, std::wstring{wchar_t(3), wchar_t(1), wchar_t(26)});
  EXPECT_EQ(run.text(kPort), L"75012");
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE data = GetClipboardData(CF_TEXT);
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(data)), "unchanged");
  GlobalUnlock(data);
  CloseClipboard();

  // Ctrl+X (24) cuts the selection.
  SendMessageW(run.control(kPort), EM_SETSEL, 0, -1);
  type(kPort, std::wstring{wchar_t(24)});
  EXPECT_EQ(run.text(kPort), L"");
}

TEST_F(LauncherWindow, PasteRuleOnTheRealBoxes) {
  WriteSetting(L"Network", L"IsHost", L"0");
  LauncherRun run;
  const struct {
    const char* clipboard;
    int target;
    bool throughCtrlV;
    const wchar_t* address;
    const wchar_t* port;
  } cases[] = {
      {"abc 12.34", kPort, false, L"", L"1234"},
      {"abc 12.34", kAddress, false, L"abc12.34", L"1234"},  // letters belong to host names
      {"192.168.0.10:7500", kPort, false, L"192.168.0.10", L"7500"},
      {"10.0.0.1:80", kAddress, true, L"10.0.0.1", L"80"},
      {"1234567", kPort, true, L"10.0.0.1", L"1234567"},  // not cut to the box's limit
      {"1234567890.1234567:1234567", kPort, false, L"1234567890.1234567", L"12345"},
      {"[2001:db8::5]:7500", kPort, false, L"2001:db8::5", L"7500"},
      {" 2001:db8::6 ", kAddress, true, L"2001:db8::6", L"7500"},  // no port: the port box stays
      {"myhome.example.net:7600", kAddress, false, L"myhome.example.net", L"7600"},
      {"1234567890.1234567:1234567", kPort, false, L"1234567890.1234567", L"12345"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(PutClipboardText(c.clipboard));
    if (c.throughCtrlV) {
      SendMessageW(run.control(c.target), WM_CHAR, 22, 1);
    } else {
      SendMessageW(run.control(c.target), WM_PASTE, 0, 0);
    }
    EXPECT_EQ(run.text(kAddress), c.address) << c.clipboard;
    EXPECT_EQ(run.text(kPort), c.port) << c.clipboard;
  }

  // A clipboard without text changes nothing.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  SendMessageW(run.control(kPort), WM_PASTE, 0, 0);
  EXPECT_EQ(run.text(kPort), L"12345");

  // In host mode the address box is disabled, yet a paste with a colon fills it.
  run.press(kHost);
  ASSERT_TRUE(WaitUntil([&] { return !run.enabled(kAddress); }, 5000));
  ASSERT_TRUE(PutClipboardText("127.0.0.1:22222"));
  SendMessageW(run.control(kPort), WM_PASTE, 0, 0);
  EXPECT_EQ(run.text(kAddress), L"127.0.0.1");
  EXPECT_EQ(run.text(kPort), L"22222");
}

// --- connect, close and drop ------------------------------------------------

TEST_F(LauncherWindow, HostingAPortAndDisconnectComesBackToIdle) {
  WriteSetting(L"Network", L"Port", L"22011");
  LauncherRun run;
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kWaiting));
  ASSERT_TRUE(run.waitForCommunicating());
  EXPECT_EQ(run.session()->port, 22011);
  EXPECT_EQ(run.session()->participantLimit, 3);  // "2人" checked
  EXPECT_EQ(LauncherPhase(g_launcher.launcherPhase), LauncherPhase::Communicating);
  // 0x400B: the router port's check box, unticked by default: no line of it.
  for (int id : {kHost, kClient, kAddress, kPort, kOne, kTwo, 0x400B}) {
    EXPECT_FALSE(run.enabled(id)) << std::hex << id;
  }
  EXPECT_FALSE(run.visible(kConnect));
  EXPECT_TRUE(run.visible(kDisconnect));
  EXPECT_TRUE(run.enabled(kDisconnect));

  run.press(kDisconnect);
  ASSERT_TRUE(run.waitForLog(kEnded));
  EXPECT_TRUE(run.waitForIdle());
  EXPECT_EQ(run.log(), kConnecting + kWaiting + kEnded);
  for (int id : {kHost, kClient, kPort, kOne, kTwo, kConnect, 0x400B}) EXPECT_TRUE(run.enabled(id)) << std::hex << id;
  EXPECT_FALSE(run.enabled(kAddress));
  EXPECT_TRUE(run.visible(kConnect));
  EXPECT_FALSE(run.visible(kDisconnect));
  EXPECT_FALSE(run.enabled(kStart));
}

// A port text that names no port (empty, 0, above 65535, not converted
// whole) is refused with one line before anything changes: no session, no
// worker thread, the window stays Idle and can connect once the text is right.
TEST_F(LauncherWindow, APortTextThatNamesNoPortIsRefusedWithoutAConnection) {
  const std::wstring badPort = L"ポート番号が正しくありません。（1～65535）\r\n";
  WriteSetting(L"Network", L"Address", L"127.0.0.1");
  LauncherRun run;
  // 65536 is the first number above the range. "08080" would read as 8080, which is in range, and
  // is refused all the same. The last rows show that client mode applies the same rule, even
  // though its address is valid.
  const struct {
    const wchar_t* text;
    bool host;
  } cases[] = {
      {L"", true}, {L"0", true}, {L"70000", true}, {L"65536", true}, {L"08080", true},
      {L"70000", false}, {L"08080", false}, {L"", false},
  };
  std::wstring expectedLog;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host ? "host " : "client ") + std::to_string(std::wstring(c.text).size()));
    // Sent, so the mode has changed before the text is set and the connect is pressed.
    SendMessageW(run.control(c.host ? kHost : kClient), BM_CLICK, 0, 0);
    SetWindowTextW(run.control(kPort), c.text);
    run.press(kConnect);
    expectedLog += badPort;
    // The refusal is the same line in each case, so looking for it in the log would find an
    // earlier copy. The full text is compared instead; it must grow by exactly one line per case.
    ASSERT_TRUE(WaitUntil([&] { return run.log() == expectedLog; }, 5000)) << "log: " << run.log().size();
    Sleep(100);  // nothing else follows
    EXPECT_EQ(run.log(), expectedLog);
    EXPECT_EQ(run.session()->socket, INVALID_SOCKET);
    EXPECT_EQ(run.session()->acceptThread, nullptr);
    EXPECT_EQ(run.session()->joinThread, nullptr);
    EXPECT_EQ(LauncherPhase(g_launcher.launcherPhase), LauncherPhase::Idle);
    for (int id : {kHost, kClient, kPort, kConnect}) EXPECT_TRUE(run.enabled(id)) << std::hex << id;
    EXPECT_TRUE(run.visible(kConnect));
    EXPECT_FALSE(run.visible(kDisconnect));
  }
  // The same window connects once the port is right.
  SendMessageW(run.control(kHost), BM_CLICK, 0, 0);
  SetWindowTextW(run.control(kPort), L"22012");
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kWaiting));
  ASSERT_TRUE(run.waitForCommunicating());
  EXPECT_EQ(run.session()->port, 22012);
  EXPECT_EQ(run.log(), expectedLog + kConnecting + kWaiting);
}

TEST_F(LauncherWindow, OnePlayerToRecruitHostsWithLimitTwo) {
  WriteSetting(L"Network", L"Port", L"22003");
  LauncherRun run;
  // BM_SETCHECK neither clears the other button of the group nor sends a click, so both are set by
  // hand. The limit must therefore come from the check marks as they stand when the connect is
  // handled.
  SendMessageW(run.control(kOne), BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(run.control(kTwo), BM_SETCHECK, BST_UNCHECKED, 0);
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kWaiting));
  ASSERT_TRUE(run.waitForCommunicating());
  EXPECT_EQ(run.session()->port, 22003);
  EXPECT_EQ(run.session()->participantLimit, 2);
}

TEST_F(LauncherWindow, CloseAndDropWhileCommunicatingOnlyAddTheirLines) {
  WriteSetting(L"Network", L"Port", L"22004");
  LauncherRun run;
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kWaiting));
  ASSERT_TRUE(run.waitForCommunicating());

  // Neither the close nor the drop may end the thread while communicating. Each wait makes sure
  // that its request was handled before the next one goes out, which fixes the order of the lines
  // compared below.
  PostMessageW(run.window(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(run.waitForLog(L"通信中は終了できません。\r\n"));
  DropFile(run.window(), L"C:\\replays\\game.rep");
  ASSERT_TRUE(run.waitForLog(L"通信中はリプレイ再生を開始できません。\r\n"));
  EXPECT_FALSE(run.exited());

  run.press(kDisconnect);
  ASSERT_TRUE(run.waitForLog(kEnded));
  ASSERT_TRUE(run.waitForIdle());
  EXPECT_EQ(run.log(), kConnecting + kWaiting + L"通信中は終了できません。\r\n" +
                           L"通信中はリプレイ再生を開始できません。\r\n" + kEnded);
  PostMessageW(run.window(), WM_CLOSE, 0, 0);
  EXPECT_EQ(run.waitForExit(), 1u);
  // The refused drop must leave nothing behind, or the replay set-up would find a path that the
  // player was told is not accepted.
  EXPECT_EQ(ReadSetting(L"Replay", L"File"), L"");
  EXPECT_EQ(ReadSetting(L"Network", L"Port"), L"22004");
}

TEST_F(LauncherWindow, DropWhileIdleClosesWithTheFirstPathInReplayFile) {
  {
    LauncherRun run;
    DropFile(run.window(), L"C:\\some folder\\not a replay.txt");
    // Code 0 tells a drop from a plain close, which gives 1. The path is taken as it is: the file
    // need not exist, and its name need not end in .rep.
    EXPECT_EQ(run.waitForExit(), 0u);
  }
  EXPECT_EQ(ReadSetting(L"Replay", L"File"), L"C:\\some folder\\not a replay.txt");
  {
    // The next run that closes without a drop empties it again.
    LauncherRun run;
    PostMessageW(run.window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(run.waitForExit(), 1u);
  }
  EXPECT_EQ(ReadSetting(L"Replay", L"File"), L"");
}

// A dropped path reaches the replay set-up only through mlo.ini: one that
// cannot arrive whole is refused with a line while the player can still
// choose, and the window stays. A new mlo.ini is UTF-16 and carries any path.
TEST_F(LauncherWindow, ADroppedPathThatCannotArriveWholeIsRefused) {
  // Two different lines, because the causes differ: the first refuses the path for its length, the
  // second reports that the path could not be stored whole in mlo.ini.
  const std::wstring tooLong = L"リプレイファイルのパスが長すぎます。\r\n";
  const std::wstring notSaved = L"リプレイファイルのパスをmlo.iniに保存できませんでした。\r\n";
  // Outside the ANSI code page of these runs (1252): an ANSI mlo.ini loses it.
  const std::wstring foreign = L"C:\\リプレイ\\\ud55c\uae00.rep";
  std::wstring longPath = L"C:\\";
  while (longPath.size() < 300) longPath += L'p';
  // What stands at the settings path when the window opens. Ansi is a file that WriteSetting has
  // created, None leaves the launcher to create one, and Folder is a directory of that name, which
  // makes writing the file impossible.
  enum class Ini { Ansi, None, Folder };
  const struct {
    const char* what;
    Ini ini;
    std::wstring path;
    const std::wstring* line;  // null: accepted, the window closes with 0
  } cases[] = {
      {"300 characters", Ini::Ansi, longPath, &tooLong},
      {"a foreign path into an ANSI mlo.ini", Ini::Ansi, foreign, &notSaved},
      {"mlo.ini that cannot be written", Ini::Folder, L"C:\\replays\\game.rep", &notSaved},
      {"a foreign path into a new mlo.ini", Ini::None, foreign, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveFile(SettingsPath());
    if (c.ini == Ini::Ansi) WriteSetting(L"Option", L"Caution", L"0");
    if (c.ini == Ini::Folder) CreateDirectoryW(SettingsPath().c_str(), nullptr);
    {
      // The inner block ends the run before the settings are read or the folder is removed, so the
      // window no longer uses either.
      LauncherRun run;
      DropFile(run.window(), c.path);
      if (c.line) {
        ASSERT_TRUE(run.waitForLog(*c.line));
        EXPECT_EQ(run.log(), *c.line);
        EXPECT_FALSE(run.exited()) << "the window stays";
        EXPECT_EQ(LauncherPhase(g_launcher.launcherPhase), LauncherPhase::Idle);
        PostMessageW(run.window(), WM_CLOSE, 0, 0);
        EXPECT_EQ(run.waitForExit(), 1u);
      } else {
        EXPECT_EQ(run.waitForExit(), 0u);
      }
    }
    if (c.ini == Ini::Folder) {
      // The folder must go here: RemoveFile at the start of the next case deletes files, not
      // directories, and the next case needs the path to be free. There is no file to read back,
      // hence the continue.
      RemoveDirectoryW(SettingsPath().c_str());
      continue;
    }
    const std::wstring stored = ReadSetting(L"Replay", L"File");
    EXPECT_EQ(stored, c.line ? L"" : c.path) << "whole, or nothing at all";
  }
}

TEST_F(LauncherWindow, FailedConnectReportsAndComesBackToIdle) {
  WriteSetting(L"Network", L"Port", L"22005");
  LauncherRun run;
  // A session still open from elsewhere makes the start refuse.
  ASSERT_EQ(StartHost(run.session(), 22006, 3), 1);
  // The socket is opened after StartHost has returned. Pressing connect before it is there would
  // test a session that is not yet open.
  ASSERT_TRUE(WaitUntil([&] { return run.session()->socket != INVALID_SOCKET; }, 5000));
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kEnded));
  EXPECT_EQ(run.log(), kConnecting + L"接続に失敗しました。\r\n" + kEnded);
  EXPECT_TRUE(run.waitForIdle());
  EXPECT_TRUE(run.visible(kConnect));
  EXPECT_TRUE(run.enabled(kConnect));
  EXPECT_FALSE(run.visible(kDisconnect));
  // The failed connect ends the session that was already open as well, so the next attempt starts
  // from a closed one.
  EXPECT_EQ(run.session()->socket, INVALID_SOCKET);
}

// Stands in for a worker thread near its end (an end thread that has
// reported SessionEnded, a start thread in its last report): one more line
// still to come, then it ends.
unsigned __stdcall LeavingEndThread(void*) {
  // The first pause leaves time for the button press to reach the window while this thread still
  // runs. The second keeps the thread alive after its line, so the window has to wait for the
  // thread itself and not just for the line.
  Sleep(150);
  AppendLogLine(L"late line\r\n");
  Sleep(150);
  return 0;
}

TEST_F(LauncherWindow, ConnectRightAfterAnEndWaitsForTheEndThreadToLeave) {
  // The starters refuse while the end thread still runs; the connect must not
  // fail for that, nor keep the end thread's last line from reaching the box.
  WriteSetting(L"Network", L"Port", L"22010");
  LauncherRun run;
  HANDLE leaving = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, LeavingEndThread, nullptr, 0, nullptr));
  ASSERT_NE(leaving, nullptr);
  run.session()->endThread = leaving;  // EndSession closes it later
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kWaiting));
  // The late line stands between the two others. The window has thus announced the connection
  // first and gone on taking log lines while it waited for the thread to leave.
  EXPECT_EQ(run.log(), kConnecting + L"late line\r\n" + kWaiting);
  EXPECT_TRUE(run.waitForCommunicating());
  EXPECT_EQ(run.session()->port, 22010);
}

TEST_F(LauncherWindow, DisconnectWhileTheStartThreadStillReportsTakesItsLinesFirst) {
  // EndSession waits for the start thread; that thread's last report waits
  // for this window. The disconnect must take the report, then end.
  LauncherRun run;
  HANDLE starting = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, LeavingEndThread, nullptr, 0, nullptr));
  ASSERT_NE(starting, nullptr);
  run.session()->startThread = starting;  // EndSession closes it
  // The button is hidden and disabled in an idle window, yet the command must still be carried
  // out. The first line of the result is the thread's, as no connection was announced.
  run.press(kDisconnect);
  ASSERT_TRUE(run.waitForLog(kEnded));
  EXPECT_EQ(run.log(), L"late line\r\n" + kEnded);
  EXPECT_TRUE(run.waitForIdle());
}

TEST_F(LauncherWindow, TwoDisconnectCommandsInARowEndTheSessionOnce) {
  // As when the player presses "切断" at the moment a report posts its own:
  // the second must neither wait for the first end (whose report waits for
  // this window) nor start another.
  WriteSetting(L"Network", L"Port", L"22009");
  LauncherRun run;
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kWaiting));
  ASSERT_TRUE(run.waitForCommunicating());
  run.press(kDisconnect);
  run.press(kDisconnect);
  ASSERT_TRUE(run.waitForLog(kEnded));
  ASSERT_TRUE(run.waitForIdle());
  // Gives a second end enough time to write its line. The comparison that follows would then find
  // the closing line twice.
  Sleep(600);
  EXPECT_EQ(run.log(), kConnecting + kWaiting + kEnded);
  PostMessageW(run.window(), WM_CLOSE, 0, 0);
  EXPECT_EQ(run.waitForExit(), 1u);
}

TEST_F(LauncherWindow, StartRefusedGivesTheButtonsBack) {
  LauncherRun run;
  // Without an open session the start is refused; the buttons get back the
  // states they had before the press.
  EnableWindow(run.control(kStart), TRUE);
  run.press(kStart);
  ASSERT_TRUE(run.waitForLog(L"開始できません。\r\n"));
  EXPECT_TRUE(WaitUntil([&] { return run.enabled(kStart); }, 5000));
  EXPECT_FALSE(run.enabled(kDisconnect));
  EXPECT_EQ(run.log(), L"開始できません。\r\n");
}

// --- the log file -------------------------------------------------------------

std::wstring FileText(const std::string& bytes) {
  // Two bytes make one character, as wchar_t has 16 bits here and the file has the machine's byte
  // order. A single byte left at the end is dropped, so 5 bytes give 2 characters. Callers cut off
  // the byte-order mark first.
  std::wstring text(bytes.size() / 2, L'\0');
  memcpy(&text[0], bytes.data(), text.size() * 2);
  return text;
}

// A 0 in the shape stands for any digit, and all other characters must match exactly. Only the
// form is checked, so a month of 99 would pass.
bool IsStampLine(const std::wstring& line) {
  // "[ yyyy/mm/dd hh:mm:ss ]"
  const std::wstring shape = L"[ 0000/00/00 00:00:00 ]";
  if (line.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == L'0' ? !iswdigit(line[i]) : line[i] != shape[i]) return false;
  }
  return true;
}

TEST_F(LauncherWindow, LogFileIsUtf16WithOneMarkCrLfAndAStampPerWindow) {
  WriteSetting(L"Network", L"Port", L"22013");
  // The second window adds to the file that the first one left. That shows whether the mark is
  // written only into a new file and whether each window puts its own stamp before its lines.
  for (int round = 0; round < 2; ++round) {
    LauncherRun run;
    run.press(kConnect);
    ASSERT_TRUE(run.waitForLog(kWaiting));
    ASSERT_TRUE(run.waitForCommunicating());
    run.press(kDisconnect);
    ASSERT_TRUE(run.waitForLog(kEnded));
    ASSERT_TRUE(run.waitForIdle());
    PostMessageW(run.window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(run.waitForExit(), 1u);
  }
  const std::string bytes = ReadFileBytes(L"mlo.log");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  const std::wstring text = FileText(bytes.substr(2));
  EXPECT_EQ(text.find(L'\xFEFF'), std::wstring::npos) << "a second byte-order mark";
  // Two carriage returns in a row would appear if the CR LF of a box line went through a text-mode
  // conversion that turns LF into CR LF again.
  EXPECT_EQ(text.find(L"\r\r"), std::wstring::npos);
  std::vector<std::wstring> lines;
  size_t at = 0;
  // Takes the text up to the next CR LF and goes on two characters behind it. The last line needs
  // its ending too, or the search fails the test.
  while (at < text.size()) {
    const size_t end = text.find(L"\r\n", at);
    ASSERT_NE(end, std::wstring::npos) << "a line without CR LF";
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 8u);
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(IsStampLine(lines[round * 4])) << "line " << round * 4;
    EXPECT_EQ(lines[round * 4 + 1], L"通信を開始します。");
    EXPECT_EQ(lines[round * 4 + 2], L"他の参加者からの接続を待っています...");
    EXPECT_EQ(lines[round * 4 + 3], L"通信を終了しました。");
  }
}

TEST_F(LauncherWindow, LogFileOffWritesNothingNotEvenTheStamp) {
  WriteSetting(L"Option", L"LogFile", L"0");
  WriteSetting(L"Network", L"Port", L"22014");
  LauncherRun run;
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kWaiting));
  ASSERT_TRUE(run.waitForCommunicating());
  run.press(kDisconnect);
  ASSERT_TRUE(run.waitForLog(kEnded));
  // SetUp has removed any older log, so the file can exist only if this window made it. A stamp
  // alone would be enough to create it.
  EXPECT_EQ(GetFileAttributesW(L"mlo.log"), INVALID_FILE_ATTRIBUTES);
}

// Two digits are printed for each index, so all lines with one tag have the same length. The
// character count at the end of the next test relies on this.
unsigned __stdcall AppendMany(void* tag) {
  for (int i = 0; i < 40; ++i) {
    wchar_t line[64];
    _snwprintf(line, 63, L"%ls %02d\r\n", static_cast<const wchar_t*>(tag), i);
    // _snwprintf writes no terminator when the text fills the space it was given, so the last
    // place in the buffer is kept for one.
    line[63] = 0;
    AppendLogLine(line);
  }
  return 0;
}

TEST_F(LauncherWindow, LinesOfSeveralThreadsAllReachTheFileInTheBoxOrder) {
  LauncherRun run;
  HANDLE threads[2];
  const wchar_t* tags[2] = {L"first", L"second"};
  for (int i = 0; i < 2; ++i)
    threads[i] = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, AppendMany, (void*)tags[i], 0, nullptr));
  // The window runs on its own thread and can go on taking lines while this one is blocked. The
  // tags also stay valid, because both threads have ended before the array goes out of scope.
  ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, 30000), WAIT_OBJECT_0);
  for (HANDLE t : threads) CloseHandle(t);
  const std::wstring file = FileText(ReadFileBytes(L"mlo.log").substr(2));
  // The stamp is written to the file but not to the box, so the comparison starts behind the first
  // line.
  const size_t firstLine = file.find(L"\r\n") + 2;
  // Which thread's line comes first is open, but file and box must agree on it. Writing to the two
  // places in separate steps that another thread can slip between would break this.
  EXPECT_EQ(file.substr(firstLine), run.log());
  // A line tagged "second" has 11 characters with its CR LF, and one tagged "first" has 10. Forty
  // of each make 80 * 11 - 40 = 840, so no line is lost or cut.
  EXPECT_EQ(run.log().size(), 80u * std::wstring(L"second 00\r\n").size() - 40u);
}

}  // namespace
