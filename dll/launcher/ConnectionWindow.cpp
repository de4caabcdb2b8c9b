// The connection window: its class, controls, commands, close rule and
// message loop (a dropped replay: ReplayDrop). Everything here runs on the
// launcher thread.
#include "launcher/ConnectionWindow.h"

#include <cstdint>
#include <cwchar>

#include "core/GameContext.h"
#include "core/HostGame.h"
#include "launcher/EditBoxes.h"
#include "launcher/EditRules.h"
#include "launcher/LauncherControls.h"
#include "launcher/LauncherLog.h"
#include "launcher/LauncherReporter.h"
#include "launcher/LauncherText.h"
#include "launcher/LinkLines.h"
#include "launcher/PortMapLauncher.h"
#include "launcher/RelayLauncher.h"
#include "launcher/ReplayDrop.h"
#include "launcher/ReportPlan.h"
#include "launcher/SealLines.h"
#include "launcher/SealText.h"
#include "launcher/Settings.h"
#include "launcher/WatchLauncher.h"
#include "net/lobby/Lobby.h"
#include "net/play/EndSession.h"

#include <shellapi.h>

namespace {

constexpr DWORD kWindowStyle = WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr size_t kTitleLength = 256;
constexpr int kFontWeightNormal = 400;
constexpr int kPointsPerInch = 72;
constexpr int kHostOnlyLimit = 2;  // "1人": the host and one client
constexpr int kFullLimit = 3;      // "2人": the host and two clients
constexpr int kNoId = 0;
// How long a connect waits for an end thread that has reported SessionEnded
// and is on its way out; it needs far less.
constexpr DWORD kEndLeavingWaitMs = 2000;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kGroupBox = kChild | BS_GROUPBOX;

struct ControlRow {
  const wchar_t* className;
  const wchar_t* text;
  int id;
  int x, y, width, height;
  DWORD style;
  DWORD extendedStyle;
  bool takesFont;  // every control but the group boxes
};

// The sixteen controls in creation order, which is also the tab order.
// Styles that depend on the mode are added by CreateControls.
const ControlRow kControls[] = {
    {L"BUTTON", L"", kNoId, 5, -4, 106, 62, kGroupBox, 0, false},
    {L"BUTTON", kTextHost, kIdHost, 14, 10, 55, 21, kChild | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, 0, true},
    {L"BUTTON", kTextClient, kIdClient, 14, 31, 90, 21, kChild | WS_TABSTOP | BS_AUTORADIOBUTTON, 0, true},
    {L"BUTTON", L"", kNoId, 114, -4, 215, 62, kGroupBox, 0, false},
    {L"STATIC", kTextAddress, kNoId, 123, 11, 80, 23, kChild, 0, true},
    {L"STATIC", kTextPort, kNoId, 254, 11, 60, 23, kChild, 0, true},
    // The address box scrolls: an IPv6 address or a host name is longer than it.
    {L"EDIT", nullptr, kIdAddress, 123, 31, 128, 21, kChild | WS_TABSTOP | ES_CENTER | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, true},
    {L"EDIT", nullptr, kIdPort, 254, 31, 66, 21, kChild | WS_TABSTOP | ES_CENTER, WS_EX_CLIENTEDGE, true},
    {L"BUTTON", L"", kNoId, 332, -4, 147, 62, kGroupBox, 0, false},
    {L"STATIC", kTextRecruit, kNoId, 340, 11, 80, 23, kChild, 0, true},
    {L"BUTTON", kTextRecruitOne, kIdRecruitOne, 395, 9, 39, 21, kChild | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, 0, true},
    {L"BUTTON", kTextRecruitTwo, kIdRecruitTwo, 435, 9, 39, 21, kChild | WS_TABSTOP | BS_AUTORADIOBUTTON, 0, true},
    {L"BUTTON", kTextDisconnect, kIdDisconnect, 340, 30, 131, 23, WS_CHILD | WS_DISABLED | WS_TABSTOP | BS_PUSHBUTTON, 0, true},
    {L"BUTTON", kTextConnect, kIdConnect, 340, 30, 131, 23, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, true},
    {L"EDIT", L"", kIdLog, 5, 62, 474, 150, kChild | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY | ES_WANTRETURN, WS_EX_CLIENTEDGE, true},
    {L"BUTTON", kTextStart, kIdStart, 320, 215, 160, 23, kChild | WS_DISABLED | WS_TABSTOP | BS_PUSHBUTTON, 0, true},
};

bool IsHostMode() { return g_launcherSettings.isHost != 0; }

HWND Control(HWND window, int id) { return GetDlgItem(window, id); }

// Mode-dependent parts of the table: address box disabled in host mode,
// recruitment buttons disabled in client mode.
DWORD ModeStyle(int id) {
  if (id == kIdAddress && IsHostMode()) return WS_DISABLED;
  if ((id == kIdRecruitOne || id == kIdRecruitTwo) && !IsHostMode()) return WS_DISABLED;
  return 0;
}

void CreateControls(HWND window, HINSTANCE instance) {
  for (const ControlRow& row : kControls) {
    const wchar_t* text = row.text;
    if (row.id == kIdAddress) text = g_launcherSettings.address;
    if (row.id == kIdPort) text = g_launcherSettings.port;
    HWND control = CreateWindowExW(row.extendedStyle, row.className, text, row.style | ModeStyle(row.id),
                                   row.x, row.y, row.width, row.height, window,
                                   reinterpret_cast<HMENU>(static_cast<intptr_t>(row.id)), instance, nullptr);
    if (row.takesFont) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(g_launcher.windowFont), TRUE);
  }
  CheckDlgButton(window, IsHostMode() ? kIdHost : kIdClient, BST_CHECKED);
  CheckDlgButton(window, kIdRecruitTwo, BST_CHECKED);

