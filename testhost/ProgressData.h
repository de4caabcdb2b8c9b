// The game's progress data block (save0.dat): a header and a list of named
// 32-bit values. Each entry is a 0 byte, the key's characters, a 0 byte, a
// type byte 'i', two 0 bytes and the little-endian value, so the value stands
// 4 bytes after the key's last character ("loopNum" at key + 11,
// "lastPlayLap" at key + 15). Plain data and plain functions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testhost {

constexpr int kProgressCapacity = 512;

struct Progress {
    uint32_t loopNumber;   // "loopNum": loops of the game completed
    uint32_t lastPlayLap;  // "lastPlayLap": laps of the last session
    uint32_t playCount;    // "playCount"
    uint32_t bestScore;    // "bestScore"
};

// Writes the block; returns its length, or 0 when capacity is too small.
size_t BuildProgressBlock(const Progress& progress, uint8_t* out, size_t capacity);

// Reads a block; false when it is not one (then *out is unchanged).
bool ParseProgressBlock(const uint8_t* data, size_t length, Progress* out);

}  // namespace testhost
