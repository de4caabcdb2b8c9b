#include "integration/GameWindow.h"

#include <mmsystem.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "core/GameContext.h"
#include "core/KeyState.h"
#include "integration/GameEvents.h"
#include "integration/GameTexts.h"
#include "integration/LinkDisplay.h"
#include "integration/RunEnd.h"
#include "integration/WatchGame.h"
#include "launcher/ChatDialog.h"
#include "net/NetSession.h"
#include "net/play/ReliableSend.h"
#include "overlay/Overlay.h"
#include "replay/ReplayLog.h"

namespace {

constexpr int kMaxDelayKey = 5;  // F1..F5 request delays 1..5

// F6: the input-history panel; Shift picks the next player, Ctrl the side.
void PanelKey() {
  // Shift is tested first, so with Shift and Ctrl both held the next player is picked.
  if (KeyHeld(VK_SHIFT)) {
    NextPanelPlayer();
  } else if (KeyHeld(VK_CONTROL)) {
    TogglePanelSide();
  } else {
    TogglePanel();
  }
}

LRESULT PassOn(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The game's procedure goes through CallWindowProcA, as its window is an ANSI one; a saved
  // procedure value may be a handle that cannot be called directly.
  return CallWindowProcA(g_context.gameWindowProc, window, message, wParam, lParam);
}

int Ask(const wchar_t* text, const wchar_t* caption, UINT flags) {
  // Blocks the caller but not the window: the box runs its own message loop, so notices and keys
  // can be handled before this returns. A null caption gives the system's default error title.
  return MessageBoxW(g_context.gameWindow, text, caption, flags);
}

void ToggleFlag(int32_t* flag) { *flag = *flag == 0 ? 1 : 0; }

void SnapshotReplay() {
  // Without a replay log there is nothing to save, and the key does nothing visible.
  if (g_context.mode == SessionMode::NoReplay || !g_context.replay) return;
  if (SaveReplay()) {
    Ask(texts::kReplaySaved, texts::kCaptionSaved, MB_ICONINFORMATION);
  } else {
    Ask(texts::kReplaySaveFailed, nullptr, MB_OK);
  }
}

// The confirmed end of communication; false when the player said no. A
// notice handled while the question was open may have ended play already.
bool ConfirmAndEnd() {
  if (Ask(texts::kAskEnd, texts::kCaptionConfirm, MB_ICONQUESTION | MB_YESNO) != IDYES) {
    return false;
  }
  // That notice has said "通信を終了しました。" already; the end is done.
  if (!g_context.inPlay) return true;
  FinishNetworkPlay();
  Ask(texts::kEnded, texts::kCaptionEnd, MB_ICONINFORMATION);
  return true;
}

void SendQuickMessage(int index) {
  if (index < 0 || index >= kQuickMessageCount) return;
  // An empty quick message sends nothing, though its key is still consumed by the caller.
  if (quickMessages[index][0] != 0) SendChatLine(quickMessages[index]);
}

// A reliable message arrived: chat records are shown, logged, recorded and,
// on the host, relayed to every client.
void HandleData(const SessionEvent* event) {
  uint8_t record[kMaxPayload];
  const int32_t length = event->length;
  // The length comes with the message, so it is checked against both the kind word and the local
  // buffer before memcpy uses it.
  if (length < kPayloadKindBytes || length > static_cast<int32_t>(sizeof(record)) ||
      !event->data) {
    return;
  }
  std::memcpy(record, event->data, length);
  // An unterminated record's text is cut at the record's end.
  wchar_t text[kReplayTextBufferLength];
  // Payloads that do not parse as a chat record end here, neither relayed nor shown.
  if (!ParseChatRecord(record, length, text, kReplayTextBufferLength)) return;
  const int32_t slot = event->slot;
  // Checked before the narrowing cast below, which would turn -1 into 255.
  if (slot < 0 || slot >= kSlotCount) return;

  NetSession* session = g_context.session;  // read once: the game's end of play may clear it
  // Slot 0 is the host. Relaying comes before the inPlay test, so clients still get the line while
  // the session exists, even if the host's own play has ended.
  if (g_context.localSlot == 0 && session) {
    SendReliable(session, length, record, static_cast<uint8_t>(slot));
  }
  if (!g_context.inPlay) return;
  ShowChatLine(slot, text);
}

void HandlePeerNotice(UINT message, const SessionEvent* event) {
  if (g_context.localSlot == 0 && message != MsgNetworkError) {
    wchar_t text[texts::kPeerNoticeUnits];
    wchar_t address[kAddressTextUnits];
    FormatPeerAddressWide(event->peerAddress, address, kAddressTextUnits);
    std::swprintf(text, texts::kPeerNoticeUnits, texts::kPeerNotice,
                  message == MsgPeerLeft ? texts::kPeerCut : texts::kPeerNoAnswer, address);
    Ask(text, texts::kCaptionNotice, MB_OK);
    return;
  }
  if (message == MsgNetworkError) {
    wchar_t text[texts::kNetErrorUnits];
    std::swprintf(text, texts::kNetErrorUnits, texts::kNetError, event->errorCode);
    Ask(text, texts::kCaptionNotice, MB_ICONWARNING);
  } else {
    Ask(message == MsgPeerLeft ? texts::kHostCut : texts::kHostNoAnswer, texts::kCaptionNotice,
        MB_ICONINFORMATION);
  }
  if (!g_context.inPlay) return;  // ended meanwhile, by a notice or a key handled in the box
  FinishNetworkPlay();
  Ask(texts::kEnded, texts::kCaptionEnd, MB_ICONINFORMATION);
}

LRESULT OnlineProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  NetSession* session = g_context.session;
  switch (message) {
    case WM_KEYDOWN:
      // Enter acts on key-down; the command keys below act on key-up, so holding one down does not
      // repeat it.
      if (wParam != VK_RETURN) break;
      DialogBoxParamW(g_context.module, MAKEINTRESOURCEW(kChatDialogTemplate),
                      g_context.gameWindow, ChatDialogProc, 0);
      return 0;
    case WM_KEYUP:
      if (wParam >= VK_F1 && wParam < VK_F1 + kMaxDelayKey) {
        // F3 gives 3; F1 gives 1, or 0 with Shift. The value is only a request: RunOnlineFrame
        // applies it at the next frame and resets it to -1.
        g_context.requestedDelay =
            (wParam == VK_F1 && KeyHeld(VK_SHIFT)) ? 0 : static_cast<int32_t>(wParam - VK_F1 + 1);
        return 0;
      }
      switch (wParam) {
        case VK_F6: PanelKey(); return 0;
        case VK_F7: CycleBubbleMode(); return 0;
        case VK_F8: ToggleHistory(); return 0;
        case VK_F9:
          // absentFollowsHost has no entry for the host, so slot 1 uses index 0 and slot 2, under
          // F10, index 1. The toggle works only once that player is gone.
          if (session && session->slotState[1] == kSlotGone) {
            ToggleFlag(&session->absentFollowsHost[0]);
          }
          return 0;
        case VK_F11: SnapshotReplay(); return 0;
        case VK_F12: ConfirmAndEnd(); return 0;
        default: break;
      }
      if (QuickMessageIndex(wParam) >= 0) {
        SendQuickMessage(QuickMessageIndex(wParam));
        return 0;
      }
      break;
    // Windows reports F10 as a system key, so it never reaches the WM_KEYUP case. It is consumed
    // even when slot 2 is present, since default handling would activate the window menu.
    case WM_SYSKEYUP:
      if (wParam != VK_F10) break;
      if (session && session->slotState[2] == kSlotGone) {
        ToggleFlag(&session->absentFollowsHost[1]);
      }
      return 0;
    case WM_CLOSE:
      // A "no" swallows the close and the window stays; otherwise the message goes on to the game,
      // which closes as usual.
      if (!ConfirmAndEnd()) return 0;
      break;
    case MsgDataReceived:
      HandleData(reinterpret_cast<const SessionEvent*>(lParam));
      return 0;
    case MsgPeerLeft:
    case MsgPeerTimedOut:
    case MsgNetworkError:
      HandlePeerNotice(message, reinterpret_cast<const SessionEvent*>(lParam));
      return 0;
    default: break;
  }
  return PassOn(window, message, wParam, lParam);
}

