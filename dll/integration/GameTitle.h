// The game window's title: "<product> version 2.02<suffix>" in Shift-JIS
// (the game's window is an ANSI window). The suffix names the run:
// texts::kSuffixRecording, kSuffixPlayback, kSuffixWatching or none.
#pragma once
#include <windows.h>

// Formats the title into title (texts::kTitleBytes bytes). Any thread; no lock.
void FormatGameTitle(const char* suffix, char* title);

// Sets the title with suffix on window.
// Thread: game window's thread (another would wait for it); no lock.
void SetGameTitle(HWND window, const char* suffix);