  g_launcher.addressBox = Control(window, kIdAddress);
  g_launcher.portBox = Control(window, kIdPort);
  g_launcher.logBox = Control(window, kIdLog);
  SendMessageW(g_launcher.addressBox, EM_LIMITTEXT, kAddressBoxLimit, 0);
  SendMessageW(g_launcher.portBox, EM_LIMITTEXT, kPortBoxLimit, 0);
  g_launcher.editProcedure = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(g_launcher.addressBox, GWLP_WNDPROC));
  SetWindowLongPtrW(g_launcher.addressBox, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditBoxProc));
  SetWindowLongPtrW(g_launcher.portBox, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditBoxProc));
}

HFONT CreateWindowFont(HWND window) {
  HDC dc = GetDC(window);
  const int height = -MulDiv(g_launcherSettings.fontSize, GetDeviceCaps(dc, LOGPIXELSY), kPointsPerInch);
  ReleaseDC(window, dc);
  return CreateFontW(height, 0, 0, 0, kFontWeightNormal, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     g_launcherSettings.fontFamily);
}

void OnCreate(HWND window, const CREATESTRUCTW* create) {
  g_launcher.window = window;
  LoadSettings();
  g_launcher.windowFont = CreateWindowFont(window);
  g_launcher.logBrush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  CreateControls(window, create->hInstance);
  CreateWatchControl(window, create->hInstance, g_launcher.windowFont);
  CreatePortMapControls(window, create->hInstance, g_launcher.windowFont);
  CreateRelayControl(window, create->hInstance, g_launcher.windowFont);
  WriteLogStamp();
  DragAcceptFiles(window, TRUE);
}

void EnableModeControls(HWND window) {
  EnableWindow(g_launcher.addressBox, !IsHostMode());
  EnableWindow(Control(window, kIdRecruitOne), IsHostMode());
  EnableWindow(Control(window, kIdRecruitTwo), IsHostMode());
  EnableWatchControl(window, true);
  EnablePortMapControl(window, true);
  EnableRelayControl(window, true);
}

