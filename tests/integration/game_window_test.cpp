// GameWindowProc on a real window: every key and message of the online and
// playback tables, the network notices with their texts, the host's relay
// of a client's chat line, and the end of playback.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackPlay.h"
#include "MessageBoxes.h"
#include "core/GameContext.h"
#include "integration/GameWindow.h"
#include "integration/GameEvents.h"
#include "integration/GameTitle.h"
#include "launcher/ChatDialog.h"
#include "net/NetSession.h"
#include "net/play/EndSession.h"
#include "overlay/InputHistory.h"
#include "overlay/Overlay.h"
#include "overlay/OverlayGeometry.h"
#include "replay/ReplayLog.h"

namespace {

// One message as it arrived at the game's own window procedure. Message and wParam are enough to
// ask which key or close got through; lParam is dropped, so no test can check it here.
struct Reached {
  UINT message;
  WPARAM wParam;
};
std::vector<Reached> g_reached;  // what reached the game's own procedure

// Stands behind GameWindowProc as the procedure it passes messages on to. It notes key-downs,
// key-ups, closes and numbers from 0xC000 up, and leaves out painting, focus and the like, which
// would spoil the checks that g_reached is empty.
LRESULT CALLBACK GameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYUP ||
      message == WM_CLOSE || message >= 0xC000) {
    g_reached.push_back({message, wParam});
  }
  // DefWindowProcA answers WM_CLOSE by destroying the window, and the tests that follow still need
  // this one.
  if (message == WM_CLOSE) return 0;  // the test's game keeps its window
  return DefWindowProcA(window, message, wParam, lParam);
}

// The expected texts are written with universal character names, so they come out the same
// whatever encoding the compiler assumes for the source.
const wchar_t kAskEnd[] = L"\u901a\u4fe1\u3092\u7d42\u4e86\u3057\u307e\u3059\u304b\uff1f";
const wchar_t kConfirm[] = L"\u78ba\u8a8d";
const wchar_t kEnd[] = L"\u7d42\u4e86";
const wchar_t kEnded[] = L"\u901a\u4fe1\u3092\u7d42\u4e86\u3057\u307e\u3057\u305f\u3002";
const wchar_t kNotice[] = L"\u901a\u77e5";

// Compares with EXPECT, so one wrong property does not hide the others. The icons are cast to int
// to give a failure a printable number. g_context.gameWindow must still be set when this is
// called.
void ExpectBox(const SeenBox& box, const std::wstring& caption, const std::wstring& text,
               BoxIcon icon) {
  EXPECT_EQ(box.caption, caption);
  EXPECT_EQ(box.text, text);
  EXPECT_EQ(static_cast<int>(box.icon), static_cast<int>(icon));
  EXPECT_EQ(box.owner, g_context.gameWindow) << "owned by the game window";
}

