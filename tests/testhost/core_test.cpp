// The stand-in game's rules and formats: determinism of the simulation, the
// progress block's byte layout that the DLL relies on, the key
// configuration, and the run options.
#include <gtest/gtest.h>

#include "HostConfig.h"
#include "KeyConfig.h"
#include "ProgressData.h"
#include "Simulation.h"

#include <cstring>
#include <string>
#include <vector>

namespace testhost {
namespace {

// A varied but fixed input sequence: each player holds keys in its own rhythm.
uint16_t ScriptedInput(int player, uint32_t frame) {
    // Shifts each player's script by 17 frames so that they do not act in step. Player 1 at frame
    // 23 has f = 40: 40 / 40 is 1, so left is held, and none of the other remainders is small
    // enough to add a key.
    const uint32_t f = frame + 17 * player;
    uint16_t w = 0;
    // A cycle of 120 frames: 40 to the right, 40 to the left, 40 with neither.
    if ((f / 40) % 3 == 0) w |= kRight;
    if ((f / 40) % 3 == 1) w |= kLeft;
    if (f % 23 < 2) w |= kJump;
    if (f % 31 < 3) w |= kAttack;
    if (f % 57 == 0) w |= kDash;
    return w;
}

// Steps a new world and returns one hash for each frame, taken after the step, so element 0 is the
// state after the first step. Comparing two results therefore compares every frame and not just
// the end state.
std::vector<uint32_t> RunFrames(uint32_t loopNumber, int frames,
                          uint16_t (*input)(int, uint32_t) = &ScriptedInput) {
    World w = NewWorld(loopNumber);
    std::vector<uint32_t> hashes;
    for (int i = 0; i < frames; ++i) {
        uint16_t in[kPlayers];
        // All players' input is taken for the same frame number, before the step is made.
        for (int p = 0; p < kPlayers; ++p) in[p] = input(p, w.frame);
        StepWorld(w, in);
        hashes.push_back(HashWorld(w));
    }
    return hashes;
}

TEST(Simulation, SameInputsAndLoopNumberGiveTheSameFrames) {
    EXPECT_EQ(RunFrames(3, 600), RunFrames(3, 600));
}

TEST(Simulation, AnotherLoopNumberDriftsApart) {
    for (uint32_t other : {1u, 2u, 5u, 100u}) {
        const std::vector<uint32_t> a = RunFrames(0, 300), b = RunFrames(other, 300);
        EXPECT_NE(a, b) << other;
        // the difference shows once play has started, not only in the hash seed
        World wa = NewWorld(0), wb = NewWorld(other);
        // Both worlds get the very same input, computed from the first one's frame, so the loop
        // number is the only thing that can drive them apart.
        for (int i = 0; i < 300; ++i) {
            uint16_t in[kPlayers];
            for (int p = 0; p < kPlayers; ++p) in[p] = ScriptedInput(p, wa.frame);
            StepWorld(wa, in);
            StepWorld(wb, in);
        }
        // One player differing in position or hit points after the 300 frames is enough.
        bool apart = false;
        for (int p = 0; p < kPlayers; ++p)
            apart = apart || wa.ch[p].x != wb.ch[p].x || wa.ch[p].hp != wb.ch[p].hp;
        EXPECT_TRUE(apart) << other;
    }
}

TEST(Simulation, EveryPlayersInputChangesTheGame) {
    const std::vector<uint32_t> base = RunFrames(0, 200);
    // Repeats the base run with a single key flipped for one player in one frame. The hashes must
    // agree up to that frame and differ somewhere later; otherwise that player's input would not
    // reach the state.
    for (int changed = 0; changed < kPlayers; ++changed) {
        World w = NewWorld(0);
        std::vector<uint32_t> hashes;
        for (int i = 0; i < 200; ++i) {
            uint16_t in[kPlayers];
            for (int p = 0; p < kPlayers; ++p) in[p] = ScriptedInput(p, w.frame);
            // Exclusive or changes the input whether or not the script holds jump. Elements 0 to
            // 99 come from frames 0 to 99, so they stay comparable with the base run.
            if (w.frame == 100) in[changed] ^= kJump;
            StepWorld(w, in);
            hashes.push_back(HashWorld(w));
        }
        EXPECT_EQ(std::vector<uint32_t>(base.begin(), base.begin() + 100),
                  std::vector<uint32_t>(hashes.begin(), hashes.begin() + 100));
        EXPECT_NE(base, hashes) << "player " << changed;
    }
}

TEST(Simulation, TitleThenMatchThenPauseByStartEdges) {
    World w = NewWorld(0);
    const uint16_t none[kPlayers] = {0, 0, 0};
    int starts = 0;
    for (int i = 0; i < kTitleFrames; ++i) {
        EXPECT_EQ(w.phase, Phase::Title);
        EXPECT_NE(PhaseValue(w.phase), 200) << "no positions are taken on the title";
        // Adds up the steps that report a match start; the sum of 1 below means it is reported
        // once, not for every frame of the match.
        starts += StepWorld(w, none).matchStarted;
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(w.phase, Phase::Match);
    EXPECT_EQ(PhaseValue(w.phase), 200);

    // Only the second player presses start, so pausing is not tied to the first player.
    const uint16_t start2[kPlayers] = {0, kStart, 0};
    EXPECT_TRUE(StepWorld(w, start2).pauseShown);
    EXPECT_EQ(w.phase, Phase::Paused);
    EXPECT_EQ(PhaseValue(w.phase), 200) << "the match goes on under its pause screen";
    // held start does not toggle again; the world stands still while paused
    const World before = w;
    EXPECT_TRUE(StepWorld(w, start2).pauseShown);
    EXPECT_EQ(w.ch[0].x, before.ch[0].x);
    // Start has to be released for one step, or the next press would not be a new edge and the
    // pause would stay.
    StepWorld(w, none);
    EXPECT_FALSE(StepWorld(w, start2).pauseShown);
    EXPECT_EQ(w.phase, Phase::Match);
}

TEST(Simulation, PlayersWithoutACharacterTakeNoPart) {
    // Two players take part, yet the input array still has an entry for each slot. The third one
    // holds keys throughout to show that they are ignored.
    World w = NewWorld(0, 2);
    const World start = w;
    uint16_t in[kPlayers] = {kRight, kLeft, kRight | kJump | kStart};
    for (int i = 0; i < 200; ++i) StepWorld(w, in);
    EXPECT_EQ(w.phase, Phase::Match) << "player 3's start button does not pause";
    EXPECT_NE(w.ch[0].x, start.ch[0].x);
    EXPECT_EQ(w.ch[2].x, start.ch[2].x);
    EXPECT_EQ(w.ch[2].hp, kMaxHp);
    EXPECT_NE(HashWorld(NewWorld(0, 2)), HashWorld(NewWorld(0, 3)));
}

TEST(ProgressData, KeysStandWhereTheExtensionLooksForThem) {
    // Four different values, so that two fields swapped in the block would show.
    const Progress p = {7, 3, 12, 40};
    uint8_t block[kProgressCapacity];
    const size_t n = BuildProgressBlock(p, block, sizeof block);
    ASSERT_GT(n, 0u);
    // Returns the key's first offset, or n when it is absent; the loop bound keeps the comparison
    // inside the built bytes.
    auto find = [&](const char* key) -> size_t {
        const size_t len = std::strlen(key);
        for (size_t i = 0; i + len <= n; ++i)
            if (std::memcmp(block + i, key, len) == 0) return i;
        return n;
    };
    // Reads four bytes, lowest first.
    auto value = [&](size_t at) {
        return block[at] | (block[at + 1] << 8) | (block[at + 2] << 16) | (block[at + 3] << 24);
    };
    // Each value starts four bytes after the end of its key: "loopNum" has 7 characters, giving
    // offset 11, and "lastPlayLap" has 11, giving offset 15.
    const size_t loop = find("loopNum"), lap = find("lastPlayLap");
    ASSERT_LT(loop, n);
    ASSERT_LT(lap, n);
    EXPECT_EQ(block[loop - 1], 0) << "a 0 byte before loopNum";
    ASSERT_LE(loop + 15, n);
    ASSERT_LE(lap + 19, n);
    EXPECT_EQ(value(loop + 11), 7);
    EXPECT_EQ(value(lap + 15), 3);

    // the extension rewrites the values in place; the game reads what it wrote
    block[loop + 11] = 2;
    // Changing the low byte is enough, since the old values 7 and 3 have zeros in their upper
    // three bytes.
    block[lap + 15] = 0;
    Progress q{};
    ASSERT_TRUE(ParseProgressBlock(block, n, &q));
    EXPECT_EQ(q.loopNumber, 2u);
    EXPECT_EQ(q.lastPlayLap, 0u);
    EXPECT_EQ(q.playCount, 12u);
    EXPECT_EQ(q.bestScore, 40u);
}

TEST(ProgressData, TruncatedOrForeignBlocksAreRefused) {
    uint8_t block[kProgressCapacity];
    const size_t n = BuildProgressBlock(Progress{1, 2, 3, 4}, block, sizeof block);
    // Every shorter length must be refused, down to an empty block. The nines reveal a parser that
    // writes its result before it has checked the block.
    for (size_t len = 0; len < n; ++len) {
        Progress q{9, 9, 9, 9};
        EXPECT_FALSE(ParseProgressBlock(block, len, &q)) << len;
        EXPECT_EQ(q.loopNumber, 9u) << "unchanged on refusal";
    }
    block[0] = 'X';
    Progress q{};
    EXPECT_FALSE(ParseProgressBlock(block, n, &q));
    // A buffer too small for the block gives 0 instead of a partial block.
    EXPECT_EQ(BuildProgressBlock(Progress{}, block, 20), 0u);
}

TEST(KeyConfig, TheExtensionsFixedKeysReachTheThreePlayers) {
    // what the extension hands the game: entry n is n + 2 for n < 27, then -1
    KeyConfig fixed = EmptyKeyConfig();
    for (int n = 0; n < 27; ++n) fixed.entry[n] = n + 2;
    for (int p = 0; p < kPlayers; ++p) {
        for (int b = 0; b < kButtons; ++b) {
            uint8_t kb[256] = {};
            // Key 2 + 9p + b belongs to button b of player p. Player 1's button 2 is entry 11,
            // which holds key 13, and 2 + 9 + 2 is 13 too.
            kb[2 + 9 * p + b] = 0x80;
            // All players are asked with the same keyboard, so a key that leaks to another player
            // is caught.
            for (int q = 0; q < kPlayers; ++q)
                EXPECT_EQ(PlayerButtons(fixed, q, kb, nullptr, 0), q == p ? (1u << b) : 0u)
                    << "player " << p << " button " << b;
        }
    }
}

TEST(KeyConfig, JoystickAssignments) {
    JoystickState s{};
    // A centred hat reads as all ones. The zero left by the initializer would mean a hat pushed
    // up.
    s.pov[0] = 0xFFFFFFFF;
    struct Case {
        int32_t assignment;
        void (*set)(JoystickState&);
        bool holds;
    };
    // The axis threshold is exclusive: -501 holds and -500 does not. A hat angle is in hundredths
    // of a degree, so 4500 is the diagonal between up and right and holds two directions at once.
    // For 0x03 assignments the low byte is the button's index.
    const Case cases[] = {
        {0x0203, [](JoystickState& j) { j.lX = -501; }, true},
        {0x0203, [](JoystickState& j) { j.lX = -500; }, false},
        {0x0201, [](JoystickState& j) { j.lY = 501; }, true},
        {0x020C, [](JoystickState& j) { j.pov[0] = 4500; }, true},
        {0x020D, [](JoystickState& j) { j.pov[0] = 4500; }, true},
        {0x020E, [](JoystickState& j) { j.pov[0] = 4500; }, false},
        {0x020C, [](JoystickState&) {}, false},  // centred hat
        {0x0305, [](JoystickState& j) { j.buttons[5] = 0x80; }, true},
        {0x0305, [](JoystickState& j) { j.buttons[4] = 0x80; }, false},
        {0x0105, [](JoystickState& j) { j.buttons[5] = 0x80; }, false},  // unknown kind
        {-1, [](JoystickState& j) { j.lX = 1000; }, false},
    };
    for (const Case& c : cases) {
        // Each case starts from the centred state, so nothing set by an earlier one remains.
        JoystickState j = s;
        c.set(j);
        EXPECT_EQ(JoystickAssignmentHolds(c.assignment, j), c.holds) << std::hex << c.assignment;
    }
    // a player's joystick is picked by its ordinal
    KeyConfig k = EmptyKeyConfig();
    k.entry[kJoystickOrdinalEntry + 1] = 1;
    // Each player has nine assignments, so 9 + 4 is button 4 of player 1, here bound to joystick
    // button 0.
    k.entry[kJoystickAssignmentEntry + 9 + 4] = 0x0300;
    JoystickState two[2] = {s, s};
    // Pressed on the joystick that player 1 does not use, so it must have no effect.
    two[0].buttons[0] = 0x80;
    uint8_t kb[256] = {};
    EXPECT_EQ(PlayerButtons(k, 1, kb, two, 2), 0u);
    two[1].buttons[0] = 0x80;
    EXPECT_EQ(PlayerButtons(k, 1, kb, two, 2), 1u << 4);
    EXPECT_EQ(PlayerButtons(k, 1, kb, two, 1), 0u) << "ordinal beyond the joysticks read";
}

// Replaces file access: the one known name gives a fixed script, and any other name fails like a
// missing file.
bool FakeRead(const std::string& path, std::string* text) {
    if (path != "run.txt") return false;
    *text = "# a run\nplayFrames = 300\nlog=a.log   # frame log\n\nofflineFrames=60\n";
    return true;
}

TEST(HostConfig, ScriptThenCommandLine) {
    HostConfig c;
    std::string error;
    // The log option stands before the script option and still wins, so precedence does not depend
    // on the order of the arguments.
    ASSERT_TRUE(ApplyArguments(c, {"--log=b.log", "--script=run.txt", "--maxFrames=900"},
                               &FakeRead, &error))
        << error;
    EXPECT_EQ(c.playFrames, 300);
    EXPECT_EQ(c.offlineFrames, 60);
    EXPECT_EQ(c.maxFrames, 900);
    EXPECT_EQ(c.log, "b.log") << "the command line wins over the script";

    struct Bad {
        std::vector<std::string> args;
    };
    // Each entry has a single fault, such as a value that is no number, an unknown name, missing
    // dashes or a script that cannot be read.
    for (const Bad& b : {Bad{{"--playFrames=x"}}, Bad{{"--nosuch=1"}}, Bad{{"playFrames=1"}},
                         Bad{{"--offlineFrames=-2"}}, Bad{{"--script=missing.txt"}},
                         Bad{{"--fps=0"}}, Bad{{"--players=4"}}, Bad{{"--players=0"}},
                         Bad{{"--startLateMs=10001"}}}) {
        HostConfig d;
        EXPECT_FALSE(ApplyArguments(d, b.args, &FakeRead, &error)) << b.args[0];
    }
}

}  // namespace
}  // namespace testhost
