// The router's port in the connection window. Launcher thread, except the
// mapping thread's handler (posts only) and EndLauncherPortMapping (the
// reporter's thread at the end of a lobby).
#include "launcher/PortMapLauncher.h"

#include <cstring>
#include <cwchar>
#include <mutex>

#include "launcher/LauncherControls.h"
#include "launcher/LauncherLog.h"
#include "launcher/PortMapText.h"
#include "launcher/Settings.h"
#include "net/LocalAddresses.h"

namespace {

// Between the "観戦" check box and "ゲーム開始", on the bottom row.
constexpr int kBoxX = 110, kBoxY = 216, kBoxWidth = 205, kBoxHeight = 21;
constexpr int kCopyY = 215, kCopyHeight = 23;
constexpr size_t kAddressTextLength = kAddressTextUnits;

// The last result, handed from the mapping thread to the launcher thread.
std::mutex g_resultLock;
PortMapResult g_result = {};
bool g_resultWaiting = false;
PinholeResult g_pinhole = {};
bool g_pinholeWaiting = false;
// The mapping's result as shown, for the pinhole's lines (launcher thread).
PortMapResult g_shownMapping = {};
bool g_mappingShown = false;
// The address of the current mapping, for the copy button (launcher thread).
wchar_t g_mappedAddress[kAddressTextLength] = {};
// How this lobby's mapping stands (launcher thread; reset at the lobby's end).
PortMapProgress g_progress = PortMapProgress::NotAsked;

// Mapping thread: keeps the result and tells the window; never waits for it.
void OnPortMapResult(const PortMapResult* result, void* context) {
  {
    std::lock_guard<std::mutex> guard(g_resultLock);
    g_result = *result;
    g_resultWaiting = true;
  }
  PostMessageW(static_cast<HWND>(context), MsgPortMapResult, 0, 0);
}

// Mapping thread: the same for the pinhole's result.
void OnPinholeResult(const PinholeResult* result, void* context) {
  {
    std::lock_guard<std::mutex> guard(g_resultLock);
    g_pinhole = *result;
    g_pinholeWaiting = true;
  }
  PostMessageW(static_cast<HWND>(context), MsgPortMapResult, 0, 0);
}

void ShowPinholeResult(const PinholeResult& pinhole) {
  wchar_t lines[kPortMapLineLength];
  FormatPinholeLines(pinhole, g_mappingShown ? &g_shownMapping : nullptr, lines, kPortMapLineLength);
  if (lines[0] != L'\0') AppendLogLine(lines);
}

HWND MakeControl(HWND window, HINSTANCE instance, HFONT font, const wchar_t* text, int id, DWORD style,
                 int y, int height) {
  HWND control = CreateWindowExW(0, L"BUTTON", text, WS_CHILD | WS_TABSTOP | style, kBoxX, y, kBoxWidth, height,
                                 window, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), instance, nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return control;
}

}  // namespace

void CreatePortMapControls(HWND window, HINSTANCE instance, HFONT font) {
  g_mappedAddress[0] = L'\0';
  MakeControl(window, instance, font, kTextPortMap, kIdPortMap, WS_VISIBLE | BS_AUTOCHECKBOX, kBoxY, kBoxHeight);
  MakeControl(window, instance, font, kTextPortMapCopy, kIdPortMapCopy, BS_PUSHBUTTON, kCopyY, kCopyHeight);
  CheckDlgButton(window, kIdPortMap, g_launcherSettings.portMapping ? BST_CHECKED : BST_UNCHECKED);
  EnablePortMapControl(window, true);
}

void SavePortMapControl(HWND window) {
  g_launcherSettings.portMapping = IsDlgButtonChecked(window, kIdPortMap) == BST_CHECKED ? 1 : 0;
}

void StartLauncherPortMapping(HWND window, uint16_t port, bool watchPort) {
  if (IsDlgButtonChecked(window, kIdPortMap) != BST_CHECKED) return;
  {
    std::lock_guard<std::mutex> guard(g_resultLock);
    g_resultWaiting = false;
    g_pinholeWaiting = false;
  }
  g_mappingShown = false;
  wchar_t line[kPortMapLineLength];
  FormatPortMapAsking(port, watchPort, line, kPortMapLineLength);
  AppendLogLine(line);
  PortMapRequest request = {};
  request.port = port;
  request.watchPort = watchPort;
  request.pinhole = true;
  request.handler = OnPortMapResult;
  request.pinholeHandler = OnPinholeResult;
  request.context = window;
  // The address the log gave friends on IPv6 (ShowHostIpv6Address) is the
  // one opened; without one, the mapping thread looks for this PC's own.
  PeerAddress own = NoPeerAddress();
  if (FindSharedIpv6(&own) && own.family == AddressFamily::V6) {
    std::memcpy(request.ipv6, own.bytes, sizeof request.ipv6);
  }
  g_progress = PortMapProgress::Waiting;
  StartPortMapping(request);
}

