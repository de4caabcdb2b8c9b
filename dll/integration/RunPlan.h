// The plan of a run: what the session controller makes of the launcher's
// outcome and the replay set-up, decided once at the game's main window. A
// plain function of plain facts (no platform call), carried out by the
// controller and one starter per kind of run (RunStarters.h).
#pragma once

#include "core/GameContext.h"

// What the launcher and the replay set-up left behind.
struct RunFacts {
  int replaySetUp;         // PrepareReplayFrom's result (kReplayPlayback ... kReplayFolderTooLong)
  bool watchChosen;        // the launcher closed for a watching run
  bool droppedReplayLost;  // a replay dropped on the launcher, yet no session and no file to play
};

enum class RunKind {
  Abandoned,    // no game window: the replay named could not be loaded
  Offline,      // the game alone, nothing recorded
  NetworkPlay,  // online play, recorded or not
  Playback,     // a replay played back
  Watching,     // the host's game fed to this PC
};

// Message boxes shown before the game window exists, in order.
enum class RunNotice {
  None,
  ReplayFolderMissing,
  ReplayFolderTooLong,
  ReplayLoadFailed,
  ReplayNotHandedOver,
};
constexpr int kRunNoticeCount = 2;

struct RunPlan {
  RunKind kind;
  SessionMode mode;         // g_context.mode for the run
  const char* titleSuffix;  // of the game window's title (GameTitle.h)
  RunNotice notices[kRunNoticeCount];
  bool watchChosen;         // a watch lobby to leave should the window not come
};

RunPlan PlanRun(const RunFacts& facts);
