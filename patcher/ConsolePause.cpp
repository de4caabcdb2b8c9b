/*
 * Flushes stdout first, since the child interpreter writes its prompt directly and would otherwise
 * overtake a message still buffered here.
 */
#include "ConsolePause.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace mlo_patch {

void PauseForKey() {
  std::fflush(stdout);
  DWORD mode = 0;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const bool console = in != nullptr && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode);
  std::system(console ? "PAUSE" : "PAUSE < NUL");
}

}  // namespace mlo_patch