LRESULT PlaybackProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYUP:
      switch (wParam) {
        case VK_F6: PanelKey(); return 0;
        case VK_F7: CycleBubbleMode(); return 0;
        case VK_F8: ToggleHistory(); return 0;
        // While this is set, the input thread sleeps inside RunPlaybackFrame, which holds the game
        // at the current frame.
        case VK_F9: g_context.playbackPaused = g_context.playbackPaused == 0 ? 1 : 0; return 0;
        case VK_F12: FinishPlayback(); return 0;
        default: break;
      }
      break;
    case WM_SYSKEYUP:
      // Has no command here, but is kept from the game as in online play.
      if (wParam == VK_F10) return 0;
      break;
    case WM_CLOSE:
      // Playback is ended without a question, then the close still goes on to the game.
      FinishPlayback();
      break;
    default: break;
  }
  return PassOn(window, message, wParam, lParam);
}

}  // namespace

int QuickMessageIndex(WPARAM virtualKey) {
  // Virtual-key codes of digits and letters equal their ASCII capitals: '7' gives 7 and 'C' gives
  // 2 + 10 = 12.
  if (virtualKey >= '0' && virtualKey <= '9') return static_cast<int>(virtualKey - '0');
  if (virtualKey >= 'A' && virtualKey <= 'Z') return static_cast<int>(virtualKey - 'A') + 10;
  return -1;
}

LRESULT CALLBACK GameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == MsgLinkTitle) {
    ApplyLinkTitle(window);
    return 0;
  }
  if (message == MsgRelayLost) {
    ShowRelayFailure(reinterpret_cast<const SessionEvent*>(lParam));
    return 0;
  }
  if (message == MsgWatchRelayLost) {
    ShowWatchRelayFailure(static_cast<int32_t>(wParam));
    return 0;
  }
  if (g_context.inPlay == 1) return OnlineProc(window, message, wParam, lParam);
  if (g_context.watching == 1) return WatchWindowProc(window, message, wParam, lParam);
  if (g_context.mode == SessionMode::Playback) return PlaybackProc(window, message, wParam, lParam);
  return PassOn(window, message, wParam, lParam);
}
