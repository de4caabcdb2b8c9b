// Input history of the panel, as plain data and plain functions: the ring of
// input changes per player, the panel's two texts and the panel controls.
// Nothing here needs Direct3D; InputHistoryPanel (Overlay.h) holds the data
// and draws the texts.
#pragma once

#include <cstdint>

constexpr int kInputHistoryEntries = 64;  // ring of changes per player
constexpr int kInputHistoryMask = kInputHistoryEntries - 1;
constexpr int kPanelShownEntries = 47;    // newest entries listed on the panel
constexpr std::uint32_t kMaxShownFrames = 999;  // a longer run shows 999
constexpr int kPanelTextUnits = 700;      // each panel text, NUL included
constexpr int kInputButtonsShown = 8;     // input bits 0..7

// One run of frames with the same input.
struct InputHistoryEntry {
  std::uint16_t input;   // the input byte during this run
  std::uint16_t held;    // bits of input already down in the previous entry
  std::uint32_t frames;  // 1..999; 0 = never filled
};
static_assert(sizeof(InputHistoryEntry) == 8, "an entry is 8 bytes");

// Symbol of input bit `bit` (0..7) when down; U+3000 when up.
const wchar_t* InputSymbol(int bit, bool down);

// One frame's input for one player's ring: counts up the newest entry, or
// opens the next one (overwriting the oldest after 64 changes).
void AppendInputChange(InputHistoryEntry ring[kInputHistoryEntries], std::int32_t& newest,
                       std::uint8_t input);

// The panel's two texts for player index p (0..2): `bright` starts with the
// label "1P".."3P" and holds frame counts and newly pressed buttons; `dim`
// holds the buttons still held, on the same lines. Each buffer holds
// kPanelTextUnits units.
void BuildPanelTexts(const InputHistoryEntry ring[kInputHistoryEntries], std::int32_t newest,
                     int p, wchar_t* bright, wchar_t* dim);

// Panel control rules on plain values.
std::int32_t ToggledPanelSelector(std::int32_t selector);
std::int32_t NextPanelSelector(std::int32_t selector);
std::int32_t ToggledPanelSide(std::int32_t panelLeft);

// Panel placement: backdrop strip x and text x for a side.
constexpr int kPanelLeftX = 8;
constexpr int kPanelRightX = 656;
constexpr int kPanelTextInset = 8;