// Fixture for messages sent to a real window. SetUp fills a freshly reset context, GoOnline or
// GoPlayback then chooses which table of keys applies, Send delivers a message, and g_reached
// shows whether GameWindowProc consumed it or handed it to GameProc. TearDown ends whatever play
// the test left open.
class GameWindow : public ::testing::Test {
 protected:
  // One window for the whole suite: destroying a window costs Wine about 2 s.
  static void SetUpTestSuite() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = GameProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TestGameWindow";
    RegisterClassA(&wc);
    // A failure to register or to create leaves window_ null, which the assertion in SetUp turns
    // into a failed test.
    window_ = CreateWindowExA(0, "TestGameWindow", "game", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                              0, 800, 600, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    // SetWindowLongPtrA returns the procedure it replaces, here GameProc. It is kept because SetUp
    // has to give it to g_context.gameWindowProc again after each reset.
    gameProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GameWindowProc)));
  }
  static void TearDownTestSuite() {
    ResetGameContext();
    DestroyWindow(window_);
  }
  void SetUp() override {
    // Comes first, since the context fields assigned below have to survive the reset.
    ResetGameContext();
    g_reached.clear();
    ASSERT_NE(window_, nullptr);
    // SendInput feeds the window in the foreground. Asking for it here is meant to keep the keys
    // pressed by Hold from going to another program.
    SetForegroundWindow(window_);
    g_context.gameWindow = window_;
    g_context.module = GetModuleHandleW(nullptr);  // the test holds the dialog template
    g_context.gameWindowProc = gameProc_;
    // These texts are a global of their own; one left over from an earlier test would be sent by a
    // key that should find nothing.
    std::memset(quickMessages, 0, sizeof quickMessages);
    chatLogToFile = 0;
    // The F11 test counts the *.rep files of the current directory, so snapshots have to land
    // there.
    GetCurrentDirectoryW(kReplayDirectoryLength, g_context.replayDirectory);
  }
  void TearDown() override {
    // Play is marked as over before the session goes, so that a message arriving in between does
    // not find play on with a destroyed session. Tests that ended play themselves have left the
    // pointer null, and the block is skipped.
    g_context.inPlay = 0;
    if (g_context.session) {
      EndSession(g_context.session);
      DestroyNetSession(g_context.session);
      g_context.session = nullptr;
    }
    // Playback is left before the log is discarded, so the mode no longer says Playback once its
    // recording is gone.
    if (g_context.mode == SessionMode::Playback) g_context.mode = SessionMode::PlaybackEnded;
    DiscardReplay();
    ResetGameContext();
    g_context.gameWindowProc = gameProc_;  // the window stays subclassed between tests
  }

  // Online play without a socket: reliable sends return at once.
  void GoOnline(int32_t localSlot, SessionMode mode) {
    // The session is created but not connected to anybody. The slot has to be set both in the
    // session and in the context; 0 makes this side the host, 1 or 2 a client.
    g_context.session = CreateNetSession();
    g_context.session->localSlot = localSlot;
    g_context.localSlot = localSlot;
    g_context.mode = mode;
    // Without recording the log pointer stays as it was, null after a reset, and RecordedLines
    // then returns an empty list.
    if (mode == SessionMode::Recording) g_context.replay = CreateReplayLog();
    // Set last, when the session, mode and log that belong to play are all in place.
    g_context.inPlay = 1;
  }
  // Starts playback with an empty log, which is enough for tests of keys and of the end. The title
  // gets its suffix here because the end test could not otherwise tell a restored title from one
  // that was never changed.
  void GoPlayback() {
    g_context.mode = SessionMode::Playback;
    g_context.replay = CreateReplayLog();
    char title[256];
    FormatGameTitle(" [\x8d\xc4\x90\xb6\x92\x86]", title);
    SetWindowTextA(window_, title);
  }

  // Clears the record first, so that g_reached speaks of this message alone. The window belongs to
  // the calling thread, so SendMessageA runs the procedure directly and returns when it is done,
  // modal boxes included; results can be checked on the next line.
  LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam = 0) {
    g_reached.clear();
    return SendMessageA(window_, message, wParam, lParam);
  }
  // Searches instead of comparing the whole list, because a modal loop may let other messages
  // through during the same Send. Tests that expect nothing at all check g_reached.empty().
  bool GameGot(UINT message, WPARAM wParam) const {
    for (const Reached& r : g_reached) {
      if (r.message == message && r.wParam == wParam) return true;
    }
    return false;
  }
  // Presses or releases a real key, so that the asynchronous key state sees it.
  void Hold(WORD key, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof input);
    // The key state may follow SendInput with a delay, so it is polled for about a second, 100
    // times 10 ms. The mask 0x8000 picks the bit for "down now"; the low bit of GetAsyncKeyState
    // means something else and must not count.
    for (int i = 0; i < 100 && ((GetAsyncKeyState(key) & 0x8000) != 0) != down; ++i) Sleep(10);
    // A failed ASSERT leaves only this helper: the calling test goes on and may report further
    // failures that follow from the missing key.
    ASSERT_EQ((GetAsyncKeyState(key) & 0x8000) != 0, down) << "key " << key;
  }
  // Reads one slot's chat lines back from the replay log, from the head on, so the result keeps
  // the order in which they were added. This is how the tests see that a line was handled without
  // looking at the screen.
  std::vector<std::wstring> RecordedLines(int32_t slot) const {
    std::vector<std::wstring> lines;
    if (!g_context.replay) return lines;
    for (ReplayMessageNode* n = g_context.replay->messageList.head; n; n = n->next) {
      if (n->slot == slot) lines.push_back(n->text);
    }
    return lines;
  }

  static HWND window_;
  static WNDPROC gameProc_;
};
// Static because SetUpTestSuite runs before a fixture object exists, and because gtest makes a new
// object for each test while the window stays.
HWND GameWindow::window_ = nullptr;
WNDPROC GameWindow::gameProc_ = nullptr;

// ---- Online keys ------------------------------------------------------------

