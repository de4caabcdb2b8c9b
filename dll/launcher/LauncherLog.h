// The launcher's log: the log box and, when logToFile is set, mlo.log in
// the current directory (UTF-16LE).
#pragma once

#include <windows.h>

// Sent to the connection window by AppendLogLine on any other thread; lParam
// is the text. The launcher thread writes the line to mlo.log and to the log
// box, so lines of several threads never meet in the file (where one of them
// would be lost to a failed open) and come in the same order as in the box.
constexpr UINT MsgAppendLogLine = WM_APP + 1;

// Appends text (with its own "\r\n") to the log box and the file. From a
// worker it waits until the launcher thread has taken the text; once the
// window is gone it writes the file alone.
// Thread: any; no lock.
void AppendLogLine(const wchar_t* text);

// Writes a log line to mlo.log and the log box. Thread: launcher thread; no lock.
void AppendLogLineHere(const wchar_t* text);

// The session stamp line in mlo.log, at window creation.
// Thread: launcher thread; no lock.
void WriteLogStamp();
