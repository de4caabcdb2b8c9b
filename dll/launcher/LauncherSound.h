// The launcher's sounds: the reporters ask for a sound file by path; the
// player behind it is replaceable, for tests that see which were asked for.
#pragma once

#include <windows.h>

// How the reporters play their sounds: path relative to the current
// directory. The default plays the file asynchronously when it exists and is
// silent otherwise.
typedef void (*LauncherSoundPlayer)(const wchar_t* path);
extern LauncherSoundPlayer g_launcherSoundPlayer;

// The default player. Returns at once; a new sound replaces one still playing.
// Thread: the reporting worker threads; no lock.
void PlayLauncherSound(const wchar_t* path);

// The platform's sound call behind PlayLauncherSound (PlaySoundW); a test
// records the calls in its place, as a machine without sound plays nothing.
typedef BOOL(WINAPI* PlaySoundCall)(LPCWSTR sound, HMODULE module, DWORD flags);
extern PlaySoundCall g_playSoundCall;
