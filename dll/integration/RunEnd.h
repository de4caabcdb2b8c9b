// The end of a run, written once for the three kinds that feed the game
// frames of their own: online play, a replay played back and watching. Each
// hands its objects over the same way (EndRun): what feeds the frames stops
// (inPlay, watching or the mode changes), kHandOverMs pass, the frame gate
// is waited for, then the run's objects are destroyed and their pointers
// cleared. A frame that stays inside the driver past the waits keeps the
// session and the replay: they are left behind unfreed rather than freed
// under the input thread. The game then runs on offline in the same window.
#pragma once
#include <windows.h>

#include "net/NetSession.h"

// What differs between the kinds of end.
enum class ReplayAtEnd {
  SaveWhenRecorded,  // a recorded run saves its replay (a failure is told), then frees it
  Free,              // a playback frees the replay it played
};
struct RunEndSteps {
  void (*stopFeeding)();  // changes inPlay, watching or the mode
  // Online play only: a frame still in the driver after the first wait may
  // be waiting for an input, which the end thread releases; the gate is
  // waited for once more after that thread (when there is one) has ended.
  bool secondWait;
  HANDLE releasesFrames;
  // After the gate, before the overlay goes: what fed the frames is let go.
  void (*releaseFeed)(bool driverOut);
  // After the overlay, before the replay is saved: what the run still held
  // for the log and the replay (watching: the host's last chat lines).
  void (*keepLeftovers)();
  ReplayAtEnd replay;
};

// The hand-over itself; returns whether the frame driver was left in time.
// Thread: game window's thread (or the host thread behind EndOfPlayHook);
// takes overlayLock (the overlay's destruction), no lock of its own.
bool EndRun(const RunEndSteps& steps);

// Ends online play: end of communication, inPlay cleared, the link title
// cleared, the hand-over, the host's watchers told the end, the session and
// the overlay objects destroyed, replay saved and freed. Does nothing when no
// session is left or another end is running (a notice handled while a
// message box of an end is open, or the game's end of play at the same
// moment as F12).
// Thread: game window's thread or the host thread behind EndOfPlayHook; no lock.
void FinishNetworkPlay();

// Ends a replay playback: mode PlaybackEnded, the hand-over, overlay objects
// and replay destroyed, plain title, closing message.
// Thread: game window's thread; no lock.
void FinishPlayback();

// Ends watching: the host is told, watching cleared, the hand-over, the
// overlay objects destroyed, the chat lines still queued logged and
// recorded, the replay saved and freed. One end at a time.
// Thread: game window's thread; no lock.
void FinishWatching();

// Destruction of the session at the end of online play; replaceable so that
// a test can see when it happens.
typedef void (*SessionDestroyer)(NetSession* session);
extern SessionDestroyer g_destroySession;
