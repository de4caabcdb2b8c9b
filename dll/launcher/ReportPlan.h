// What the launcher reporter does for one session event, as plain data: the
// sound, the button changes, the log line and the posted command. Worked out
// without any window, so every row of the reporting table can be checked on
// its own; ReportLauncherEvent carries the plan out on the window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/NetSession.h"

// Sound files, relative to the current directory.
constexpr wchar_t kSoundJoin[] = L"sound\\join.wav";
constexpr wchar_t kSoundLeave[] = L"sound\\leave.wav";
constexpr wchar_t kSoundStart[] = L"sound\\start.wav";

// Length of the reporter's line buffer, terminator included.
constexpr size_t kReportLineLength = 128;

// Change of one push button's enabled state.
enum class ButtonChange { None, Enable, Disable };

struct ReportPlan {
  const wchar_t* sound = nullptr;  // sound file to play, or none
  ButtonChange start = ButtonChange::None;       // "ゲーム開始"
  ButtonChange disconnect = ButtonChange::None;  // "切断"
  bool restoreIdle = false;     // give the Idle controls back, phase = Idle
  bool playStarts = false;      // caution notice, phase = Starting, post WM_CLOSE
  bool lineFirst = false;       // the line comes before the button changes
  wchar_t line[kReportLineLength] = {};  // empty: no line
  bool postDisconnect = false;  // post the "切断" command as the last step
  int32_t newLastCount = -1;    // value for the client's lastCount, -1 unchanged
};

// The plan for code. event may be null; it is read only for the events that
// carry a record. isHost tells the rows split by side apart; lastCount is the
// participant count last shown to a client.
ReportPlan PlanLauncherReport(int32_t code, const SessionEvent* event, bool isHost,
                              int32_t lastCount);

// "マローランタンオンライン version 2.02" for version 0x0202, into out (count
// units, terminator included).
void FormatLauncherTitle(wchar_t* out, size_t count, uint32_t version);
