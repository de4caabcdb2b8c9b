// Player tracking on memory fixtures: the player-slot record scan, the
// arming test, the object-to-slot learning and the position hook.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "overlay/Overlay.h"
#include "overlay/PlayerTracker.h"

namespace {

constexpr std::uint32_t kTag = host::kScriptIntegerTag;
constexpr std::uint32_t kOtherTag = 0x04000001u;

// Words 2..7 hold three integers with payloads a, b, c; words 0 and 10 hold
// another tag unless the case says otherwise.
struct Window {
  std::uint32_t w[12];
};
Window MakeWindow(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  Window win = {{kOtherTag, 7, kTag, a, kTag, b, kTag, c, kOtherTag, 9, kOtherTag, 0}};
  return win;
}

struct MatchCase {
  const char* name;
  Window window;
  int matches;
};

TEST(PlayerSlotRecord, WindowRule) {
  Window integerBefore = MakeWindow(2, 0, 2);
  integerBefore.w[0] = kTag;
  Window missingTag = MakeWindow(2, 0, 2);
  missingTag.w[4] = kOtherTag;
  Window smallIntegerAfter = MakeWindow(2, 0, 2);
  smallIntegerAfter.w[10] = kTag;
  smallIntegerAfter.w[11] = 5;
  Window largeIntegerAfter = MakeWindow(2, 0, 2);
  largeIntegerAfter.w[10] = kTag;
  largeIntegerAfter.w[11] = 300;
  Window boundaryAfter = MakeWindow(2, 0, 2);
  boundaryAfter.w[10] = kTag;
  boundaryAfter.w[11] = 256;
  const MatchCase cases[] = {
      {"followed 2,0,2", MakeWindow(2, 0, 2), 1},
      {"one followed", MakeWindow(0, 0, 2), 1},
      {"all followed", MakeWindow(2, 2, 2), 1},
      {"payloads 0,0,0", MakeWindow(0, 0, 0), 0},
      {"payload of 1", MakeWindow(2, 1, 2), 0},
      {"integer before the record", integerBefore, 0},
      {"second value not an integer", missingTag, 0},
      {"integer 5 two values on", smallIntegerAfter, 0},
      {"integer 300 two values on", largeIntegerAfter, 1},
      {"integer 256 two values on", boundaryAfter, 1},
  };
  for (const MatchCase& c : cases) {
    std::uint32_t payloads[3] = {99, 99, 99};
    EXPECT_EQ(MatchPlayerSlotWindow(c.window.w, payloads), c.matches) << c.name;
    if (c.matches) {
      EXPECT_EQ(payloads[0], c.window.w[3]) << c.name;
      EXPECT_EQ(payloads[1], c.window.w[5]) << c.name;
      EXPECT_EQ(payloads[2], c.window.w[7]) << c.name;
    }
  }
}

class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlayerTracker();
    for (int i = 0; i < 3; ++i) {
      bubbleAnchors.anchorX[i] = kDefaultAnchorX[i];
      bubbleAnchors.anchorY[i] = kDefaultAnchorY;
      bubbleAnchors.anchorTtl[i] = 0;
    }
  }
  static void ExpectKeys(std::int32_t a, std::int32_t b, std::int32_t c) {
    EXPECT_EQ(g_playerTracker.slotKeys[0], a);
    EXPECT_EQ(g_playerTracker.slotKeys[1], b);
    EXPECT_EQ(g_playerTracker.slotKeys[2], c);
  }
};

// Lays out a run of tagged values: an other value, the three integers of the
// record, then two more other values. Returns the word array (first value at
// word 0).
std::vector<std::uint32_t> RecordRun(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return {kOtherTag, 7, kTag, a, kTag, b, kTag, c, kOtherTag, 9, kOtherTag, 0, kOtherTag, 0, kOtherTag, 0};
}

TEST_F(TrackerTest, ScanFindsTheRecordWhicheverIntegerWasWritten) {
  const std::vector<std::uint32_t> run = RecordRun(2, 0, 2);
  // The value just written is the first, second or third integer (words 2, 4, 6).
  for (int written : {2, 4, 6}) {
    SetUp();
    g_playerTracker.slotKeys[0] = 0x1234;
    g_playerTracker.currentSlot = 1;
    g_playerTracker.positionsOff = 1;
    std::vector<std::uint32_t> memory(run);
    ScanPlayerSlots(reinterpret_cast<std::uintptr_t>(&memory[written]));
    ExpectKeys(kSlotKeyLearn, kSlotKeyUnused, kSlotKeyLearn);
    EXPECT_EQ(g_playerTracker.currentSlot, -1) << "integer " << written;
    EXPECT_EQ(g_playerTracker.positionsOff, 0) << "integer " << written;
    EXPECT_EQ(memory, run) << "the scan leaves the host's values as they were";
  }
}

