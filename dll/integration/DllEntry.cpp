// Entry of mlo.dll: at attach, the patches of the host image; nothing is
// undone at detach, the patches stay for the life of the process. At the
// process's end a router port still held is given back.
#include <windows.h>

#include "core/GameContext.h"
#include "integration/PatchTable.h"
#include "portmap/PortMap.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_context.module = instance;
    InstallHostPatches();
  }
  // reserved is set when the process ends: its other threads are gone then,
  // the mapping thread among them, perhaps before it removed its mappings.
  if (reason == DLL_PROCESS_DETACH && reserved) ReleasePortMappingsAtExit();
  return TRUE;
}
