/*
 * Puts the game's file and save-data calls through rules that depend on the session.
 * CreateFileHook prepares what follows: each open sets or clears g_context.keyConfigReads, which
 * ReadFileHook uses both as its switch and as the next value to hand out. The session mode decides
 * whether writes and truncating opens take effect. Data blocks are edited by scanning their raw
 * bytes for key names, after the real routine when loading and before it when saving.
 */
#include "integration/FileGuards.h"

#include <cstring>

#include "core/GameContext.h"
#include "core/HostGame.h"
#include "core/LittleEndian.h"
#include "integration/LoopAgreement.h"

CreateFileAFunction realCreateFileA = nullptr;
ReadFileFunction realReadFile = nullptr;
WriteFileFunction realWriteFile = nullptr;
LoadDataFunction realLoadData = nullptr;
SaveDataFunction realSaveData = nullptr;

namespace {

constexpr std::size_t kLoopNumLength = sizeof host::kLoopNumKey - 1;          // 7
constexpr std::size_t kLastPlayLapLength = sizeof host::kLastPlayLapKey - 1;  // 11
// Must not be 0, because ReadFileHook takes a count of 0 as "not armed".
constexpr std::int32_t kKeyConfigArmed = host::kVirtualKeyFirst;  // value of the first read
constexpr LONG kReadStep = 4;  // the game reads its configuration in 4-byte pieces

// PlaybackEnded counts too, so the player's files stay protected after the replay is over, while
// the game is still running.
bool IsPlaybackMode() {
  const SessionMode mode = g_context.mode;
  return mode == SessionMode::Playback || mode == SessionMode::PlaybackEnded;
}

bool KeyAt(const std::uint8_t* data, std::size_t size, std::size_t i, const char* key,
           std::size_t keyLength) {
  // The length test comes first, so memcmp never reads past the block.
  return i + keyLength <= size && std::memcmp(data + i, key, keyLength) == 0;
}

// "loopNum" at i that counts, with its whole value field inside the data.
bool CountingLoopNumAt(const std::uint8_t* data, std::size_t size, std::size_t i) {
  // i > 0 must be tested before data[i - 1] is read. With a 0 byte at offset 0 and "loopNum" at 1
  // the key counts; as the tail of a longer name it does not.
  return i > 0 && data[i - 1] == 0 && KeyAt(data, size, i, host::kLoopNumKey, kLoopNumLength) &&
         i + host::kLoopNumValueOffset + 4 <= size;
}

}  // namespace

// ---- Data-block edits ----------------------------------------------------------

void EditLoadedBlock(std::uint8_t* data, std::int32_t size, LoopNumberStep step,
                     void* context) {
  // A negative size has to stop here: cast to size_t it would become a huge length.
  if (data == nullptr || size <= 0) return;
  const auto n = static_cast<std::size_t>(size);
  for (std::size_t i = 0; i < n; ++i) {
    // Unlike "loopNum", this key needs no 0 byte before it and may stand at offset 0.
    if (KeyAt(data, n, i, host::kLastPlayLapKey, kLastPlayLapLength) &&
        i + host::kLastPlayLapValueOffset + 4 <= n) {
      WriteU32(data + i + host::kLastPlayLapValueOffset, 0);
    }
    if (CountingLoopNumAt(data, n, i)) {
      std::uint8_t* field = data + i + host::kLoopNumValueOffset;
      // step runs once for each counting field, and its result replaces the value in place before
      // the scan moves on.
      WriteU32(field, step(ReadU32(field), context));
    }
  }
}

void RaiseSavedLoopNumber(std::uint8_t* data, std::int32_t size, std::uint32_t floor) {
  if (data == nullptr || size <= 0) return;
  const auto n = static_cast<std::size_t>(size);
  // Starts at 1 because each candidate looks at the byte before it.
  for (std::size_t i = 1; i < n; ++i) {
    if (data[i - 1] != 0 || !KeyAt(data, n, i, host::kLoopNumKey, kLoopNumLength)) continue;
    if (i + host::kLoopNumValueOffset + 4 <= n) {
      std::uint8_t* field = data + i + host::kLoopNumValueOffset;
      // With floor 5, a stored 3 becomes 5 and a stored 8 stays.
      if (ReadU32(field) < floor) WriteU32(field, floor);
    }
    // Reached even when the value field was cut off by the end of the block; a later "loopNum" is
    // not tried instead.
    return;  // only the first occurrence
  }
}

// ---- The hooks -----------------------------------------------------------------

HANDLE WINAPI CreateFileHook(LPCSTR name, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                             HANDLE templateFile) {
  const bool keyConfig = name != nullptr && std::strcmp(name, host::kKeyConfigFileName) == 0;
  // Set before the real open and whatever its outcome. The handle is not remembered: the state
  // belongs to the latest open, and opening the file again restarts the values from the first.
  g_context.keyConfigReads = keyConfig ? kKeyConfigArmed : 0;
  if (name != nullptr && std::strstr(name, host::kSaveDataNamePart) != nullptr &&
      IsPlaybackMode() && disposition == host::kCreateAlways) {
    // OPEN_ALWAYS still creates a missing file, so the open succeeds in the same cases, but an
    // existing one keeps its contents.
    disposition = host::kOpenAlways;  // keep the player's save data untruncated
  }
  return realCreateFileA(name, access, share, security, disposition, flags, templateFile);
}

BOOL WINAPI ReadFileHook(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done,
                         LPOVERLAPPED overlapped) {
  const std::int32_t v = g_context.keyConfigReads;
  if (v == 0) return realReadFile(file, buffer, count, done, overlapped);
  // The read count doubles as the value: the first read gets kVirtualKeyFirst, the next one more,
  // up to kVirtualKeyLast. Reads beyond that get kKeyConfigUnassigned.
  const std::int32_t entry = v <= host::kVirtualKeyLast ? v : host::kKeyConfigUnassigned;
  // One 4-byte value whatever was asked for; a smaller buffer gets only the
  // bytes it has room for.
  if (buffer != nullptr) std::memcpy(buffer, &entry, count < sizeof entry ? count : sizeof entry);
  g_context.keyConfigReads = v + 1;
  // The real file stays in step with the reads the game believes it made.
  SetFilePointer(file, kReadStep, nullptr, FILE_CURRENT);
  return TRUE;
}

BOOL WINAPI WriteFileHook(HANDLE file, LPCVOID data, DWORD count, LPDWORD done,
                          LPOVERLAPPED overlapped) {
  if (IsPlaybackMode()) return TRUE;
  return realWriteFile(file, data, count, done, overlapped);
}

std::int32_t __cdecl LoadDataHook(std::uint32_t first, std::uint32_t second,
                                  std::uint8_t* buffer) {
  const std::int32_t n = realLoadData(first, second, buffer);
  // Must follow the real load, which fills the buffer and gives the length to scan. A result of 0
  // or below leaves the buffer unedited.
  EditLoadedBlock(buffer, n, LoopNumberStepForGame, nullptr);
  return n;
}

std::int32_t __cdecl SaveDataHook(std::uint8_t* buffer, std::int32_t length,
                                  std::uint32_t third) {
  // Done before the real save so that the raised number is what gets saved. The game's own buffer
  // is changed, not a copy.
  RaiseSavedLoopNumber(buffer, length, g_context.localLoopNumber);
  return realSaveData(buffer, length, third);
}
