// Bubble geometry, the chat-line cut, draw order and timing: plain rules,
// checked against the figures the overlay is designed around.
#include <gtest/gtest.h>

#include <string>

#include "overlay/OverlayGeometry.h"

namespace {

constexpr float kLift = 38.0f;
constexpr int kW = 800;
constexpr int kH = 600;

TEST(BubblePlacement, WorkedExampleAtTheScreenCentre) {
  // One line of 10 columns for the point (400, 300).
  const BubblePlacement b = PlaceBubble(10, 0, 400, 300, kLift, kW, kH);
  EXPECT_EQ(b.width, 60);
  EXPECT_EQ(b.height, 12);
  EXPECT_FLOAT_EQ(b.left, 363);
  EXPECT_FLOAT_EQ(b.right, 439);
  EXPECT_FLOAT_EQ(b.centre, 401);
  EXPECT_FLOAT_EQ(b.tailColumn, 401);
  EXPECT_FLOAT_EQ(b.top, 221);
  EXPECT_FLOAT_EQ(b.middle, 235);
  EXPECT_FLOAT_EQ(b.bottom, 249);
  EXPECT_FLOAT_EQ(b.tailRow, 264);
  EXPECT_FLOAT_EQ(b.scaleX, 4.0f);
  EXPECT_FLOAT_EQ(b.scaleY, 1.0f);
  EXPECT_FALSE(b.flipped);
  // The tail's tip (row 6, column 7 of the 16 x 16 image drawn about its
  // centre) lies 38 pixels straight above the point.
  EXPECT_FLOAT_EQ(b.tailColumn - 8 + 7, 400);
  EXPECT_FLOAT_EQ(b.tailRow - 8 + 6, 262);
  EXPECT_EQ(b.textLeft, 371);
  EXPECT_EQ(b.textTop, 229);
  EXPECT_EQ(b.textRight, 451);
  EXPECT_EQ(b.textBottom, 261);
}

TEST(BubblePlacement, FixedPlacesAlongTheBottom) {
  struct Case {
    float x;
    float left, right, centre, tail;
  };
  // 10 columns: w = 60, so the box is 76 pixels between L and R.
  const Case cases[] = {
      {-1000, 16, 92, 54, 28},     // player 1 against the left edge
      {400, 363, 439, 401, 401},   // player 2 centred on 401
      {1000, 708, 784, 746, 772},  // player 3 against the right edge
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const BubblePlacement b = PlaceBubble(10, 0, c.x, 1000, kLift, kW, kH);
    EXPECT_FLOAT_EQ(b.left, c.left);
    EXPECT_FLOAT_EQ(b.right, c.right);
    EXPECT_FLOAT_EQ(b.centre, c.centre);
    EXPECT_FLOAT_EQ(b.tailColumn, c.tail);
    EXPECT_FLOAT_EQ(b.tailRow, 593);  // screen height - 7
    EXPECT_FLOAT_EQ(b.bottom, 593 - 15);
    EXPECT_FALSE(b.flipped);
  }
}

TEST(BubblePlacement, NoShiftLeavesTheTailAtThePointEvenNearTheEdge) {
  // L = 20 - 7 - 30 = -17 < 16: shifted; the tail is then pulled to 28.
  const BubblePlacement shifted = PlaceBubble(10, 0, 20, 300, kLift, kW, kH);
  EXPECT_FLOAT_EQ(shifted.left, 16);
  EXPECT_FLOAT_EQ(shifted.tailColumn, 28);
  // A narrow bubble at x 30 fits (L = 30 - 7 - 3 = 20): nothing moves.
  const BubblePlacement fits = PlaceBubble(1, 0, 30, 300, kLift, kW, kH);
  EXPECT_FLOAT_EQ(fits.left, 20);
  EXPECT_FLOAT_EQ(fits.tailColumn, 31);
}

TEST(BubblePlacement, FlipsBelowAPointNearTheTop) {
  const BubblePlacement b = PlaceBubble(10, 0, 400, 30, kLift, kW, kH);
  ASSERT_TRUE(b.flipped);
  // Mirrored about y - 8 = 22 from Y1 -49, Y2 -35, Y3 -21, Y4 -6.
  EXPECT_FLOAT_EQ(b.top, 65);
  EXPECT_FLOAT_EQ(b.middle, 79);
  EXPECT_FLOAT_EQ(b.bottom, 93);
  EXPECT_FLOAT_EQ(b.tailRow, 50);
  EXPECT_LT(b.tailRow, b.top);  // the tail now points up at the point
}

TEST(BubblePlacement, FlippedBubbleKeepsItsTailOnScreen) {
  // A point above the screen: mirrored, Y4 would be -6 - 100; pushed to 7.
  const BubblePlacement b = PlaceBubble(10, 0, 400, -50, kLift, kW, kH);
  ASSERT_TRUE(b.flipped);
  EXPECT_FLOAT_EQ(b.tailRow, 7);
  EXPECT_FLOAT_EQ(b.top - b.tailRow, 15);
  EXPECT_FLOAT_EQ(b.bottom - b.top, 28);
}

TEST(BubblePlacement, TallBubbleMeasuresEveryLine) {
  const BubblePlacement b = PlaceBubble(50, 1, 400, 500, kLift, kW, kH);
  EXPECT_EQ(b.width, 300);
  EXPECT_EQ(b.height, 24);
  EXPECT_FLOAT_EQ(b.top, 500 - 29 - 24 - 38);
  EXPECT_FLOAT_EQ(b.middle, 500 - 21 - 12 - 38);
  EXPECT_FLOAT_EQ(b.scaleX, 300.0f / 16 + 0.25f);
  EXPECT_FLOAT_EQ(b.scaleY, 24.0f / 16 + 0.25f);
}

TEST(Columns, WidthOfCodeUnits) {
  struct Case {
    wchar_t unit;
    int columns;
  } const cases[] = {
      {L'a', 1},     {L' ', 1},     {0x00E9, 1},   {0x00FF, 1}, {0x0100, 2},
      {0x3042, 2},   {0x4E00, 2},   {0xFF61, 1},   {0xFF9F, 1}, {0xFF60, 2},
      {0xFFA0, 2},   {0x3000, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(ColumnsOf(c.unit), c.columns) << std::hex << c.unit;
  EXPECT_EQ(WidestLineColumns(L"abc\ndefgh\nij"), 5);
  EXPECT_EQ(WidestLineColumns(L"\x3042\x3044\nabc"), 4);
  EXPECT_EQ(WidestLineColumns(L""), 0);
}

struct Composed {
  std::wstring bubble;
  std::wstring history;
  int breaks;
};

Composed Compose(int slot, const std::wstring& text) {
  wchar_t bubble[256];
  wchar_t history[256];
  const int breaks = ComposeChatLine(slot, text.c_str(), bubble, history);
  return {bubble, history, breaks};
}

TEST(ChatLineCut, LineBreaksAndTheEightyColumnLimit) {
  const std::wstring ideograph(1, wchar_t(0x6F22));
  struct Case {
    const char* name;
    int slot;
    std::wstring text;
    std::wstring bubble;
    std::wstring historyText;
    int breaks;
  };
  const Case cases[] = {
      {"backslash-n splits the bubble only", 0, L"abc\\ndef", L"abc\ndef", L"abcdef", 1},
      {"100 letters cut to 80", 1, std::wstring(100, L'x'), std::wstring(80, L'x'),
       std::wstring(80, L'x'), 0},
      {"50 ideographs cut to 40", 2, std::wstring(50, ideograph[0]),
       std::wstring(40, ideograph[0]), std::wstring(40, ideograph[0]), 0},
      {"an ideograph at column 79 is still taken", 0,
       std::wstring(79, L'a') + ideograph + L"zz", std::wstring(79, L'a') + ideograph,
       std::wstring(79, L'a') + ideograph, 0},
      {"the limit counts both lines together", 3,
       std::wstring(50, L'a') + L"\\n" + std::wstring(50, L'b'),
       std::wstring(50, L'a') + L"\n" + std::wstring(30, L'b'),
       std::wstring(50, L'a') + std::wstring(30, L'b'), 1},
      {"a lone backslash is a character", 0, L"a\\b\\", L"a\\b\\", L"a\\b\\", 0},
      {"half-width katakana count one column", 0, std::wstring(90, wchar_t(0xFF71)),
       std::wstring(80, wchar_t(0xFF71)), std::wstring(80, wchar_t(0xFF71)), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Composed got = Compose(c.slot, c.text);
    EXPECT_EQ(got.bubble, c.bubble);
    const std::wstring prefix = L"[" + std::to_wstring(c.slot + 1) + L"] ";
    EXPECT_EQ(got.history, prefix + c.historyText);
    EXPECT_EQ(got.breaks, c.breaks);
  }
}

TEST(ChatLineCut, ManyLineBreaksStopAtTheBubbleSize) {
  // Line breaks add no columns; the bubble text still ends within 256 units.
  std::wstring text;
  for (int i = 0; i < 300; ++i) text += L"\\n";
  text += L"tail";
  const Composed got = Compose(0, text);
  EXPECT_EQ(got.bubble.size(), 255u);
  EXPECT_EQ(got.breaks, 255);
  EXPECT_EQ(got.history, L"[1] ");
}

// A relayed or replayed line may carry raw control characters. Raw breaks
// count as line breaks (so the bubble is as high as the lines it draws), every
// other control character becomes a space, and the history row gets none.
TEST(ChatLineCut, ControlCharactersNeverSpill) {
  std::wstring manyBreaks;
  for (int i = 0; i < 300; ++i) manyBreaks += L"\n";
  struct Case {
    const char* name;
    std::wstring text;
    std::wstring bubble;
    std::wstring historyText;
    int breaks;
  };
  const Case cases[] = {
      {"a line feed", L"abc\ndef", L"abc\ndef", L"abcdef", 1},
      {"CR LF is one break", L"abc\r\ndef", L"abc\ndef", L"abcdef", 1},
      {"a lone CR", L"abc\rdef", L"abc\ndef", L"abcdef", 1},
      {"LF CR is two breaks", L"a\n\rb", L"a\n\nb", L"ab", 2},
      {"raw and typed breaks together", L"a\n\\nb", L"a\n\nb", L"ab", 2},
      {"tab, SOH, ESC, DEL and a C1 control become spaces",
       std::wstring(L"a\tb") + wchar_t(1) + L"c" + wchar_t(0x1B) + wchar_t(0x7F) + wchar_t(0x85) + L"d",
       L"a b c   d", L"a b c   d", 0},
      {"spaces count their columns", std::wstring(79, L'x') + L"\t\tyy", std::wstring(79, L'x') + L" ",
       std::wstring(79, L'x') + L" ", 0},
      {"300 raw breaks stop at the bubble size", manyBreaks + L"tail", std::wstring(255, L'\n'), L"", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Composed got = Compose(1, c.text);
    EXPECT_EQ(got.bubble, c.bubble);
    EXPECT_EQ(got.history, L"[2] " + c.historyText);
    EXPECT_EQ(got.breaks, c.breaks);
    // What the bubble is measured by matches what it draws.
    int lineFeeds = 0;
    for (wchar_t u : got.bubble) {
      if (u == L'\n') ++lineFeeds;
      else EXPECT_FALSE(u < 0x20 || (u >= 0x7F && u <= 0x9F)) << "unit " << int(u) << " in the bubble";
    }
    EXPECT_EQ(lineFeeds, got.breaks) << "the bubble's height counts every line it draws";
    for (wchar_t u : got.history) {
      EXPECT_FALSE(u < 0x20 || (u >= 0x7F && u <= 0x9F)) << "unit " << int(u) << " in the history row";
    }
  }
}

TEST(DrawOrder, LeastRecentFirstMostRecentOnTop) {
  struct Case {
    std::uint32_t times[3];
    int order[3];
  } const cases[] = {
      {{100, 300, 200}, {0, 2, 1}},
      {{7, 7, 7}, {2, 1, 0}},
      {{0, 0, 5}, {1, 0, 2}},
      {{0xFFFFFFF0u, 1, 2}, {1, 2, 0}},  // compared as unsigned numbers
      {{300, 200, 100}, {2, 1, 0}},
  };
  for (const Case& c : cases) {
    int order[3];
    BubbleDrawOrder(c.times, order);
    EXPECT_EQ(order[0], c.order[0]);
    EXPECT_EQ(order[1], c.order[1]);
    EXPECT_EQ(order[2], c.order[2]);
  }
}

TEST(BubbleClock, StartsAtFirstDrawAndExpiresAfterDisplayTime) {
  std::uint32_t shownSince = 0;
  const std::uint32_t t = 50000;
  EXPECT_TRUE(AdvanceBubbleClock(t, shownSince, 7000));
  EXPECT_EQ(shownSince, t);
  EXPECT_TRUE(AdvanceBubbleClock(t + 3000, shownSince, 7000));
  EXPECT_TRUE(AdvanceBubbleClock(t + 7000, shownSince, 7000));
  EXPECT_FALSE(AdvanceBubbleClock(t + 7001, shownSince, 7000));
  EXPECT_EQ(shownSince, t);
  // The initial value 1 counts as long expired.
  std::uint32_t initial = 1;
  EXPECT_FALSE(AdvanceBubbleClock(t, initial, 7000));
  // Across the wrap of the millisecond counter.
  std::uint32_t late = 0xFFFFF000u;
  EXPECT_TRUE(AdvanceBubbleClock(0x00000100u, late, 7000));
}

TEST(BubbleMode, CyclesThroughThreeModes) {
  EXPECT_EQ(NextBubbleMode(1), 2);
  EXPECT_EQ(NextBubbleMode(2), 0);
  EXPECT_EQ(NextBubbleMode(0), 1);
}

}  // namespace
