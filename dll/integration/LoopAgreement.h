// The loop-number agreement: when the game loads its progress data, every PC
// of an online game takes the same "loopNum" value, the smallest of them.
// Each PC's value travels as a LoopNumberRecord (kind 0x501: kind word, then
// the value, little-endian) in a reliable message; the host gathers the
// clients' values and sends the result back.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "core/Payloads.h"

struct NetSession;

constexpr std::int32_t kLoopNumberRecordBytes = 8;  // kind, loop number

// The latest LoopNumberRecord received from each origin slot, kept apart from
// the session's messageBuffer so that a later chat line from the same slot
// cannot overwrite it. Each entry packs a serial (high 32 bits, counting
// records) and the value (low 32 bits), written whole by the receiving thread.
// used[] is the serial each agreement last took, so the next agreement waits
// for a newer record instead of taking the previous round's.
struct LoopNumberRecords {
  std::atomic<LONGLONG> latest[3];  // receive thread writes, agreement thread reads
  LONGLONG used[3];  // agreement thread only
};
static_assert(std::atomic<LONGLONG>::is_always_lock_free, "a record is read and stored whole");

// The process's records, fed by the in-game event handler.
extern LoopNumberRecords g_loopNumberRecords;

// Clears every record and serial (the state of a loaded DLL), for tests.
// Thread: the caller's, while no receive thread feeds the records.
void ResetLoopNumberRecords(LoopNumberRecords* records);

// Fills `record` with a LoopNumberRecord of `value`; returns its length.
std::int32_t BuildLoopNumberRecord(std::uint32_t value,
                                   std::uint8_t record[kLoopNumberRecordBytes]);
// The value of a LoopNumberRecord of `length` bytes (at least 8, kind 0x501):
// true and *value set, or false for any other payload.
bool ParseLoopNumberRecord(const std::uint8_t* payload, std::int32_t length,
                           std::uint32_t* value);

// In-game receive thread, from the DataReceived report (payload inside the
// session's messageBuffer): keeps the payload when it is a LoopNumberRecord
// (kind 0x501, at least 8 bytes) from slot 0..2; ignores anything else.
void NoteLoopNumberRecord(LoopNumberRecords* records, std::int32_t slot,
                          const std::uint8_t* payload, std::int32_t length);

// Takes the record of slot if it is newer than the one last taken: stores its
// value and returns true. Agreement thread.
bool TakeLoopNumberRecord(LoopNumberRecords* records, std::int32_t slot,
                          std::uint32_t* value);

// One agreement in online play: the host waits for each playing client's
// record, takes the smallest value and sends it; a client sends its own value
// and waits for the host's. A peer that stops playing is not waited for (a
// client then keeps its own value). Returns the agreed value. Blocks the
// calling thread (the game's), polling every 1 ms; sends with SendReliable.
std::uint32_t AgreeLoopNumber(NetSession* session, std::int32_t localSlot,
                              std::uint32_t ownValue, LoopNumberRecords* records);

// The loop-number step of LoadDataHook on the process's GameContext: records
// localLoopNumber, agrees in online play (and stores the result in the replay
// while recording), takes the replay's value in playback, else keeps it.
// The host tells its watchers every value its players agree on; a watcher
// takes the host's value instead of agreeing.
// Thread: the game's main thread (inside LoadDataHook).
std::uint32_t LoopNumberStepForGame(std::uint32_t value, void* unused);
