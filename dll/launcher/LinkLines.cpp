// The round-trip lines of the connection window and the start delay.
#include "launcher/LinkLines.h"

#include <cwchar>

#include "launcher/LauncherLog.h"
#include "launcher/LinkTexts.h"
#include "launcher/Settings.h"
#include "net/link/LinkExchange.h"

std::atomic<int32_t> g_startDelayRequest{-1};

namespace {

// What each slot's last line showed, and of which peer.
struct ShownLink {
  RttFigures figures;
  PeerAddress address;
};
ShownLink g_shown[kSlotCount];

}  // namespace

void ResetLinkLines() {
  for (ShownLink& shown : g_shown) shown = ShownLink{};
}

void ReportLinkLines(NetSession* session) {
  if (!session) return;
  for (int k = 0; k < kSlotCount; ++k) {
    if (k == session->localSlot) continue;
    PeerAddress address = NoPeerAddress();
    const RttFigures now = ReadLinkFigures(&session->link, k, LinkPhase::Lobby, kRttRecentSamples, &address);
    ShownLink& shown = g_shown[k];
    // A different peer in the slot empties the stored figures, so the newcomer is compared with
    // blank ones and not with its predecessor's.
    if (!SamePeerAddress(shown.address, address)) shown = ShownLink{{}, address};
    // The stored figures change only when a line is written, so a slow drift adds up against the
    // last shown value instead of being lost between timer ticks.
    if (!RttChangedMarkedly(shown.figures, now)) continue;
    shown.figures = now;
    wchar_t line[linktexts::kLinkLineUnits];
    FormatLinkLine(line, linktexts::kLinkLineUnits, k, address, now);
    AppendLogLine(line);
  }
}

namespace {

bool OptionSwitch(const wchar_t* key, int fallback) {
  wchar_t path[kSettingsPathLength];
  // Without a path the fallback decides; otherwise only the value 1 turns the switch on, so 2
  // counts as off.
  if (!BuildSettingsPath(path, kSettingsPathLength)) return fallback == 1;
  return GetPrivateProfileIntW(L"Option", key, fallback, path) == 1;
}

}  // namespace

bool StartWithSuggestedDelay() { return OptionSwitch(L"StartWithSuggestedDelay", 1); }

bool AutoDelayWanted() { return OptionSwitch(L"AutoDelay", 0); }

void AnnounceStartDelay(NetSession* session) {
  // Cleared before any return, so that a start without a known round trip does not inherit the
  // delay of an earlier one.
  g_startDelayRequest = -1;
  if (!session) return;
  uint32_t slowest = 0;
  const int delay = SessionSuggestedDelay(session, &slowest);
  if (delay < 0) return;
  const bool used = StartWithSuggestedDelay();
  // Twice the usual size, because one buffer may take both start sentences.
  wchar_t line[2 * linktexts::kLinkLineUnits];
  FormatStartDelayLine(line, 2 * linktexts::kLinkLineUnits, delay, slowest, used);
  AppendLogLine(line);
  if (used) g_startDelayRequest = delay;
}