// Waits until thread has ended or limitMs have passed (INFINITE: no limit),
// and meanwhile handles what other threads send to this thread's windows:
// a worker thread that is still reporting waits for this thread to take its
// line or control change, and must not wait for ever.
void AwaitWorkerThread(HANDLE thread, DWORD limitMs) {
  if (!thread) return;
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD left = INFINITE;
    if (limitMs != INFINITE) {
      const DWORD elapsed = GetTickCount() - start;
      if (elapsed >= limitMs) return;
      left = limitMs - elapsed;
    }
    const DWORD woke = MsgWaitForMultipleObjects(1, &thread, FALSE, left, QS_SENDMESSAGE);
    if (woke != WAIT_OBJECT_0 + 1) return;  // ended, timed out or failed
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

// The address box's text as the session takes it (ANSI); false, with the
// line that says so, when it is neither an address nor a host name.
// *namedPort is the port the text itself names, or 0.
bool TakeAddressText(char* ansi, size_t capacity, uint16_t* namedPort) {
  wchar_t typed[kAddressLength];
  GetWindowTextW(g_launcher.addressBox, typed, kAddressLength);
  size_t length = 0;
  bool ascii = true;
  for (; typed[length] != L'\0' && length + 1 < capacity; ++length) {
    ascii = ascii && typed[length] < 0x80;
    ansi[length] = static_cast<char>(typed[length]);
  }
  ansi[length] = '\0';
  const TypedAddress kind = ClassifyAddressText(ansi, length);
  if (!ascii || typed[length] != L'\0' || kind.kind == AddressTextKind::Invalid) {
    wchar_t line[kAddressLength + 64];
    std::swprintf(line, sizeof line / sizeof line[0], kFormatAddressInvalid, typed);
    AppendLogLine(line);
    return false;
  }
  *namedPort = kind.port;
  return true;
}

void OnConnect(HWND window) {
  // A port text that names no port, or a client's address text that is no
  // address, is refused before anything changes: the window stays Idle and
  // nothing is sent. A port in the address text ("[2001:db8::5]:7500")
  // stands for the port box.
  char ansi[kAddressLength] = {};
  uint16_t namedPort = 0;
  if (!IsHostMode() && !TakeAddressText(ansi, sizeof ansi, &namedPort)) return;
  wchar_t portText[kPortLength];
  GetWindowTextW(g_launcher.portBox, portText, kPortLength);
  uint16_t port = namedPort;
  if (port == 0 && !ParsePortText(portText, &port)) {
    AppendLogLine(kLineBadPort);
    return;
  }
  // The password goes to the session before any lobby thread reads it; a
  // text that has no UTF-8 form is refused, never taken as no password.
  RoomPassword password;
  if (!RoomPasswordFromText(g_launcherSettings.roomPassword, &password)) {
    AppendLogLine(kLineBadRoomPassword);
    return;
  }
  if (g_context.session) SetRoomPassword(g_context.session, password);
  ResetSealLines();
  ClearRoomPassword(&password);
  const int locked[] = {kIdHost, kIdClient, kIdAddress, kIdPort, kIdRecruitOne, kIdRecruitTwo};
  for (int id : locked) EnableWindow(Control(window, id), FALSE);
  EnableWatchControl(window, false);
  EnablePortMapControl(window, false);
  EnableRelayControl(window, false);
  ShowWindow(Control(window, kIdDisconnect), SW_SHOW);
  ShowWindow(Control(window, kIdConnect), SW_HIDE);
  AppendLogLine(kLineConnecting);

  GetWindowTextW(g_launcher.addressBox, g_launcherSettings.address, kAddressLength);
  GetWindowTextW(g_launcher.portBox, g_launcherSettings.port, kPortLength);

  NetSession* session = g_context.session;
  // The end thread reports SessionEnded, which gives the Idle controls back,
  // a moment before it ends, and the starters refuse while it still runs: a
  // connect pressed in that moment would fail for nothing.
  if (session && !g_launcher.endPending) AwaitWorkerThread(session->endThread, kEndLeavingWaitMs);
  if (session && IsHostMode()) {
    const int limit = IsDlgButtonChecked(window, kIdRecruitOne) == BST_CHECKED ? kHostOnlyLimit : kFullLimit;
    PrepareLauncherRelay(window, session, g_watchSettings.watcherLimit > 0);
    if (StartHost(session, port, limit)) {
      AppendLogLine(kLineWaiting);
      StartHostWatching(window, port);
      ShowHostIpv6Address(window, port);
      StartLauncherPortMapping(window, port, g_watchSettings.watcherLimit > 0);
      EnableWindow(Control(window, kIdDisconnect), TRUE);
      g_launcher.launcherPhase = LauncherPhase::Communicating;
      return;
    }
  } else if (session) {
    if (WatchChosen(window)) {
      if (ConnectWatcher(window, ansi, port)) {
        g_launcher.launcherPhase = LauncherPhase::Communicating;
        return;
      }
    } else if (StartJoin(session, ansi, port)) {
      g_launcher.launcherPhase = LauncherPhase::Communicating;
      return;
    }
  }
  AppendLogLine(kLineConnectFailed);
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(kIdDisconnect, 0), 0);
}

void OnDisconnectOrStart(HWND window, int id) {
  HWND disconnect = Control(window, kIdDisconnect);
  HWND start = Control(window, kIdStart);
  const BOOL disconnectWasOn = IsWindowEnabled(disconnect);
  const BOOL startWasOn = IsWindowEnabled(start);
  EnableWindow(disconnect, FALSE);
  EnableWindow(start, FALSE);

  NetSession* session = g_context.session;
  if (id == kIdDisconnect) {
    // A watcher's lobby is not the players' session: its thread ends and
    // reports, which gives the Idle controls back.
    if (DisconnectWatcher()) return;
    // One end at a time; its SessionEnded restores the controls.
    if (session && !g_launcher.endPending) {
      g_launcher.endPending = 1;
      // EndSession waits for the start thread without taking the lines that
      // thread may still report to this window; let it finish here first.
      // The start thread ends on its own: its notices have a fixed count.
      AwaitWorkerThread(session->startThread, INFINITE);
      EndSession(session);
    }
    return;
  }
  if (session && StartPlay(session)) {
    AppendLogLine(kLineNotifying);
    return;
  }
  AppendLogLine(kLineCannotStart);
  EnableWindow(disconnect, disconnectWasOn);
  EnableWindow(start, startWasOn);
}

