// The round trip in the game window's title, the desync notice and the
// start delay, driven by the frame driver.
#include "integration/LinkDisplay.h"

#include <mmsystem.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "core/GameContext.h"
#include "integration/GameTexts.h"
#include "integration/GameTitle.h"
#include "launcher/LauncherLog.h"
#include "launcher/LinkLines.h"
#include "launcher/LinkTexts.h"
#include "launcher/RelayLauncher.h"
#include "launcher/Settings.h"
#include "net/link/LinkExchange.h"
#include "overlay/Overlay.h"
#include "overlay/OverlayGeometry.h"

namespace {

// The history slot of lines that belong to no player: shown in the chat
// history, never as a bubble.
constexpr int32_t kNoticeChatSlot = 3;

// The prepared title: written by the input thread (or the end of play),
// read by the window's thread, both under g_titleLock, which is never held
// while another lock is taken or a message is sent.
std::mutex g_titleLock;
char g_title[texts::kTitleBytes];
char g_figures[texts::kTitleBytes];  // the figure part of the prepared title
// Input thread only.
DWORD g_nextTitleAt = 0;
NetSession* g_startedSession = nullptr;  // the session whose first frame was seen

using TitleLock = std::lock_guard<std::mutex>;

const char* ModeSuffix() {
  const SessionMode mode = g_context.mode;
  return mode == SessionMode::Recording || mode == SessionMode::RecordingEnded
             ? texts::kSuffixRecording
             : "";
}

// Prepares base title + figures and asks the window's thread to show it.
// Thread: input thread or the end of play; takes g_titleLock.
void PostTitle(const char* figures) {
  {
    TitleLock lock(g_titleLock);
    if (std::strcmp(figures, g_figures) == 0 && g_title[0] != 0) return;
    std::snprintf(g_figures, sizeof g_figures, "%s", figures);
    char base[texts::kTitleBytes];
    FormatGameTitle(ModeSuffix(), base);
    std::snprintf(g_title, sizeof g_title, "%s%s", base, figures);
  }
  if (g_context.gameWindow) PostMessageA(g_context.gameWindow, MsgLinkTitle, 0, 0);
}

void UpdateTitle(NetSession* session) {
  const DWORD now = timeGetTime();
  if (static_cast<int32_t>(now - g_nextTitleAt) < 0) return;
  g_nextTitleAt = now + kLinkTitleIntervalMs;
  int32_t medians[kSlotCount] = {-1, -1, -1};
  for (int k = 0; k < kSlotCount; ++k) {
    if (k == session->localSlot) continue;
    const RttFigures f = ReadLinkFigures(&session->link, k, LinkPhase::Play, kRttRecentSamples);
    if (f.samples > 0) medians[k] = static_cast<int32_t>(f.medianMs);
  }
  char figures[texts::kTitleBytes];
  FormatLinkTitleFigures(figures, sizeof figures, medians, session->localSlot);
  AppendTitleDelay(figures, sizeof figures, session->inputDelay);
  PostTitle(figures);
}

void ShowNotice(uint32_t frame, uint8_t oddSlot) {
  wchar_t text[linktexts::kDesyncNoticeUnits];
  FormatDesyncNotice(text, linktexts::kDesyncNoticeUnits, frame, oddSlot);
  AddChatLine(kNoticeChatSlot, text);
  wchar_t line[linktexts::kDesyncNoticeUnits + 2];
  std::swprintf(line, linktexts::kDesyncNoticeUnits + 2, L"%ls\r\n", text);
  AppendLogLine(line);
}

}  // namespace

void FormatLinkTitleFigures(char* out, size_t count, const int32_t medians[kSlotCount],
                            int32_t localSlot) {
  if (count == 0) return;
  out[0] = 0;
  int shown = 0;
  for (int k = 0; k < kSlotCount; ++k)
    if (k != localSlot && medians[k] >= 0) ++shown;
  if (shown == 0) return;
  size_t n = std::snprintf(out, count, "%s", linktexts::kTitleLabel);
  int written = 0;
  for (int k = 0; k < kSlotCount && n < count; ++k) {
    if (k == localSlot || medians[k] < 0) continue;
    const char* separator = written == 0 ? " " : " / ";
    if (shown == 1) {
      n += std::snprintf(out + n, count - n, "%s%d ms", separator, medians[k]);
    } else {
      n += std::snprintf(out + n, count - n, "%s%dP %d ms", separator, k + 1, medians[k]);
    }
    ++written;
  }
}

