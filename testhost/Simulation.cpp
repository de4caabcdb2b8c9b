/*
 * Advances the fight by one frame per call, in integers only, with the random state kept inside
 * the world itself. NewWorld builds the start state and StepWorld changes it in place: title and
 * pause frames only track buttons, while a match frame moves the characters, then lands attacks,
 * then runs the spark. Tuning is derived from the loop number on demand and not stored. The same
 * start and inputs therefore give the same world, which HashWorld reduces to one number.
 */
#include "Simulation.h"

namespace testhost {
namespace {

constexpr int32_t kJumpSpeed = 150;
constexpr int32_t kDashSpeed = 96;
constexpr int32_t kKnockback = 120;
constexpr int32_t kAttackFrames = 12;
constexpr int32_t kAttackReach = 64 * kSubPixels;
constexpr int32_t kSparkReach = 40 * kSubPixels;
constexpr int32_t kHitStunFrames = 10;
constexpr int32_t kEdge = 20 * kSubPixels;

// Unsigned overflow serves as the modulus. The low bits of such a generator repeat quickly, so the
// result drops the lowest eight.
uint32_t NextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Guard is read from held, which MoveCharacter has already set to this frame's buttons. Halving
// rounds down, so 5 becomes 2; a guarded hit still knocks back and stuns.
void Hit(Character& target, int32_t direction, int32_t damage) {
    if (target.held & kGuard) damage /= 2;
    target.hp -= damage;
    if (target.hp <= 0) target.hp = kMaxHp;  // back in at full strength
    target.vx = direction * kKnockback;
    target.vy = -kJumpSpeed / 2;
    target.hitStun = kHitStunFrames;
}

void MoveCharacter(Character& c, uint16_t in, const LoopTuning& t) {
    // Only buttons that were up in the previous frame count, so holding jump, dash or attack does
    // not repeat it.
    uint16_t pressed = static_cast<uint16_t>(in & ~c.held);
    bool onFloor = c.y >= kFloorY * kSubPixels;
    if (c.hitStun > 0) {
        // Stun skips all control but keeps vx, so the knockback carries: 10 frames at 120 make
        // 1200 sub-pixels, or 75 pixels, unless the edge stops it.
        --c.hitStun;
    } else {
        if (in & kLeft) c.facing = -1;
        if (in & kRight) c.facing = 1;
        int32_t walk = 0;
        if (in & kLeft) walk -= t.walkSpeed;
        if (in & kRight) walk += t.walkSpeed;
        if (in & kDown) walk /= 2;
        if (onFloor) c.vx = walk;
        if ((pressed & kJump) && onFloor) c.vy = -kJumpSpeed;
        if ((in & kUp) && c.vy < 0) c.vy -= 1;  // holding up jumps a bit higher
        // Set after the walk speed so that it wins. On the floor it lasts one frame (6 pixels); in
        // the air it lasts until landing, since vx is not rewritten there.
        if (pressed & kDash) c.vx = c.facing * kDashSpeed;
        if ((pressed & kAttack) && c.attackTimer == 0) c.attackTimer = kAttackFrames;
    }
    c.vy += t.gravity;
    c.x = Clamp(c.x + c.vx, kEdge, kStageWidth * kSubPixels - kEdge);
    c.y += c.vy;
    // Gravity also pulls on a standing character, and this puts it back on the floor each frame
    // with vy at zero.
    if (c.y >= kFloorY * kSubPixels) {
        c.y = kFloorY * kSubPixels;
        c.vy = 0;
        if (c.hitStun == 0 && !(in & (kLeft | kRight))) c.vx = 0;
    }
    // Must come last, because pressed is worked out from the old value.
    c.held = in;
}

}  // namespace

// The values cycle rather than grow without end, and the whole set repeats after 60 loops. Loop 7
// gives walk 48, gravity 12, damage 7 and period 83.
LoopTuning TuningFor(uint32_t loopNumber) {
    LoopTuning t;
    t.walkSpeed = 40 + static_cast<int32_t>(loopNumber % 3) * 8;
    t.gravity = 6 + static_cast<int32_t>(loopNumber % 4) * 2;
    t.damage = 5 + static_cast<int32_t>(loopNumber % 5);
    t.sparkPeriod = 90 - static_cast<int32_t>(loopNumber % 30);
    return t;
}

int32_t PhaseValue(Phase phase) {
    switch (phase) {
    case Phase::Match: return kPhaseValueMatch;
    case Phase::Paused: return kPhaseValuePaused;
    default: return kPhaseValueTitle;
    }
}

World NewWorld(uint32_t loopNumber, int32_t playerCount) {
    World w{};
    w.playerCount = playerCount < 1 ? 1 : (playerCount > kPlayers ? kPlayers : playerCount);
    w.phase = Phase::Title;
    w.loopNumber = loopNumber;
    w.rng = 0x9E3779B9u ^ (loopNumber * 2654435761u);
    w.sparkX = -1;
    w.sparkTimer = TuningFor(loopNumber).sparkPeriod;
    // All slots are filled, even those beyond playerCount, because HashWorld and DriftCharacters
    // go over the full array.
    for (int p = 0; p < kPlayers; ++p) {
        Character& c = w.ch[p];
        c.x = (200 + 200 * p) * kSubPixels;
        c.y = kFloorY * kSubPixels;
        c.facing = p == 2 ? -1 : 1;
        c.hp = kMaxHp;
    }
    return w;
}

StepEvents StepWorld(World& w, const uint16_t inputs[kPlayers]) {
    StepEvents ev{};
    ++w.frame;
    bool startPressed = false;
    for (int p = 0; p < w.playerCount; ++p)
        if ((inputs[p] & kStart) && !(w.ch[p].held & kStart)) startPressed = true;

    if (w.phase == Phase::Title) {
        // Tracked here too, so a button held through the title is not a fresh press in the first
        // match frame.
        for (int p = 0; p < w.playerCount; ++p) w.ch[p].held = inputs[p];
        if (w.frame >= static_cast<uint32_t>(kTitleFrames)) {
            w.phase = Phase::Match;
            ++w.matchStarts;
            ev.matchStarted = true;
        }
        return ev;
    }
    if (w.phase == Phase::Paused) {
        for (int p = 0; p < w.playerCount; ++p) w.ch[p].held = inputs[p];
        if (startPressed) w.phase = Phase::Match;
        // The frame that ends the pause reports it as no longer shown, yet moves nobody; play
        // resumes on the next call.
        ev.pauseShown = w.phase == Phase::Paused;
        return ev;
    }
    if (startPressed) {
        for (int p = 0; p < w.playerCount; ++p) w.ch[p].held = inputs[p];
        w.phase = Phase::Paused;
        ev.pauseShown = true;
        return ev;
    }

    const LoopTuning t = TuningFor(w.loopNumber);
    for (int p = 0; p < w.playerCount; ++p) MoveCharacter(w.ch[p], inputs[p], t);

    // Attacks land in their middle frames, in player order.
    for (int p = 0; p < w.playerCount; ++p) {
        Character& a = w.ch[p];
        if (a.attackTimer == 0) continue;
        // The timer starts at 12 and drops in that same frame, so it reads 6 on the attack's
        // seventh frame. Testing one exact value lets an attack strike each target at most once.
        if (a.attackTimer == kAttackFrames / 2) {
            for (int q = 0; q < w.playerCount; ++q) {
                if (q == p) continue;
                Character& b = w.ch[q];
                // Multiplying by facing makes the distance positive in front: facing left at 400,
                // a target at 350 is 50 pixels ahead.
                int32_t dx = (b.x - a.x) * a.facing;
                int32_t dy = b.y - a.y;
                if (dx >= 0 && dx <= kAttackReach && dy > -kAttackReach && dy < kAttackReach) {
                    Hit(b, a.facing, t.damage);
                    a.score += 1 + static_cast<int32_t>(w.loopNumber % 2);
                }
            }
        }
        --a.attackTimer;
    }

    // The stage's hazard: a spark falls at a random place every period.
    if (--w.sparkTimer <= 0) {
        w.sparkTimer = t.sparkPeriod;
        // Yields a pixel from 40 to 759. Only this frame can hurt, and only characters on the
        // floor.
        w.sparkX = static_cast<int32_t>(NextRandom(w.rng) % (kStageWidth - 80)) + 40;
        for (int p = 0; p < w.playerCount; ++p) {
            Character& c = w.ch[p];
            int32_t dx = c.x - w.sparkX * kSubPixels;
            if (dx > -kSparkReach && dx < kSparkReach && c.y >= kFloorY * kSubPixels)
                Hit(c, dx < 0 ? -1 : 1, t.damage);
        }
    } else if (w.sparkTimer < t.sparkPeriod - 20) {
        // The position stays set for 20 more frames after the strike; with a period of 90 it
        // clears when the timer reaches 69.
        w.sparkX = -1;
    }
    return ev;
}

uint32_t HashWorld(const World& w) {
    uint32_t h = 2166136261u;
    // Bytes are taken by shifting, lowest first, so neither byte order nor struct padding affects
    // the hash.
    auto mix = [&h](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 16777619u;
        }
    };
    mix(w.frame);
    mix(static_cast<uint32_t>(w.phase));
    mix(w.loopNumber);
    mix(w.rng);
    mix(static_cast<uint32_t>(w.sparkX));
    mix(static_cast<uint32_t>(w.sparkTimer));
    mix(static_cast<uint32_t>(w.matchStarts));
    mix(static_cast<uint32_t>(w.playerCount));
    for (const Character& c : w.ch) {
        mix(static_cast<uint32_t>(c.x));
        mix(static_cast<uint32_t>(c.y));
        mix(static_cast<uint32_t>(c.vx));
        mix(static_cast<uint32_t>(c.vy));
        mix(static_cast<uint32_t>(c.facing));
        mix(static_cast<uint32_t>(c.hp));
        mix(static_cast<uint32_t>(c.score));
        mix(static_cast<uint32_t>(c.attackTimer));
        mix(static_cast<uint32_t>(c.hitStun));
        mix(c.held);
    }
    return h;
}

void DriftCharacters(World& w) {
    for (int p = 0; p < kPlayers; ++p) {
        Character& c = w.ch[p];
        c.x = Clamp(c.x + kSubPixels, kEdge, kStageWidth * kSubPixels - kEdge);
    }
}

}  // namespace testhost
