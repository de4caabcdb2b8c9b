#include "HostFiles.h"

#include "HostCalls.h"
#include "HostLog.h"

#include <windows.h>

namespace testhost {

bool ReadKeyConfigFile(KeyConfig* config) {
    HANDLE f = HostCreateFileA(kKeyConfigFile, GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        *config = DefaultKeyConfig();
        return false;
    }
    // Each entry is read into a word that already holds -1: a read past the
    // end of the file leaves it so. The byte count is not relied on.
    KeyConfig c = EmptyKeyConfig();
    for (int i = 0; i < kKeyConfigEntries; ++i) {
        DWORD got = 0;
        if (!HostReadFile(f, &c.entry[i], 4, &got, nullptr)) c.entry[i] = -1;
    }
    CloseHandle(f);
    *config = c;
    return true;
}

// Target of the E8 call at RVA 0xB98C4: places the data block of the named
// file into buffer (at most capacity bytes) and returns its length. When
// the file holds no valid block it places a fresh one, so that the block
// always carries a loop number.
extern "C" int LoadProgressRoutine(const char* name, int capacity, uint8_t* buffer) {
    int placed = 0;
    HANDLE f = HostCreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        DWORD got = 0;
        if (HostReadFile(f, buffer, static_cast<DWORD>(capacity), &got, nullptr))
            placed = static_cast<int>(got);
        CloseHandle(f);
    }
    Progress probe{};
    if (placed <= 0 || !ParseProgressBlock(buffer, static_cast<size_t>(placed), &probe)) {
        const Progress fresh{};
        placed = static_cast<int>(BuildProgressBlock(fresh, buffer, static_cast<size_t>(capacity)));
    }
    return placed;
}

// Target of the E8 call at RVA 0xB9DF3: writes the block to the named file,
// re-created, and returns 1 when the write succeeded.
extern "C" int SaveProgressRoutine(const uint8_t* buffer, int length, const char* name) {
    HANDLE f = HostCreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 0;
    DWORD written = 0;
    BOOL ok = HostWriteFile(f, buffer, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(f);
    return ok ? 1 : 0;
}

Progress LoadProgress() {
    uint8_t block[kProgressCapacity] = {};
    const int n = HostLoadProgress(kSaveFile, kProgressCapacity, block);
    Progress p{};
    if (n <= 0 || n > kProgressCapacity ||
        !ParseProgressBlock(block, static_cast<size_t>(n), &p))
        LogEvent("progress data unreadable (%d bytes); starting fresh", n);
    return p;
}

bool SaveProgress(const Progress& progress) {
    uint8_t block[kProgressCapacity];
    const size_t n = BuildProgressBlock(progress, block, sizeof block);
    return n > 0 && HostSaveProgress(block, static_cast<int>(n), kSaveFile) == 1;
}

}  // namespace testhost