TEST_F(GameWindow, DelayKeysOnKeyUp) {
  GoOnline(0, SessionMode::NoReplay);
  struct Case {
    WPARAM key;
    bool shift;
    int32_t delay;
  };
  // F1 to F5 ask for a delay of 1 to 5, and Shift+F1 asks for 0.
  const Case cases[] = {{VK_F1, false, 1}, {VK_F2, false, 2}, {VK_F3, false, 3},
                        {VK_F4, false, 4}, {VK_F5, false, 5}, {VK_F1, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // -1 is none of the expected delays, so a key that does nothing cannot pass on the value left
    // by the case before it.
    g_context.requestedDelay = -1;
    if (c.shift) Hold(VK_SHIFT, true);
    EXPECT_EQ(Send(WM_KEYUP, c.key), 0);
    if (c.shift) Hold(VK_SHIFT, false);
    EXPECT_EQ(g_context.requestedDelay, c.delay);
    // The real Shift press and release do not show up here: no message loop runs in this test, so
    // they stay in the queue.
    EXPECT_TRUE(g_reached.empty());
  }
  g_context.requestedDelay = -1;
  Send(WM_KEYDOWN, VK_F3);
  EXPECT_TRUE(GameGot(WM_KEYDOWN, VK_F3)) << "key-downs go to the game";
  EXPECT_EQ(g_context.requestedDelay, -1);
}

TEST_F(GameWindow, OverlayAndPanelKeys) {
  // These keys work alike in both modes, so the body runs once for each. The second pass turns
  // online play off but leaves its session in the context, where TearDown finds and destroys it.
  for (bool playback : {false, true}) {
    SCOPED_TRACE(playback ? "playback" : "online");
    if (playback) {
      g_context.inPlay = 0;
      GoPlayback();
    } else {
      GoOnline(0, SessionMode::NoReplay);
    }
    // The panel settings are globals that carry over from one key to the next. Each expected value
    // is therefore worked out from the value found just before the key, with the overlay's own
    // stepping functions.
    const int32_t selector = panelControls.panelSelector;
    Send(WM_KEYUP, VK_F6);
    EXPECT_EQ(panelControls.panelSelector, ToggledPanelSelector(selector));

    const int32_t shown = panelControls.panelSelector;
    Hold(VK_SHIFT, true);
    Send(WM_KEYUP, VK_F6);
    Hold(VK_SHIFT, false);
    EXPECT_EQ(panelControls.panelSelector, NextPanelSelector(shown));

    const int32_t side = panelControls.panelLeft;
    const int32_t before = panelControls.panelSelector;
    // F6 has three meanings by modifier: alone it toggles the panel, with Shift it steps to the
    // next selection, with Control it changes the side. The last must leave the selection as it
    // was, which is why that is read beforehand.
    Hold(VK_CONTROL, true);
    Send(WM_KEYUP, VK_F6);
    Hold(VK_CONTROL, false);
    EXPECT_EQ(panelControls.panelLeft, ToggledPanelSide(side));
    EXPECT_EQ(panelControls.panelSelector, before);

    const int32_t mode = overlayControls.bubbleMode;
    Send(WM_KEYUP, VK_F7);
    EXPECT_EQ(overlayControls.bubbleMode, NextBubbleMode(mode));
    const int32_t history = overlayControls.historyVisible;
    Send(WM_KEYUP, VK_F8);
    // Compares zero with non-zero, so the visible state may be any non-zero number: from 0 it must
    // become non-zero, from 1 it must become 0.
    EXPECT_EQ(overlayControls.historyVisible == 0, history != 0);
    EXPECT_TRUE(g_reached.empty());
  }
}

TEST_F(GameWindow, F9AndF10ToggleTheAbsentPlayerOnlyWhileTheSlotIsGone) {
  GoOnline(0, SessionMode::NoReplay);
  NetSession* s = g_context.session;
  struct Case {
    UINT message;
    WPARAM key;
    int slot;
  };
  // Windows reports F10 as a system key, since it also stands for the menu, so its release comes
  // as WM_SYSKEYUP and not as WM_KEYUP.
  for (const Case& c : {Case{WM_KEYUP, VK_F9, 1}, Case{WM_SYSKEYUP, VK_F10, 2}}) {
    SCOPED_TRACE(c.slot);
    // The host in slot 0 has no such flag, so the index is one lower than the slot: F9 with slot 1
    // uses entry 0, F10 with slot 2 uses entry 1.
    int32_t& flag = s->absentFollowsHost[c.slot - 1];
    flag = 0;
    s->slotState[c.slot] = kSlotPlaying;
    EXPECT_EQ(Send(c.message, c.key), 0);
    EXPECT_EQ(flag, 0) << "slot still playing";
    s->slotState[c.slot] = kSlotGone;
    Send(c.message, c.key);
    EXPECT_EQ(flag, 1);
    // The second press takes the choice back, which shows a toggle and not a one-way switch.
    Send(c.message, c.key);
    EXPECT_EQ(flag, 0);
    EXPECT_TRUE(g_reached.empty()) << "consumed either way";
  }
}

TEST_F(GameWindow, QuickMessagesGoOutOnKeyUpOnly) {
  GoOnline(0, SessionMode::Recording);
  // Digits use the entry of their own number and letters follow from 10: '3' is entry 3, 'A' is 10
  // and 'Z' is 35. Entry 11, for 'B', stays empty as SetUp left it.
  wcscpy(quickMessages[10], L"hello A");
  wcscpy(quickMessages[3], L"three");
  wcscpy(quickMessages[35], L"zed");
  Send(WM_KEYDOWN, 'A');
  EXPECT_TRUE(GameGot(WM_KEYDOWN, 'A'));
  EXPECT_TRUE(RecordedLines(0).empty()) << "held key sends nothing";
  for (WPARAM key : {WPARAM('A'), WPARAM('3'), WPARAM('B'), WPARAM('Z')}) {
    EXPECT_EQ(Send(WM_KEYUP, key), 0);
    EXPECT_TRUE(g_reached.empty()) << "key " << key << " consumed, even when empty";
  }
  // Four keys give three lines: the empty text of 'B' is consumed without being recorded. The
  // order is that of the key presses, not of the table.
  EXPECT_EQ(RecordedLines(0), (std::vector<std::wstring>{L"hello A", L"three", L"zed"}));
  Send(WM_KEYUP, VK_SPACE);
  EXPECT_TRUE(GameGot(WM_KEYUP, VK_SPACE)) << "other keys reach the game";
}

TEST_F(GameWindow, F11SavesASnapshotOnlyWhenRecording) {
  GoOnline(0, SessionMode::NoReplay);
  EXPECT_TRUE(ShowsNoBox([&] { Send(WM_KEYUP, VK_F11); })) << "unrecorded game";
  // GoOnline overwrites the session pointer, so the first session has to be destroyed by hand
  // before the second is made.
  g_context.inPlay = 0;
  DestroyNetSession(g_context.session);
  g_context.session = nullptr;

  GoOnline(0, SessionMode::Recording);
  WIN32_FIND_DATAW found;
  // Counts the replay files in the current directory. FindFirstFileW already delivers the first
  // match, hence the do loop; an invalid handle means no match and counts as 0.
  auto reps = [&] {
    int n = 0;
    HANDLE h = FindFirstFileW(L"*.rep", &found);
    if (h == INVALID_HANDLE_VALUE) return 0;
    do ++n; while (FindNextFileW(h, &found));
    FindClose(h);
    return n;
  };
  // Files of earlier runs may lie here, so the test checks the difference and not the total.
  const int before = reps();
  auto boxes = AnswerBoxes({IDOK}, [&] { Send(WM_KEYUP, VK_F11); });
  ASSERT_EQ(boxes.size(), 1u);
  ExpectBox(boxes[0], L"\u4fdd\u5b58",
            L"\u30ea\u30d7\u30ec\u30a4\u30c7\u30fc\u30bf\u3092\u4fdd\u5b58\u3057\u307e\u3057\u305f"
            L"\u3002\r\n\uff08\u8a18\u9332\u306f\u5f15\u304d\u7d9a\u304d\u884c\u308f\u308c\u307e"
            L"\u3059\uff09",
            BoxIcon::Information);
  EXPECT_EQ(reps(), before + 1);

  // A folder that does not exist makes the save fail. The failure is reported in a box, and play
  // and recording must go on regardless.
  wcscpy(g_context.replayDirectory, L"C:\\no\\such\\folder");
  boxes = AnswerBoxes({IDOK}, [&] { Send(WM_KEYUP, VK_F11); });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            L"\u30ea\u30d7\u30ec\u30a4\u30c7\u30fc\u30bf\u306e\u4fdd\u5b58\u306b\u5931\u6557\u3057"
            L"\u307e\u3057\u305f\u3002");
  EXPECT_TRUE(boxes[0].hasOk);
  EXPECT_EQ(boxes[0].owner, g_context.gameWindow);
  EXPECT_EQ(g_context.inPlay, 1) << "recording goes on";
}

