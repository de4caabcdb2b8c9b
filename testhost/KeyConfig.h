// The game's key configuration (keyconfig.dat): 57 signed 32-bit entries.
//   0..26   keyboard scan code of button b of player p at 9p + b, -1 none
//   27..29  ordinal of the joystick of player p (in reading order), -1 none
//   30..56  joystick assignment of button b of player p at 30 + 9p + b:
//           -1 none; else bits 0..7 a code, bits 8..15 a kind
//           (2 axis or hat, 3 button)
// Plain data and plain functions; no platform call.
#pragma once

#include <cstdint>

namespace testhost {

constexpr int kKeyConfigEntries = 57;
constexpr int kKeyConfigBytes = kKeyConfigEntries * 4;
constexpr int kJoystickOrdinalEntry = 27;
constexpr int kJoystickAssignmentEntry = 30;

struct KeyConfig {
    int32_t entry[kKeyConfigEntries];
};

// The layout of DIJOYSTATE (80 bytes).
struct JoystickState {
    int32_t lX, lY, lZ, lRx, lRy, lRz;
    int32_t slider[2];
    uint32_t pov[4];
    uint8_t buttons[32];
};
static_assert(sizeof(JoystickState) == 80, "DIJOYSTATE is 80 bytes");

// Used when keyconfig.dat cannot be read: player 1 on the arrows, Z X C V and
// Space; player 2 on W S A D, R T Y U and Q; player 3 on I K J L, B N M comma
// and P; no joysticks.
KeyConfig DefaultKeyConfig();

// Every entry -1 (what a read of a missing entry leaves).
KeyConfig EmptyKeyConfig();

// The nine buttons of one player from this frame's keyboard state (256 bytes,
// bit 0x80 pressed) and the joystick states read this frame, in order.
uint16_t PlayerButtons(const KeyConfig& config, int player, const uint8_t keyboard[256],
                       const JoystickState* joysticks, int joystickCount);

// Whether a joystick assignment holds for a joystick state.
bool JoystickAssignmentHolds(int32_t assignment, const JoystickState& state);

}  // namespace testhost
