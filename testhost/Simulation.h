// The game's rules: three characters on one stage, advanced one frame at a
// time from the three players' buttons and the loop number alone. Plain data
// and plain functions; no platform call.
#pragma once

#include <cstdint>

namespace testhost {

constexpr int kPlayers = 3;
constexpr int kButtons = 9;

// Button bits of one player's input word.
enum Button : uint16_t {
    kUp = 1 << 0,
    kDown = 1 << 1,
    kLeft = 1 << 2,
    kRight = 1 << 3,
    kAttack = 1 << 4,
    kJump = 1 << 5,
    kDash = 1 << 6,
    kGuard = 1 << 7,
    kStart = 1 << 8,
};

enum class Phase : int32_t { Title = 0, Match = 1, Paused = 2 };

// The value the scene's state block holds for each phase (read at RVA 0x6C470):
// 200 while a match is on, its pause screen included (there the call of the
// pause screen's import is what tells that positions are not to be taken);
// another value on the title, where the characters already stand.
constexpr int32_t kPhaseValueTitle = 100;
constexpr int32_t kPhaseValueMatch = 200;
constexpr int32_t kPhaseValuePaused = 200;

constexpr int32_t kTitleFrames = 30;  // the match starts after the title
constexpr int32_t kSubPixels = 16;    // positions are in 1/16 pixel
constexpr int32_t kStageWidth = 800;
constexpr int32_t kFloorY = 520;      // pixel row the characters stand on
constexpr int32_t kMaxHp = 100;
constexpr int32_t kLapFrames = 600;   // one lap of the stage timer

struct Character {
    int32_t x, y;        // feet, in sub-pixels
    int32_t vx, vy;
    int32_t facing;      // +1 right, -1 left
    int32_t hp;
    int32_t score;
    int32_t attackTimer; // frames left of an attack
    int32_t hitStun;     // frames left without control
    uint16_t held;       // buttons of the previous frame
};

struct World {
    uint32_t frame;       // frames simulated
    Phase phase;
    uint32_t loopNumber;
    uint32_t rng;
    int32_t sparkX;       // hazard position in pixels, -1 when none
    int32_t sparkTimer;
    int32_t matchStarts;
    int32_t playerCount;  // players 0 .. playerCount-1 have a character
    Character ch[kPlayers];
};

// What a step did that the game around the rules reacts to.
struct StepEvents {
    bool matchStarted;
    bool pauseShown;  // the pause screen is shown this frame
};

// Tuning that follows from the loop number: each loop plays harder.
struct LoopTuning {
    int32_t walkSpeed;  // sub-pixels per frame
    int32_t gravity;
    int32_t damage;
    int32_t sparkPeriod;
};
LoopTuning TuningFor(uint32_t loopNumber);

World NewWorld(uint32_t loopNumber, int32_t playerCount = kPlayers);
StepEvents StepWorld(World& world, const uint16_t inputs[kPlayers]);
int32_t PhaseValue(Phase phase);

// The test switch's drift: every character moves one pixel to the right,
// up to the stage's edge, beyond what the rules did this frame.
void DriftCharacters(World& world);

// FNV-1a over every field of the world, in a fixed order.
uint32_t HashWorld(const World& world);

}  // namespace testhost
