// The input history ring, the panel texts and the panel controls.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/GameContext.h"
#include "overlay/Overlay.h"

namespace {

const std::wstring kBlank = L"\u3000";
const std::wstring kUp = L"\u2191";
const std::wstring kDown = L"\u2193";

// Splits at every line break and keeps empty lines, so an index into the result is a line number
// of the panel: 0 is the label, 2 to 48 are the entries.
std::vector<std::wstring> Lines(const wchar_t* text) {
  std::vector<std::wstring> lines;
  std::wstring current;
  for (const wchar_t* p = text; *p; ++p) {
    if (*p == L'\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += *p;
    }
  }
  lines.push_back(current);  // after the last line break: empty
  return lines;
}

std::wstring Symbols(std::initializer_list<std::wstring> eight) {
  std::wstring s;
  for (const auto& x : eight) s += x;
  return s;
}

class InputHistory : public ::testing::Test {
 protected:
  // AppendInputHistory takes no panel argument and works on the one in the global context, so each
  // test puts a fresh panel there.
  void SetUp() override {
    ResetGameContext();
    g_context.inputPanel = new InputHistoryPanel(nullptr);
  }
  void TearDown() override {
    DestroyInputPanel();
    ResetGameContext();
  }
  InputHistoryPanel& panel() { return *g_context.inputPanel; }
  // The ring has 64 entries per slot, so the mask wraps a running index: 64 reads entry 0 again.
  const InputHistoryEntry& Entry(int slot, int index) { return panel().entries[slot][index & 63]; }
};

// A frame that repeats the newest input only raises its count; a changed input opens a new entry.
// The first two zeros count on entry 0, which starts with input 0, so six frames end at index 3.
TEST_F(InputHistory, SixFramesGiveFourEntriesAndTheirPanelLines) {
  const std::uint8_t frames[] = {0, 0, 0x01, 0x01, 0x03, 0x02};
  for (std::uint8_t f : frames) AppendInputHistory(0, f);
  ASSERT_EQ(panel().newest[0], 3);
  // held is the part of the new input that was already down in the entry before: 0x01 then 0x03
  // gives 0x01, and 0x03 then 0x02 gives 0x02.
  struct Want {
    std::uint16_t input, held;
    std::uint32_t frames;
  } const want[] = {{0, 0, 2}, {0x01, 0, 2}, {0x03, 0x01, 1}, {0x02, 0x02, 1}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Entry(0, i).input, want[i].input);
    EXPECT_EQ(Entry(0, i).held, want[i].held);
    EXPECT_EQ(Entry(0, i).frames, want[i].frames);
  }
  EXPECT_EQ(Entry(0, 4).frames, 0u);
  EXPECT_EQ(panel().newest[1], 0);  // other slots untouched

  wchar_t bright[kPanelTextUnits];
  wchar_t dim[kPanelTextUnits];
  BuildPanelTexts(panel().entries[0], panel().newest[0], 0, bright, dim);
  const auto b = Lines(bright);
  const auto d = Lines(dim);
  // Label, an empty line, 47 entry lines, and the empty rest after the last break.
  ASSERT_EQ(b.size(), 2u + 47u + 1u);
  ASSERT_EQ(d.size(), b.size());
  EXPECT_EQ(b[0], L"1P");
  EXPECT_EQ(b[1], L"");
  EXPECT_EQ(d[0], L"");
  EXPECT_EQ(b[2], L"");  // entries never filled show an empty line
  const std::wstring none = Symbols({kBlank, kBlank, kBlank, kBlank, kBlank, kBlank, kBlank, kBlank});
  // Bright text shows the count and the buttons newly pressed, dim text the held ones. Input 0x03
  // with held 0x01 puts down in bright and up in dim. The dim line has four spaces in place of the
  // count so that both texts line up when overlaid.
  const struct {
    std::wstring bright, dim;
  } last4[] = {
      {L"  2 " + none, L"    " + none},
      {L"  2 " + Symbols({kUp, kBlank, kBlank, kBlank, kBlank, kBlank, kBlank, kBlank}),
       L"    " + none},
      {L"  1 " + Symbols({kBlank, kDown, kBlank, kBlank, kBlank, kBlank, kBlank, kBlank}),
       L"    " + Symbols({kUp, kBlank, kBlank, kBlank, kBlank, kBlank, kBlank, kBlank})},
      {L"  1 " + none,
       L"    " + Symbols({kBlank, kDown, kBlank, kBlank, kBlank, kBlank, kBlank, kBlank})},
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(b[45 + i], last4[i].bright);
    EXPECT_EQ(d[45 + i], last4[i].dim);
  }
}

