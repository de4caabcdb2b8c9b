// The game's files, read and written only through its import slots.
#pragma once

#include "KeyConfig.h"
#include "ProgressData.h"

namespace testhost {

constexpr const char* kKeyConfigFile = "keyconfig.dat";
constexpr const char* kSaveFile = "save0.dat";

// Opens keyconfig.dat and at once reads its 57 entries in 4-byte pieces. An
// entry the file does not hold stays -1. False when the file cannot be
// opened (then *config is the default configuration).
bool ReadKeyConfigFile(KeyConfig* config);

// Loads the progress data through the call at RVA 0xB98C4. A missing or
// unreadable save0.dat gives the fresh progress of a new player.
Progress LoadProgress();

// Saves it through the call at RVA 0xB9DF3; false when the file could not
// be written.
bool SaveProgress(const Progress& progress);

}  // namespace testhost
