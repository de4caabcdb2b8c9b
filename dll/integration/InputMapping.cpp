/*
 * Turns raw joystick and keyboard states into a nine-bit word, with bit i for logical button i,
 * and writes such a word back as key bytes. JoystickBits asks JoystickAssignmentHolds about each
 * button, while KeyboardBits looks up one byte per key code. Nothing is kept between calls, so
 * results depend on the arguments alone.
 */
#include "integration/InputMapping.h"

namespace {

constexpr int32_t kAxisThreshold = 500;
// First-hat directions in hundredths of a degree; a centred hat is 0xFFFFFFFF.
constexpr uint32_t kHatUp = 0, kHatUpRight = 4500, kHatRightDown = 13500;
constexpr uint32_t kHatDownLeft = 22500, kHatLeftUp = 31500;
constexpr uint8_t kButtonDown = 0x80;

bool Between(uint32_t value, uint32_t low, uint32_t high) { return value >= low && value <= high; }

}  // namespace

bool JoystickAssignmentHolds(int32_t assignment, const JoystickState& state) {
  if (assignment == -1) return false;
  const int32_t code = assignment & 0xFF;
  const int32_t kind = (assignment >> 8) & 0xFF;
  const uint32_t hat = state.pov[0];
  // Assignment 0x0305 splits into kind 3 and code 5, so it tests buttons[5].
  if (kind == kAssignmentKindButton) {
    return code < 32 && (state.buttons[code] & kButtonDown) != 0;
  }
  if (kind != kAssignmentKindAxis) return false;
  switch (code) {
    case 0: return state.lX > kAxisThreshold;
    case 1: return state.lY > kAxisThreshold;
    case 2: return state.lZ > kAxisThreshold;
    case 3: return state.lX < -kAxisThreshold;
    case 4: return state.lY < -kAxisThreshold;
    case 5: return state.lZ < -kAxisThreshold;
    // Up spans the wrap from 31500 through 0 to 4500, so one Between range cannot express it.
    // Diagonals count for both neighbours: 4500 satisfies codes 12 and 13.
    case 12: return hat == kHatUp || hat == kHatUpRight || hat == kHatLeftUp;
    case 13: return Between(hat, kHatUpRight, kHatRightDown);
    case 14: return Between(hat, kHatRightDown, kHatDownLeft);
    case 15: return Between(hat, kHatDownLeft, kHatLeftUp);
    default: return false;
  }
}

uint16_t JoystickBits(const int32_t assignments[kButtonCount], const JoystickState& state) {
  uint16_t bits = 0;
  for (int i = 0; i < kButtonCount; ++i) {
    if (JoystickAssignmentHolds(assignments[i], state)) bits |= static_cast<uint16_t>(1u << i);
  }
  return bits;
}

uint16_t KeyboardBits(const int32_t keyCodes[kButtonCount], const uint8_t state[kKeyboardStateSize]) {
  uint16_t bits = 0;
  for (int i = 0; i < kButtonCount; ++i) {
    const int32_t code = keyCodes[i];
    if (code < 0 || code >= kKeyboardStateSize) continue;
    if (state[code] & kKeyPressed) bits |= static_cast<uint16_t>(1u << i);
  }
  return bits;
}

void WriteVirtualKeys(uint8_t state[kKeyboardStateSize], int slot, uint16_t word) {
  if (slot < 0 || slot > 2) return;
  // Slot 1 starts at 2 + 9 = 11 and fills bytes 11 to 19. Released buttons are written as 0,
  // replacing what the state held there.
  uint8_t* keys = state + kFirstVirtualKey + kButtonCount * slot;
  for (int j = 0; j < kButtonCount; ++j) keys[j] = (word >> j) & 1 ? kKeyPressed : 0;
}
