/*
 * Writes frame and event lines to one text file under a critical section. OpenHostLog has to come
 * first, before other threads log, because it creates the lock; until then the other functions
 * return without effect.
 */
#include "HostLog.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace testhost {
namespace {

CRITICAL_SECTION logLock;  // guards logFile
bool lockReady = false;
FILE* logFile = nullptr;

}  // namespace

bool OpenHostLog(const std::string& path) {
    if (!lockReady) {
        InitializeCriticalSection(&logLock);
        lockReady = true;
    }
    EnterCriticalSection(&logLock);
    logFile = std::fopen(path.c_str(), "w");
    LeaveCriticalSection(&logLock);
    return logFile != nullptr;
}

void CloseHostLog() {
    if (!lockReady) return;
    EnterCriticalSection(&logLock);
    if (logFile) std::fclose(logFile);
    // The lock itself is kept, so a thread that logs after the close finds a null file and writes
    // nothing.
    logFile = nullptr;
    LeaveCriticalSection(&logLock);
}

// Game thread.
void LogFrame(uint32_t frame, const uint16_t inputs[3], uint32_t hash) {
    if (!lockReady) return;
    EnterCriticalSection(&logLock);
    if (logFile) {
        std::fprintf(logFile, "%u %03x %03x %03x %08x\n", frame, inputs[0], inputs[1], inputs[2],
                     hash);
        // Flushed per line, so the lines so far survive if the process dies.
        std::fflush(logFile);
    }
    LeaveCriticalSection(&logLock);
}

// Any thread.
void LogEvent(const char* format, ...) {
    if (!lockReady) return;
    // Formatted before the lock is taken; text beyond 511 characters is cut off.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    EnterCriticalSection(&logLock);
    if (logFile) {
        std::fprintf(logFile, "# %s\n", line);
        std::fflush(logFile);
    }
    LeaveCriticalSection(&logLock);
}

}  // namespace testhost
