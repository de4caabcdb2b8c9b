/*
 * Holds frames back by polling a step file and mirrors the window's key messages into a keys file.
 * The key table persists between messages, so each one is compared with the state already known.
 */
#include "Automation.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace testhost {
namespace {

constexpr DWORD kStepPollMs = 2;
bool keyDown[256];

// A missing, empty or non-numeric file gives 0, so a frame counted from 1 keeps waiting.
long ReadNumber(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    char text[32] = {};
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    return std::strtol(text, nullptr, 10);
}

}  // namespace

bool FileExists(const std::string& path) {
    return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool WaitForStep(const std::string& stepFile, uint32_t frame, volatile long* stop) {
    while (!*stop) {
        if (ReadNumber(stepFile) >= static_cast<long>(frame)) return true;
        Sleep(kStepPollMs);
    }
    return false;
}

void NoteKeyMessage(const std::string& keysFile, unsigned message, uintptr_t lParam) {
    // Bits 16 to 22 carry the scan code and bit 24 the extended flag: right Ctrl, 0x1D extended,
    // becomes 0x9D.
    const unsigned code = ((lParam >> 16) & 0x7F) | (((lParam >> 24) & 1) ? 0x80 : 0);
    const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    // Auto-repeat messages for a held key end here without rewriting the file.
    if (keyDown[code] == down) return;
    keyDown[code] = down;
    if (keysFile.empty()) return;
    // Written beside the file and moved over it, so a reader never sees half.
    const std::string temp = keysFile + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return;
    for (unsigned c = 0; c < 256; ++c)
        if (keyDown[c]) std::fprintf(f, "%02x ", c);
    std::fprintf(f, "\n");
    std::fclose(f);
    MoveFileExA(temp.c_str(), keysFile.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace testhost
