// mlo_netcheck watch ADDRESS PORT [--frames N]: watching without the game.
// The watch threads' events are printed like the players' (an English line,
// then the launcher's Japanese line), and with --frames the watcher plays N
// frames of the host's inputs and prints the same digest as the players.
#include <cstdio>

#include "NetCheck.h"
#include "launcher/RelayLauncher.h"
#include "launcher/WatchLauncher.h"

#include <mmsystem.h>

namespace {

constexpr int kExitPlayed = 0;
constexpr int kExitFailed = 1;
// After its last frame the watcher waits this long for the host's end.
constexpr DWORD kEndWaitMs = 60000;

std::string Address(const PeerAddress& address) {
  char text[kAddressTextUnits];
  FormatPeerAddress(address, text, sizeof text);
  return text;
}

std::wstring JapaneseLine(int32_t code, const WatchEvent* event) {
  std::wstring line;
  if (code == WatchRelayOpened || code == WatchRelayFailed) {
    wchar_t relay[kRelayLineLength];
    FormatWatchRelayLine(code, *event, relay, kRelayLineLength);
    line = relay;
  } else {
    line = PlanWatchReport(code, event).line;
  }
  for (size_t at; (at = line.find(L"\r\n")) != std::wstring::npos;) line.replace(at, 2, L"\n");
  while (!line.empty() && line.back() == L'\n') line.pop_back();
  return line;
}

struct Digest {
  uint64_t value = 14695981039346656037ull;
  void Add(InputWord w) {
    for (int b = 0; b < 2; ++b) {
      value ^= static_cast<uint8_t>(w >> (8 * b));
      value *= 1099511628211ull;
    }
  }
};

}  // namespace

std::string WatchEventLine(int32_t code, const WatchEvent* e) {
  // The watchers' relay is one line, like the players' RELAY line: the
  // watchers' relayed address, or why there is none.
  if (code == WatchRelayOpened) {
    char text[kAddressTextUnits];
    FormatPeerAddressWithPort(e->address, text, sizeof text);
    return std::string("WATCHRELAY ") + text;
  }
  if (code == WatchRelayFailed) {
    const std::string reason = e->reason == kWatchRelayNoReservation ? "no-reservation" : RelayReasonName(e->reason);
    return "WATCHRELAY none " + reason + " code=" + std::to_string(e->errorCode);
  }
  std::string line = std::string("EVENT ") + WatchEventName(code);
  char text[128];
  switch (code) {
    case WatcherJoined:
    case WatcherLeft:
    case WatcherTimedOut:
      std::snprintf(text, sizeof text, " address=%s watchers=%d watcherLimit=%d",
                    Address(e->address).c_str(), e->watchers, e->watcherLimit);
      line += text;
      break;
    case WatcherRefused:
      std::snprintf(text, sizeof text, " address=%s reason=%d", Address(e->address).c_str(), e->reason);
      line += text;
      break;
    case WatchPortFailed:
      std::snprintf(text, sizeof text, " port=%d errorCode=%d", e->port, e->errorCode);
      line += text;
      break;
    case WatchAccepted:
      std::snprintf(text, sizeof text, " watchers=%d watcherLimit=%d", e->watchers, e->watcherLimit);
      line += text;
      break;
    case WatchRefused:
      std::snprintf(text, sizeof text, " reason=%d hostVersion=0x%04X", e->reason,
                    static_cast<unsigned>(e->hostVersion & 0xFFFF));
      line += text;
      break;
    case WatchCountChanged:
      std::snprintf(text, sizeof text, " players=%d playerLimit=%d watchers=%d watcherLimit=%d",
                    e->players, e->playerLimit, e->watchers, e->watcherLimit);
      line += text;
      break;
    case WatchSocketError:
      std::snprintf(text, sizeof text, " errorCode=%d", e->errorCode);
      line += text;
      break;
    case WatchHostNotFound:
      line += std::string(" host=") + (e->hostText ? e->hostText : "");
      break;
    case WatcherSealRefused:
    case WatchSealRefused:
      std::snprintf(text, sizeof text, " reason=%d", static_cast<int>(e->reason));
      line += text;
      break;
    default:
      break;
  }
  return line;
}

void WatchCheckHandler(int32_t code, const WatchEvent* event, void*) {
  QueueCheckEvent(code, WatchEventLine(code, event), JapaneseLine(code, event));
}

int WatchFrames(CheckRun*, int frames) {
  Digest digest;
  int brokenAt = -1;
  const DWORD t0 = timeGetTime();
  for (int n = 0; n < frames; ++n) {
    InputWord w[kSlotCount];
    if (!WatchWaitFrame(static_cast<uint32_t>(n), w)) {
      brokenAt = n;
      break;
    }
    for (int p = 0; p < kSlotCount; ++p) digest.Add(w[p]);
  }
  std::printf("FRAMES %d in %lu ms\n", brokenAt < 0 ? frames : brokenAt,
              static_cast<unsigned long>(timeGetTime() - t0));
  std::printf("DIGEST %016llx\n", static_cast<unsigned long long>(digest.value));
  if (brokenAt >= 0) std::printf("EXCHANGE ended at frame %d\n", brokenAt);
  std::fflush(stdout);
  // The thread ends once the host's end has been played; a watcher that
  // played fewer frames than the host leaves.
  uint32_t end = 0;
  const DWORD waitFrom = GetTickCount();
  while (!WatchEndKnown(&end) && WatchClientRunning() && GetTickCount() - waitFrom < kEndWaitMs) Sleep(10);
  if (!WatchEndKnown(&end) || end != static_cast<uint32_t>(frames)) LeaveWatch();
  WaitWatchClientDone(kEndWaitMs);
  return brokenAt < 0 ? kExitPlayed : kExitFailed;
}
