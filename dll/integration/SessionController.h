// Session controller: at the game's main window it runs the launcher,
// gathers what the launcher and the replay set-up left (RunFacts), plans
// the run (PlanRun), creates the game window for it and hands the run to
// its starter (RunStarters.h). The ends of runs are in RunEnd.h.
#pragma once
#include <windows.h>

typedef HWND(WINAPI* CreateWindowExAFunction)(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int,
                                              HWND, HMENU, HINSTANCE, LPVOID);
// Kept value of the host's CreateWindowExA import slot (patch table).
extern CreateWindowExAFunction realCreateWindowExA;

// Stands in the host's CreateWindowExA import. Host main thread: loads the
// player's key configuration, runs the launcher on its own thread and waits
// for it, plans the run, chooses the SessionMode and creates the game
// window. Null when the run is abandoned. Once the game window exists, and
// while it is being created, later calls go straight to the real function.
HWND WINAPI CreateWindowHook(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                             int x, int y, int width, int height, HWND parent, HMENU menu,
                             HINSTANCE instance, LPVOID parameter);

// Thread entry of the launcher; replaceable so that a test can drive the
// controller without the real connection window.
typedef unsigned(__stdcall* LauncherEntry)(void* version);
extern LauncherEntry g_launcherEntry;
