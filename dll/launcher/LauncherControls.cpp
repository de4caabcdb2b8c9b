#include "launcher/LauncherControls.h"

#include "launcher/Settings.h"

LauncherWindowState g_launcher = {};

namespace {

bool IsHostMode() { return g_launcherSettings.isHost != 0; }

HWND Control(HWND window, int id) { return GetDlgItem(window, id); }

}  // namespace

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
}

void EnableWatchControl(HWND window, bool idle) {
  EnableWindow(Control(window, kIdWatch), idle && !IsHostMode());
}

void EnablePortMapControl(HWND window, bool idle) {
  EnableWindow(Control(window, kIdPortMap), idle && IsHostMode());
}
