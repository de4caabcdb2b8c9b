// The input history ring, the panel texts and the panel control rules.
#include "overlay/InputHistory.h"

#include <cwchar>

namespace {

// Symbols of input bits 0..7: up, down, left, right, weak, strong, jump, magic.
const wchar_t* const kButtonSymbols[kInputButtonsShown] = {
    L"\u2191", L"\u2193", L"\u2190", L"\u2192", L"\u5F31", L"\u5F37", L"\u98DB", L"\u9B54",
};
// Full-width, to take the place of a symbol and keep the columns aligned.
const wchar_t kBlankSymbol[] = L"\u3000";  // ideographic space: a clear bit

// With a three-digit count a line takes 4 + 8 + 1 units and the terminator, 14 in all.
constexpr int kLineUnits = 32;          // each panel line is formatted into this
constexpr std::int32_t kPlayerBits = 15;  // panelSelector bits 0..3
constexpr int kSelectorShift = 4;
constexpr std::int32_t kPlayerCount = 3;

// Appends `add` to `text` (holding `length` units), keeping the terminator
// within kPanelTextUnits.
void Append(wchar_t* text, int& length, const wchar_t* add) {
  while (*add && length < kPanelTextUnits - 1) text[length++] = *add++;
  // Written on every call, so text that does not fit is cut but still terminated.
  text[length] = 0;
}

// "%s" x 8 of the symbols of bits 0..7 of `bits`, after `prefix`.
void FormatSymbols(wchar_t* line, const wchar_t* prefix, unsigned bits) {
  const wchar_t* s[kInputButtonsShown];
  for (int b = 0; b < kInputButtonsShown; ++b) s[b] = InputSymbol(b, ((bits >> b) & 1) != 0);
  std::swprintf(line, kLineUnits, L"%ls%ls%ls%ls%ls%ls%ls%ls%ls\n", prefix, s[0], s[1], s[2],
                s[3], s[4], s[5], s[6], s[7]);
}

}  // namespace

const wchar_t* InputSymbol(int bit, bool down) {
  if (!down || bit < 0 || bit >= kInputButtonsShown) return kBlankSymbol;
  return kButtonSymbols[bit];
}

// Run-length record: an unchanged input lengthens the newest entry, a changed one opens the next
// entry and overwrites what the ring held there.
void AppendInputChange(InputHistoryEntry ring[kInputHistoryEntries], std::int32_t& newest,
                       std::uint8_t input) {
  InputHistoryEntry& e = ring[newest & kInputHistoryMask];
  if (e.input == input) {
    // The count stays at kMaxShownFrames and never wraps to 0, which BuildPanelTexts reads as an
    // unused entry.
    if (++e.frames >= kMaxShownFrames + 1) e.frames = kMaxShownFrames;
    return;
  }
  const std::uint16_t previous = e.input;
  newest = (newest + 1) & kInputHistoryMask;
  InputHistoryEntry& next = ring[newest];
  next.input = input;
  // Bits down both before and after the change. From 0x05 to 0x06, held is 0x04; BuildPanelTexts
  // then gets pressed 0x02 and still 0x04.
  next.held = static_cast<std::uint16_t>(previous & input);
  next.frames = 1;
}

// Both texts get the same rows, oldest entry first, so they line up when laid over each other:
// bright has the label, counts and new presses, dim the buttons still held.
void BuildPanelTexts(const InputHistoryEntry ring[kInputHistoryEntries], std::int32_t newest,
                     int p, wchar_t* bright, wchar_t* dim) {
  int brightLength = 0;
  int dimLength = 0;
  bright[0] = 0;
  dim[0] = 0;
  const wchar_t label[] = {static_cast<wchar_t>(L'1' + p), L'P', L'\n', L'\n', 0};
  Append(bright, brightLength, label);
  Append(dim, dimLength, L"\n\n");
  wchar_t line[kLineUnits];
  for (int k = kPanelShownEntries - 1; k >= 0; --k) {
    // The mask also wraps negative indexes: newest 2 with k 3 gives -1, the ring's last entry.
    const InputHistoryEntry& e = ring[(newest - k) & kInputHistoryMask];
    if (e.frames == 0) {
      Append(bright, brightLength, L"\n");
      Append(dim, dimLength, L"\n");
      continue;
    }
    const unsigned pressed = (e.held ^ e.input) & 0xFFu;
    const unsigned still = (e.held & e.input) & 0xFFu;
    wchar_t count[8];
    std::swprintf(count, 8, L"%3u ", static_cast<unsigned>(e.frames));
    FormatSymbols(line, count, pressed);
    Append(bright, brightLength, line);
    FormatSymbols(line, L"    ", still);
    Append(dim, dimLength, line);
  }
}

// Hiding moves the player number to the upper bits and showing brings it back: 2 becomes 32, then
// 2 again. 0 stays 0.
std::int32_t ToggledPanelSelector(std::int32_t selector) {
  return (selector & kPlayerBits) != 0 ? selector << kSelectorShift : selector >> kSelectorShift;
}

// Cycles 1, 2, 3, 1; a selector whose low bits are clear is left alone.
std::int32_t NextPanelSelector(std::int32_t selector) {
  if ((selector & kPlayerBits) == 0) return selector;
  const std::int32_t next = selector + 1;
  return next == kPlayerCount + 1 ? 1 : next;
}

// Swaps 0 and 1: 0 - 1 is -1, whose lowest bit is 1.
std::int32_t ToggledPanelSide(std::int32_t panelLeft) { return (panelLeft - 1) & 1; }