TEST_F(TrackerTest, ScanWithoutRecordChangesNothing) {
  const std::vector<std::uint32_t> notRecords[] = {RecordRun(0, 0, 0), RecordRun(2, 1, 2)};
  for (const std::vector<std::uint32_t>& run : notRecords) {
    std::vector<std::uint32_t> memory(run);
    g_playerTracker.slotKeys[0] = 0x1234;
    g_playerTracker.slotKeys[1] = 0x5678;
    g_playerTracker.slotKeys[2] = 0;
    g_playerTracker.currentSlot = 1;
    g_playerTracker.positionsOff = 1;
    for (int written : {2, 4, 6}) ScanPlayerSlots(reinterpret_cast<std::uintptr_t>(&memory[written]));
    ExpectKeys(0x1234, 0x5678, 0);
    EXPECT_EQ(g_playerTracker.currentSlot, 1);
    EXPECT_EQ(g_playerTracker.positionsOff, 1);
  }
}

TEST_F(TrackerTest, ScanSkipsAWindowItCannotProtectWithoutReadingIt) {
  // Two reserved pages, only the first committed: the first window, which
  // would reach 4 bytes into the second page, must be skipped unread; the
  // second window lies in the first page and holds the record.
  const SYSTEM_INFO info = [] {
    SYSTEM_INFO i;
    GetSystemInfo(&i);
    return i;
  }();
  const std::size_t page = info.dwPageSize;
  std::uint8_t* base = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(base, nullptr);
  ASSERT_NE(VirtualAlloc(base, page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  std::uint8_t* p = base + page - 36;  // the second integer of the record
  const std::vector<std::uint32_t> run = RecordRun(0, 2, 2);
  // Word 4 of the run is the second integer: the run starts 16 bytes before p.
  std::memcpy(p - 16, run.data(), 52);  // up to the page's end
  ScanPlayerSlots(reinterpret_cast<std::uintptr_t>(p));
  ExpectKeys(kSlotKeyUnused, kSlotKeyLearn, kSlotKeyLearn);
  // The page keeps its protection.
  MEMORY_BASIC_INFORMATION mbi;
  ASSERT_NE(VirtualQuery(p, &mbi, sizeof mbi), 0u);
  EXPECT_EQ(mbi.Protect, static_cast<DWORD>(PAGE_READWRITE));
  VirtualFree(base, 0, MEM_RELEASE);
}

TEST_F(TrackerTest, ArmingFollowsTheHostValue) {
  const struct {
    std::int32_t value;
    std::int32_t armed;
  } cases[] = {{200, 1}, {199, 0}, {201, 0}, {0, 0}, {-200, 0}};
  for (const auto& c : cases) {
    ArmTracking(c.value);
    EXPECT_EQ(g_playerTracker.armed, c.armed) << c.value;
  }
}

TEST_F(TrackerTest, LearnsObjectsInOrderThenRecognisesThem) {
  const std::uintptr_t a = 0x00401000, b = 0x00502000, c = 0x00603000;
  g_playerTracker.slotKeys[1] = kSlotKeyUnused;  // after a scan of 2, 0, 2
  ArmTracking(200);
  NoteObject(a);
  EXPECT_EQ(g_playerTracker.currentSlot, 0);
  NoteObject(b);
  EXPECT_EQ(g_playerTracker.currentSlot, 2);
  ExpectKeys(static_cast<std::int32_t>(a), kSlotKeyUnused, static_cast<std::int32_t>(b));
  NoteObject(a);
  EXPECT_EQ(g_playerTracker.currentSlot, 0);
  NoteObject(c);
  EXPECT_EQ(g_playerTracker.currentSlot, 0) << "an unknown object leaves the current slot";
  ExpectKeys(static_cast<std::int32_t>(a), kSlotKeyUnused, static_cast<std::int32_t>(b));
  NoteObject(b);
  EXPECT_EQ(g_playerTracker.currentSlot, 2);
}

TEST_F(TrackerTest, LearningTakesAnObjectAgainWithoutComparing) {
  ArmTracking(200);
  NoteObject(0x00401000);
  NoteObject(0x00401000);
  ExpectKeys(0x00401000, 0x00401000, kSlotKeyLearn);
  EXPECT_EQ(g_playerTracker.currentSlot, 1);
}

// Stand-in for the host's import: remembers its arguments, returns `result`.
float g_result[4];
void* g_seen[6];
int g_calls = 0;
void* __stdcall FakePositionFunction(void* a1, void* a2, void* a3, void* a4, void* a5, void* a6) {
  void* args[6] = {a1, a2, a3, a4, a5, a6};
  std::memcpy(g_seen, args, sizeof g_seen);
  ++g_calls;
  return g_result;
}

struct PositionCase {
  const char* name;
  float x, y, first;
  float anchorX, anchorY;
};

TEST_F(TrackerTest, PositionHookRecordsTheAnchor) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const PositionCase cases[] = {
      {"facing beyond", 100.7f, 300.9f, 50.0f, 107.0f, 235.0f},
      {"facing back", 100.7f, 300.9f, 150.0f, 93.0f, 235.0f},
      {"equal is not beyond", 100.0f, 65.0f, 100.0f, 93.0f, 0.0f},
      {"negative truncates toward zero", -10.9f, -0.5f, -20.0f, -3.0f, -65.0f},
      {"unordered result", 100.7f, 300.9f, nan, 93.0f, 235.0f},
  };
  realPositionFunction = FakePositionFunction;
  for (const PositionCase& c : cases) {
    SetUp();
    float matrix[16] = {};
    matrix[12] = c.x;
    matrix[13] = c.y;
    g_result[0] = c.first;
    ArmTracking(200);
    NoteObject(0x00401000);  // slot 0
    g_calls = 0;
    // Called as the host calls its import: through a pointer of the import's type.
    const PositionFunction import = PositionHook;
    void* r = import(reinterpret_cast<void*>(1), reinterpret_cast<void*>(2), reinterpret_cast<void*>(3),
                           reinterpret_cast<void*>(4), matrix, reinterpret_cast<void*>(6));
    EXPECT_EQ(r, static_cast<void*>(g_result)) << c.name;
    EXPECT_EQ(g_calls, 1) << c.name;
    EXPECT_EQ(g_seen[0], reinterpret_cast<void*>(1));
    EXPECT_EQ(g_seen[4], static_cast<void*>(matrix));
    EXPECT_EQ(g_seen[5], reinterpret_cast<void*>(6));
    EXPECT_EQ(bubbleAnchors.anchorX[0], c.anchorX) << c.name;
    EXPECT_EQ(bubbleAnchors.anchorY[0], c.anchorY) << c.name;
    EXPECT_EQ(bubbleAnchors.anchorTtl[0], 10) << c.name;
    EXPECT_EQ(g_playerTracker.currentSlot, -1) << c.name;
  }
  realPositionFunction = nullptr;
}

TEST_F(TrackerTest, PositionHookRecordsOnlyForACurrentSlotWhileArmedAndOn) {
  realPositionFunction = FakePositionFunction;
  float matrix[16] = {};
  matrix[12] = 100.7f;
  matrix[13] = 300.9f;
  g_result[0] = 50.0f;
  auto call = [&] { return PositionHook(nullptr, nullptr, nullptr, nullptr, matrix, nullptr); };
  auto untouched = [] {
    return bubbleAnchors.anchorX[0] == kDefaultAnchorX[0] && bubbleAnchors.anchorY[0] == kDefaultAnchorY &&
           bubbleAnchors.anchorTtl[0] == 0;
  };

  // Only slot 0 is followed (a scan of 2, 0, 0), so the first object is
  // learnt for it and recognised afterwards.
  g_playerTracker.slotKeys[1] = kSlotKeyUnused;
  g_playerTracker.slotKeys[2] = kSlotKeyUnused;

  // No object noted: nothing is current.
  ArmTracking(200);
  EXPECT_EQ(call(), static_cast<void*>(g_result));
  EXPECT_TRUE(untouched());

  // positionsOff: the slot is consumed, the anchors stay.
  NoteObject(0x00401000);
  g_playerTracker.positionsOff = 1;
  call();
  EXPECT_EQ(g_playerTracker.currentSlot, -1);
  EXPECT_TRUE(untouched());
  g_playerTracker.positionsOff = 0;

  // 199 stops recognising and recording at once, 200 resumes.
  NoteObject(0x00401000);
  ArmTracking(199);
  call();
  EXPECT_TRUE(untouched());
  EXPECT_EQ(g_playerTracker.currentSlot, 0) << "not armed: the slot is left for later";
  g_playerTracker.currentSlot = -1;
  NoteObject(0x00401000);
  EXPECT_EQ(g_playerTracker.currentSlot, -1) << "not armed: no object is noted";
  ArmTracking(200);
  NoteObject(0x00401000);
  call();
  EXPECT_EQ(bubbleAnchors.anchorX[0], 107.0f);
  EXPECT_EQ(bubbleAnchors.anchorY[0], 235.0f);
  realPositionFunction = nullptr;
}

TEST(Truncation, TowardZeroAndOutOfRange) {
  const struct {
    float in;
    std::int32_t out;
  } cases[] = {{100.7f, 100},
               {-100.7f, -100},
               {0.5f, 0},
               {-0.5f, 0},
               {2147483520.0f, 2147483520},
               {3.0e9f, INT32_MIN},
               {-3.0e9f, INT32_MIN},
               {std::numeric_limits<float>::infinity(), INT32_MIN},
               {std::numeric_limits<float>::quiet_NaN(), INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(TruncateToInt(c.in), c.out) << c.in;
}

}  // namespace
