// Watching in the connection window: the check box and its setting, the
// watcher's connect and disconnect, the host's watch socket beside its
// lobby, and the reporter of the watch threads. Launcher thread, except the
// reporter (watch threads) and StopHostWatching (the players' end thread).
#include "launcher/WatchLauncher.h"

#include <atomic>

#include "core/GameContext.h"
#include "launcher/LauncherControls.h"
#include "launcher/LauncherLog.h"
#include "launcher/LauncherSound.h"
#include "launcher/LauncherText.h"
#include "launcher/RelayLauncher.h"
#include "launcher/Settings.h"
#include "launcher/WatchText.h"
#include "watch/WatchBook.h"

// These are the same values CreateWatchControl falls back to when no settings path can be built.
WatchSettings g_watchSettings = {0, kDefaultWatcherLimit, 0};

namespace {

std::atomic<LONG> g_choseWatching{0};  // set by the reporter, read by the controller's thread
constexpr int kLeavingWaitMs = 2000, kLeavingStepMs = 10;
constexpr int kWatchBoxX = 14, kWatchBoxY = 216, kWatchBoxWidth = 90, kWatchBoxHeight = 21;

}  // namespace

void LoadWatchSettingsFrom(const wchar_t* path) {
  // Only the exact value 1 ticks the box; a missing key or a value such as 2 counts as clear.
  g_watchSettings.watch = GetPrivateProfileIntW(L"Network", L"Watch", 0, path) == 1 ? 1 : 0;
  g_watchSettings.watchLoaded = g_watchSettings.watch;
  // The call returns an unsigned number. The cast turns one with the top bit set negative, so it
  // is clamped to 0 rather than to the upper bound.
  int limit = static_cast<int>(
      GetPrivateProfileIntW(L"Network", L"WatcherLimit", kDefaultWatcherLimit, path));
  if (limit < 0) limit = 0;
  if (limit > kMaxWatchers) limit = kMaxWatchers;
  g_watchSettings.watcherLimit = limit;
}

void SaveWatchSettingsTo(const wchar_t* path) {
  // With no change the file is not touched, so a key that was absent stays absent.
  if (g_watchSettings.watch == g_watchSettings.watchLoaded) return;
  WritePrivateProfileStringW(L"Network", L"Watch", g_watchSettings.watch ? L"1" : L"0", path);
  g_watchSettings.watchLoaded = g_watchSettings.watch;
}

void CreateWatchControl(HWND window, HINSTANCE instance, HFONT font) {
  g_choseWatching = 0;
  wchar_t path[kSettingsPathLength];
  if (BuildSettingsPath(path, kSettingsPathLength)) {
    LoadWatchSettingsFrom(path);
  } else {
    g_watchSettings = WatchSettings{0, kDefaultWatcherLimit, 0};
  }
  HWND box = CreateWindowExW(0, L"BUTTON", kTextWatch,
                             WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, kWatchBoxX,
                             kWatchBoxY, kWatchBoxWidth, kWatchBoxHeight, window,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(kIdWatch)), instance,
                             nullptr);
  SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  // The box is found through its id, so this has to follow its creation.
  CheckDlgButton(window, kIdWatch, g_watchSettings.watch ? BST_CHECKED : BST_UNCHECKED);
  // Idle alone does not enable the box: g_launcherSettings.isHost is tested too and must already
  // hold its value here.
  EnableWatchControl(window, true);
}

void SaveWatchControl(HWND window) {
  // The tick is read from the control itself, so the box must still exist when this runs.
  g_watchSettings.watch = IsDlgButtonChecked(window, kIdWatch) == BST_CHECKED ? 1 : 0;
  wchar_t path[kSettingsPathLength];
  if (BuildSettingsPath(path, kSettingsPathLength)) SaveWatchSettingsTo(path);
}

bool WatchChosen(HWND window) {
  // The mode is tested as well because a disabled box keeps its tick after a switch to host mode.
  return g_launcherSettings.isHost == 0 && IsDlgButtonChecked(window, kIdWatch) == BST_CHECKED;
}

bool ConnectWatcher(HWND window, const char* ansiAddress, uint16_t port) {
  // A watch thread that has reported its end may still be on its way out;
  // what it sends to this thread meanwhile is handled here.
  for (int waited = 0; WatchClientRunning() && waited < kLeavingWaitMs; waited += kLeavingStepMs) {
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    Sleep(kLeavingStepMs);
  }
  RoomPassword password;
  RoomPasswordFromText(g_launcherSettings.roomPassword, &password);  // tested by the connect
  SetWatchClientPassword(password);
  ClearRoomPassword(&password);
  if (!StartWatchClient(ansiAddress, port, ReportWatchLauncherEvent, window)) return false;
  AppendLogLine(kLineWatchAsking);
  return true;
}

void StartHostWatching(HWND window, uint16_t port) {
  StopWatchHost();  // a host's earlier lobby that ended without play
  StartWatchHost(port, g_watchSettings.watcherLimit, g_context.session, ReportWatchLauncherEvent,
                 window);
}

bool DisconnectWatcher() {
  if (!WatchClientRunning()) return false;
  // The controls are not restored here; that happens when a reported event's plan has restoreIdle
  // set.
  LeaveWatch();
  return true;
}

void StopHostWatching() { StopWatchHost(); }

void ReportWatchLauncherEvent(int32_t code, const WatchEvent* event, void* context) {
  HWND window = static_cast<HWND>(context);
  if (!window || g_launcher.window != window) return;  // the window is gone
  if (code == WatchRelayOpened || code == WatchRelayFailed) {
    NoteWatchRelayReport(window, code, event);  // shown beside the players' relay lines
    return;
  }
  const WatchReportPlan plan = PlanWatchReport(code, event);
  if (plan.disconnect != ButtonChange::None) {
    EnableWindow(GetDlgItem(window, kIdDisconnect), plan.disconnect == ButtonChange::Enable);
  }
  if (plan.sound && g_launcherSoundPlayer) g_launcherSoundPlayer(plan.sound);
  if (plan.watchStarts) {
    g_choseWatching = 1;
    g_launcher.launcherPhase = LauncherPhase::Starting;
    PostMessageW(window, WM_CLOSE, 0, 0);
    return;
  }
  if (plan.line[0]) AppendLogLine(plan.line);
  if (plan.restoreIdle && g_launcher.launcherPhase == LauncherPhase::Communicating) {
    RestoreIdleControls(window);
    g_launcher.launcherPhase = LauncherPhase::Idle;
  }
}

bool LauncherChoseWatching() { return g_choseWatching != 0; }
