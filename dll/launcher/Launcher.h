// The connection window (launcher) and the reporting of lobby events in it.
//
// The session controller runs RunConnectionWindow on a thread of its own and
// waits for it. The window's thread owns the window, its controls and its
// message loop and is the only one that calls session operations (StartHost,
// StartJoin, StartPlay, EndSession). The session's worker threads report
// through ReportLauncherEvent, which changes controls, writes log lines and
// posts commands to the window, but never calls a session operation and never
// waits for a worker thread.
#pragma once

#include <windows.h>

#include <cstdint>

#include "net/NetSession.h"

// Control identifiers, as WM_COMMAND reports them.
constexpr int kIdHost = 0x4000;        // "ホスト" radio button
constexpr int kIdClient = 0x4001;      // "クライアント" radio button
constexpr int kIdAddress = 0x4002;     // address edit box
constexpr int kIdPort = 0x4003;        // port edit box
constexpr int kIdRecruitOne = 0x4004;  // "1人" radio button
constexpr int kIdRecruitTwo = 0x4005;  // "2人" radio button
constexpr int kIdConnect = 0x4006;     // "接続" push button
constexpr int kIdDisconnect = 0x4007;  // "切断" push button
constexpr int kIdLog = 0x4008;         // log edit box
constexpr int kIdStart = 0x4009;       // "ゲーム開始" push button

constexpr wchar_t kLauncherClassName[] = L"MarrowLantern Online";
constexpr int kLauncherClientWidth = 484;
constexpr int kLauncherClientHeight = 242;

enum class LauncherPhase : int32_t {
  Idle = 0,           // no session open
  Communicating = 1,  // hosting, joining or joined
  Starting = 2,       // play announced; the window is about to close
};

// Exit codes of the launcher thread.
constexpr uint32_t kLauncherGoOn = 0;     // play starts or a replay file was dropped
constexpr uint32_t kLauncherAbandon = 1;  // closed while idle

// The connection window's process-wide state. Written by the launcher thread;
// the reporter reads the handles and sets launcherPhase.
struct LauncherWindowState {
  HWND window;            // the connection window itself
  DWORD threadId;         // the launcher thread
  HWND addressBox;        // control 0x4002
  HWND portBox;           // control 0x4003
  HWND logBox;            // control 0x4008
  WNDPROC editProcedure;  // the edit control's own procedure (both boxes forward to it)
  volatile LauncherPhase launcherPhase;
  HFONT windowFont;       // created at WM_CREATE, deleted at WM_DESTROY
  HBRUSH logBrush;        // stock white brush for the log box
  int32_t exitCode;       // set only by the close rule
  // An EndSession has been called and its SessionEnded has not arrived yet.
  // A second disconnect command in that time is dropped: the launcher thread
  // waiting in EndSession for an end thread that is itself waiting for the
  // launcher thread (to append its log line) would never wake up.
  volatile int32_t endPending;
};

extern LauncherWindowState g_launcher;

// Sent to the connection window by AppendLogLine on any other thread; lParam
// is the text. The launcher thread writes the line to mlo.log and to the log
// box, so lines of several threads never meet in the file (where one of them
// would be lost to a failed open) and come in the same order as in the box.
constexpr UINT MsgAppendLogLine = WM_APP + 1;

// The participant count last shown to a client (JoinAccepted, HostStatus).
// Touched only by the join thread.
extern int32_t g_lastCount;

// Launcher thread entry for _beginthreadex: version is the protocol version
// (0x0202) cast to a pointer. Runs the window until its message loop ends and
// returns the exit code (kLauncherGoOn or kLauncherAbandon; the latter also
// when the window cannot be created). The session is g_context.session, made
// by the caller before the thread starts.
unsigned __stdcall RunConnectionWindow(void* version);

// Appends text (with its own "\r\n") to the log box and, when logToFile is
// set, to mlo.log in the current directory. Any thread; from a worker thread
// it waits until the launcher thread has taken the text.
void AppendLogLine(const wchar_t* text);

// The launcher reporter, a SessionEventHandler: context is the connection
// window. Runs on the reporting worker thread.
void ReportLauncherEvent(int32_t code, SessionEvent* event, void* context);

// How the reporter plays its sounds: path relative to the current directory.
// The default plays the file asynchronously when it exists and is silent
// otherwise. Tests may replace it to see which sounds were asked for.
typedef void (*LauncherSoundPlayer)(const wchar_t* path);
extern LauncherSoundPlayer g_launcherSoundPlayer;
void PlayLauncherSound(const wchar_t* path);
// The platform's sound call behind PlayLauncherSound (PlaySoundW); a test
// records the calls in its place, as a machine without sound plays nothing.
typedef BOOL(WINAPI* PlaySoundCall)(LPCWSTR sound, HMODULE module, DWORD flags);
extern PlaySoundCall g_playSoundCall;