TEST_F(GameWindow, F12AndCloseAskBeforeEndingCommunication) {
  struct Case {
    UINT message;
    WPARAM key;
  };
  // Both ways to end share one flow and differ in a single point, whether the message itself is
  // passed to the game. The Yes branch destroys the session, so the next round can start a new one
  // without losing a pointer.
  for (const Case& c : {Case{WM_KEYUP, VK_F12}, Case{WM_CLOSE, 0}}) {
    SCOPED_TRACE(c.message);
    GoOnline(0, SessionMode::NoReplay);
    auto boxes = AnswerBoxes({IDNO}, [&] { Send(c.message, c.key); });
    ASSERT_EQ(boxes.size(), 1u);
    ExpectBox(boxes[0], kConfirm, kAskEnd, BoxIcon::Question);
    EXPECT_TRUE(boxes[0].hasYes && boxes[0].hasNo);
    EXPECT_EQ(g_context.inPlay, 1);
    EXPECT_TRUE(g_reached.empty()) << "No keeps the window and play";

    // Sent a second time in the same session, which shows that the No before it left everything
    // ready to be asked again.
    boxes = AnswerBoxes({IDYES, IDOK}, [&] { Send(c.message, c.key); });
    ASSERT_EQ(boxes.size(), 2u);
    ExpectBox(boxes[0], kConfirm, kAskEnd, BoxIcon::Question);
    ExpectBox(boxes[1], kEnd, kEnded, BoxIcon::Information);
    EXPECT_EQ(g_context.inPlay, 0);
    EXPECT_EQ(g_context.session, nullptr);
    // One line for both cases: after WM_CLOSE the game must have received it, after F12 it must
    // not have received a close.
    EXPECT_EQ(GameGot(WM_CLOSE, 0), c.message == WM_CLOSE) << "a confirmed close is passed on";
    EXPECT_FALSE(GameGot(WM_KEYUP, VK_F12)) << "F12 is never passed on";

    g_context.requestedDelay = -1;
    // F2 is a delay key during play. Once play has ended it has to reach the game and leave
    // requestedDelay at -1.
    Send(WM_KEYUP, VK_F2);
    EXPECT_TRUE(GameGot(WM_KEYUP, VK_F2)) << "passive afterwards";
    EXPECT_EQ(g_context.requestedDelay, -1);
  }
}

