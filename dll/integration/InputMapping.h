// Pure mapping between device states and InputWords: the joystick tests of
// the key configuration, the keyboard bits, and the nine virtual keys per
// player written into the keyboard state that the host game receives.
#pragma once
#include <cstdint>

// The 80-byte joystick state the host reads (DIJOYSTATE layout).
struct JoystickState {
  int32_t lX, lY, lZ;
  int32_t lRx, lRy, lRz;
  int32_t slider[2];
  uint32_t pov[4];
  uint8_t buttons[32];
};
static_assert(sizeof(JoystickState) == 80, "DIJOYSTATE is 80 bytes");

constexpr int kButtonCount = 9;            // logical buttons per player
constexpr int kKeyboardStateSize = 256;    // bytes of a keyboard state read
constexpr int kJoystickStateSize = 80;     // bytes of a joystick state read
constexpr int kFirstVirtualKey = 0x02;     // slot 0 button 0 (DIK_1)
constexpr uint8_t kKeyPressed = 0x80;

// Joystick assignment: -1 none, else bits 0..7 code and bits 8..15 kind.
constexpr int32_t kAssignmentKindAxis = 2;    // axis or hat
constexpr int32_t kAssignmentKindButton = 3;  // joystick button

// True when the assignment's test holds for the state.
bool JoystickAssignmentHolds(int32_t assignment, const JoystickState& state);

// Bits 0..8 for the assignments (entries -1 skipped) that hold.
uint16_t JoystickBits(const int32_t assignments[kButtonCount], const JoystickState& state);

// Bits 0..8 for the scan codes (entries -1 skipped) whose state byte is pressed.
uint16_t KeyboardBits(const int32_t keyCodes[kButtonCount], const uint8_t state[kKeyboardStateSize]);

// Writes player `slot`'s nine virtual keys (bytes 2 + 9 * slot + j) from bits 0..8.
void WriteVirtualKeys(uint8_t state[kKeyboardStateSize], int slot, uint16_t word);
