#include "integration/WatchGame.h"

#include "core/GameContext.h"
#include "integration/GameTexts.h"
#include "integration/InputMapping.h"
#include "integration/RunEnd.h"
#include "launcher/ChatDialog.h"
#include "overlay/Overlay.h"
#include "replay/ReplayLog.h"

namespace {

constexpr SHORT kKeyDownBit = static_cast<SHORT>(0x8000);
constexpr int kChatUnits = 254;

bool Held(int virtualKey) { return (GetAsyncKeyState(virtualKey) & kKeyDownBit) != 0; }

int Ask(const wchar_t* text, const wchar_t* caption, UINT flags) {
  return MessageBoxW(g_context.gameWindow, text, caption, flags);
}

bool Recording() { return g_context.mode == SessionMode::Recording && g_context.replay; }

void PanelKey() {
  if (Held(VK_SHIFT)) {
    NextPanelPlayer();
  } else if (Held(VK_CONTROL)) {
    TogglePanelSide();
  } else {
    TogglePanel();
  }
}

void SnapshotReplay() {
  if (!Recording()) return;
  if (SaveReplay()) {
    Ask(texts::kReplaySaved, texts::kCaptionSaved, MB_ICONINFORMATION);
  } else {
    Ask(texts::kReplaySaveFailed, nullptr, MB_OK);
  }
}

bool ConfirmAndLeave() {
  if (Ask(texts::kAskEnd, texts::kCaptionConfirm, MB_ICONQUESTION | MB_YESNO) != IDYES) return false;
  FinishWatching();
  Ask(texts::kEnded, texts::kCaptionEnd, MB_ICONINFORMATION);
  return true;
}

// The host's end: watching ends first (the replay is saved whatever the
// player does with the notice), then the notice as a player sees it.
void OnWatchEnded(WPARAM code, LPARAM errorCode) {
  // Read before FinishWatching clears it: an end notice handled after the player has already left
  // skips the second ended box.
  const bool wasWatching = g_context.watching != 0;
  FinishWatching();
  if (code == WatchSocketError) {
    wchar_t text[texts::kNetErrorUnits];
    swprintf(text, texts::kNetErrorUnits, texts::kNetError, static_cast<int>(errorCode));
    Ask(text, texts::kCaptionNotice, MB_ICONWARNING);
  } else {
    Ask(code == WatchHostSilent ? texts::kHostNoAnswer : texts::kHostCut, texts::kCaptionNotice,
        MB_ICONINFORMATION);
  }
  if (wasWatching) Ask(texts::kEnded, texts::kCaptionEnd, MB_ICONINFORMATION);
}

}  // namespace

void BeginWatchingRun(HWND gameWindow) {
  g_context.localSlot = 0;
  g_context.watcherRun = 1;
  SetWatchClientHandler(ReportWatchGameEvent, gameWindow);
  g_context.watching = 1;
}

bool RunWatchFrame(uint8_t* keys, uint32_t frame) {
  InputWord words[kSlotCount];
  if (!WatchWaitFrame(frame, words)) return false;
  // Read once, so a mode change on the window's thread cannot leave a frame with only some slots
  // recorded.
  const bool recording = Recording();
  for (int p = 0; p < kSlotCount; ++p) {
    WriteVirtualKeys(keys, p, words[p]);
    if (recording) AddFrame(words[p]);
    AppendInputHistory(p, static_cast<uint8_t>(words[p] & 0xFF));
  }
  // The host shows and stamps a line with the frames it has played; this PC
  // shows it when its game has played as many.
  int32_t stamp = 0, slot = 0;
  wchar_t text[kChatUnits];
  while (TakeDueWatchChat(frame + 1, &stamp, &slot, text)) ShowChatLineStamped(slot, text, stamp);
  return true;
}

LRESULT WatchWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN:
      if (wParam == VK_RETURN) return 0;  // a watcher does not chat
      break;
    case WM_KEYUP:
      switch (wParam) {
        case VK_F6: PanelKey(); return 0;
        case VK_F7: CycleBubbleMode(); return 0;
        case VK_F8: ToggleHistory(); return 0;
        case VK_F11: SnapshotReplay(); return 0;
        case VK_F12: ConfirmAndLeave(); return 0;
        default: break;
      }
      // F6 to F8 have returned above; the other keys up to F10 are swallowed here, so the game's
      // procedure never sees their release.
      if (wParam >= VK_F1 && wParam <= VK_F10) return 0;
      break;
    // Windows sends F10 as a system key, so its release needs this second case.
    case WM_SYSKEYUP:
      if (wParam == VK_F10) return 0;
      break;
    case WM_CLOSE:
      // No keeps the window open; Yes ends watching first, then passes the close on to the game's
      // own procedure.
      if (!ConfirmAndLeave()) return 0;
      break;
    case MsgWatchEnded:
      OnWatchEnded(wParam, lParam);
      return 0;
    default:
      break;
  }
  return CallWindowProcA(g_context.gameWindowProc, window, message, wParam, lParam);
}

void ReportWatchGameEvent(int32_t code, const WatchEvent* event, void* context) {
  if (code == WatchHostLeft || code == WatchHostSilent || code == WatchSocketError) {
    // The error code travels by value, so the event need not outlive this call; a null event posts
    // 0.
    PostMessageW(static_cast<HWND>(context), MsgWatchEnded, static_cast<WPARAM>(code),
                 static_cast<LPARAM>(event ? event->errorCode : 0));
  }
}