// A client's notice that ends play while the end question is open: the
// notice shows its two boxes inside the question's modal loop; the Yes given
// afterwards finds play ended and shows "通信を終了しました。" no second time.
TEST_F(GameWindow, ANoticeThatEndsPlayWhileTheEndQuestionIsOpenEndsItOnce) {
  const std::wstring hostCut =
      L"\u30db\u30b9\u30c8\u304b\u3089\u5207\u65ad\u3055\u308c\u307e\u3057\u305f\u3002";
  struct Case {
    UINT message;
    WPARAM key;
  };
  for (const Case& c : {Case{WM_KEYUP, VK_F12}, Case{WM_CLOSE, 0}}) {
    SCOPED_TRACE(c.message);
    // A client, because for it the loss of the host ends play; on the host the same notice would
    // leave play running.
    GoOnline(1, SessionMode::NoReplay);
    // The posted message carries just the address of this event, so the event has to stay alive
    // until the notice is handled. It does, as AnswerBoxes returns within the same scope.
    SessionEvent event{};
    // Queued before the question opens: its modal loop takes the notice first.
    PostMessageA(window_, MsgPeerLeft, 0, reinterpret_cast<LPARAM>(&event));
    // The helper answers the question first (the lowest box), then the
    // notice's two boxes; a fourth box would be the second closing message.
    auto boxes = AnswerBoxes({IDYES, IDOK, IDOK, IDOK}, [&] { Send(c.message, c.key); }, 3000);
    // At least three, so that the three boxes can be indexed; an unwanted fourth still lets their
    // contents be compared before the exact count is checked.
    ASSERT_GE(boxes.size(), 3u);
    ExpectBox(boxes[0], kConfirm, kAskEnd, BoxIcon::Question);
    ExpectBox(boxes[1], kNotice, hostCut, BoxIcon::Information);
    ExpectBox(boxes[2], kEnd, kEnded, BoxIcon::Information);
    EXPECT_EQ(boxes.size(), 3u) << "the closing message once";
    EXPECT_EQ(g_context.inPlay, 0);
    EXPECT_EQ(g_context.session, nullptr);
    EXPECT_EQ(GameGot(WM_CLOSE, 0), c.message == WM_CLOSE) << "a confirmed close is passed on";
  }
}

