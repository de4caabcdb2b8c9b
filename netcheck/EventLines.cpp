// Event lines of the check tool: the English event line and the launcher's
// Japanese log line.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <mutex>
#include <condition_variable>
#include <chrono>

#include "NetCheck.h"
#include "launcher/RelayLauncher.h"
#include "launcher/ReportPlan.h"

namespace {

std::string Address(const PeerAddress& address) {
  char text[kAddressTextUnits];
  FormatPeerAddress(address, text, sizeof text);
  return text;
}

std::string AddressWithPort(const PeerAddress& address) {
  char text[kAddressTextUnits];
  FormatPeerAddressWithPort(address, text, sizeof text);
  return text;
}

// The leading space lets calls be chained onto a line: Field("slot", 2) gives " slot=2".
std::string Field(const char* name, long value) {
  char text[64];
  std::snprintf(text, sizeof text, " %s=%ld", name, value);
  return text;
}

SrwLock g_queueLock;
std::condition_variable_any g_changed;
std::deque<int32_t> g_queue;
// Carries the count from one event to the next for LauncherLine; CheckHandler uses it only under
// g_mutex.
int32_t g_lastCount = 0;

}  // namespace

void QueueCheckEvent(int32_t code, const std::string& line, const std::wstring& japanese) {
  {
    std::lock_guard<SrwLock> lock(g_queueLock);
    std::fprintf(stdout, "%s\n", line.c_str());
    if (!japanese.empty()) std::fprintf(stdout, "%s\n", Utf8(japanese).c_str());
    std::fflush(stdout);
    g_queue.push_back(code);
  }
  g_changed.notify_all();
}

namespace {

void CheckHandler(int32_t code, SessionEvent* event, void* context) {
  CheckRun* run = static_cast<CheckRun*>(context);
  {
    std::lock_guard<SrwLock> lock(g_queueLock);
    std::string line = EventLine(code, event, run->isHost, run->inPlay);
    std::wstring japanese = LauncherLine(code, event, run->isHost, &g_lastCount);
    std::fprintf(stdout, "%s\n", line.c_str());
    if (!japanese.empty()) std::fprintf(stdout, "%s\n", Utf8(japanese).c_str());
    std::fflush(stdout);
    if (code == PlayStarts) run->inPlay = true;
    g_queue.push_back(code);
  }
  g_changed.notify_all();
}

}  // namespace

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  // The explicit length leaves the terminator out, so n is exactly the byte count of the result. A
  // length of 0 would make the call fail, hence the early return above.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

std::string RelayReasonName(int32_t failure) {
  if (failure == kRelayNameNotFound) return "not-found";
  if (failure == kRelayNoRoute) return "no-route";
  return TurnFailureName(static_cast<TurnFailure>(failure));
}

std::string EventLine(int32_t code, const SessionEvent* e, bool isHost, bool inPlay) {
  // The relay's two events are the RELAY line: the address to give friends,
  // or why there is none.
  if (code == RelayOpened && e != nullptr) return "RELAY " + AddressWithPort(e->peerAddress);
  if (code == RelayFailed && e != nullptr && !inPlay) {
    return "RELAY none " + RelayReasonName(e->relayFailure) + Field("code", e->errorCode);
  }
  // Lost during play: an event like the peers' that follow it.
  if (code == RelayFailed && e != nullptr) {
    return "EVENT RelayFailed reason=" + RelayReasonName(e->relayFailure) + Field("code", e->errorCode);
  }
  std::string line = std::string("EVENT ") + SessionEventName(code);
  if (e == nullptr) return line;
  auto address = [&] { line += " peerAddress=" + Address(e->peerAddress); };
  auto counts = [&] {
    line += Field("count", e->count);
    line += Field("limit", e->limit);
  };
  switch (code) {
    case PeerJoined:
      address();
      counts();
      break;
    case PeerLeft:
    case PeerTimedOut:
      address();
      if (isHost && !inPlay) counts();
      break;
    case JoinAccepted:
      counts();
      line += Field("slot", e->slot);
      break;
    case JoinRefused: {
      line += Field("reason", e->reason);
      char text[32];
      std::snprintf(text, sizeof text, " hostVersion=0x%04X", static_cast<unsigned>(e->hostVersion & 0xFFFF));
      line += text;
      break;
    }
    case HostStatus:
      counts();
      break;
    case StartAcknowledged:
      address();
      line += Field("slot", e->slot);
      break;
    case DataReceived:
      line += Field("slot", e->slot);
      line += Field("length", e->length);
      break;
    case SocketError:
      line += Field("errorCode", e->errorCode);
      break;
    case HostNotFound:
      line += std::string(" host=") + (e->hostText ? e->hostText : "");
      break;
    case SealRefused:
      if (isHost) address();
      line += Field("reason", e->reason);
      break;
    default:
      break;
  }
  return line;
}

namespace {
std::wstring g_relayServer;  // set once by main before the session starts
}  // namespace

void SetCheckRelayServer(const char* server) { g_relayServer.assign(server, server + std::strlen(server)); }

std::wstring LauncherLine(int32_t code, const SessionEvent* e, bool isHost, int32_t* lastCount) {
  if ((code == RelayOpened || code == RelayFailed) && e != nullptr) {
    wchar_t lines[kRelayLineLength];
    FormatRelayLines(code, *e, g_relayServer.c_str(), true, lines, kRelayLineLength);
    std::wstring line = lines;
    for (size_t at; (at = line.find(L"\r\n")) != std::wstring::npos;) line.replace(at, 2, L"\n");
    while (!line.empty() && line.back() == L'\n') line.pop_back();
    return line;
  }
  // The launcher's own plan gives the line, so the tool and the window never
  // differ; the log box's CR LF line ends become plain line ends here.
  const ReportPlan plan = PlanLauncherReport(code, e, isHost, *lastCount);
  if (plan.newLastCount >= 0) *lastCount = plan.newLastCount;
  std::wstring line = plan.line;
  for (size_t at; (at = line.find(L"\r\n")) != std::wstring::npos;) line.replace(at, 2, L"\n");
  while (!line.empty() && line.back() == L'\n') line.pop_back();
  return line;
}

void InstallCheckHandler(CheckRun* run) {
  // Only the pointer is stored, so run must outlive the session's events; main installs this
  // before starting the session.
  run->session->eventHandler = CheckHandler;
  run->session->eventContext = run;
}

int32_t NextCheckEvent(DWORD timeoutMs) {
  std::unique_lock<SrwLock> lock(g_queueLock);
  if (!g_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return !g_queue.empty(); }))
    return -1;
  int32_t code = g_queue.front();
  g_queue.pop_front();
  return code;
}
