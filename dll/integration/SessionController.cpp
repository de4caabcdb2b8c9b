#include "integration/SessionController.h"

#include <float.h>
#include <imm.h>
#include <process.h>

#include <cstdio>
#include <cstring>

#include "core/GameContext.h"
#include "integration/CodeStubs.h"
#include "integration/FileGuards.h"
#include "integration/LoopAgreement.h"
#include "integration/GameTexts.h"
#include "integration/LinkDisplay.h"
#include "integration/GameWindow.h"
#include "integration/InputCapture.h"
#include "integration/WatchGame.h"
#include "launcher/ChatDialog.h"
#include "launcher/Launcher.h"
#include "launcher/Settings.h"
#include "launcher/WatchLauncher.h"
#include "overlay/Overlay.h"
#include "overlay/PlayerTracker.h"
#include "replay/ReplayLog.h"

CreateWindowExAFunction realCreateWindowExA = nullptr;
LauncherEntry g_launcherEntry = RunConnectionWindow;
SessionDestroyer g_destroySession = DestroyNetSession;

namespace {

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

volatile LONG g_finishing = 0;  // 1 while FinishNetworkPlay runs
// True while the real CreateWindowExA makes the game window: a window the
// game creates from inside that call (from its creation messages) is just
// created, instead of deciding the run a second time.
bool g_makingGameWindow = false;

// Copies of the reports posted to the game window. The session has one event
// record and one message buffer per slot, which the next report overwrites,
// possibly before the window has handled this one (two chat lines close
// together), and which go with the session when online play ends while a
// message is still queued. Each posted message therefore carries a copy of its
// own; the ring is far longer than any queue of unhandled reports.
struct PostedEvent {
  SessionEvent event;
  uint8_t payload[kMaxPayload];
};
constexpr ULONG kPostedEvents = 128;  // a power of two
static_assert((kPostedEvents & (kPostedEvents - 1)) == 0, "ring index by mask");
PostedEvent g_postedEvents[kPostedEvents];
volatile LONG g_postedCount = 0;

// Network threads. A missing record posts as an all-zero one, so the window
// always has a record to read.
SessionEvent* KeepPostedCopy(const SessionEvent* event) {
  const ULONG index = static_cast<ULONG>(InterlockedIncrement(&g_postedCount) - 1) & (kPostedEvents - 1);
  PostedEvent& copy = g_postedEvents[index];
  copy.event = event ? *event : SessionEvent{};
  copy.event.data = nullptr;
  copy.event.length = 0;
  if (event && event->data && event->length > 0 && event->length <= kMaxPayload) {
    std::memcpy(copy.payload, event->data, static_cast<size_t>(event->length));
    copy.event.data = copy.payload;
    copy.event.length = event->length;
  }
  return &copy.event;
}

void LoadPlayerKeyConfig(bool* opened) {
  *opened = false;
  FILE* file = std::fopen(host::kKeyConfigFileName, "rb");
  if (!file) return;
  std::fread(g_context.keyConfig, 1, host::kKeyConfigBytes, file);
  std::fclose(file);
  *opened = true;
}

// Round to nearest, 64-bit mantissa, no pending exceptions: what the game's
// simulation expects of the main thread on every PC alike.
void SetFloatingPointControl() {
  _clearfp();
  _controlfp(_RC_NEAR, _MCW_RC);
  _controlfp(_PC_64, _MCW_PC);
}

void DropSession() {
  if (g_context.session) {
    DestroyNetSession(g_context.session);
    g_context.session = nullptr;
  }
}

// StartInGame refused (no open socket, or a lobby thread still running):
// nothing would exchange inputs, and the game's frames would wait for inputs
// that never come. The session ends as at the end of a game (the peers are
// told goodbye), nothing is recorded, the title loses its recording mark,
// the player is told that communication has ended, and the game runs on
// offline. Game's main thread, inside the creation of the game window.
void AbandonOnlinePlay(HWND window) {
  EndSession(g_context.session);
  DropSession();  // waits for the end thread
  DiscardReplay();
  g_context.mode = SessionMode::NoReplay;
  char title[texts::kTitleBytes];
  FormatGameTitle("", title);
  SetWindowTextA(window, title);
  MessageBoxW(window, texts::kEnded, texts::kCaptionEnd, MB_ICONINFORMATION);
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
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(
      nullptr, 0, g_launcherEntry, reinterpret_cast<void*>(uintptr_t{kProtocolVersion}), 0,
      nullptr));
  if (!thread) return kLauncherAbandon;
  WaitForSingleObject(thread, INFINITE);
  DWORD exitCode = kLauncherAbandon;
  GetExitCodeThread(thread, &exitCode);
  CloseHandle(thread);
  return exitCode;
}

}  // namespace

