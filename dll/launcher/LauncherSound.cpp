/*
 * Checks that a sound file exists, then starts it through a replaceable pointer to the platform
 * call.
 */
#include "launcher/LauncherSound.h"

#include <mmsystem.h>

PlaySoundCall g_playSoundCall = PlaySoundW;

void PlayLauncherSound(const wchar_t* path) {
  if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return;
  g_playSoundCall(path, nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT);
}

LauncherSoundPlayer g_launcherSoundPlayer = PlayLauncherSound;
