// The process-wide shared state of mlo.dll and the mode of the run.
//
// One instance, g_context, lives for the whole process. Its fields start at
// zero or null when the DLL is loaded, except requestedDelay (-1). No lock
// guards it: each field has one writer thread at a time, and the end of
// online play or of playback hands the shared objects over by order (change
// inPlay or mode, wait 100 ms, destroy, clear the pointer). Code on other
// threads tests inPlay or mode before it touches session, replay,
// chatOverlay or inputPanel. Fields read across threads are lock-free
// std::atomic words of 32 bits, laid out as the plain words they hold.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "core/HostGame.h"

struct NetSession;
struct ReplayLog;
struct ChatOverlay;
struct InputHistoryPanel;
struct IDirect3DDevice9;

// What the current run of the host game is. Set once per process by the
// window-creation hook; the two ...Ended values are final.
enum class SessionMode : std::int32_t {
  NoReplay = 0,        // online play, no replay kept
  Recording = 1,       // online play, inputs and chat lines go into the ReplayLog
  Playback = 2,        // a replay file is played back; no network session
  RecordingEnded = 3,  // a recorded online play has ended and was saved
  PlaybackEnded = 4,   // playback has ended; the save-data guards stay on
};

// The hand-over of the end of online play and of playback: after inPlay or
// the mode changed, other threads have this long to stop touching the
// shared objects before they are destroyed.
constexpr DWORD kHandOverMs = 100;

// Length of GameContext.replayDirectory, terminator included.
constexpr int kReplayDirectoryLength = 256;

struct GameContext {
  HMODULE module;                  // the DLL's own module, set at attach
  NetSession* session;             // the one network session, or null
  std::atomic<std::int32_t> inPlay;  // 1 from the start of online play until FinishNetworkPlay
  HWND gameWindow;                 // the host game's main window
  WNDPROC gameWindowProc;          // the game window's procedure before GameWindowProc
  std::int32_t keyConfig[host::kKeyConfigEntries];  // the player's own keyconfig.dat
  std::int32_t keyConfigReads;     // 0, or the value the next 4-byte keyconfig.dat read gets
  std::int32_t localSlot;          // 0 host, 1 or 2 client; copied at the start of play
  std::uint32_t localLoopNumber;   // the "loopNum" value the game last read
  ReplayLog* replay;               // the in-memory replay, or null
  wchar_t replayDirectory[kReplayDirectoryLength];  // replay folder from the settings file
  std::atomic<SessionMode> mode;  // the mode of the run (set once, then only the ...Ended steps)
  std::atomic<std::int32_t> frameCounter;  // keyboard reads so far: index of the current frame
  std::atomic<std::int32_t> frameNumber;  // frameCounter after each read; chat lines carry it
  std::int32_t joystickReads;      // joystick reads since the last keyboard read
  std::uint16_t localInput;        // InputWord being built for the current frame
  std::atomic<std::int32_t> requestedDelay;  // input delay asked for by a key (0..5), -1 none
  std::atomic<std::int32_t> playbackPaused;  // 1 while replay playback is paused
  IDirect3DDevice9* device;        // the host's Direct3D 9 device
  ChatOverlay* chatOverlay;        // the chat overlay, or null
  InputHistoryPanel* inputPanel;   // the input-history panel, or null
  std::atomic<std::int32_t> watching;  // 1 while this PC's game is fed the host's frames (watching)
  std::atomic<std::int32_t> watcherRun;  // 1 once this run watches: save data guarded as playback
};

static_assert(std::atomic<std::int32_t>::is_always_lock_free &&
                  std::atomic<SessionMode>::is_always_lock_free,
              "the shared words are read and written whole, without a lock");
static_assert(sizeof(std::atomic<std::int32_t>) == 4 && sizeof(std::atomic<SessionMode>) == 4 &&
                  alignof(std::atomic<std::int32_t>) == 4,
              "the shared words keep the layout of plain 32-bit words");

extern GameContext g_context;

// Puts every field back to its load-time value (the one state a fresh
// process has). The DLL never calls it; tests of the modules that share the
// context do.
void ResetGameContext();