void AppendTitleDelay(char* out, size_t count, int32_t delay) {
  const size_t n = std::strlen(out);
  if (delay < 0 || n >= count) return;
  std::snprintf(out + n, count - n, "%s %d", linktexts::kTitleDelayLabel, delay);
}

void FormatDesyncNotice(wchar_t* out, size_t count, uint32_t frame, uint8_t oddSlot) {
  if (oddSlot < kSlotCount) {
    std::swprintf(out, count, linktexts::kDesyncOddFormat, static_cast<unsigned>(frame),
                  oddSlot + 1);
  } else {
    std::swprintf(out, count, linktexts::kDesyncFormat, static_cast<unsigned>(frame));
  }
}

void AfterOnlineFrame(NetSession* session, const InputWord inputs[kSlotCount],
                      uint32_t frameNumber) {
  if (!session) return;
  if (g_startedSession != session) {
    // The first online frame of this session: the start delay the launcher
    // decided, applied at the next frame as a delay key would be.
    g_startedSession = session;
    g_nextTitleAt = 0;
    const int32_t start = g_startDelayRequest;
    int32_t none = -1;  // a delay key pressed first keeps its value
    if (start >= 0) g_context.requestedDelay.compare_exchange_strong(none, start);
  }
  int32_t anchorX[kSlotCount];
  int32_t anchorY[kSlotCount];
  for (int s = 0; s < kSlotCount; ++s) {
    anchorX[s] = static_cast<int32_t>(bubbleAnchors.anchorX[s]);
    anchorY[s] = static_cast<int32_t>(bubbleAnchors.anchorY[s]);
  }
  NoteOnlineFrame(session, inputs, anchorX, anchorY, frameNumber);
  uint32_t frame = 0;
  uint8_t odd = kNoOddSlot;
  if (TakeSessionDesyncNotice(session, &frame, &odd)) ShowNotice(frame, odd);
  UpdateTitle(session);
}

namespace {

// A relay line of the lobby's, in mlo.log and the chat history. A chat
// line is cut at kChatColumnLimit columns: a longer notice gives its first
// sentence there, whole.
void LogAndNotice(wchar_t* line) {
  if (line[0] == L'\0') return;
  AppendLogLine(line);
  wchar_t* end = std::wcschr(line, L'\r');
  if (end) *end = L'\0';
  int columns = 0;
  for (const wchar_t* c = line; *c; ++c) columns += ColumnsOf(*c);
  wchar_t* stop = std::wcschr(line, L'\u3002');  // 。
  if (columns > kChatColumnLimit && stop) stop[1] = L'\0';
  AddChatLine(kNoticeChatSlot, line);
}

}  // namespace

void ShowRelayFailure(const SessionEvent* event) {
  if (event == nullptr) return;
  wchar_t line[kRelayLineLength];
  FormatRelayLines(RelayFailed, *event, g_launcherSettings.relayServer, false, line, kRelayLineLength);
  LogAndNotice(line);
}

void ShowWatchRelayFailure(int32_t reason) {
  WatchEvent event{};
  event.reason = reason;
  wchar_t line[kRelayLineLength];
  FormatWatchRelayLine(WatchRelayFailed, event, line, kRelayLineLength);
  LogAndNotice(line);
}

void ApplyLinkTitle(HWND window) {
  char title[texts::kTitleBytes];
  {
    TitleLock lock(g_titleLock);
    std::memcpy(title, g_title, sizeof title);
  }
  if (title[0] != 0) SetWindowTextA(window, title);
}

void ClearLinkTitle() {
  bool shown = false;
  {
    TitleLock lock(g_titleLock);
    shown = g_figures[0] != 0;
  }
  if (shown) PostTitle("");
}
