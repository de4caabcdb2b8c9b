// Player tracking: learns where each player's character is on screen from
// four places in the host's code, and writes it into BubbleAnchors.
//
// The host tells nothing about its characters, so four patched places feed
// this module:
//   - ScanPlayerSlots, after the host stores a tagged script value, looks for
//     the record that says which of the three player slots have a character;
//   - ArmTracking sees a host value that is 200 while positions may be taken;
//   - NoteObject sees the host object about to be processed and maps the
//     host's player objects to slots in the order they are first seen;
//   - PositionHook stands in the import the host calls while it handles such
//     an object; its fifth argument is the object's 4 x 4 matrix.
//
// Every field here is a lock-free std::atomic 32-bit word, used without a lock.
// The handlers run on whichever host thread executes the patched code and
// take no lock; the frame step reads BubbleAnchors on the presenting thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/HostGame.h"

// Rules of the tracker beyond the host facts of HostGame.h.
namespace tracking {
// Payload of a player-slot entry: 2 = followed, 0 = not followed.
constexpr std::uint32_t kSlotFollowed = 2;
constexpr std::uint32_t kSlotNotFollowed = 0;
// Window read around the value just written: twelve 32-bit words.
constexpr int kWindowWords = 12;
constexpr int kWindowBytes = kWindowWords * 4;
// The value just written is the first, second or third integer of the
// record: the windows start this many bytes before it, tried in this order.
constexpr int kWindowOffsets[3] = {8, 16, 24};
// A record followed by an integer below this is not the player-slot record.
constexpr std::uint32_t kFollowingIntegerLimit = 256;
// Float index of x and y in the position matrix.
constexpr int kMatrixX = host::kPositionMatrixX / 4;  // 12
constexpr int kMatrixY = host::kPositionMatrixY / 4;  // 13
// Anchor offsets from the character's position: 7 pixels to the right when
// x lies beyond the first element of the import's result, else to the left;
// 65 pixels above it.
constexpr int kAnchorSideOffset = 7;
constexpr int kAnchorRaise = 65;
// Frames for which an anchor stays valid after an update.
constexpr std::int32_t kAnchorFrames = 10;
}  // namespace tracking

// Key values of PlayerTracker.slotKeys besides a learnt object address.
constexpr std::int32_t kSlotKeyLearn = -1;    // learn from the next unknown object
constexpr std::int32_t kSlotKeyUnused = 0;    // slot not followed, never matches

struct PlayerTracker {
  std::atomic<std::int32_t> armed;         // 1 while the host's arming value is 200
  std::atomic<std::int32_t> currentSlot;   // slot of the object being processed, -1 none
  std::atomic<std::int32_t> slotKeys[3];   // learnt object address, kSlotKeyLearn or ...Unused
  std::atomic<std::int32_t> positionsOff;  // non-zero: positions are not collected
};
static_assert(std::atomic<std::int32_t>::is_always_lock_free &&
                  sizeof(std::atomic<std::int32_t>) == 4,
              "the tracker's words are plain lock-free 32-bit words");

// The one tracker of the process: armed 0, currentSlot -1, keys -1, -1, -1.
extern PlayerTracker g_playerTracker;

// Puts the tracker back to its load-time values (for tests). Caller's thread.
void ResetPlayerTracker();

// Pure rule of the player-slot record over a window of twelve words.
// Returns 1 and the three payloads when the window is the record, else 0.
int MatchPlayerSlotWindow(const std::uint32_t words[tracking::kWindowWords],
                          std::uint32_t payloads[3]);

// Rounds toward zero like the processor's truncating conversion: a value
// that is not a number or lies outside the int32 range gives INT32_MIN.
std::int32_t TruncateToInt(float value);

// After the host wrote the tagged value at `address`: tries the three
// windows before it (each made readable with VirtualProtect, skipped if that
// fails) and on a match restarts learning with the record's slots.
// Thread: the host thread at RVA 0x132583; no lock.
void ScanPlayerSlots(std::uintptr_t address);

// armed = (value == 200). Thread: the host thread at RVA 0x6C470; no lock.
void ArmTracking(std::int32_t value);

// The host object `key` is about to be processed: while armed, learn it for
// the first slot still learning, or recognise it among the learnt keys.
// Thread: the host thread at RVA 0x7D0F; no lock.
void NoteObject(std::uintptr_t key);

// Shape of the host's import at RVA 0x20E334: six 32-bit arguments, stdcall,
// returns a pointer to a float vector.
typedef void* (__stdcall* PositionFunction)(void*, void*, void*, void*, void*, void*);

// Kept value of that import slot: the real function (set by the patch table).
extern PositionFunction realPositionFunction;

// Stands in the import slot: calls the real function, and when a slot is
// current records its anchor from the matrix at a5 and the result's first
// element; clears currentSlot. Returns the real result unchanged.
// Thread: whichever host thread calls the import; no lock.
void* __stdcall PositionHook(void* a1, void* a2, void* a3, void* a4, void* a5, void* a6);
