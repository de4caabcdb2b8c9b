#include "launcher/ReplayDrop.h"

#include <cwchar>

#include "launcher/LauncherControls.h"
#include "launcher/LauncherLog.h"
#include "launcher/LauncherText.h"
#include "launcher/Settings.h"

void TakeDroppedReplay(HWND window, HDROP drop) {
  if (g_launcher.launcherPhase != LauncherPhase::Idle) {
    AppendLogLine(kLineCannotReplay);
    DragFinish(drop);
    return;
  }
  // Neither the number of files nor the extension is checked. The path goes
  // to the replay set-up through mlo.ini, so it must arrive there whole: a
  // path that is too long, or that the file cannot hold, is refused here,
  // where the player can still choose, instead of being lost after the close.
  const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
  wchar_t path[kSettingsTextLength] = {};
  if (length >= static_cast<UINT>(kSettingsTextLength)) {
    DragFinish(drop);
    AppendLogLine(kLineReplayPathTooLong);
    return;
  }
  DragQueryFileW(drop, 0, path, kSettingsTextLength);
  DragFinish(drop);
  if (!StoreReplayFile(path)) {
    AppendLogLine(kLineReplayPathNotSaved);
    return;
  }
  std::wcscpy(g_launcherSettings.replayFile, path);
  DestroyWindow(window);
}