void FormatGameTitle(const char* suffix, char* title) {
  std::snprintf(title, texts::kTitleBytes, texts::kTitleFormat, texts::kProductName,
                texts::kVersionMajor, texts::kVersionMinor, texts::kVersionPatch, suffix);
}

HWND WINAPI CreateWindowHook(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                             int x, int y, int width, int height, HWND parent, HMENU menu,
                             HINSTANCE instance, LPVOID parameter) {
  // The run is decided once, at the game's main window. Any later window the
  // game makes through this import is just created.
  if (g_context.gameWindow || g_makingGameWindow) {
    if (!realCreateWindowExA) return nullptr;
    return realCreateWindowExA(exStyle, className, windowName, style, x, y, width, height, parent,
                               menu, instance, parameter);
  }
  bool opened = false;
  LoadPlayerKeyConfig(&opened);
  if (!opened) {
    MessageBoxW(nullptr, texts::kKeyConfigFailed, nullptr, MB_OK);
    return nullptr;
  }
  SetFloatingPointControl();
  g_context.session = CreateNetSession();
  // Without memory for the session there is no run to decide, as when the
  // launcher cannot start.
  if (!g_context.session) return nullptr;

  if (RunLauncher() != kLauncherGoOn) {
    DropSession();
    return nullptr;
  }

  // A PC that watches the host's game: the launcher closed on the host's
  // start; no players' socket was ever opened on this PC.
  const bool watching = LauncherChoseWatching();
  const char* suffix = "";
  switch (PrepareReplay()) {
    case kReplayPlayback:
      g_context.mode = SessionMode::Playback;
      suffix = texts::kSuffixPlayback;
      break;
    case kReplayRecord:
      g_context.mode = SessionMode::Recording;
      suffix = texts::kSuffixRecording;
      break;
    case kReplayNoFolder:
      MessageBoxW(nullptr, texts::kReplayFolderMissing, nullptr, MB_OK);
      g_context.mode = SessionMode::NoReplay;
      break;
    case kReplayFolderTooLong:
      MessageBoxW(nullptr, texts::kReplayFolderTooLong, nullptr, MB_OK);
      g_context.mode = SessionMode::NoReplay;
      break;
    case kReplayLoadFailed:
      DropSession();
      MessageBoxW(nullptr, texts::kReplayLoadFailed, nullptr, MB_OK);
      return nullptr;
    default:
      g_context.mode = SessionMode::NoReplay;
      break;
  }

  if (watching) suffix = kSuffixWatching;
  // A replay dropped on the launcher closes it without any session: if its
  // path did not come through mlo.ini (a file that cannot be written, an
  // executable's path too long for the file's), there is no online game to
  // play either. The player is told and the game runs offline.
  const bool offline = g_context.mode != SessionMode::Playback && DroppedReplayLost();
  if (offline) {
    MessageBoxW(nullptr, texts::kReplayNotHandedOver, nullptr, MB_OK);
    DropSession();
    DiscardReplay();
    g_context.mode = SessionMode::NoReplay;
    suffix = "";
  }

  char title[texts::kTitleBytes];
  FormatGameTitle(suffix, title);
  HWND window = nullptr;
  if (realCreateWindowExA) {
    g_makingGameWindow = true;
    window = realCreateWindowExA(exStyle, className, title, style, x, y, width, height, parent,
                                 menu, instance, parameter);
    g_makingGameWindow = false;
  }
  g_context.gameWindow = window;
  if (!window) {
    // Nothing to play in: the session's socket closes with it, the replay
    // goes, and the run counts as unrecorded so that no guard acts on a
    // playback or recording that never started.
    DropSession();
    DiscardReplay();
    g_context.mode = SessionMode::NoReplay;
    if (watching) LeaveWatch();
    return nullptr;
  }

  SetForegroundWindow(window);
  g_context.gameWindowProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GameWindowProc)));
  ImmAssociateContext(window, nullptr);

  if (watching && g_context.mode != SessionMode::Playback && !offline) {
    DropSession();
    g_hostLoopNumberSource = WatchTakeLoopNumber;
    BeginWatchingRun(window);
  } else if (g_context.mode != SessionMode::Playback && !offline) {
    NetSession* session = g_context.session;
    g_context.localSlot = session->localSlot;
    session->eventContext = window;
    session->eventHandler = ReportGameEvent;
    if (StartInGame(session)) {
      // The host's watchers start with the players; the lobby's reporter is
      // gone with the launcher.
      SetWatchHostHandler(nullptr, nullptr);
      if (session->localSlot == 0) {
        g_agreedLoopNumberSink = WatchHostLoopNumber;
        g_hostChatSink = WatchHostChat;
        WatchHostPlay(session->slotState);
      }
      g_context.inPlay = 1;
    } else {
      // Watchers waiting for this start are told the host has gone.
      SetWatchHostHandler(nullptr, nullptr);
      StopWatchHost();
      AbandonOnlinePlay(window);
    }
  } else {
    DropSession();
  }
  return window;
}

