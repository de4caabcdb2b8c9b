// A process that is not the game: its own code and data lie far above the
// host game's patch places. Loads mlo.dll (argument 1), unloads it, then
// checks that its own file and window calls still work. Exit code 0 when
// all held, else the number of the step that failed.
#include <windows.h>

#include <cstdio>
#include <cstring>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 1;
  HMODULE dll = LoadLibraryW(argv[1]);
  if (!dll) return 2;  // attach returned FALSE, or the DLL could not load
  if (!FreeLibrary(dll)) return 3;

  HANDLE file = CreateFileA("probe.dat", GENERIC_WRITE | GENERIC_READ, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 4;
  DWORD done = 0;
  const char text[] = "probe";
  if (!WriteFile(file, text, sizeof text, &done, nullptr) || done != sizeof text) return 5;
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  char back[8] = {};
  if (!ReadFile(file, back, sizeof text, &done, nullptr) || std::strcmp(back, text) != 0) return 6;
  CloseHandle(file);
  DeleteFileA("probe.dat");

  HWND window = CreateWindowExA(0, "STATIC", "probe", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
  if (!window) return 7;
  char title[16] = {};
  GetWindowTextA(window, title, sizeof title);
  if (std::strcmp(title, "probe") != 0) return 8;
  DestroyWindow(window);
  std::printf("probe done\n");
  return 0;
}
