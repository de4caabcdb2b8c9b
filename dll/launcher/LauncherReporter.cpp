// The launcher reporter: carries out the plan for one session event on the
// connection window. Runs on the reporting worker thread; everything that
// must run on the launcher thread (disconnect, close) is posted, last.
#include "launcher/LauncherReporter.h"

#include "core/GameContext.h"
#include "launcher/LauncherControls.h"
#include "launcher/LauncherLog.h"
#include "launcher/LauncherSound.h"
#include "launcher/LauncherText.h"
#include "launcher/LinkLines.h"
#include "launcher/PortMapLauncher.h"
#include "launcher/RelayLauncher.h"
#include "launcher/ReportPlan.h"
#include "launcher/Settings.h"
#include "launcher/WatchLauncher.h"

int32_t g_lastCount = 0;

static void ApplyButton(HWND window, int id, ButtonChange change) {
  if (change == ButtonChange::None) return;
  EnableWindow(GetDlgItem(window, id), change == ButtonChange::Enable);
}

static void PlayReportSound(const wchar_t* path) {
  if (path && g_launcherSoundPlayer) g_launcherSoundPlayer(path);
}

// Shown on the worker thread, which waits for the player; the close request
// follows only after the box is closed.
static void ShowCautionOnce(HWND window) {
  if (g_launcherSettings.showCaution != 1) return;
  MessageBoxW(window, kCautionText, kCautionCaption, MB_OK);
  g_launcherSettings.showCaution = 0;
}

static void PostDisconnect(HWND window) {
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(kIdDisconnect, 0),
               reinterpret_cast<LPARAM>(GetDlgItem(window, kIdDisconnect)));
}

void ReportLauncherEvent(int32_t code, SessionEvent* event, void* context) {
  HWND window = static_cast<HWND>(context);
  if (code == RelayOpened || code == RelayFailed) {
    NoteRelayReport(window, code, event);  // shown on the launcher thread, beside the router's
    return;
  }
  const ReportPlan plan = PlanLauncherReport(code, event, g_launcherSettings.isHost != 0, g_lastCount);

  if (plan.playStarts) {
    ApplyButton(window, kIdDisconnect, plan.disconnect);
    AnnounceStartDelay(g_context.session);
    PlayReportSound(plan.sound);
    ShowCautionOnce(window);
    g_launcher.launcherPhase = LauncherPhase::Starting;
    PostMessageW(window, WM_CLOSE, 0, 0);
    return;
  }

  if (plan.lineFirst && plan.line[0]) AppendLogLine(plan.line);
  PlayReportSound(plan.sound);
  ApplyButton(window, kIdStart, plan.start);
  ApplyButton(window, kIdDisconnect, plan.disconnect);
  if (plan.restoreIdle) {
    // The host's lobby has ended without play: its watchers are told.
    if (g_launcherSettings.isHost != 0) {
      StopHostWatching();
      EndLauncherPortMapping(window);  // and its router port is closed
      EndLauncherRelay(window);
    }
    RestoreIdleControls(window);
    g_launcher.launcherPhase = LauncherPhase::Idle;
    g_launcher.endPending = 0;
  }
  if (!plan.lineFirst && plan.line[0]) AppendLogLine(plan.line);
  if (plan.newLastCount >= 0) g_lastCount = plan.newLastCount;
  if (plan.postDisconnect) PostDisconnect(window);
}
