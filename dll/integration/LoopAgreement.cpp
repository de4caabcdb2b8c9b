#include "integration/LoopAgreement.h"

#include "core/GameContext.h"
#include "net/NetSession.h"
#include "net/play/ReliableSend.h"
#include "replay/ReplayLog.h"
#include "watch/Watchers.h"

LoopNumberRecords g_loopNumberRecords = {};

namespace {

constexpr DWORD kPollMs = 1;
constexpr int kValueOffset = kPayloadKindBytes;  // the value follows the kind word

// Reads the slot's state as the receive thread leaves it (an atomic load).
std::uint8_t SlotState(const NetSession* session, int slot) { return session->slotState[slot]; }

void SendLoopNumberRecord(NetSession* session, std::uint32_t value, std::int32_t origin) {
  std::uint8_t record[kLoopNumberRecordBytes];
  const std::int32_t length = BuildLoopNumberRecord(value, record);
  SendReliable(session, length, record, static_cast<std::uint8_t>(origin));
}

}  // namespace

std::int32_t BuildLoopNumberRecord(std::uint32_t value,
                                   std::uint8_t record[kLoopNumberRecordBytes]) {
  WriteU32(record, kLoopNumberRecordKind);
  WriteU32(record + kValueOffset, value);
  return kLoopNumberRecordBytes;
}

bool ParseLoopNumberRecord(const std::uint8_t* payload, std::int32_t length,
                           std::uint32_t* value) {
  if (length < kLoopNumberRecordBytes || PayloadKind(payload, length) != kLoopNumberRecordKind) {
    return false;
  }
  *value = ReadU32(payload + kValueOffset);
  return true;
}

void NoteLoopNumberRecord(LoopNumberRecords* records, std::int32_t slot,
                          const std::uint8_t* payload, std::int32_t length) {
  std::uint32_t value = 0;
  if (records == nullptr || slot < 0 || slot >= kSlotCount ||
      !ParseLoopNumberRecord(payload, length, &value)) {
    return;
  }
  // One writer per entry (the receive thread): read, count up, store whole.
  const LONGLONG previous = records->latest[slot].load();
  const auto serial = static_cast<std::uint32_t>(static_cast<ULONGLONG>(previous) >> 32) + 1;
  const auto packed = static_cast<LONGLONG>(static_cast<ULONGLONG>(serial) << 32 | value);
  records->latest[slot].store(packed);
}

void ResetLoopNumberRecords(LoopNumberRecords* records) {
  for (int s = 0; s < kSlotCount; ++s) {
    records->latest[s] = 0;
    records->used[s] = 0;
  }
}

bool TakeLoopNumberRecord(LoopNumberRecords* records, std::int32_t slot,
                          std::uint32_t* value) {
  if (records == nullptr || slot < 0 || slot >= kSlotCount) return false;
  const LONGLONG latest = records->latest[slot].load();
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
    // The slots are waited for in turn, but the minimum does not depend on arrival order: own 5
    // with 3 and 9 gives 3. A slot that is not playing is skipped.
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
    // Sent before waiting, because slot 0 answers only after it has finished with every client;
    // waiting first would leave both sides blocked.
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
      // The host's watchers play the same value.
      if (slot == 0) WatchHostLoopNumber(agreed);
    }
    if (g_context.mode == SessionMode::Recording && g_context.replay != nullptr) {
      g_context.replay->loopNumber = agreed;
    }
    return agreed;
  }
  if (g_context.watching == 1) {
    // The players agree among themselves; a watcher plays the host's result,
    // waiting until it has arrived (watching ended first: its own value).
    std::uint32_t hosts = value;
    if (!WatchTakeLoopNumber(&hosts)) hosts = value;
    if (g_context.mode == SessionMode::Recording && g_context.replay != nullptr) {
      g_context.replay->loopNumber = hosts;
    }
    return hosts;
  }
  if (g_context.mode == SessionMode::Playback && g_context.replay != nullptr) {
    return g_context.replay->loopNumber;
  }
  return value;
}
