/*
 * Composes the title bytes and sets them with the ANSI call, since the texts are Shift-JIS.
 */
#include "integration/GameTitle.h"

#include <cstdio>

#include "integration/GameTexts.h"

void FormatGameTitle(const char* suffix, char* title) {
  // An overlong suffix is cut, leaving room for the terminator.
  std::snprintf(title, texts::kTitleBytes, texts::kTitleFormat, texts::kProductName,
                texts::kVersionMajor, texts::kVersionMinor, texts::kVersionPatch, suffix);
}

void SetGameTitle(HWND window, const char* suffix) {
  char title[texts::kTitleBytes];
  FormatGameTitle(suffix, title);
  SetWindowTextA(window, title);
}
