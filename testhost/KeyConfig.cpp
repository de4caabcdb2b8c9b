/*
 * Turns raw keyboard and joystick states into one button word per player, as the 57-entry
 * configuration directs. PlayerButtons tests the keys itself and asks JoystickAssignmentHolds
 * about each joystick assignment; nothing is kept between calls.
 */
#include "KeyConfig.h"

#include "Simulation.h"

namespace testhost {
namespace {

constexpr int32_t kKindAxisOrHat = 2;
constexpr int32_t kKindButton = 3;
constexpr int32_t kAxisThreshold = 500;

// DirectInput scan codes of the default keys, in button order:
// up, down, left, right, attack, jump, dash, guard, start.
constexpr int32_t kDefaultKeys[kPlayers][kButtons] = {
    {0xC8, 0xD0, 0xCB, 0xCD, 0x2C, 0x2D, 0x2E, 0x2F, 0x39},
    {0x11, 0x1F, 0x1E, 0x20, 0x13, 0x14, 0x15, 0x16, 0x10},
    {0x17, 0x25, 0x24, 0x26, 0x30, 0x31, 0x32, 0x33, 0x19},
};

// Both ends count, so a diagonal such as 13500 belongs to two directions; a centred hat, which
// DirectInput normally reports as 0xFFFFFFFF, belongs to none.
bool HatIn(uint32_t hat, uint32_t lo, uint32_t hi) { return hat >= lo && hat <= hi; }

}  // namespace

KeyConfig EmptyKeyConfig() {
    KeyConfig c;
    for (int32_t& e : c.entry) e = -1;
    return c;
}

KeyConfig DefaultKeyConfig() {
    KeyConfig c = EmptyKeyConfig();
    for (int p = 0; p < kPlayers; ++p)
        for (int b = 0; b < kButtons; ++b) c.entry[p * kButtons + b] = kDefaultKeys[p][b];
    return c;
}

bool JoystickAssignmentHolds(int32_t assignment, const JoystickState& s) {
    if (assignment == -1) return false;
    // 0x0302 splits into kind 3 and code 2, which is button 2; 0x020C into kind 2 and code 12,
    // which is hat up.
    const int32_t code = assignment & 0xFF;
    const int32_t kind = (assignment >> 8) & 0xFF;
    const uint32_t hat = s.pov[0];
    // The bound keeps code, which can be as high as 255, inside the 32 buttons.
    if (kind == kKindButton) return code < 32 && (s.buttons[code] & 0x80) != 0;
    if (kind != kKindAxisOrHat) return false;
    switch (code) {
    case 0: return s.lX > kAxisThreshold;
    case 1: return s.lY > kAxisThreshold;
    case 2: return s.lZ > kAxisThreshold;
    case 3: return s.lX < -kAxisThreshold;
    case 4: return s.lY < -kAxisThreshold;
    case 5: return s.lZ < -kAxisThreshold;
    // Up straddles zero, so one lo-to-hi range cannot cover it; its three positions are listed
    // instead.
    case 12: return hat == 0 || hat == 4500 || hat == 31500;
    case 13: return HatIn(hat, 4500, 13500);
    case 14: return HatIn(hat, 13500, 22500);
    case 15: return HatIn(hat, 22500, 31500);
    default: return false;
    }
}

uint16_t PlayerButtons(const KeyConfig& config, int player, const uint8_t keyboard[256],
                       const JoystickState* joysticks, int joystickCount) {
    uint16_t word = 0;
    const int32_t ordinal = config.entry[kJoystickOrdinalEntry + player];
    // The configured ordinal may name a joystick that is not attached; the player then has the
    // keyboard alone.
    const JoystickState* joy =
        (ordinal >= 0 && ordinal < joystickCount) ? &joysticks[ordinal] : nullptr;
    for (int b = 0; b < kButtons; ++b) {
        const int32_t key = config.entry[player * kButtons + b];
        // Key and joystick are combined by OR: either one sets bit b, and an entry of -1 fails the
        // range test.
        if (key >= 0 && key < 256 && (keyboard[key] & 0x80)) word |= 1u << b;
        if (joy && JoystickAssignmentHolds(
                       config.entry[kJoystickAssignmentEntry + player * kButtons + b], *joy))
            word |= 1u << b;
    }
    return word;
}

}  // namespace testhost