TEST_F(GameWindow, ARecordedGameIsSavedAtTheEndAndAFailedSaveIsReported) {
  const std::wstring saveFailed =
      L"\u30ea\u30d7\u30ec\u30a4\u30c7\u30fc\u30bf\u306e\u4fdd\u5b58\u306b\u5931\u6557"
      L"\u3057\u307e\u3057\u305f\u3002";
  for (bool folderGone : {false, true}) {
    SCOPED_TRACE(folderGone ? "folder gone" : "folder present");
    GoOnline(0, SessionMode::Recording);
    if (folderGone) wcscpy(g_context.replayDirectory, L"C:\\no\\such\\folder");
    std::vector<int> answers = {IDYES, IDOK};
    if (folderGone) answers.push_back(IDOK);
    auto boxes = AnswerBoxes(answers, [&] { Send(WM_KEYUP, VK_F12); });
    ASSERT_EQ(boxes.size(), answers.size());
    if (folderGone) {
      EXPECT_EQ(boxes[1].text, saveFailed) << "reported before the closing message";
      EXPECT_TRUE(boxes[1].hasOk);
      EXPECT_EQ(boxes[1].owner, g_context.gameWindow);
    }
    ExpectBox(boxes.back(), kEnd, kEnded, BoxIcon::Information);
    EXPECT_EQ(static_cast<int>(g_context.mode.load()), static_cast<int>(SessionMode::RecordingEnded));
    EXPECT_EQ(g_context.replay, nullptr) << "destroyed either way";
    g_context.mode = SessionMode::NoReplay;
  }
}

TEST_F(GameWindow, EnterOpensTheChatDialog) {
  GoOnline(0, SessionMode::NoReplay);
  // The chat dialog opens on key-down, unlike the other online keys. It is modal, so Send does not
  // return until the dialog has been answered, here with Cancel.
  auto boxes = AnswerBoxes({IDCANCEL}, [&] { EXPECT_EQ(Send(WM_KEYDOWN, VK_RETURN), 0); }, 8000,
                           L"chat_dialog.bmp");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption,
            L"\u30a4\u30f3\u30b9\u30bf\u30f3\u30c8\u30e1\u30c3\u30bb\u30fc\u30b8");
  EXPECT_TRUE(g_reached.empty());
}

// ---- Network notices ------------------------------------------------------------

