// The frame pace of the game's online frames.
#include "integration/PacedFrames.h"

#include <cwchar>

#include "core/GameContext.h"
#include "launcher/LauncherLog.h"
#include "launcher/LinkLines.h"
#include "launcher/LinkTexts.h"
#include "net/play/FramePace.h"
#include "net/link/LinkExchange.h"

namespace {

// Touched by the game's input thread only.
FramePace g_pace;
int32_t g_adaptRequest = -1;  // the delay the adaptation asked for, until applied

// Frames 0 and 1 see the start delay requested and applied; a request
// after that which the adaptation did not make is a delay key.
constexpr int32_t kFirstKeyFrame = 2;

// A PC that knew no round trip when play started (the client that joined
// last may have had no answer yet) starts with the suggested delay once
// play's own echoes have given this many samples, within the first seconds.
constexpr uint32_t kLateStartSamples = 12;
constexpr int32_t kLateStartLastFrame = kAdaptFromFrame - 1;
bool g_lateStartPending = false;

void RequestLateStartDelay(NetSession* session) {
  if (!g_lateStartPending || g_context.requestedDelay != -1) return;
  if (g_context.frameCounter > kLateStartLastFrame) {
    g_lateStartPending = false;
    return;
  }
  const int delay = SuggestedDelayOf(session, LinkPhase::Play, kLateStartSamples, nullptr);
  if (delay < 0) return;
  g_lateStartPending = false;
  int32_t none = -1;  // a delay key pressed meanwhile wins
  if (!g_context.requestedDelay.compare_exchange_strong(none, delay)) return;
  g_adaptRequest = delay;
  wchar_t line[2 * linktexts::kLinkLineUnits];
  std::swprintf(line, 2 * linktexts::kLinkLineUnits, linktexts::kStartDelayUsedFormat, delay);
  AppendLogLine(line);
}

void WritePaceLine() {
  const PaceFigures f = ReadPaceFigures(g_pace);
  constexpr int kUnits = 192;
  wchar_t line[kUnits];
  int n = std::swprintf(line, kUnits, linktexts::kPaceLineFormat, f.delay);
  const wchar_t* separator = L" ";
  for (int k = 0; k < kSlotCount && n > 0 && n < kUnits; ++k) {
    if (!f.measured[k]) continue;
    n += std::swprintf(line + n, kUnits - n, L"%ls%dP %.1f ms", separator, k + 1,
                       static_cast<double>(f.meanAdvantageMs[k]));
    separator = L" / ";
  }
  if (n > 0 && n < kUnits) {
    std::swprintf(line + n, kUnits - n, linktexts::kPaceHeldFormat,
                  static_cast<double>(f.heldPercent));
  }
  AppendLogLine(line);
}

}  // namespace

void BeginPacedOnlineFrame(NetSession* session) {
  if (g_pace.session != session) {
    StartFramePace(&g_pace, session, AutoDelayWanted());
    g_adaptRequest = -1;
    g_lateStartPending = g_startDelayRequest < 0 && StartWithSuggestedDelay();
  }
  const int32_t requested = g_context.requestedDelay;
  if (requested != -1 && requested != g_adaptRequest &&
      g_context.frameCounter >= kFirstKeyFrame) {
    StopDelayAdapt(&g_pace);
  }
  g_adaptRequest = -1;
  HoldPacedFrame(&g_pace);
}

void EndPacedOnlineFrame(NetSession* session) {
  if (g_pace.session != session) return;
  RequestLateStartDelay(session);
  const int32_t delay = EndPacedFrame(&g_pace, g_context.frameCounter);
  int32_t none = -1;  // a delay key pressed meanwhile wins
  if (delay >= 0 && g_context.requestedDelay.compare_exchange_strong(none, delay)) {
    g_adaptRequest = delay;
    wchar_t line[linktexts::kLinkLineUnits];
    std::swprintf(line, linktexts::kLinkLineUnits, linktexts::kAutoDelayFormat, delay);
    AppendLogLine(line);
  }
}

void FinishPacedPlay() {
  if (!g_pace.session) return;
  WritePaceLine();
  g_pace.session = nullptr;
}
