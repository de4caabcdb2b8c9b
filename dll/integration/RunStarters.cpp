#include "integration/RunStarters.h"

#include "core/GameContext.h"
#include "integration/GameEvents.h"
#include "integration/GameTexts.h"
#include "integration/GameTitle.h"
#include "integration/WatchGame.h"
#include "net/NetSession.h"
#include "net/play/EndSession.h"
#include "net/play/InGameReceive.h"
#include "replay/ReplayLog.h"
#include "watch/Watchers.h"

namespace {

// StartInGame refused (no open socket, or a lobby thread still running):
// nothing would exchange inputs, and the game's frames would wait for inputs
// that never come. The session ends as at the end of a game (the peers are
// told goodbye), nothing is recorded, the title loses its recording mark,
// the player is told that communication has ended, and the game runs on
// offline.
void AbandonOnlinePlay(HWND window) {
  EndSession(g_context.session);
  DropSession();  // waits for the end thread
  DiscardReplay();
  g_context.mode = SessionMode::NoReplay;
  SetGameTitle(window, "");
  MessageBoxW(window, texts::kEnded, texts::kCaptionEnd, MB_ICONINFORMATION);
}

void StartNetworkPlay(HWND window) {
  NetSession* session = g_context.session;
  g_context.localSlot = session->localSlot;
  session->eventContext = window;
  session->eventHandler = ReportGameEvent;
  const bool started = StartInGame(session) != 0;
  // The host's watchers start with the players, or are told the host has
  // gone; the lobby's reporter is gone with the launcher either way, and
  // in play only the watchers' relay failing is told (in the game window).
  SetWatchHostHandler(started && session->localSlot == 0 ? ReportGameWatchEvent : nullptr, window);
  if (!started) {
    StopWatchHost();
    AbandonOnlinePlay(window);
    return;
  }
  if (session->localSlot == 0) {
    uint8_t states[kSlotCount];
    CopySlotStates(session, states);
    WatchHostPlay(states);
  }
  g_context.inPlay = 1;
}

// No players' socket was ever opened on a watching PC.
void StartWatching(HWND window) {
  DropSession();
  BeginWatchingRun(window);
}

}  // namespace

void DropSession() {
  if (g_context.session) {
    DestroyNetSession(g_context.session);
    g_context.session = nullptr;
  }
}

void StartRun(const RunPlan& plan, HWND window) {
  switch (plan.kind) {
    case RunKind::NetworkPlay:
      StartNetworkPlay(window);
      break;
    case RunKind::Watching:
      StartWatching(window);
      break;
    case RunKind::Playback:
    case RunKind::Offline:
    case RunKind::Abandoned:
      DropSession();  // the game plays alone, or from the replay
      break;
  }
}