// The slot counts from 0 and the label from 1. Pressing all eight bits at once from the idle entry
// leaves none of them held, so every symbol is in the bright text.
TEST_F(InputHistory, LabelNamesThePlayerAndEveryButtonHasItsSymbol) {
  AppendInputHistory(2, 0xFF);
  wchar_t bright[kPanelTextUnits];
  wchar_t dim[kPanelTextUnits];
  BuildPanelTexts(panel().entries[2], panel().newest[2], 2, bright, dim);
  const auto b = Lines(bright);
  EXPECT_EQ(b[0], L"3P");
  EXPECT_EQ(b[48], L"  1 \u2191\u2193\u2190\u2192\u5F31\u5F37\u98DB\u9B54");
}

TEST_F(InputHistory, LongRunShows999) {
  // 0x10 differs from the idle input of entry 0, so the first call opens entry 1 and the others
  // count it up until it stops at 999.
  for (int i = 0; i < 1500; ++i) AppendInputHistory(1, 0x10);
  EXPECT_EQ(panel().newest[1], 1);
  EXPECT_EQ(Entry(1, 1).frames, 999u);
  wchar_t bright[kPanelTextUnits];
  wchar_t dim[kPanelTextUnits];
  BuildPanelTexts(panel().entries[1], panel().newest[1], 1, bright, dim);
  EXPECT_EQ(Lines(bright)[48].substr(0, 4), L"999 ");
}

TEST_F(InputHistory, SixtyFifthChangeOverwritesTheOldest) {
  // Frame 0 counts up the initial entry 0; then 64 changes: inputs 1..64
  // alternate so that every frame is a change.
  AppendInputHistory(0, 0);
  // Input i lands on index i & 63, so input 64 replaces the idle entry at index 0.
  for (int i = 1; i <= 64; ++i) AppendInputHistory(0, static_cast<std::uint8_t>(i));
  EXPECT_EQ(panel().newest[0], 0);  // the 64th change wrapped onto index 0
  EXPECT_EQ(Entry(0, 0).input, 64);
  // 63 and 64 share no bit, so nothing counts as held.
  EXPECT_EQ(Entry(0, 0).held, 63 & 64);
  EXPECT_EQ(Entry(0, 1).input, 1);  // the oldest kept
  AppendInputHistory(0, 65);        // the 65th change
  EXPECT_EQ(panel().newest[0], 1);
  EXPECT_EQ(Entry(0, 1).input, 65);
  EXPECT_EQ(Entry(0, 1).frames, 1u);
  // The panel lists the newest 47: inputs 19..65.
  wchar_t bright[kPanelTextUnits];
  wchar_t dim[kPanelTextUnits];
  BuildPanelTexts(panel().entries[0], panel().newest[0], 0, bright, dim);
  const auto b = Lines(bright);
  for (int line = 2; line < 49; ++line) EXPECT_EQ(b[line].substr(0, 4), L"  1 ") << line;
}

TEST_F(InputHistory, OutOfRangeSlotAndMissingPanelAreIgnored) {
  AppendInputHistory(3, 1);
  AppendInputHistory(-1, 1);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(panel().newest[s], 0);
  // Without a panel both calls have to return without touching one; there is no state left to
  // compare, so getting past them is the check.
  DestroyInputPanel();
  AppendInputHistory(0, 1);
  DrawInputPanel(1);
  // Gives TearDown a panel to destroy, as after the other tests.
  g_context.inputPanel = new InputHistoryPanel(nullptr);
}

// Each step starts from the selector the previous one left, so the order matters. Toggling moves
// the player number between the low and the high hex digit, 2 to 0x20 and back, which keeps the
// chosen player. Stepping goes 1, 2, 3, 1 and does nothing while the number is in the high digit.
TEST(PanelControls, Sequence) {
  panelControls.panelSelector = 0x10;
  panelControls.panelLeft = 0;
  const struct {
    void (*op)();
    std::int32_t selector;
  } steps[] = {
      {TogglePanel, 1},      {NextPanelPlayer, 2}, {NextPanelPlayer, 3},
      {NextPanelPlayer, 1},  {TogglePanel, 0x10},  {NextPanelPlayer, 0x10},
      {TogglePanel, 1},      {NextPanelPlayer, 2}, {TogglePanel, 0x20},
      {TogglePanel, 2},
  };
  for (const auto& s : steps) {
    s.op();
    EXPECT_EQ(panelControls.panelSelector, s.selector);
  }
  TogglePanelSide();
  EXPECT_EQ(panelControls.panelLeft, 1);
  TogglePanelSide();
  EXPECT_EQ(panelControls.panelLeft, 0);
  // The controls are global, so the starting value is put back for whatever test runs next.
  panelControls.panelSelector = 0x10;
}

}  // namespace
