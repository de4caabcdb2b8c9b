/*
 * Draws a frame by handing a scene record full of objects to HostSceneStep, and runs the script
 * that stores a match's starting values. DrawScene fills the object list and sets drawnWorld and
 * drawTarget; DrawCharacter and DrawSpark, which stand in hand-built method tables, draw from
 * these two during the step. What comes back wrong is counted by Fault, and the frame goes on. The
 * state is static and has no lock, so calls must not overlap.
 */
#include "Scene.h"

#include "HostCalls.h"
#include "HostLog.h"

#include <windows.h>

#include <cstring>

namespace testhost {
namespace {

constexpr uint32_t kSceneKind = 0x53434E45;  // "ENCS"
constexpr uint32_t kBackground = 0xFF182040;
constexpr uint32_t kTitleBand = 0xFF6070A0;
constexpr uint32_t kFloor = 0xFF505050;
constexpr uint32_t kPauseBand = 0xFF303030;
constexpr uint32_t kSparkColour = 0xFFFFE040;
constexpr uint32_t kEyeColour = 0xFFFFFFFF;
constexpr uint32_t kHpBack = 0xFF202020;
constexpr uint32_t kPlayerColour[kPlayers] = {0xFFE04040, 0xFF40C040, 0xFF4080FF};
constexpr int kBodyWidth = 40;
constexpr int kBodyHeight = 80;
constexpr int kHeadSize = 24;
constexpr float kEyeAhead = 12.0f;  // local point the projection import transforms
constexpr float kEyeHeight = -62.0f;

// Opcodes of the match-start script.
constexpr uint32_t kOpStore = 1;  // index, tag, payload
constexpr uint32_t kOpEnd = 0;

struct CharacterObject {
    HostObject base;  // the virtual table is at byte 0
    int slot;
};
struct SparkObject {
    HostObject base;
};
struct Viewport {
    DWORD x, y, width, height;
    float minZ, maxZ;
};

// What method 23 draws from; set by DrawScene for the frame.
const World* drawnWorld = nullptr;
Renderer* drawTarget = nullptr;
volatile LONG objectFaults = 0;
int32_t lastPhaseValue = 0;

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const Viewport kViewport = {0, 0, kScreenWidth, kScreenHeight, 0.0f, 1.0f};

void Fault(const char* what) {
    // Every fault is counted but only the first five are logged, so one that recurs each frame
    // does not flood the log.
    if (InterlockedIncrement(&objectFaults) <= 5) LogEvent("fault: %s", what);
}

// Calls the projection import for the object at (x, y) with the world
// matrix as its fifth argument; returns the transformed local point.
void Project(float x, float y, float localX, float localY, float out[3]) {
    float world[16];
    // Starting from identity makes the result local plus (x, y): local (12, -62) at (100, 200)
    // gives (112, 138).
    std::memcpy(world, kIdentity, sizeof world);
    world[12] = x;  // row 4: the object's position
    world[13] = y;
    const float local[3] = {localX, localY, 0.0f};
    float* r = HostProjectPoint(out, local, &kViewport, kIdentity, world, kIdentity);
    if (r != out) Fault("projection import returned another vector");
}

void __attribute__((thiscall)) UnexpectedMethod(HostObject*) { Fault("unexpected method"); }

void __attribute__((thiscall)) DrawCharacter(HostObject* self);
void __attribute__((thiscall)) DrawSpark(HostObject* self);

struct VTable {
    HostMethod entry[kHostMethodCount];
};
VTable MakeTable(HostMethod draw) {
    VTable t;
    // Every entry but the draw one counts a fault, so a call through a wrong index is noticed
    // instead of jumping through an empty pointer.
    for (HostMethod& m : t.entry) m = &UnexpectedMethod;
    t.entry[kDrawMethodIndex] = draw;
    return t;
}
const VTable characterTable = MakeTable(&DrawCharacter);
const VTable sparkTable = MakeTable(&DrawSpark);

CharacterObject characters[kPlayers] = {
    {{characterTable.entry}, 0}, {{characterTable.entry}, 1}, {{characterTable.entry}, 2}};
SparkObject spark = {{sparkTable.entry}};
SceneState sceneState;
ObjectList objectList;
SceneRecord scene = {kSceneKind, &sceneState, &objectList};

// The script values of the match, written by the store at RVA 0x132583,
// after two values that stay empty.
TaggedValue scriptArea[2 + 8];
TaggedValue* const scriptValues = scriptArea + 2;

void __attribute__((thiscall)) DrawCharacter(HostObject* self) {
    int slot = -1;
    for (int p = 0; p < kPlayers; ++p)
        if (self == &characters[p].base) slot = p;
    if (slot < 0 || !drawnWorld) {
        Fault("method 23 reached with an unknown object");
        return;
    }
    const Character& c = drawnWorld->ch[slot];
    const float x = static_cast<float>(c.x) / kSubPixels;
    const float y = static_cast<float>(c.y) / kSubPixels;
    float eye[3];
    // The eye's distance ahead is scaled by facing, so the sign of facing decides on which side it
    // lies.
    Project(x, y, kEyeAhead * static_cast<float>(c.facing), kEyeHeight, eye);
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    const uint32_t colour = c.hitStun > 0 ? 0xFFFFFFFF : kPlayerColour[slot];
    // (ix, iy) is the middle of the body's lower edge. With iy = 500 the head covers 420 to 444
    // and the body 444 to 500.
    drawTarget->FillRect(ix - kBodyWidth / 2, iy - kBodyHeight + kHeadSize, kBodyWidth,
                         kBodyHeight - kHeadSize, colour);
    drawTarget->FillRect(ix - kHeadSize / 2, iy - kBodyHeight, kHeadSize, kHeadSize, colour);
    drawTarget->FillRect(static_cast<int>(eye[0]) - 3, static_cast<int>(eye[1]) - 3, 6, 6,
                         kEyeColour);
    // The attack bar is 30 wide and starts at the body's edge: ix + 20 to ix + 50 when facing is
    // positive, else ix - 50 to ix - 20.
    if (c.attackTimer > 0)
        drawTarget->FillRect(c.facing > 0 ? ix + kBodyWidth / 2 : ix - kBodyWidth / 2 - 30,
                             iy - 50, 30, 8, colour);
    // health bar along the top, one third of the width per player
    const int barX = 20 + slot * 260, barW = 240;
    // The bars start at 20, 280 and 540, so the last one ends at 780, within the 800-pixel
    // picture.
    drawTarget->FillRect(barX, 16, barW, 12, kHpBack);
    // Multiplied before dividing, because hp / kMaxHp in integers would be 0 for anything below
    // full health.
    drawTarget->FillRect(barX, 16, barW * c.hp / kMaxHp, 12, kPlayerColour[slot]);
}

void __attribute__((thiscall)) DrawSpark(HostObject* self) {
    if (self != &spark.base || !drawnWorld) {
        Fault("spark method reached with an unknown object");
        return;
    }
    float top[3];
    Project(static_cast<float>(drawnWorld->sparkX), static_cast<float>(kFloorY), 0.0f, -120.0f,
            top);
    drawTarget->FillRect(drawnWorld->sparkX - 4, static_cast<int>(top[1]), 8,
                         kFloorY - static_cast<int>(top[1]), kSparkColour);
}

}  // namespace

void DrawScene(const World& world, const StepEvents& events, Renderer& renderer) {
    // Set before the step, since the draw methods receive nothing but the object.
    drawnWorld = &world;
    drawTarget = &renderer;
    sceneState.phaseValue = PhaseValue(world.phase);
    // The characters stand on the title screen too, before the match's
    // player-slot record exists, while the arming place holds no 200.
    objectList.count = 0;
    // playerCount must not exceed kPlayers, the size of characters.
    for (int p = 0; p < world.playerCount; ++p)
        objectList.objects[objectList.count++] = &characters[p].base;
    if (world.phase != Phase::Title && world.sparkX >= 0)
        objectList.objects[objectList.count++] = &spark.base;
    // The frame is opened and the floor drawn before the step, because the objects draw inside it
    // and have to lie on top.
    renderer.BeginFrame(kBackground);
    renderer.FillRect(0, kFloorY, kScreenWidth, kScreenHeight - kFloorY, kFloor);
    if (world.phase == Phase::Title) renderer.FillRect(100, 200, 600, 120, kTitleBand);
    lastPhaseValue = HostSceneStep(&scene);
    if (lastPhaseValue != sceneState.phaseValue) Fault("scene step returned another phase value");
    // Comes after the step, so the pause band covers the characters.
    if (events.pauseShown) {
        HostPauseScreen(kPauseScreenMagic, world.frame);
        renderer.FillRect(0, 260, kScreenWidth, 80, kPauseBand);
        renderer.FillRect(370, 280, 20, 40, 0xFFFFFFFF);
        renderer.FillRect(410, 280, 20, 40, 0xFFFFFFFF);
    }
    renderer.EndFrame();
    // From here on a stray draw call counts as a fault and does not read an old world.
    drawnWorld = nullptr;
}

void RunMatchStartScript(const World& world) {
    // Six stores of four words and the end word, 25 in all; another store needs a larger array.
    uint32_t program[4 * 6 + 1];
    int n = 0;
    auto store = [&](uint32_t index, uint32_t tag, uint32_t payload) {
        program[n++] = kOpStore;
        program[n++] = index;
        program[n++] = tag;
        program[n++] = payload;
    };
    float one = 1.0f;
    uint32_t oneBits;
    // Copies the bits, 0x3F800000; a cast would convert 1.0f to the integer 1.
    std::memcpy(&oneBits, &one, sizeof oneBits);
    store(0, kTagStage, 1 + static_cast<uint32_t>(world.matchStarts));
    for (int p = 0; p < kPlayers; ++p)  // 2: the player has a character to follow
        store(1 + p, kTagInteger, p < world.playerCount ? 2 : 0);
    store(4, kTagInteger, world.loopNumber);
    store(5, kTagFloat, oneBits);
    program[n++] = kOpEnd;

    // The interpreter: each store hands back the next opcode it read.
    int pc = 0;
    uint32_t op = program[pc];
    // pc + 4 < n makes sure that the next opcode exists: the last store begins at 20, and 24 is
    // the end word's index.
    while (op == kOpStore && pc + 4 < n) {
        const uint32_t index = program[pc + 1], tag = program[pc + 2], payload = program[pc + 3];
        pc += 4;
        op = HostStoreValue(&scriptValues[index], tag, payload, &program[pc]);
    }
    if (op != kOpEnd) Fault("script store read a wrong word");
}

uint32_t ObjectFaults() { return static_cast<uint32_t>(objectFaults); }
int32_t LastPhaseValue() { return lastPhaseValue; }

}  // namespace testhost
