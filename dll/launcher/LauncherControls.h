// The connection window's controls and the state every launcher file
// shares: control identifiers, the phase, the window's handles, and the
// control changes that several files make (the Idle controls, the "観戦"
// check box). Written by the launcher thread; the reporters read the
// handles and set the phase.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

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
constexpr int kIdWatch = 0x400A;       // "観戦" check box
constexpr int kIdPortMap = 0x400B;     // "ルーターのポートを自動で開く" check box
constexpr int kIdPortMapCopy = 0x400C; // "アドレスをコピー" push button, at the check box's place
constexpr int kIdRelay = 0x400D;       // "中継を使う" check box, host mode, at the watch box's place

enum class LauncherPhase : int32_t {
  Idle = 0,           // no session open
  Communicating = 1,  // hosting, joining or joined
  Starting = 2,       // play announced; the window is about to close
};

// The connection window's process-wide state. Written by the launcher thread;
// the reporters read the handles, set launcherPhase and clear endPending.
struct LauncherWindowState {
  HWND window;            // the connection window itself
  DWORD threadId;         // the launcher thread
  HWND addressBox;        // control 0x4002
  HWND portBox;           // control 0x4003
  HWND logBox;            // control 0x4008
  WNDPROC editProcedure;  // the edit control's own procedure (both boxes forward to it)
  std::atomic<LauncherPhase> launcherPhase;  // set by the launcher thread and the reporters
  HFONT windowFont;       // created at WM_CREATE, deleted at WM_DESTROY
  HBRUSH logBrush;        // stock white brush for the log box
  int32_t exitCode;       // set only by the close rule
  // An EndSession has been called and its SessionEnded has not arrived yet.
  // A second disconnect command in that time is dropped: the launcher thread
  // waiting in EndSession for an end thread that is itself waiting for the
  // launcher thread (to append its log line) would never wake up.
  std::atomic<int32_t> endPending;  // set by the launcher thread, cleared by the reporter
};

extern LauncherWindowState g_launcher;

// Puts g_launcher back to its state before a window exists: no handles,
// Idle, no end pending, exit code 0.
// Thread: the launcher thread, before it creates the window; no lock.
void ResetLauncherWindowState();

// The Idle controls: mode buttons, boxes and recruitment buttons as the mode
// says, "接続" shown and enabled, "切断" hidden.
// Thread: any (the launcher thread or a reporting worker); no lock.
void RestoreIdleControls(HWND window);

// The "観戦" check box is enabled only in client mode while idle.
// Thread: the launcher thread or a reporting worker; no lock.
void EnableWatchControl(HWND window, bool idle);

// The "ルーターのポートを自動で開く" check box is enabled only in host mode while
// idle: a client opens no port, its datagrams go out and the answers come back.
// Thread: the launcher thread or a reporting worker; no lock.
void EnablePortMapControl(HWND window, bool idle);

// The "中継を使う" check box takes the "観戦" box's place in host mode (a host
// does not watch) and is enabled only while idle with a relay server in
// mlo.ini; in client mode the watch box is back.
// Thread: the launcher thread or a reporting worker; no lock.
void EnableRelayControl(HWND window, bool idle);
