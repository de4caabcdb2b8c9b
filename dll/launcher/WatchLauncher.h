// Watching in the connection window: the "観戦" check box (watch instead of
// play, client mode only), the host's watch socket opened beside the lobby,
// the watcher's lobby, and the lines both sides log. The connection window
// calls these from its own commands; the watch threads report through
// ReportWatchLauncherEvent. The plan part (PlanWatchReport) is plain logic.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "launcher/ReportPlan.h"
#include "watch/Watchers.h"

// mlo.ini, section Network: Watch (the check box, default 0) and
// WatcherLimit (watchers a host accepts, default 4, 0 turns watching off,
// at most kMaxWatchers... 16). Read at window creation; Watch is written back
// at its destruction only when the player changed it.
struct WatchSettings {
  int32_t watch;
  int32_t watcherLimit;
  int32_t watchLoaded;  // the value read, to write only a change
};
extern WatchSettings g_watchSettings;
void LoadWatchSettingsFrom(const wchar_t* path);
void SaveWatchSettingsTo(const wchar_t* path);

// What the launcher does for one watch event, as plain data.
struct WatchReportPlan {
  const wchar_t* sound = nullptr;
  ButtonChange disconnect = ButtonChange::None;
  bool watchStarts = false;   // phase Starting, the window closes: a watching run
  bool restoreIdle = false;   // the watcher's thread has ended: Idle controls
  wchar_t line[kReportLineLength] = {};
};
WatchReportPlan PlanWatchReport(int32_t code, const WatchEvent* event);

// Launcher thread, window creation and destruction.
void CreateWatchControl(HWND window, HINSTANCE instance, HFONT font);
void SaveWatchControl(HWND window);
// Launcher thread, connect: the check box is ticked in client mode.
bool WatchChosen(HWND window);
// Launcher thread, connect in watch mode: starts the watcher's thread.
bool ConnectWatcher(HWND window, const char* ansiAddress, uint16_t port);
// Launcher thread, after StartHost succeeded: opens the watch socket.
void StartHostWatching(HWND window, uint16_t port);
// Launcher thread, disconnect: true when a watcher's lobby was left (the
// players' session is not involved then).
bool DisconnectWatcher();
// Reporter thread (end thread), the host's lobby has ended: the watchers are
// told and the watch socket closes.
void StopHostWatching();

// The reporter of both sides' watch threads; context is the window.
void ReportWatchLauncherEvent(int32_t code, const WatchEvent* event, void* context);

// True once the launcher closed because watching starts (read by the
// session controller after the launcher thread has ended).
bool LauncherChoseWatching();