void OnCommand(HWND window, int id) {
  switch (id) {
    case kIdHost:
    case kIdClient:
      g_launcherSettings.isHost = (id == kIdHost) ? 1 : 0;
      EnableModeControls(window);
      break;
    case kIdConnect:
      OnConnect(window);
      break;
    case kIdDisconnect:
    case kIdStart:
      OnDisconnectOrStart(window, id);
      break;
    case kIdPortMapCopy:
      CopyMappedAddress(window);
      break;
    default:
      break;  // among them 1 and 2, Enter and Esc from the dialog handling
  }
}

void OnClose(HWND window) {
  const LauncherPhase phase = g_launcher.launcherPhase;
  if (phase == LauncherPhase::Communicating) {
    AppendLogLine(kLineCannotClose);
    return;
  }
  g_launcher.exitCode = phase == LauncherPhase::Idle ? kLauncherAbandon : kLauncherGoOn;
  DestroyWindow(window);
}

void OnDestroy(HWND window) {
  SaveWatchControl(window);
  SavePortMapControl(window);
  SaveRelayControl(window);
  DeleteObject(g_launcher.windowFont);
  g_launcher.windowFont = nullptr;
  GetWindowTextW(g_launcher.addressBox, g_launcherSettings.address, kAddressLength);
  GetWindowTextW(g_launcher.portBox, g_launcherSettings.port, kPortLength);
  SaveSettings();
  // The handles die with the window; a late report then finds no log box.
  g_launcher.logBox = nullptr;
  g_launcher.addressBox = nullptr;
  g_launcher.portBox = nullptr;
  g_launcher.window = nullptr;
  PostQuitMessage(g_launcher.exitCode);
}

LRESULT CALLBACK ConnectionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      OnCreate(window, reinterpret_cast<const CREATESTRUCTW*>(lParam));
      ResetLinkLines();
      SetTimer(window, kLinkLineTimerId, kLinkLineTimerMs, nullptr);
      return 0;
    case WM_TIMER:
      if (wParam != kLinkLineTimerId) break;
      ReportLinkLines(g_context.session);
      ReportSealLines(g_context.session);
      return 0;
    case WM_COMMAND:
      OnCommand(window, LOWORD(wParam));
      return 0;
    case WM_CLOSE:
      OnClose(window);
      return 0;
    case WM_DROPFILES:
      TakeDroppedReplay(window, reinterpret_cast<HDROP>(wParam));
      return 0;
    case MsgPortMapResult:
      ShowPortMapResult(window);
      ShowRelayAfterPortMap(window);
      return 0;
    case MsgRelayResult:
      ShowRelayResult(window);
      return 0;
    case MsgAppendLogLine:
      AppendLogLineHere(reinterpret_cast<const wchar_t*>(lParam));
      return 1;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lParam) == g_launcher.logBox) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetBkMode(dc, OPAQUE);
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkColor(dc, RGB(255, 255, 255));
        return reinterpret_cast<LRESULT>(g_launcher.logBrush);
      }
      break;
    case WM_DESTROY:
      OnDestroy(window);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

unsigned __stdcall RunConnectionWindow(void* version) {
  // Every run of the window starts from the initial state.
  ResetLauncherWindowState();
  g_launcher.threadId = GetCurrentThreadId();

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass = {};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = ConnectionWindowProc;
  windowClass.cbWndExtra = DLGWINDOWEXTRA;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(host::kIconResource));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kLauncherClassName;
  RegisterClassW(&windowClass);

  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  RECT rect = {(screenWidth - kLauncherClientWidth) / 2, (screenHeight - kLauncherClientHeight) / 2,
               (screenWidth + kLauncherClientWidth) / 2, (screenHeight + kLauncherClientHeight) / 2};
  AdjustWindowRect(&rect, WS_CAPTION, FALSE);

  wchar_t title[kTitleLength];
  FormatLauncherTitle(title, kTitleLength, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(version)));

  HWND window = CreateWindowExW(0, kLauncherClassName, title, kWindowStyle, rect.left, rect.top,
                                rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, instance,
                                nullptr);
  // Without a window no message ever ends the loop below, and the game's
  // thread would wait for this one for ever: give the game up instead.
  if (!window) return kLauncherAbandon;
  UpdateWindow(window);

  if (NetSession* session = g_context.session) {
    session->eventHandler = ReportLauncherEvent;
    session->eventContext = window;
  }

  MSG message = {};
  int got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
    if (got == -1) break;
    if (IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return got == 0 ? static_cast<unsigned>(message.wParam) : kLauncherAbandon;
}
