/*
 * Holds the single g_launcher instance and decides which controls can be used. RestoreIdleControls
 * sets the common controls, then passes idle as true to the three Enable functions, which combine
 * that flag with the mode. The mode is read from g_launcherSettings at each call, so a change of
 * isHost shows only when these functions run again.
 */
#include "launcher/LauncherControls.h"

#include "launcher/Settings.h"

LauncherWindowState g_launcher = {};

namespace {

bool IsHostMode() { return g_launcherSettings.isHost != 0; }

HWND Control(HWND window, int id) { return GetDlgItem(window, id); }

}  // namespace

// The atomic members make the struct non-assignable, so each field is reset by itself; a new field
// needs its own line here.
void ResetLauncherWindowState() {
  g_launcher.window = nullptr;
  g_launcher.threadId = 0;
  g_launcher.addressBox = nullptr;
  g_launcher.portBox = nullptr;
  g_launcher.logBox = nullptr;
  g_launcher.editProcedure = nullptr;
  g_launcher.launcherPhase = LauncherPhase::Idle;
  g_launcher.windowFont = nullptr;
  g_launcher.logBrush = nullptr;
  g_launcher.exitCode = 0;
  g_launcher.endPending = 0;
}

void RestoreIdleControls(HWND window) {
  EnableWindow(Control(window, kIdHost), TRUE);
  EnableWindow(Control(window, kIdClient), TRUE);
  EnableWindow(Control(window, kIdAddress), !IsHostMode());
  EnableWindow(Control(window, kIdPort), TRUE);
  EnableWindow(Control(window, kIdRecruitOne), IsHostMode());
  EnableWindow(Control(window, kIdRecruitTwo), IsHostMode());
  EnableWindow(Control(window, kIdConnect), TRUE);
  ShowWindow(Control(window, kIdConnect), SW_SHOW);
  ShowWindow(Control(window, kIdDisconnect), SW_HIDE);
  EnableWatchControl(window, true);
  EnablePortMapControl(window, true);
  EnableRelayControl(window, true);
}

void EnableWatchControl(HWND window, bool idle) {
  EnableWindow(Control(window, kIdWatch), idle && !IsHostMode());
}

void EnablePortMapControl(HWND window, bool idle) {
  EnableWindow(Control(window, kIdPortMap), idle && IsHostMode());
}

void EnableRelayControl(HWND window, bool idle) {
  HWND relay = Control(window, kIdRelay);
  // Without a relay box the watch box keeps its visibility, since nothing could take its place.
  if (relay == nullptr) return;
  ShowWindow(Control(window, kIdWatch), IsHostMode() ? SW_HIDE : SW_SHOW);
  ShowWindow(relay, IsHostMode() ? SW_SHOW : SW_HIDE);
  EnableWindow(relay, idle && IsHostMode() && g_launcherSettings.relayServer[0] != L'\0');
}