TEST_F(GameWindow, NetworkNoticesOnHostAndClient) {
  const std::wstring peerCut =
      L"\u53c2\u52a0\u8005\u304b\u3089\u5207\u65ad\u3055\u308c\u307e\u3057\u305f\u3002"
      L"\uff08192.168.0.10\uff09";
  const std::wstring peerSilent =
      L"\u53c2\u52a0\u8005\u304b\u3089\u306e\u5fdc\u7b54\u304c\u3042\u308a\u307e\u305b\u3093"
      L"\u3067\u3057\u305f\u3002\uff08192.168.0.10\uff09";
  const std::wstring peerCut6 =
      L"\u53c2\u52a0\u8005\u304b\u3089\u5207\u65ad\u3055\u308c\u307e\u3057\u305f\u3002"
      L"\uff082001:db8::5\uff09";
  const std::wstring hostCut =
      L"\u30db\u30b9\u30c8\u304b\u3089\u5207\u65ad\u3055\u308c\u307e\u3057\u305f\u3002";
  const std::wstring hostSilent =
      L"\u30db\u30b9\u30c8\u304b\u3089\u306e\u5fdc\u7b54\u304c\u3042\u308a\u307e\u305b\u3093"
      L"\u3067\u3057\u305f\u3002";
  const std::wstring error =
      L"\u901a\u4fe1\u4e2d\u306b\u30a8\u30e9\u30fc\u304c\u767a\u751f\u3057\u307e\u3057\u305f"
      L"\u3002\uff0810054\uff09\r\n";
  struct Case {
    const char* name;
    int32_t localSlot;
    UINT message;
    std::wstring text;
    BoxIcon icon;
    bool ends;
    const char* peer = "192.168.0.10";
  };
  const Case cases[] = {
      {"host, client left", 0, MsgPeerLeft, peerCut, BoxIcon::None, false},
      {"host, IPv6 client left", 0, MsgPeerLeft, peerCut6, BoxIcon::None, false, "[2001:0db8::0005]:7500"},
      {"host, client silent", 0, MsgPeerTimedOut, peerSilent, BoxIcon::None, false},
      {"host, network error", 0, MsgNetworkError, error, BoxIcon::Warning, true},
      {"client, host left", 1, MsgPeerLeft, hostCut, BoxIcon::Information, true},
      {"client, host silent", 2, MsgPeerTimedOut, hostSilent, BoxIcon::Information, true},
      {"client, network error", 1, MsgNetworkError, error, BoxIcon::Warning, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GoOnline(c.localSlot, SessionMode::NoReplay);
    SessionEvent event{};
    uint16_t port = 0;
    ASSERT_TRUE(ParsePeerAddress(c.peer, &event.peerAddress, &port));
    event.errorCode = 10054;
    std::vector<int> answers = {IDOK};
    if (c.ends) answers.push_back(IDOK);
    const std::wstring shot = std::wstring(L"notice_") +
                              std::wstring(c.name, c.name + strlen(c.name)) + L".bmp";
    auto boxes = AnswerBoxes(
        answers, [&] { EXPECT_EQ(Send(c.message, 0, reinterpret_cast<LPARAM>(&event)), 0); },
        8000, shot.c_str());
    ASSERT_EQ(boxes.size(), answers.size());
    ExpectBox(boxes[0], kNotice, c.text, c.icon);
    EXPECT_TRUE(boxes[0].hasOk);
    if (c.ends) ExpectBox(boxes[1], kEnd, kEnded, BoxIcon::Information);
    EXPECT_EQ(g_context.inPlay, c.ends ? 0 : 1);
    EXPECT_TRUE(g_reached.empty());
    if (!c.ends) {
      g_context.inPlay = 0;
      DestroyNetSession(g_context.session);
      g_context.session = nullptr;
    }
  }
}

// Builds a chat record: four bytes of kind, then the UTF-16 text with its closing zero. A text of
// two letters takes 4 + 2 * 3 = 10 bytes.
std::vector<uint8_t> ChatRecord(const wchar_t* text) {
  std::vector<uint8_t> record(4 + 2 * (wcslen(text) + 1));
  const uint32_t kind = 0x601;
  std::memcpy(record.data(), &kind, 4);
  std::memcpy(record.data() + 4, text, 2 * (wcslen(text) + 1));
  return record;
}

TEST_F(GameWindow, ReliableMessagesShowOnlyChatRecords) {
  GoOnline(1, SessionMode::Recording);
  // An arbitrary number that is easy to recognise later in the recorded line's frame field.
  g_context.frameNumber = 77;
  // Read as little-endian numbers this is kind 0x501 followed by 5, so it differs from a chat
  // record already in its first four bytes.
  uint8_t loop[8] = {0x01, 0x05, 0, 0, 5, 0, 0, 0};
  SessionEvent event{};
  event.slot = 0;
  event.data = loop;
  event.length = 8;
  EXPECT_EQ(Send(MsgDataReceived, 0, reinterpret_cast<LPARAM>(&event)), 0);
  EXPECT_TRUE(RecordedLines(0).empty()) << "a loop-number record changes nothing";

  std::vector<uint8_t> chat = ChatRecord(L"from slot two");
  // Neither the local slot 1 nor the host's slot 0, so the line can end up under slot 2 only by
  // way of the event.
  event.slot = 2;
  event.data = chat.data();
  event.length = static_cast<int32_t>(chat.size());
  Send(MsgDataReceived, 0, reinterpret_cast<LPARAM>(&event));
  EXPECT_EQ(RecordedLines(2), std::vector<std::wstring>{L"from slot two"});
  EXPECT_EQ(g_context.replay->messageList.head->frame, 77);
  EXPECT_NE(overlayControls.lastMessageTime[2], 0u);
}

TEST_F(GameWindow, TheHostRelaysAClientsLineToEveryClient) {
  NetSession* host = nullptr;
  NetSession* client = nullptr;
  ASSERT_TRUE(MakeHostAndClient(23201, 23202, &host, &client));
  // Written by the client's event handler, which may run on another thread, and read by the test,
  // so both take the mutex.
  struct Received {
    std::mutex mutex;
    std::vector<uint8_t> payload;
    int32_t slot = -1;
  } received;
  client->eventContext = &received;
  // The lambda captures nothing and reaches its target through the context pointer. It copies the
  // payload instead of keeping the pointer, so the check does not depend on how long the event's
  // data lives.
  client->eventHandler = [](int32_t code, SessionEvent* e, void* context) {
    if (code != DataReceived || !e) return;
    Received* r = static_cast<Received*>(context);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->payload.assign(e->data, e->data + e->length);
    r->slot = e->slot;
  };
  // The host goes into the context, where TearDown ends and destroys it. The client is known to
  // this test alone, which has to do the same for it at the end.
  g_context.session = host;
  g_context.localSlot = 0;
  g_context.mode = SessionMode::Recording;
  g_context.replay = CreateReplayLog();
  g_context.inPlay = 1;

  std::vector<uint8_t> chat = ChatRecord(L"client line");
  SessionEvent event{};
  // Plays the part of a line arriving from client 1. No such line was really sent, so what the
  // client receives can only be the host's relay.
  event.slot = 1;
  event.data = chat.data();
  event.length = static_cast<int32_t>(chat.size());
  Send(MsgDataReceived, 0, reinterpret_cast<LPARAM>(&event));  // returns once acknowledged

  std::lock_guard<std::mutex> lock(received.mutex);
  EXPECT_EQ(received.payload, chat) << "the record goes back unchanged";
  EXPECT_EQ(received.slot, 1) << "with the writer's slot as origin";
  EXPECT_EQ(RecordedLines(1), std::vector<std::wstring>{L"client line"});
  EndSession(client);
  DestroyNetSession(client);
}

// ---- Playback ---------------------------------------------------------------------

TEST_F(GameWindow, PlaybackKeys) {
  GoPlayback();
  // In playback F9 pauses and resumes, while online it concerns the player in slot 1.
  Send(WM_KEYUP, VK_F9);
  EXPECT_EQ(g_context.playbackPaused, 1);
  Send(WM_KEYUP, VK_F9);
  EXPECT_EQ(g_context.playbackPaused, 0);
  EXPECT_EQ(Send(WM_SYSKEYUP, VK_F10), 0);
  EXPECT_TRUE(g_reached.empty());
  // A sample of keys that mean something online but nothing here: a delay, a snapshot and a quick
  // message.
  for (WPARAM key : {WPARAM(VK_F1), WPARAM(VK_F11), WPARAM('A')}) {
    Send(WM_KEYUP, key);
    EXPECT_TRUE(GameGot(WM_KEYUP, key)) << "key " << key << " reaches the game";
  }
  Send(WM_KEYDOWN, VK_RETURN);
  EXPECT_TRUE(GameGot(WM_KEYDOWN, VK_RETURN)) << "no chat dialog in playback";
}

TEST_F(GameWindow, EndOfPlaybackRestoresThePlainTitle) {
  const std::wstring playbackEnded =
      L"\u30ea\u30d7\u30ec\u30a4\u518d\u751f\u3092\u7d42\u4e86\u3057\u307e\u3057\u305f\u3002";
  const char plain[] =
      "\x83\x7d\x83\x8d\x81\x5b\x83\x89\x83\x93\x83\x5e\x83\x93\x83\x49\x83\x93\x83\x89\x83\x43"
      "\x83\x93 version 2.02";
  struct Case {
    UINT message;
    WPARAM key;
  };
  for (const Case& c : {Case{WM_KEYUP, VK_F12}, Case{WM_CLOSE, 0}}) {
    SCOPED_TRACE(c.message);
    GoPlayback();
    auto boxes = AnswerBoxes({IDOK}, [&] { Send(c.message, c.key); }, 8000,
                             c.message == WM_CLOSE ? L"playback_ended.bmp" : nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    ExpectBox(boxes[0], kEnd, playbackEnded, BoxIcon::Information);
    char title[256] = {};
    GetWindowTextA(window_, title, sizeof title);
    EXPECT_STREQ(title, plain);
    EXPECT_EQ(static_cast<int>(g_context.mode.load()), static_cast<int>(SessionMode::PlaybackEnded));
    EXPECT_EQ(g_context.replay, nullptr);
    EXPECT_EQ(GameGot(WM_CLOSE, 0), c.message == WM_CLOSE);
    Send(WM_KEYUP, VK_F9);
    EXPECT_TRUE(GameGot(WM_KEYUP, VK_F9)) << "passive afterwards";
    g_context.mode = SessionMode::NoReplay;
  }
}

}  // namespace
