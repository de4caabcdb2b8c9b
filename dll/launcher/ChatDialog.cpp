// Instant messaging: its initialisation at device creation, the chat dialog,
// the sending of a chat line and the showing of one.
#include "launcher/ChatDialog.h"

#include <windows.h>
#include <mmsystem.h>

#include "core/GameContext.h"
#include "core/KeyState.h"
#include "launcher/Settings.h"
#include "net/NetSession.h"
#include "net/play/ReliableSend.h"
#include "overlay/Overlay.h"
#include "replay/ReplayLog.h"
#include "watch/Watchers.h"

wchar_t quickMessages[kQuickMessageCount][kQuickMessageUnits];

namespace {

constexpr wchar_t kImSection[] = L"IM";
constexpr int kDefaultDisplaySeconds = 7;
constexpr int kDefaultLogFile = 1;
constexpr int kMillisecondsPerSecond = 1000;

// Key of quick message `index`: "0".."9", then "A".."Z".
void QuickMessageKey(int index, wchar_t key[2]) {
  key[0] = index < 10 ? static_cast<wchar_t>(L'0' + index) : static_cast<wchar_t>(L'A' + index - 10);
  key[1] = L'\0';
}

bool ModifierHeld() {
  return KeyHeld(VK_SHIFT) || KeyHeld(VK_CONTROL);
}

// Shift/Ctrl+Enter: put backslash-n in at the caret (a selection is not replaced).
void InsertLineBreak(HWND dialog) {
  HWND box = GetDlgItem(dialog, kChatEditBox);
  if (box == nullptr) return;
  // The box never holds more than kChatTextMax units, so this buffer takes
  // its text, the pair and the terminator.
  wchar_t text[kChatTextMax + 3];
  wchar_t joined[kChatTextMax + 3];
  const int length = GetWindowTextW(box, text, static_cast<int>(kChatTextMax + 1));
  std::size_t index = 0;
  if (length > 0) {
    POINT caret = {0, 0};
    GetCaretPos(&caret);
    const LRESULT at = SendMessageW(box, EM_CHARFROMPOS, 0, MAKELPARAM(caret.x, caret.y));
    index = LOWORD(at);
  }
  const std::size_t total = InsertLineBreakAt(text, length > 0 ? static_cast<std::size_t>(length) : 0,
                                              index, kChatTextMax, joined, sizeof joined / sizeof joined[0]);
  // A line already at the longest a record carries takes no more.
  if (total == 0) {
    MessageBeep(MB_OK);
    return;
  }
  SetWindowTextW(box, joined);
  const std::size_t caretAfter = (index > static_cast<std::size_t>(length) ? length : index) + 2;
  SendMessageW(box, EM_SETSEL, caretAfter, caretAfter);
}

void OnInitDialog(HWND dialog) {
  POINT origin = {0, 0};
  ClientToScreen(g_context.gameWindow, &origin);
  RECT frame;
  GetWindowRect(dialog, &frame);
  int x = 0;
  int y = 0;
  ChatDialogPosition(origin.x, origin.y, frame.right - frame.left, frame.bottom - frame.top, &x, &y);
  SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  HWND box = GetDlgItem(dialog, kChatEditBox);
  // Typing and pasting stop at what a chat record carries.
  SendMessageW(box, EM_SETLIMITTEXT, kChatTextMax, 0);
  SetFocus(box);
}

}  // namespace

void InitInstantMessaging() {
  ChatOverlay* overlay = CreateChatOverlay(g_context.device);
  StoreChatOverlay(overlay);

  // Without the settings file's path every value takes its default: an
  // empty or bare name would make the profile functions read a file of the
  // Windows folder instead.
  wchar_t path[kSettingsPathLength];
  const bool havePath = BuildSettingsPath(path, kSettingsPathLength) != 0;
  for (int i = 0; i < kQuickMessageCount; ++i) {
    quickMessages[i][0] = L'\0';
    if (!havePath) continue;
    wchar_t key[2];
    QuickMessageKey(i, key);
    GetPrivateProfileStringW(kImSection, key, L"", quickMessages[i], kQuickMessageUnits, path);
    // A longer quick message would reach no other PC: cut it to what travels.
    quickMessages[i][ChatSendableLength(quickMessages[i])] = L'\0';
  }

  const UINT seconds =
      havePath ? GetPrivateProfileIntW(kImSection, L"DisplayTime", kDefaultDisplaySeconds, path)
               : kDefaultDisplaySeconds;
  {
    OverlayLockGuard hold;
    if (g_context.chatOverlay != nullptr)
      g_context.chatOverlay->displayMs = static_cast<std::uint32_t>(seconds) * kMillisecondsPerSecond;
  }

  const UINT logFile =
      havePath ? GetPrivateProfileIntW(kImSection, L"LogFile", kDefaultLogFile, path) : kDefaultLogFile;
  chatLogToFile = logFile == 1 ? 1 : 0;
  AppendChatLogStamp();
}

INT_PTR CALLBACK ChatDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        case IDOK: {
          if (ModifierHeld()) {
            InsertLineBreak(dialog);
            return TRUE;
          }
          wchar_t text[kChatTextMax + 1];
          const int length = GetDlgItemTextW(dialog, kChatEditBox, text, kChatTextMax + 1);
          if (length > 0) SendChatLine(text);
          EndDialog(dialog, IDOK);
          return TRUE;
        }
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

void SendChatLine(const wchar_t* text) {
  const std::size_t length = ChatSendableLength(text);
  if (length == 0) return;
  // What is shown, logged and recorded is exactly what the record carries.
  wchar_t line[kChatTextMax + 1];
  for (std::size_t i = 0; i < length; ++i) line[i] = text[i];
  line[length] = L'\0';

  std::uint8_t record[kChatRecordBytes];
  const std::int32_t bytes = BuildChatRecord(line, length, record);
  if (!g_context.inPlay) return;
  if (g_context.session != nullptr)
    SendReliable(g_context.session, bytes, record, static_cast<std::uint8_t>(g_context.localSlot));
  // A client's line is shown when the host's relay comes back.
  if (g_context.localSlot != 0) return;
  ShowChatLine(0, line);
}

void ShowChatLine(std::int32_t slot, const wchar_t* text) {
  // One stamp for the replay and the watchers.
  ShowChatLineStamped(slot, text, g_context.frameNumber);
}

void ShowChatLineStamped(std::int32_t slot, const wchar_t* text, std::int32_t stamp) {
  AddChatLine(slot, text);
  overlayControls.lastMessageTime[slot] = timeGetTime();
  // A line played back from a replay was logged and recorded when it was said.
  const SessionMode mode = g_context.mode;
  if (mode == SessionMode::Playback || mode == SessionMode::PlaybackEnded) return;
  AppendChatLog(text);
  if (mode != SessionMode::NoReplay) AddMessage(stamp, slot, text);
  if (g_context.localSlot == 0) WatchHostChat(stamp, slot, text);
}