void ReportGameEvent(int32_t code, SessionEvent* event, void* context) {
  // Loop-number records are kept apart at once, before a later chat line
  // from the same slot can overwrite the session's message buffer.
  if (code == DataReceived && event) {
    NoteLoopNumberRecord(&g_loopNumberRecords, event->slot, event->data, event->length);
  }
  UINT message = 0;
  switch (code) {
    case PeerLeft: message = MsgPeerLeft; break;
    case DataReceived: message = MsgDataReceived; break;
    case PeerTimedOut: message = MsgPeerTimedOut; break;
    case SocketError: message = MsgNetworkError; break;
    default: return;
  }
  PostMessageW(static_cast<HWND>(context), message, 0,
               reinterpret_cast<LPARAM>(KeepPostedCopy(event)));
}

void FinishNetworkPlay() {
  // One end at a time: the game window's commands and the host thread behind
  // EndOfPlayHook may both try; the later one finds the work taken or done.
  if (InterlockedCompareExchange(&g_finishing, 1, 0) != 0) return;
  NetSession* session = g_context.session;
  if (!session) {
    g_finishing = 0;
    return;
  }
  HANDLE endThread = EndSession(session);
  g_context.inPlay = 0;
  if (g_context.mode != SessionMode::NoReplay) g_context.mode = SessionMode::RecordingEnded;
  ClearLinkTitle();
  Sleep(kHandOverMs);
  // A keyboard read still inside the frame driver may be waiting for an
  // input; the end thread releases such waits before its goodbye, so once it
  // has finished the read leaves at once. A read that stays inside even then
  // keeps the session and the replay: they are left behind (the socket is
  // closed already) rather than freed under the input thread.
  bool driverOut = WaitForFrameDriver(kFrameDriverWaitMs);
  if (!driverOut) {
    if (endThread) WaitForSingleObject(endThread, INFINITE);  // destruction waits for it anyway
    driverOut = WaitForFrameDriver(kFrameDriverWaitMs);
  }
  // Every frame the host's game was fed online is in the watchers' history
  // now: they are told the end and run on offline after that frame.
  WatchHostFinish();
  g_context.session = nullptr;
  if (driverOut) g_destroySession(session);
  DestroyChatOverlay();
  DestroyInputPanel();
  if (g_context.mode == SessionMode::RecordingEnded && g_context.replay) {
    if (!SaveReplay()) {
      MessageBoxW(g_context.gameWindow, texts::kReplaySaveFailed, nullptr, MB_OK);
    }
    if (driverOut) {
      DiscardReplay();
    } else {
      g_context.replay = nullptr;
    }
  }
  g_finishing = 0;
}

