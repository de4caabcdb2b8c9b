#include "integration/FileGuards.h"

#include <cstring>

#include "core/GameContext.h"
#include "core/HostGame.h"
#include "net/NetSession.h"
#include "replay/ReplayLog.h"

CreateFileAFn g_realCreateFileA = nullptr;
ReadFileFn g_realReadFile = nullptr;
WriteFileFn g_realWriteFile = nullptr;
LoadDataFn g_realLoadData = nullptr;
SaveDataFn g_realSaveData = nullptr;

LoopNumberRecords g_loopNumberRecords = {};

namespace {

constexpr std::size_t kLoopNumLength = sizeof host::kLoopNumKey - 1;          // 7
constexpr std::size_t kLastPlayLapLength = sizeof host::kLastPlayLapKey - 1;  // 11
constexpr std::int32_t kKeyConfigArmed = host::kVirtualKeyFirst;  // value of the first read
constexpr LONG kReadStep = 4;  // the game reads its configuration in 4-byte pieces
constexpr DWORD kPollMs = 1;

bool IsPlaybackMode() {
  const SessionMode mode = g_context.mode;
  return mode == SessionMode::Playback || mode == SessionMode::PlaybackEnded;
}

std::uint32_t GetU32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);  // the host's data is little-endian, as is x86
  return v;
}

void PutU32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

bool KeyAt(const std::uint8_t* data, std::size_t size, std::size_t i, const char* key,
           std::size_t keyLength) {
  return i + keyLength <= size && std::memcmp(data + i, key, keyLength) == 0;
}

// "loopNum" at i that counts, with its whole value field inside the data.
bool CountingLoopNumAt(const std::uint8_t* data, std::size_t size, std::size_t i) {
  return i > 0 && data[i - 1] == 0 && KeyAt(data, size, i, host::kLoopNumKey, kLoopNumLength) &&
         i + host::kLoopNumValueOffset + 4 <= size;
}

// Reads the slot's state as the receive thread leaves it (not cached).
std::uint8_t SlotState(const NetSession* session, int slot) {
  return *static_cast<const volatile std::uint8_t*>(&session->slotState[slot]);
}

void SendLoopNumberRecord(NetSession* session, std::uint32_t value, std::int32_t origin) {
  std::uint8_t record[kLoopNumberRecordBytes];
  PutU32(record, kLoopNumberRecordKind);
  PutU32(record + 4, value);
  SendReliable(session, kLoopNumberRecordBytes, record, static_cast<std::uint8_t>(origin));
}

}  // namespace

// ---- Data-block edits ----------------------------------------------------------

void EditLoadedBlock(std::uint8_t* data, std::int32_t size, LoopNumberStep step,
                     void* context) {
  if (data == nullptr || size <= 0) return;
  const auto n = static_cast<std::size_t>(size);
  for (std::size_t i = 0; i < n; ++i) {
    if (KeyAt(data, n, i, host::kLastPlayLapKey, kLastPlayLapLength) &&
        i + host::kLastPlayLapValueOffset + 4 <= n) {
      PutU32(data + i + host::kLastPlayLapValueOffset, 0);
    }
    if (CountingLoopNumAt(data, n, i)) {
      std::uint8_t* field = data + i + host::kLoopNumValueOffset;
      PutU32(field, step(GetU32(field), context));
    }
  }
}

void RaiseSavedLoopNumber(std::uint8_t* data, std::int32_t size, std::uint32_t floor) {
  if (data == nullptr || size <= 0) return;
  const auto n = static_cast<std::size_t>(size);
  for (std::size_t i = 1; i < n; ++i) {
    if (data[i - 1] != 0 || !KeyAt(data, n, i, host::kLoopNumKey, kLoopNumLength)) continue;
    if (i + host::kLoopNumValueOffset + 4 <= n) {
      std::uint8_t* field = data + i + host::kLoopNumValueOffset;
      if (GetU32(field) < floor) PutU32(field, floor);
    }
    return;  // only the first occurrence
  }
}

// ---- Loop-number records and the agreement ------------------------------------

void NoteLoopNumberRecord(LoopNumberRecords* records, std::int32_t slot,
                          const std::uint8_t* payload, std::int32_t length) {
  if (records == nullptr || payload == nullptr || slot < 0 || slot >= kSlotCount ||
      length < kLoopNumberRecordBytes || GetU32(payload) != kLoopNumberRecordKind) {
    return;
  }
  // One writer per entry (the receive thread): read, count up, store whole.
  const LONGLONG previous = InterlockedCompareExchange64(&records->latest[slot], 0, 0);
  const auto serial = static_cast<std::uint32_t>(static_cast<ULONGLONG>(previous) >> 32) + 1;
  const auto packed = static_cast<LONGLONG>(static_cast<ULONGLONG>(serial) << 32 |
                                            GetU32(payload + 4));
  InterlockedExchange64(&records->latest[slot], packed);
}

