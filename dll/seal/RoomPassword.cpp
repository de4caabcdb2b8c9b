/*
 * Turns the player's text into the UTF-8 bytes that key derivation takes; code-page text goes
 * through UTF-16 first, so both ways end in the same conversion.
 */
#include "seal/RoomPassword.h"

#include <windows.h>

#include <cstring>

bool RoomPasswordFromText(const wchar_t* text, RoomPassword* out) {
  // Cleared before any check, so a failure further down leaves an empty password, not the previous
  // one.
  ClearRoomPassword(out);
  if (!text || !text[0]) return true;
  char utf8[kSealPasswordMaxBytes + 1];  // and the terminator
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, utf8, sizeof utf8,
                                    nullptr, nullptr);
  // n counts the terminator; 0 is a failure (too long, or a lone surrogate).
  const bool ok = n > 1;
  if (ok) {
    std::memcpy(out->bytes, utf8, n - 1);
    // The terminator is not part of the password: "abc" gives n = 4 and length 3.
    out->length = n - 1;
  }
  SealWipe(utf8, sizeof utf8);
  return ok;
}

bool RoomPasswordFromAnsi(const char* text, RoomPassword* out) {
  ClearRoomPassword(out);
  if (!text || !text[0]) return true;
  wchar_t wide[kSealPasswordMaxBytes + 1];
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, wide,
                                    kSealPasswordMaxBytes + 1);
  const bool ok = n > 1 && RoomPasswordFromText(wide, out);
  SealWipe(wide, sizeof wide);
  return ok;
}

void ClearRoomPassword(RoomPassword* password) { SealWipe(password, sizeof *password); }
