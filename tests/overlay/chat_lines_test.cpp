// Chat lines entering the ChatOverlay, and the controls, on an overlay built
// without a device (every drawing step is then skipped).
#include <gtest/gtest.h>

#include <string>

#include "core/GameContext.h"
#include "overlay/Overlay.h"

namespace {

// Every test gets a reset context and a fresh overlay stored in g_context, so ring position and
// bubble state never carry over from one test to the next.
class ChatLines : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGameContext();
    StoreChatOverlay(CreateChatOverlay(nullptr));
    ASSERT_NE(g_context.chatOverlay, nullptr);
  }
  void TearDown() override {
    DestroyChatOverlay();
    ResetGameContext();
  }
  ChatOverlay& o() { return *g_context.chatOverlay; }
  // The mask wraps the index over sixteen rows, so History(16) reads row 0 again.
  std::wstring History(int index) { return o().historyLines[index & 15]; }
};

TEST_F(ChatLines, StartsEmptyAndExpired) {
  // Starting at -1 lets the first accepted line advance the counter to 0 and land in row 0.
  EXPECT_EQ(o().ringCounter, -1);
  EXPECT_EQ(o().displayMs, 10000u);
  EXPECT_EQ(o().screenWidth, 800);
  EXPECT_EQ(o().screenHeight, 600);
  for (int s = 0; s < 4; ++s) {
    // 1 counts as long expired, while 0 means a line is waiting for its first draw to start the
    // clock.
    EXPECT_EQ(o().shownSince[s], 1u);
    EXPECT_EQ(o().bubbleText[s][0], 0);
  }
  EXPECT_EQ(o().sprite, nullptr);
  EXPECT_EQ(o().font, nullptr);
}

TEST_F(ChatLines, LineGoesToBubbleAndHistory) {
  // The literal holds a backslash and the letter n, two characters that become one line feed in
  // the bubble and vanish from the history row.
  AddChatLine(0, L"abc\\ndef");
  EXPECT_EQ(std::wstring(o().bubbleText[0]), L"abc\ndef");
  EXPECT_EQ(o().lineBreaks[0], 1);
  EXPECT_EQ(o().shownSince[0], 0u);
  EXPECT_EQ(o().ringCounter, 0);
  EXPECT_EQ(History(0), L"[1] abcdef");
  AddChatLine(3, L"four");
  EXPECT_EQ(History(1), L"[4] four");
  EXPECT_EQ(std::wstring(o().bubbleText[3]), L"four");
  // A new line for slot 0 replaces its bubble and its break count.
  AddChatLine(0, L"xyz");
  EXPECT_EQ(std::wstring(o().bubbleText[0]), L"xyz");
  EXPECT_EQ(o().lineBreaks[0], 0);
}

TEST_F(ChatLines, SeventeenthLineOverwritesTheOldest) {
  for (int i = 1; i <= 17; ++i) AddChatLine(i % 3, (L"line" + std::to_wstring(i)).c_str());
  EXPECT_EQ(o().ringCounter, 16);
  EXPECT_EQ(History(0), L"[3] line17");  // the 17th took index 16 & 15 = 0
  EXPECT_EQ(History(1), L"[3] line2");   // the oldest still kept
  EXPECT_EQ(History(15), L"[2] line16");
}

TEST_F(ChatLines, RejectedLinesChangeNothing) {
  AddChatLine(1, L"kept");
  const struct {
    int slot;
    const wchar_t* text;
  } rejected[] = {{4, L"x"}, {-1, L"x"}, {0, L""}, {0, nullptr}, {100, L"x"}};
  // Slots 0 to 3 are valid, so 4 and -1 probe both ends; the empty and null texts use a valid slot
  // to show that the text alone rejects them.
  for (const auto& r : rejected) AddChatLine(r.slot, r.text);
  EXPECT_EQ(o().ringCounter, 0);
  EXPECT_EQ(History(0), L"[2] kept");
  EXPECT_EQ(o().bubbleText[0][0], 0);
  EXPECT_EQ(o().shownSince[0], 1u);
  DestroyChatOverlay();
  EXPECT_EQ(g_context.chatOverlay, nullptr);
  AddChatLine(0, L"no overlay");  // must not crash
  StoreChatOverlay(CreateChatOverlay(nullptr));
}

TEST_F(ChatLines, WithoutDeviceDrawingDoesNothing) {
  AddChatLine(0, L"hello");
  DrawBubble(0, 400, 300, 38);
  EXPECT_EQ(o().shownSince[0], 0u);  // the clock did not start
  DrawHistory();
  DrawBubble(7, 0, 0, 38);
}

TEST_F(ChatLines, StoringAnotherOverlayReplacesThePrevious) {
  // SetUp has already stored an overlay, so this one takes its place and is the one TearDown
  // destroys.
  ChatOverlay* second = CreateChatOverlay(nullptr);
  StoreChatOverlay(second);
  EXPECT_EQ(g_context.chatOverlay, second);
  StoreChatOverlay(second);  // the same one again stays
  EXPECT_EQ(g_context.chatOverlay, second);
}

TEST(OverlayControls, BubbleModeAndHistoryToggle) {
  overlayControls.bubbleMode = 1;
  overlayControls.historyVisible = 0;
  const int modes[] = {2, 0, 1, 2};
  for (int m : modes) {
    CycleBubbleMode();
    EXPECT_EQ(overlayControls.bubbleMode, m);
  }
  ToggleHistory();
  EXPECT_EQ(overlayControls.historyVisible, 1);
  ToggleHistory();
  EXPECT_EQ(overlayControls.historyVisible, 0);
  // Any nonzero value counts as visible, so 5 toggles to 0.
  overlayControls.historyVisible = 5;
  ToggleHistory();
  EXPECT_EQ(overlayControls.historyVisible, 0);
  // These controls are globals that no fixture resets here, so the mode is put back to 1 for later
  // tests.
  overlayControls.bubbleMode = 1;
}

TEST(OverlayControls, InitialValues) {
  // No test of this program changes the anchors or the panel controls.
  EXPECT_FLOAT_EQ(bubbleAnchors.anchorX[0], -1000.0f);
  // The outer anchors lie off screen on purpose: PlaceBubble shifts a ten-column bubble at -1000
  // to left edge 16, and one at 1000 to right edge 784 on an 800-pixel screen.
  EXPECT_FLOAT_EQ(bubbleAnchors.anchorX[1], 400.0f);
  EXPECT_FLOAT_EQ(bubbleAnchors.anchorX[2], 1000.0f);
  for (int s = 0; s < 3; ++s) {
    EXPECT_FLOAT_EQ(bubbleAnchors.anchorY[s], 1000.0f);
    EXPECT_EQ(bubbleAnchors.anchorTtl[s], 0);
  }
  EXPECT_EQ(panelControls.panelSelector, 0x10);
  EXPECT_EQ(panelControls.panelLeft, 0);
}

}  // namespace
