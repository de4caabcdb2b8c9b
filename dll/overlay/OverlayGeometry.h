// Geometry and text rules of the chat overlay as plain functions: column
// counting, the chat-line cut, bubble measuring and placement, draw order,
// bubble timing, anchor ageing. Nothing here needs Direct3D.
#pragma once

#include <cstdint>

constexpr int kColumnPixels = 6;        // one narrow character of the 12-pixel font
constexpr int kLinePixels = 12;         // one text line
constexpr int kChatColumnLimit = 80;    // a chat line is cut once it reaches this
constexpr int kBubbleTextMax = 255;     // bubble text units before the terminator
constexpr int kScreenMargin = 16;       // bubbles keep this far from the left/right/top edges
constexpr int kTailMargin = 28;         // the tail keeps this far from the left/right edges
constexpr int kTailBottomMargin = 7;    // and its row this far from the top/bottom edges
constexpr wchar_t kLineBreakUnit = 10;  // line break in a bubble text

// Columns of one code unit: 1 for half-width katakana (U+FF61..U+FF9F) and
// for units below U+0100, 2 for every other unit.
int ColumnsOf(wchar_t unit);

// Largest column count of any line of `text` (lines split at code unit 10).
int WidestLineColumns(const wchar_t* text);

// Cuts a chat line into the bubble text and the history line of `slot`.
// `bubble` and `history` hold 256 units each. Backslash-n becomes a line
// break in the bubble only, and so do the raw breaks LF, CR and CR LF; every
// other control character (U+0000..U+001F, U+007F..U+009F) becomes a space; the walk stops once 80 columns are reached (over
// the whole text) or the bubble holds 255 units. The history line starts
// with "[slot + 1] ". Returns the number of line breaks.
int ComposeChatLine(int slot, const wchar_t* text, wchar_t* bubble, wchar_t* history);

// Where the ten pieces of one bubble and its text go.
struct BubblePlacement {
  int width;        // w: 6 x columns
  int height;       // h: 12 x lines
  float left;       // L: centre of the left edge and left corners
  float right;      // R: centre of the right edge and right corners
  float centre;     // C: centre of body, top and bottom edges
  float tailColumn; // T
  float top;        // Y1: top edge and top corners
  float middle;     // Y2: body, left and right edges
  float bottom;     // Y3: bottom edge and bottom corners
  float tailRow;    // Y4
  float scaleX;     // sx = w / 16 + 0.25
  float scaleY;     // sy = h / 16 + 0.25
  bool flipped;     // placed below the point, tail pointing up
  int textLeft, textTop, textRight, textBottom;  // text rectangle
};

// Measures and places a bubble of `columns` x (`lineBreaks` + 1) for the
// point (x, y) with the tail tip `lift` pixels above it, clamped to the
// screen and flipped below the point when it does not fit above.
BubblePlacement PlaceBubble(int columns, int lineBreaks, float x, float y, float lift,
                            int screenWidth, int screenHeight);

// The order in which the frame step draws the three player bubbles: least
// recent line first, so the most recent is drawn last, on top. Equal times
// keep the lower slot nearer the top.
void BubbleDrawOrder(const std::uint32_t lastMessageTime[3], int order[3]);

// Bubble timing at `now`: a bubble not drawn yet (shownSince 0) starts its
// clock; one drawn more than displayMs ago has expired. Returns true when it
// is to be drawn and updates shownSince.
bool AdvanceBubbleClock(std::uint32_t now, std::uint32_t& shownSince, std::uint32_t displayMs);

// Bubble mode after one press: 0 -> 1 -> 2 -> 0.
std::int32_t NextBubbleMode(std::int32_t mode);
