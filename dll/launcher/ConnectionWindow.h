// The connection window (launcher): its class, controls, commands, close
// rule, dropped files and message loop.
//
// The session controller runs RunConnectionWindow on a thread of its own and
// waits for it. The window's thread owns the window, its controls and its
// message loop and is the only one that calls session operations (StartHost,
// StartJoin, StartPlay, EndSession). The session's worker threads report
// through ReportLauncherEvent (LauncherReporter.h), the watch threads through
// ReportWatchLauncherEvent (WatchLauncher.h).
#pragma once

#include <windows.h>

#include <cstdint>

constexpr wchar_t kLauncherClassName[] = L"MarrowLantern Online";
constexpr int kLauncherClientWidth = 484;
constexpr int kLauncherClientHeight = 242;

// Exit codes of the launcher thread.
constexpr uint32_t kLauncherGoOn = 0;     // play starts or a replay file was dropped
constexpr uint32_t kLauncherAbandon = 1;  // closed while idle

// Launcher thread entry for _beginthreadex: version is the protocol version
// (0x0202) cast to a pointer. Runs the window until its message loop ends and
// returns the exit code (kLauncherGoOn or kLauncherAbandon; the latter also
// when the window cannot be created). The session is g_context.session, made
// by the caller before the thread starts.
// Thread: the launcher thread; no lock.
unsigned __stdcall RunConnectionWindow(void* version);
