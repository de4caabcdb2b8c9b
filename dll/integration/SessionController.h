// Session controller: decides once per run what the run is (online play,
// recorded or not, or a replay playback), creates the game window for it,
// and owns the end of online play.
#pragma once
#include <windows.h>

#include <cstdint>

#include "net/NetSession.h"

// In-game window messages that ReportGameEvent posts to the game window;
// lParam is the session's own event record.
constexpr UINT MsgPeerLeft = 0xC000;
constexpr UINT MsgDataReceived = 0xC001;
constexpr UINT MsgPeerTimedOut = 0xC002;
constexpr UINT MsgNetworkError = 0xC003;

typedef HWND(WINAPI* CreateWindowExAFunction)(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int,
                                              HWND, HMENU, HINSTANCE, LPVOID);
// Kept value of the host's CreateWindowExA import slot (patch table).
extern CreateWindowExAFunction realCreateWindowExA;

// Stands in the host's CreateWindowExA import. Host main thread: loads the
// player's key configuration, runs the launcher on its own thread and waits
// for it, chooses the SessionMode and creates the game window. Null when the
// run is abandoned. Once the game window exists, and while it is being
// created, later calls go straight to the real function.
HWND WINAPI CreateWindowHook(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                             int x, int y, int width, int height, HWND parent, HMENU menu,
                             HINSTANCE instance, LPVOID parameter);

// In-game SessionEventHandler; context is the game window. Network threads;
// only posts.
void ReportGameEvent(int32_t code, SessionEvent* event, void* context);

// Ends online play: end of communication, inPlay cleared, 100 ms pause,
// session and overlay objects destroyed, replay saved and freed. Game
// window's thread or the host thread behind EndOfPlayHook; no lock, one run
// at a time. The session and the replay are freed only once no keyboard read
// is inside the frame driver; one that stays (past the end thread and two
// bounded waits) leaves them behind unfreed. Does nothing when no session is left or another end is running
// (a notice handled while a message box of an end is open, or the game's
// end of play at the same moment as F12).
void FinishNetworkPlay();

// Formats the game window's title "<product> version 2.02<suffix>" in
// Shift-JIS into title (texts::kTitleBytes bytes).
void FormatGameTitle(const char* suffix, char* title);

// Thread entry of the launcher; replaceable so that a test can drive the
// controller without the real connection window.
typedef unsigned(__stdcall* LauncherEntry)(void* version);
extern LauncherEntry g_launcherEntry;

// Destruction of the session at the end of online play; replaceable so that
// a test can see when it happens.
typedef void (*SessionDestroyer)(NetSession* session);
extern SessionDestroyer g_destroySession;
