/*
 * Converts a Progress to and from the save block, with kEntries as the single table that both
 * directions use. A new value needs a field and a row there; the block's size and entry count
 * follow from the table.
 */
#include "ProgressData.h"

#include <cstring>

namespace testhost {
namespace {

constexpr char kMagic[4] = {'M', 'L', 'S', 'V'};
constexpr uint32_t kVersion = 1;
constexpr uint8_t kTypeInteger = 'i';
constexpr size_t kHeaderBytes = 12;  // magic, version, entry count
constexpr size_t kMaxKey = 32;

struct Entry {
    const char* key;
    uint32_t Progress::*field;
};
constexpr Entry kEntries[] = {
    {"playCount", &Progress::playCount},
    {"loopNum", &Progress::loopNumber},
    {"lastPlayLap", &Progress::lastPlayLap},
    {"bestScore", &Progress::bestScore},
};

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
    // The top byte is cast before its shift, which could otherwise overflow a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

size_t BuildProgressBlock(const Progress& progress, uint8_t* out, size_t capacity) {
    // The size is summed before anything is written, so a buffer that is too short stays
    // untouched. The four keys have 36 characters: 12 + 36 + 4 x 9 = 84 bytes.
    size_t need = kHeaderBytes;
    for (const Entry& e : kEntries) need += 1 + std::strlen(e.key) + 1 + 3 + 4;
    if (need > capacity) return 0;
    std::memcpy(out, kMagic, 4);
    Put32(out + 4, kVersion);
    Put32(out + 8, sizeof(kEntries) / sizeof(kEntries[0]));
    size_t at = kHeaderBytes;
    for (const Entry& e : kEntries) {
        const size_t len = std::strlen(e.key);
        out[at++] = 0;
        std::memcpy(out + at, e.key, len);
        at += len;
        out[at++] = 0;
        out[at++] = kTypeInteger;
        out[at++] = 0;
        out[at++] = 0;
        Put32(out + at, progress.*e.field);
        at += 4;
    }
    return at;
}

bool ParseProgressBlock(const uint8_t* data, size_t length, Progress* out) {
    if (length < kHeaderBytes || std::memcmp(data, kMagic, 4) != 0) return false;
    if (Get32(data + 4) != kVersion) return false;
    const uint32_t count = Get32(data + 8);
    // Works on a copy that starts from the caller's values: a key the block lacks keeps its value,
    // and a later failure leaves *out unchanged.
    Progress p = *out;
    size_t at = kHeaderBytes;
    for (uint32_t n = 0; n < count; ++n) {
        if (at >= length || data[at] != 0) return false;
        ++at;
        const size_t keyStart = at;
        while (at < length && data[at] != 0 && at - keyStart <= kMaxKey) ++at;
        if (at >= length || data[at] != 0) return false;
        const size_t keyLen = at - keyStart;
        // at stands on the key's closing 0, so the type, two zeros and the value end 8 bytes on;
        // the length is tested before any of them is read.
        if (at + 1 + 3 + 4 > length || data[at + 1] != kTypeInteger) return false;
        const uint32_t value = Get32(data + at + 4);
        // An unknown key is skipped; of a repeated key the last value counts.
        for (const Entry& e : kEntries)
            if (std::strlen(e.key) == keyLen &&
                std::memcmp(data + keyStart, e.key, keyLen) == 0)
                p.*e.field = value;
        at += 1 + 3 + 4;
    }
    *out = p;
    return true;
}

}  // namespace testhost
