// The router's port in the connection window. Launcher thread, except the
// mapping thread's handler (posts only) and EndLauncherPortMapping (the
// reporter's thread at the end of a lobby).
#include "launcher/PortMapLauncher.h"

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
  }
  wchar_t line[kPortMapLineLength];
  FormatPortMapAsking(port, watchPort, line, kPortMapLineLength);
  AppendLogLine(line);
  g_progress = PortMapProgress::Waiting;
  StartPortMapping(port, watchPort, OnPortMapResult, window);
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
  {
    std::lock_guard<std::mutex> guard(g_resultLock);
    if (!g_resultWaiting) return;
    g_resultWaiting = false;
    result = g_result;
  }
  // A result that arrives after the lobby ended belongs to no session.
  if (g_launcher.launcherPhase != LauncherPhase::Communicating) return;
  wchar_t lines[kPortMapLineLength];
  FormatPortMapLines(result, lines, kPortMapLineLength);
  AppendLogLine(lines);
  wchar_t mapped[kAddressTextLength];
  FormatMappedAddress(result, mapped, kAddressTextLength);
  g_progress = mapped[0] == L'\0' ? PortMapProgress::Failed : PortMapProgress::Mapped;
  if (mapped[0] == L'\0') return;
  std::wcscpy(g_mappedAddress, mapped);
  ShowCopyButton(window);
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
  }
  ShowWindow(GetDlgItem(window, kIdPortMapCopy), SW_HIDE);
  ShowWindow(GetDlgItem(window, kIdPortMap), SW_SHOW);
  EnablePortMapControl(window, true);
}
