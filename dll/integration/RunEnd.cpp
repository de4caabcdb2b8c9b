#include "integration/RunEnd.h"

#include <atomic>

#include "core/GameContext.h"
#include "integration/FrameGate.h"
#include "integration/GameTexts.h"
#include "integration/GameTitle.h"
#include "integration/LinkDisplay.h"
#include "launcher/ChatDialog.h"
#include "net/play/EndSession.h"
#include "overlay/Overlay.h"
#include "portmap/PortMap.h"
#include "replay/ReplayLog.h"
#include "watch/Watchers.h"

SessionDestroyer g_destroySession = DestroyNetSession;

namespace {

constexpr int kChatUnits = 254;  // a watched line's text with its terminator

std::atomic<bool> g_finishingPlay{false};
std::atomic<bool> g_finishingWatch{false};

int Tell(const wchar_t* text, const wchar_t* caption, UINT flags) {
  return MessageBoxW(g_context.gameWindow, text, caption, flags);
}

void EndRecording() {
  if (g_context.mode != SessionMode::NoReplay) g_context.mode = SessionMode::RecordingEnded;
}

void StopOnlineFrames() {
  g_context.inPlay = 0;
  EndRecording();
  ClearLinkTitle();
}

// Every frame the host's game was fed online is in the watchers' history
// now: they are told the end and run on offline after that frame.
void ReleaseSession(bool driverOut) {
  WatchHostFinish();
  NetSession* session = g_context.session;
  g_context.session = nullptr;
  if (driverOut) g_destroySession(session);
}

void StopPlaybackFrames() { g_context.mode = SessionMode::PlaybackEnded; }

void StopWatchedFrames() {
  LeaveWatch();
  g_context.watching = 0;
  EndRecording();
}

// Lines of the host's end that this PC had not yet shown are still kept in
// its log and its replay, as on the host.
void KeepQueuedWatchChat() {
  int32_t stamp = 0, slot = 0;
  wchar_t text[kChatUnits];
  const bool recorded = g_context.mode == SessionMode::RecordingEnded && g_context.replay;
  while (TakeDueWatchChat(~0u, &stamp, &slot, text)) {
    AppendChatLog(text);
    if (recorded) AddMessage(stamp, slot, text);
  }
}

void FreeReplay(bool driverOut) {
  if (driverOut) {
    DiscardReplay();
  } else {
    g_context.replay = nullptr;
  }
}

}  // namespace

bool EndRun(const RunEndSteps& steps) {
  steps.stopFeeding();
  Sleep(kHandOverMs);
  bool driverOut = WaitForFrameDriver(kFrameDriverWaitMs);
  if (!driverOut && steps.secondWait) {
    // Destruction waits for that thread anyway.
    if (steps.releasesFrames) WaitForSingleObject(steps.releasesFrames, INFINITE);
    driverOut = WaitForFrameDriver(kFrameDriverWaitMs);
  }
  if (steps.releaseFeed) steps.releaseFeed(driverOut);
  DestroyChatOverlay();
  DestroyInputPanel();
  if (steps.keepLeftovers) steps.keepLeftovers();
  if (steps.replay == ReplayAtEnd::Free) {
    FreeReplay(driverOut);
  } else if (g_context.mode == SessionMode::RecordingEnded && g_context.replay) {
    if (!SaveReplay()) Tell(texts::kReplaySaveFailed, nullptr, MB_OK);
    FreeReplay(driverOut);
  }
  return driverOut;
}

void FinishNetworkPlay() {
  // One end at a time: the game window's commands and the host thread behind
  // EndOfPlayHook may both try; the later one finds the work taken or done.
  bool idle = false;
  if (!g_finishingPlay.compare_exchange_strong(idle, true)) return;
  if (g_context.session) {
    // A keyboard read still inside the frame driver may be waiting for an
    // input; the end thread releases such waits before its goodbye.
    HANDLE endThread = EndSession(g_context.session);
    StopPortMapping(0);  // the host's router port closes with the session
    EndRun({StopOnlineFrames, true, endThread, ReleaseSession, nullptr,
            ReplayAtEnd::SaveWhenRecorded});
  }
  g_finishingPlay = false;
}

void FinishPlayback() {
  if (g_context.mode != SessionMode::Playback) return;
  EndRun({StopPlaybackFrames, false, nullptr, nullptr, nullptr, ReplayAtEnd::Free});
  SetGameTitle(g_context.gameWindow, "");
  Tell(texts::kPlaybackEnded, texts::kCaptionEnd, MB_ICONINFORMATION);
}

void FinishWatching() {
  bool idle = false;
  if (!g_finishingWatch.compare_exchange_strong(idle, true)) return;
  if (g_context.watching) {
    EndRun({StopWatchedFrames, false, nullptr, nullptr, KeepQueuedWatchChat,
            ReplayAtEnd::SaveWhenRecorded});
    WaitWatchClientDone(kFrameDriverWaitMs);
    SetWatchClientHandler(nullptr, nullptr);
  }
  g_finishingWatch = false;
}