// The copy button, in place of the check box, gives g_mappedAddress.
static void ShowCopyButton(HWND window) {
  ShowWindow(GetDlgItem(window, kIdPortMap), SW_HIDE);
  ShowWindow(GetDlgItem(window, kIdPortMapCopy), SW_SHOW);
}

void ShowHostIpv6Address(HWND window, uint16_t port) {
  PeerAddress own = NoPeerAddress();
  if (!FindSharedIpv6(&own)) return;
  wchar_t line[kPortMapLineLength];
  FormatSharedIpv6Line(own, port, line, kPortMapLineLength);
  AppendLogLine(line);
  FormatSharedIpv6(own, port, g_mappedAddress, kAddressTextLength);
  ShowCopyButton(window);
}

void ShowPortMapResult(HWND window) {
  PortMapResult result;
  PinholeResult pinhole;
  bool mappingIn = false, pinholeIn = false;
  {
    std::lock_guard<std::mutex> guard(g_resultLock);
    mappingIn = g_resultWaiting;
    pinholeIn = g_pinholeWaiting;
    g_resultWaiting = false;
    g_pinholeWaiting = false;
    result = g_result;
    pinhole = g_pinhole;
  }
  // A result that arrives after the lobby ended belongs to no session.
  if (g_launcher.launcherPhase != LauncherPhase::Communicating) return;
  if (mappingIn) {
    wchar_t lines[kPortMapLineLength];
    FormatPortMapLines(result, lines, kPortMapLineLength);
    AppendLogLine(lines);
    g_shownMapping = result;
    g_mappingShown = true;
    wchar_t mapped[kAddressTextLength];
    FormatMappedAddress(result, mapped, kAddressTextLength);
    g_progress = mapped[0] == L'\0' ? PortMapProgress::Failed : PortMapProgress::Mapped;
    if (mapped[0] != L'\0') {
      std::wcscpy(g_mappedAddress, mapped);
      ShowCopyButton(window);
    }
  }
  if (pinholeIn) {
    ShowPinholeResult(pinhole);
    // The router's IPv4 address reaches every friend with IPv4, and most
    // have it: the pinhole's address is copied only when no mapping holds.
    wchar_t opened[kAddressTextLength];
    FormatPinholeAddress(pinhole, opened, kAddressTextLength);
    const bool mapped = g_mappingShown && g_shownMapping.outcome == PortMapOutcome::Mapped;
    if (opened[0] != L'\0' && !mapped) {
      std::wcscpy(g_mappedAddress, opened);
      ShowCopyButton(window);
    }
  }
}

void CopyMappedAddress(HWND window) {
  const size_t length = std::wcslen(g_mappedAddress);
  if (length == 0 || !OpenClipboard(window)) return;
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (length + 1) * sizeof(wchar_t));
  if (memory) {
    void* text = GlobalLock(memory);
    if (text) {
      std::wmemcpy(static_cast<wchar_t*>(text), g_mappedAddress, length + 1);
      GlobalUnlock(memory);
      if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
    } else {
      GlobalFree(memory);
    }
  }
  CloseClipboard();
  wchar_t line[kPortMapLineLength];
  std::swprintf(line, kPortMapLineLength, kFormatPortMapCopied, g_mappedAddress);
  AppendLogLine(line);
}

void OfferCopyAddress(HWND window, const wchar_t* address) {
  std::wcsncpy(g_mappedAddress, address, kAddressTextLength - 1);
  g_mappedAddress[kAddressTextLength - 1] = L'\0';
  ShowCopyButton(window);
}

PortMapProgress CurrentPortMapProgress() { return g_progress; }

void EndLauncherPortMapping(HWND window) {
  g_progress = PortMapProgress::NotAsked;
  StopPortMapping(0);  // the mapping thread removes the mappings on its way out
  {
    std::lock_guard<std::mutex> guard(g_resultLock);
    g_resultWaiting = false;
    g_pinholeWaiting = false;
  }
  ShowWindow(GetDlgItem(window, kIdPortMapCopy), SW_HIDE);
  ShowWindow(GetDlgItem(window, kIdPortMap), SW_SHOW);
  EnablePortMapControl(window, true);
}
