// Entry of mlo.dll: at attach, the patches of the host image; nothing is
// undone at detach, the patches stay for the life of the process.
#include <windows.h>

#include "core/GameContext.h"
#include "integration/PatchTable.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_context.module = instance;
    InstallHostPatches();
  }
  return TRUE;
}
