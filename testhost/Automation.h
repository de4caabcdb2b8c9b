// Hooks for tests that drive the game from outside. The game's input still
// comes only from its DirectInput devices; these only let a driver pace the
// frames and see which keys the window has received.
//   step file: frame n (counted from 1) is read only once the file holds a
//              number of at least n, so a driver can set the keys first;
//   keys file: the DirectInput scan codes of the keys the game window holds
//              down (hex, space-separated), rewritten on every change.
#pragma once

#include <cstdint>
#include <string>

namespace testhost {

// Game thread. Waits until frame may be read; false when stop became true.
bool WaitForStep(const std::string& stepFile, uint32_t frame, volatile long* stop);

// Main thread (the window procedure): a key message seen by the window.
void NoteKeyMessage(const std::string& keysFile, unsigned message, uintptr_t lParam);

bool FileExists(const std::string& path);

}  // namespace testhost
