// Column counting, the chat-line cut, bubble placement, draw order and
// bubble timing: the overlay's rules without any Direct3D call.
#include "overlay/OverlayGeometry.h"

#include <climits>
#include <cmath>

namespace {

constexpr int kChatLineUnits = 256;
constexpr wchar_t kHalfWidthFirst = 0xFF61;  // half-width katakana block
constexpr wchar_t kHalfWidthLast = 0xFF9F;

// Sprite-centre offsets of the pieces relative to the point (x, y) and the
// lift d, in pixels (the images are 16 x 16, drawn about their centre).
constexpr float kLeftOffset = 7.0f;     // L = x - 7 - w/2
constexpr float kRightOffset = 9.0f;    // R = x + 9 + w/2
constexpr float kCentreOffset = 1.0f;   // C = T = x + 1
constexpr float kTopOffset = 29.0f;     // Y1 = y - 29 - h - d
constexpr float kMiddleOffset = 21.0f;  // Y2 = y - 21 - h/2 - d
constexpr float kBottomOffset = 13.0f;  // Y3 = y - 13 - d
constexpr float kTailOffset = 2.0f;     // Y4 = y + 2 - d
constexpr float kFlipAxis = 8.0f;       // a flipped bubble mirrors about y - 8
constexpr float kImageSize = 16.0f;
constexpr float kStretchExtra = 0.25f;  // body and edges overlap the corners a little
constexpr int kTextInset = 8;           // text rectangle from the top-left centres
constexpr int kTextOutset = 28;

// Rounds toward zero; values outside int range (or not a number) give the
// nearest bound instead of an undefined conversion.
int Trunc(float v) {
  if (!(v == v)) return INT_MIN;
  if (v >= 2147483520.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

int ColumnsOf(wchar_t unit) {
  if (unit >= kHalfWidthFirst && unit <= kHalfWidthLast) return 1;
  return (unit & 0xFF00) != 0 ? 2 : 1;
}

int WidestLineColumns(const wchar_t* text) {
  int widest = 0;
  int line = 0;
  for (const wchar_t* p = text; *p; ++p) {
    if (*p == kLineBreakUnit) {
      line = 0;
      continue;
    }
    line += ColumnsOf(*p);
    if (line > widest) widest = line;
  }
  return widest;
}

namespace {

constexpr wchar_t kControlStandIn = L' ';
constexpr wchar_t kCarriageReturn = 13;
constexpr wchar_t kDelete = 0x7F;
constexpr wchar_t kLastC1Control = 0x9F;

// C0 controls, DEL and the C1 controls.
bool IsControlUnit(wchar_t unit) { return unit < L' ' || (unit >= kDelete && unit <= kLastC1Control); }

// Units of a line break at p: backslash-n as typed (2), and the raw breaks a
// line from another PC or a replay file may carry: CR LF (2), LF or CR (1).
// 0 when p starts no break.
int LineBreakUnits(const wchar_t* p) {
  if (p[0] == L'\\' && p[1] == L'n') return 2;
  if (p[0] == kCarriageReturn && p[1] == kLineBreakUnit) return 2;
  if (p[0] == kLineBreakUnit || p[0] == kCarriageReturn) return 1;
  return 0;
}

}  // namespace

int ComposeChatLine(int slot, const wchar_t* text, wchar_t* bubble, wchar_t* history) {
  // "[%d] " with the player number; slots 0..3 give a one-digit number.
  int h = 0;
  history[h++] = L'[';
  history[h++] = static_cast<wchar_t>(L'0' + (slot + 1) % 10);
  history[h++] = L']';
  history[h++] = L' ';
  int b = 0;
  int breaks = 0;
  int columns = 0;
  const wchar_t* p = text;
  while (*p && columns < kChatColumnLimit && b < kBubbleTextMax && h < kChatLineUnits - 1) {
    const int breakUnits = LineBreakUnits(p);
    if (breakUnits > 0) {
      bubble[b++] = kLineBreakUnit;
      ++breaks;
      p += breakUnits;
      continue;
    }
    // A control character from a relayed or replayed line would be drawn as
    // a break or at an unknown width; a space takes its place and its column.
    const wchar_t unit = IsControlUnit(*p) ? kControlStandIn : *p;
    bubble[b++] = unit;
    history[h++] = unit;
    columns += ColumnsOf(unit);
    ++p;
  }
  bubble[b] = 0;
  history[h] = 0;
  return breaks;
}

BubblePlacement PlaceBubble(int columns, int lineBreaks, float x, float y, float lift,
                            int screenWidth, int screenHeight) {
  BubblePlacement b{};
  b.width = kColumnPixels * columns;
  b.height = kLinePixels * (lineBreaks + 1);
  const int hw = b.width / 2;
  const int hh = b.height / 2;
  const float w = static_cast<float>(b.width);
  const float h = static_cast<float>(b.height);

  b.left = x - kLeftOffset - hw;
  b.right = x + kRightOffset + hw;
  b.centre = x + kCentreOffset;
  b.tailColumn = x + kCentreOffset;
  b.top = y - kTopOffset - h - lift;
  b.middle = y - kMiddleOffset - hh - lift;
  b.bottom = y - kBottomOffset - lift;
  b.tailRow = y + kTailOffset - lift;
  b.scaleX = w / kImageSize + kStretchExtra;
  b.scaleY = h / kImageSize + kStretchExtra;

  // Keep the box on screen; the tail stays at the point unless that would
  // put it past the box's rounded corners.
  const float minX = static_cast<float>(kScreenMargin);
  const float maxX = static_cast<float>(screenWidth - kScreenMargin);
  float shift = 0.0f;
  bool shifted = false;
  if (b.left < minX) {
    shift = minX - b.left;
    shifted = true;
  } else if (b.right > maxX) {
    shift = maxX - b.right;
    shifted = true;
  }
  if (shifted) {
    b.left += shift;
    b.centre += shift;
    b.right += shift;
    const float tailMin = static_cast<float>(kTailMargin);
    const float tailMax = static_cast<float>(screenWidth - kTailMargin);
    if (b.tailColumn < tailMin) {
      b.tailColumn = tailMin;
    } else if (b.tailColumn > tailMax) {
      b.tailColumn = tailMax;
    }
  }

  if (b.top >= static_cast<float>(kScreenMargin)) {
    const float lowest = static_cast<float>(screenHeight - kTailBottomMargin);
    if (b.tailRow > lowest) {
      const float up = b.tailRow - lowest;
      b.top -= up;
      b.middle -= up;
      b.bottom -= up;
      b.tailRow -= up;
    }
  } else {
    // Mirror every row about y - 8: the bubble hangs below the point.
    const float axis2 = 2.0f * y - 2.0f * kFlipAxis;
    const float oldTop = b.top;
    b.top = axis2 - b.bottom;
    b.bottom = axis2 - oldTop;
    b.middle = axis2 - b.middle;
    b.tailRow = axis2 - b.tailRow;
    b.flipped = true;
    const float highest = static_cast<float>(kTailBottomMargin);
    if (b.tailRow < highest) {
      const float down = highest - b.tailRow;
      b.top += down;
      b.middle += down;
      b.bottom += down;
      b.tailRow += down;
    }
  }

  b.textLeft = Trunc(b.left + kTextInset);
  b.textTop = Trunc(b.top + kTextInset);
  b.textRight = Trunc(b.left + w + kTextOutset);
  b.textBottom = Trunc(b.top + h + kTextOutset);
  return b;
}

void BubbleDrawOrder(const std::uint32_t lastMessageTime[3], int order[3]) {
  // List the slots most recent first: each slot goes before the first listed
  // slot whose time is strictly smaller.
  std::uint32_t times[3] = {lastMessageTime[0], lastMessageTime[1], lastMessageTime[2]};
  int list[3];
  int count = 0;
  for (int s = 0; s < 3; ++s) {
    int at = count;
    for (int i = 0; i < count; ++i) {
      if (times[list[i]] < times[s]) {
        at = i;
        break;
      }
    }
    for (int i = count; i > at; --i) list[i] = list[i - 1];
    list[at] = s;
    ++count;
  }
  for (int i = 0; i < 3; ++i) order[i] = list[2 - i];
}

bool AdvanceBubbleClock(std::uint32_t now, std::uint32_t& shownSince, std::uint32_t displayMs) {
  if (shownSince == 0) {
    shownSince = now;
    return true;
  }
  return now - shownSince <= displayMs;
}

std::int32_t NextBubbleMode(std::int32_t mode) { return mode != 0 ? (mode & 1) * 2 : 1; }
