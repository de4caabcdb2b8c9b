#include "integration/SessionController.h"

#include <float.h>
#include <imm.h>

#include <cstdint>
#include <cstdio>

#include "core/GameContext.h"
#include "core/ThreadStart.h"
#include "integration/GameTexts.h"
#include "integration/GameTitle.h"
#include "integration/GameWindow.h"
#include "integration/RunPlan.h"
#include "integration/RunStarters.h"
#include "launcher/ConnectionWindow.h"
#include "launcher/Settings.h"
#include "launcher/WatchLauncher.h"
#include "net/NetSession.h"
#include "replay/ReplayLog.h"
#include "watch/Watchers.h"

CreateWindowExAFunction realCreateWindowExA = nullptr;
LauncherEntry g_launcherEntry = RunConnectionWindow;

namespace {

// True while the real CreateWindowExA makes the game window: a window the
// game creates from inside that call (from its creation messages) is just
// created, instead of deciding the run a second time.
bool g_makingGameWindow = false;

// The arguments of the game's CreateWindowExA call.
struct WindowRequest {
  DWORD exStyle;
  LPCSTR className;
  LPCSTR windowName;
  DWORD style;
  int x, y, width, height;
  HWND parent;
  HMENU menu;
  HINSTANCE instance;
  LPVOID parameter;
};

HWND CreateRealWindow(const WindowRequest& r, LPCSTR title) {
  if (!realCreateWindowExA) return nullptr;
  return realCreateWindowExA(r.exStyle, r.className, title, r.style, r.x, r.y, r.width, r.height,
                             r.parent, r.menu, r.instance, r.parameter);
}

// The replay side of the run from the settings file (PrepareReplayFrom's
// results); without the settings file nothing is named or configured. A
// replay is played only when this run's launcher had it dropped.
int PrepareReplay() {
  wchar_t path[kSettingsPathLength];
  if (!BuildSettingsPath(path, kSettingsPathLength)) {
    DiscardReplay();
    g_context.replayDirectory[0] = L'\0';
    return kReplayNone;
  }
  return PrepareReplayFrom(path, g_launcherSettings.replayFile);
}

bool LoadPlayerKeyConfig() {
  FILE* file = std::fopen(host::kKeyConfigFileName, "rb");
  if (!file) return false;
  std::fread(g_context.keyConfig, 1, host::kKeyConfigBytes, file);
  std::fclose(file);
  return true;
}

// Round to nearest, 64-bit mantissa, no pending exceptions: what the game's
// simulation expects of the main thread on every PC alike.
void SetFloatingPointControl() {
  _clearfp();
  _controlfp(_RC_NEAR, _MCW_RC);
  _controlfp(_PC_64, _MCW_PC);
}

// The launcher went on for a dropped replay (Replay/File set by the drop,
// no session opened), yet the replay set-up found none to play.
bool DroppedReplayLost() {
  const NetSession* session = g_context.session;
  const bool noSession = !session || session->socket == INVALID_SOCKET;
  return g_launcherSettings.replayFile[0] != L'\0' && noSession;
}

// Runs the launcher thread and returns its exit code; kLauncherAbandon when
// the thread cannot be started.
DWORD RunLauncher() {
  HANDLE thread =
      StartRunningThread(g_launcherEntry, reinterpret_cast<void*>(uintptr_t{kProtocolVersion}));
  if (!thread) return kLauncherAbandon;
  WaitForSingleObject(thread, INFINITE);
  DWORD exitCode = kLauncherAbandon;
  GetExitCodeThread(thread, &exitCode);
  CloseHandle(thread);
  return exitCode;
}

// Everything before the plan: the key configuration, the session, the
// launcher and the replay set-up. False when there is no run to plan.
bool GatherRunFacts(RunFacts* facts) {
  if (!LoadPlayerKeyConfig()) {
    MessageBoxW(nullptr, texts::kKeyConfigFailed, nullptr, MB_OK);
    return false;
  }
  SetFloatingPointControl();
  g_context.session = CreateNetSession();
  // Without memory for the session there is no run to decide, as when the
  // launcher cannot start.
  if (!g_context.session) return false;
  if (RunLauncher() != kLauncherGoOn) {
    DropSession();
    return false;
  }
  facts->watchChosen = LauncherChoseWatching();
  facts->replaySetUp = PrepareReplay();
  facts->droppedReplayLost = DroppedReplayLost();
  return true;
}

const wchar_t* NoticeText(RunNotice notice) {
  switch (notice) {
    case RunNotice::ReplayFolderMissing: return texts::kReplayFolderMissing;
    case RunNotice::ReplayFolderTooLong: return texts::kReplayFolderTooLong;
    case RunNotice::ReplayLoadFailed: return texts::kReplayLoadFailed;
    case RunNotice::ReplayNotHandedOver: return texts::kReplayNotHandedOver;
    case RunNotice::None: break;
  }
  return nullptr;
}

// What comes before the game window: the notices, and for a run that will
// not play online, the session and the replay let go. False: no window.
bool PrepareRun(const RunPlan& plan) {
  if (plan.kind == RunKind::Abandoned) DropSession();
  for (RunNotice notice : plan.notices) {
    if (notice != RunNotice::None) MessageBoxW(nullptr, NoticeText(notice), nullptr, MB_OK);
  }
  if (plan.kind == RunKind::Abandoned) return false;
  if (plan.kind == RunKind::Offline) {
    DropSession();
    DiscardReplay();
  }
  g_context.mode = plan.mode;
  return true;
}

// Nothing to play in: the session's socket closes with it, the replay goes,
// and the run counts as unrecorded so that no guard acts on a playback or
// recording that never started.
void GiveUpWithoutWindow(const RunPlan& plan) {
  DropSession();
  DiscardReplay();
  g_context.mode = SessionMode::NoReplay;
  if (plan.watchChosen) LeaveWatch();
}

void TakeOverGameWindow(HWND window) {
  SetForegroundWindow(window);
  g_context.gameWindowProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GameWindowProc)));
  ImmAssociateContext(window, nullptr);
}

}  // namespace

HWND WINAPI CreateWindowHook(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                             int x, int y, int width, int height, HWND parent, HMENU menu,
                             HINSTANCE instance, LPVOID parameter) {
  const WindowRequest request = {exStyle, className, windowName, style, x, y, width,
                                 height, parent, menu, instance, parameter};
  // The run is decided once, at the game's main window. Any later window the
  // game makes through this import is just created.
  if (g_context.gameWindow || g_makingGameWindow) return CreateRealWindow(request, windowName);

  RunFacts facts = {};
  if (!GatherRunFacts(&facts)) return nullptr;
  const RunPlan plan = PlanRun(facts);
  if (!PrepareRun(plan)) return nullptr;

  char title[texts::kTitleBytes];
  FormatGameTitle(plan.titleSuffix, title);
  g_makingGameWindow = true;
  HWND window = CreateRealWindow(request, title);
  g_makingGameWindow = false;
  g_context.gameWindow = window;
  if (!window) {
    GiveUpWithoutWindow(plan);
    return nullptr;
  }
  TakeOverGameWindow(window);
  StartRun(plan, window);
  return window;
}