bool TakeLoopNumberRecord(LoopNumberRecords* records, std::int32_t slot,
                          std::uint32_t* value) {
  if (records == nullptr || slot < 0 || slot >= kSlotCount) return false;
  const LONGLONG latest = InterlockedCompareExchange64(&records->latest[slot], 0, 0);
  const LONGLONG serial = static_cast<LONGLONG>(static_cast<ULONGLONG>(latest) >> 32);
  if (serial <= records->used[slot]) return false;
  records->used[slot] = serial;
  *value = static_cast<std::uint32_t>(static_cast<ULONGLONG>(latest));
  return true;
}

std::uint32_t AgreeLoopNumber(NetSession* session, std::int32_t localSlot,
                              std::uint32_t ownValue, LoopNumberRecords* records) {
  if (session == nullptr) return ownValue;
  if (localSlot == 0) {
    std::uint32_t agreed = ownValue;
    for (int s = 1; s < kSlotCount; ++s) {
      // No time limit of its own: the session's timeouts end a peer's play.
      while (SlotState(session, s) == kSlotPlaying) {
        std::uint32_t theirs;
        if (TakeLoopNumberRecord(records, s, &theirs)) {
          if (theirs < agreed) agreed = theirs;
          break;
        }
        Sleep(kPollMs);
      }
    }
    SendLoopNumberRecord(session, agreed, 0);
    return agreed;
  }
  if (localSlot == 1 || localSlot == 2) {
    SendLoopNumberRecord(session, ownValue, localSlot);
    while (SlotState(session, 0) == kSlotPlaying) {
      std::uint32_t hosts;
      if (TakeLoopNumberRecord(records, 0, &hosts)) return hosts;
      Sleep(kPollMs);
    }
  }
  return ownValue;  // the host left first: keep the player's own value
}

std::uint32_t LoopNumberStepForGame(std::uint32_t value, void*) {
  g_context.localLoopNumber = value;
  if (g_context.inPlay == 1) {
    std::uint32_t agreed = value;
    const std::int32_t slot = g_context.localSlot;
    if (g_context.session != nullptr && slot >= 0 && slot < kSlotCount) {
      agreed = AgreeLoopNumber(g_context.session, slot, value, &g_loopNumberRecords);
    }
    if (g_context.mode == SessionMode::Recording && g_context.replay != nullptr) {
      g_context.replay->loopNumber = agreed;
    }
    return agreed;
  }
  if (g_context.mode == SessionMode::Playback && g_context.replay != nullptr) {
    return g_context.replay->loopNumber;
  }
  return value;
}

// ---- The hooks -----------------------------------------------------------------

HANDLE WINAPI CreateFileHook(LPCSTR name, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                             HANDLE templateFile) {
  const bool keyConfig = name != nullptr && std::strcmp(name, host::kKeyConfigFileName) == 0;
  g_context.keyConfigReads = keyConfig ? kKeyConfigArmed : 0;
  if (name != nullptr && std::strstr(name, host::kSaveDataNamePart) != nullptr &&
      IsPlaybackMode() && disposition == host::kCreateAlways) {
    disposition = host::kOpenAlways;  // keep the player's save data untruncated
  }
  return g_realCreateFileA(name, access, share, security, disposition, flags, templateFile);
}

BOOL WINAPI ReadFileHook(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done,
                         LPOVERLAPPED overlapped) {
  const std::int32_t v = g_context.keyConfigReads;
  if (v == 0) return g_realReadFile(file, buffer, count, done, overlapped);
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
  return g_realWriteFile(file, data, count, done, overlapped);
}

std::int32_t __cdecl LoadDataHook(std::uint32_t first, std::uint32_t second,
                                  std::uint8_t* buffer) {
  const std::int32_t n = g_realLoadData(first, second, buffer);
  EditLoadedBlock(buffer, n, LoopNumberStepForGame, nullptr);
  return n;
}

std::int32_t __cdecl SaveDataHook(std::uint8_t* buffer, std::int32_t length,
                                  std::uint32_t third) {
  RaiseSavedLoopNumber(buffer, length, g_context.localLoopNumber);
  return g_realSaveData(buffer, length, third);
}
