// Player tracking handlers called from the patched host places.
#include "overlay/PlayerTracker.h"

#include <windows.h>

#include <climits>
#include <cstring>

#include "overlay/Overlay.h"

// Follows up to three characters through the host's processing and turns their matrices into
// bubble anchors. A matching script record, found by ScanPlayerSlots, marks which slots are to be
// learnt; NoteObject then ties objects to those slots and leaves the current one in currentSlot.
// PositionHook uses that slot for one position call and clears it again. NoteObject must therefore
// run before the position call it serves, and both act only while ArmTracking has set armed.
PlayerTracker g_playerTracker = {0, -1, {kSlotKeyLearn, kSlotKeyLearn, kSlotKeyLearn}, 0};

// While this is null PositionHook returns null, and any anchor it records goes to the left side.
PositionFunction realPositionFunction = nullptr;

void ResetPlayerTracker() {
  g_playerTracker.armed = 0;
  g_playerTracker.currentSlot = -1;
  for (int i = 0; i < 3; ++i) g_playerTracker.slotKeys[i] = kSlotKeyLearn;
  g_playerTracker.positionsOff = 0;
}

// The window is six pairs of tag and payload: w[0] is the tag before the record, w[2] to w[7] hold
// the three integers, and w[10] and w[11] form the second value after it. Payloads 2, 0, 2 match;
// 0, 0, 0 doesn't, as no slot would be followed. The output is written only on a match.
int MatchPlayerSlotWindow(const std::uint32_t w[tracking::kWindowWords], std::uint32_t payloads[3]) {
  using host::kScriptIntegerTag;
  // The value before the record is not an integer.
  if (w[0] == kScriptIntegerTag) return 0;
  // Three integers in a row.
  if (w[2] != kScriptIntegerTag || w[4] != kScriptIntegerTag || w[6] != kScriptIntegerTag) return 0;
  const std::uint32_t p[3] = {w[3], w[5], w[7]};
  bool anyFollowed = false;
  for (std::uint32_t v : p) {
    if (v != tracking::kSlotFollowed && v != tracking::kSlotNotFollowed) return 0;
    if (v == tracking::kSlotFollowed) anyFollowed = true;
  }
  if (!anyFollowed) return 0;
  // A small integer two values further on marks another record of the host.
  if (w[10] == kScriptIntegerTag && w[11] < tracking::kFollowingIntegerLimit) return 0;
  for (int i = 0; i < 3; ++i) payloads[i] = p[i];
  return 1;
}

std::int32_t TruncateToInt(float value) {
  // Comparisons are false for a NaN, so it falls through to the out-of-range value.
  if (value > -2147483904.0f && value < 2147483648.0f) return static_cast<std::int32_t>(value);
  return INT32_MIN;
}

void ScanPlayerSlots(std::uintptr_t address) {
  // If the value just written is the record's second integer, its tag must land on w[4], which is
  // 16 bytes into the window; 8 and 24 do the same for the first and third.
  for (int offset : tracking::kWindowOffsets) {
    if (address < static_cast<std::uintptr_t>(offset)) continue;
    void* window = reinterpret_cast<void*>(address - offset);
    DWORD previous = 0;
    if (!VirtualProtect(window, tracking::kWindowBytes, PAGE_READWRITE, &previous)) continue;
    std::uint32_t words[tracking::kWindowWords];
    // Working on a copy lets the page protection go back before any matching is done.
    std::memcpy(words, window, sizeof words);
    DWORD unused = 0;
    VirtualProtect(window, tracking::kWindowBytes, previous, &unused);

    std::uint32_t payloads[3];
    if (!MatchPlayerSlotWindow(words, payloads)) continue;
    // Payloads 2, 0, 2 give keys -1, 0, -1, so the next two objects noted while armed fill slots 0
    // and 2.
    for (int i = 0; i < 3; ++i)
      g_playerTracker.slotKeys[i] = payloads[i] == tracking::kSlotFollowed ? kSlotKeyLearn : kSlotKeyUnused;
    g_playerTracker.currentSlot = -1;
    g_playerTracker.positionsOff = 0;
    return;
  }
}

// Disarming leaves the learnt keys alone, so arming again resumes without relearning.
void ArmTracking(std::int32_t value) { g_playerTracker.armed = value == host::kArmingValue ? 1 : 0; }

void NoteObject(std::uintptr_t key) {
  if (g_playerTracker.armed == 0) return;
  const std::int32_t k = static_cast<std::int32_t>(key);
  // Learning: the first slot still waiting takes the object, whatever it is.
  for (int i = 0; i < 3; ++i) {
    if (g_playerTracker.slotKeys[i] < 0) {
      g_playerTracker.slotKeys[i] = k;
      g_playerTracker.currentSlot = i;
      return;
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (g_playerTracker.slotKeys[i] == k) {
      g_playerTracker.currentSlot = i;
      return;
    }
  }
}

void* __stdcall PositionHook(void* a1, void* a2, void* a3, void* a4, void* a5, void* a6) {
  void* result = realPositionFunction ? realPositionFunction(a1, a2, a3, a4, a5, a6) : nullptr;
  const std::int32_t slot = g_playerTracker.currentSlot;
  if (g_playerTracker.armed == 0 || slot < 0) return result;
  if (g_playerTracker.positionsOff == 0 && slot < 3 && a5 != nullptr) {
    const float* m = static_cast<const float*>(a5);
    const float* r = static_cast<const float*>(result);
    const std::int32_t x = TruncateToInt(m[tracking::kMatrixX]);
    // Unordered or a missing result counts as "not beyond": the left side.
    const bool beyond = r != nullptr && m[tracking::kMatrixX] > r[0];
    const std::int32_t side = beyond ? tracking::kAnchorSideOffset : -tracking::kAnchorSideOffset;
    // The sum is made in 64 bits because x may be INT32_MIN, where subtracting 7 would overflow.
    // With x = 100.9 and r[0] = 50 the anchor is 100 + 7 = 107.
    bubbleAnchors.anchorX[slot] = static_cast<float>(static_cast<std::int64_t>(x) + side);
    bubbleAnchors.anchorY[slot] =
        static_cast<float>(static_cast<std::int64_t>(TruncateToInt(m[tracking::kMatrixY])) - tracking::kAnchorRaise);
    bubbleAnchors.anchorTtl[slot] = tracking::kAnchorFrames;
  }
  // Cleared even when no anchor was written, so a later call without a fresh NoteObject can't move
  // this slot's bubble.
  g_playerTracker.currentSlot = -1;
  return result;
}
