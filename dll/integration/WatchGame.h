// A watching run of the game: the PC's game is fed the host's frames (the
// frame driver calls RunWatchFrame), shows the chat lines as the players'
// do, records the same replay as the host's, never writes its save data,
// and ends (FinishWatching, RunEnd.h) when the host has ended or the player leaves;
// the game then runs on offline in the same window.
#pragma once

#include <windows.h>

#include <cstdint>

#include "watch/Watchers.h"

// Posted to the game window when the watch has ended from the host's side;
// wParam is the watch event code (WatchHostLeft, WatchHostSilent,
// WatchSocketError), lParam the Winsock error code of a socket error.
constexpr UINT MsgWatchEnded = 0xC010;

// Session controller, host main thread, once the game window exists:
// watching begins (watching, watcherRun, the game window's handler).
void BeginWatchingRun(HWND gameWindow);

// Frame driver, game's input thread: one frame of a watching run. Writes
// the host's three inputs of the frame as keys, records them and feeds the
// input history, then shows the chat lines due. False when watching has
// ended before this frame (the frame is played offline by the caller).
bool RunWatchFrame(uint8_t* keys, uint32_t frame);

// Game window's procedure while watching: the panel and bubble keys, F11
// (replay snapshot), F12 and closing (leave); no chat, no delay keys.
LRESULT WatchWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The watch thread's handler during play: only posts MsgWatchEnded.
void ReportWatchGameEvent(int32_t code, const WatchEvent* event, void* context);
