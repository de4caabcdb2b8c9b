// The room password as the handshake takes it: UTF-8 bytes of the text the
// player gave (mlo.ini's Network/RoomPassword, mlo_netcheck's --password),
// so that every PC makes the same bytes of the same text.
#pragma once

#include <cstdint>

#include "seal/SealCrypto.h"

struct RoomPassword {
  uint8_t bytes[kSealPasswordMaxBytes];
  int length;  // 0: no password
};

// From UTF-16 text (null-terminated). False, and an empty password, when
// the text does not fit or is not valid UTF-16.
bool RoomPasswordFromText(const wchar_t* text, RoomPassword* out);
// From text in the system's code page (a command line's).
bool RoomPasswordFromAnsi(const char* text, RoomPassword* out);
// Wipes it.
void ClearRoomPassword(RoomPassword* password);
