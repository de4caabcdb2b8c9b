// The interpreter's press-any-key pause after a failure message.
#pragma once

namespace mlo_patch {
// Runs "PAUSE" through the command interpreter. When standard input is not a
// console (closed, a pipe, a file) the pause reads from NUL instead, so the
// prompt still shows but nothing can hang waiting for a key.
void PauseForKey();
}
