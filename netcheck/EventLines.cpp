// Event lines of the check tool: the English event line and the launcher's
// Japanese log line.
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <mutex>
#include <condition_variable>
#include <chrono>

#include "NetCheck.h"

namespace {

const wchar_t kJoinedLine[] = L"\x53c2\x52a0\x3092\x53d7\x3051\x4ed8\x3051\x307e\x3057\x305f\x3002\xff08%d.%d.%d.%d\xff09\xff08%d/%d\xff09";
const wchar_t kPeerLeftHostLine[] = L"\x53c2\x52a0\x8005\x304b\x3089\x5207\x65ad\x3055\x308c\x307e\x3057\x305f\x3002\xff08%d.%d.%d.%d\xff09\xff08%d/%d\xff09";
const wchar_t kPeerLeftClientLine[] = L"\x30db\x30b9\x30c8\x304b\x3089\x5207\x65ad\x3055\x308c\x307e\x3057\x305f\x3002";
const wchar_t kAcceptedLine[] = L"\x53c2\x52a0\x304c\x627f\x8a8d\x3055\x308c\x307e\x3057\x305f\x3002\xff08\x30d7\x30ec\x30a4\x30e4\x30fc%d\xff09\xff08%d/%d\xff09\n\x958b\x59cb\x3055\x308c\x308b\x307e\x3067\x3057\x3070\x3089\x304f\x304a\x5f85\x3061\x304f\x3060\x3055\x3044...";
const wchar_t kRefusedClosedLine[] = L"\x53c2\x52a0\x304c\x62d2\x5426\x3055\x308c\x307e\x3057\x305f\x3002\xff08\x53d7\x4ed8\x306f\x7d42\x4e86\x3057\x307e\x3057\x305f\xff09";
const wchar_t kRefusedVersionLine[] = L"\x53c2\x52a0\x304c\x62d2\x5426\x3055\x308c\x307e\x3057\x305f\x3002\xff08\x30d0\x30fc\x30b8\x30e7\x30f3\x304c\x9055\x3044\x307e\x3059 [%d.%d%d]\xff09";
const wchar_t kStatusLine[] = L"...\x53c2\x52a0\x72b6\x6cc1\xff08%d/%d\xff09";
const wchar_t kStartOkLine[] = L"\x958b\x59cbOK\x3002\xff08%d.%d.%d.%d\xff09";
const wchar_t kEndedLine[] = L"\x901a\x4fe1\x3092\x7d42\x4e86\x3057\x307e\x3057\x305f\x3002";
const wchar_t kUnreachableLine[] = L"\x30db\x30b9\x30c8\x306b\x63a5\x7d9a\x3067\x304d\x307e\x305b\x3093\x3067\x3057\x305f\x3002\x30a2\x30c9\x30ec\x30b9\x3068\x30dd\x30fc\x30c8\x756a\x53f7\x3092\x78ba\x8a8d\x3057\x3066\x304f\x3060\x3055\x3044\x3002";
const wchar_t kHostSilentLine[] = L"20\x79d2\x9593\x3001\x30db\x30b9\x30c8\x304b\x3089\x901a\x4fe1\x304c\x3042\x308a\x307e\x305b\x3093\x3067\x3057\x305f\x3002";
const wchar_t kPeerTimedOutHostLine[] = L"\x53c2\x52a0\x8005\x304b\x3089\x5fdc\x7b54\x304c\x3042\x308a\x307e\x305b\x3093\x3067\x3057\x305f\x3002\xff08%d.%d.%d.%d\xff09\xff08%d/%d\xff09";
const wchar_t kPeerTimedOutClientLine[] = L"\x30db\x30b9\x30c8\x304b\x3089\x5fdc\x7b54\x304c\x3042\x308a\x307e\x305b\x3093\x3067\x3057\x305f\x3002";
const wchar_t kNobodyLine[] = L"\x53c2\x52a0\x8005\x304c\x3044\x307e\x305b\x3093\x3002";
const wchar_t kSocketErrorLine[] = L"\x901a\x4fe1\x4e2d\x306b\x30a8\x30e9\x30fc\x304c\x767a\x751f\x3057\x307e\x3057\x305f\x3002\xff08%d\xff09";

std::string Address(uint32_t address) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&address);
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

std::string Field(const char* name, long value) {
  char text[64];
  std::snprintf(text, sizeof text, " %s=%ld", name, value);
  return text;
}

std::wstring Format(const wchar_t* format, ...) {
  wchar_t text[256];
  va_list args;
  va_start(args, format);
  std::vswprintf(text, sizeof text / sizeof text[0], format, args);
  va_end(args);
  return text;
}

std::wstring WithAddress(const wchar_t* format, const SessionEvent* e) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&e->peerAddress);
  return Format(format, b[0], b[1], b[2], b[3], e->count, e->limit);
}

std::mutex g_mutex;
std::condition_variable g_changed;
std::deque<int32_t> g_queue;
int32_t g_lastCount = 0;

void CheckHandler(int32_t code, SessionEvent* event, void* context) {
  CheckRun* run = static_cast<CheckRun*>(context);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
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
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

std::string EventLine(int32_t code, const SessionEvent* e, bool isHost, bool inPlay) {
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
    default:
      break;
  }
  return line;
}

std::wstring LauncherLine(int32_t code, const SessionEvent* e, bool isHost, int32_t* lastCount) {
  switch (code) {
    case PeerJoined:
      return e ? WithAddress(kJoinedLine, e) : std::wstring();
    case PeerLeft:
      if (isHost) return e ? WithAddress(kPeerLeftHostLine, e) : std::wstring();
      return kPeerLeftClientLine;
    case JoinAccepted:
      if (!e) return std::wstring();
      *lastCount = e->count;
      return Format(kAcceptedLine, e->slot + 1, e->count, e->limit);
    case JoinRefused: {
      if (!e) return std::wstring();
      if (e->reason != 0) return kRefusedClosedLine;
      const unsigned v = e->hostVersion & 0xFFFF;
      return Format(kRefusedVersionLine, v >> 8, (v >> 4) & 0xF, v & 0xF);
    }
    case HostStatus: {
      if (!e) return std::wstring();
      std::wstring line;
      if (e->count != *lastCount) line = Format(kStatusLine, e->count, e->limit);
      *lastCount = e->count;
      return line;
    }
    case StartAcknowledged:
      return e ? Format(kStartOkLine, reinterpret_cast<const uint8_t*>(&e->peerAddress)[0],
                        reinterpret_cast<const uint8_t*>(&e->peerAddress)[1],
                        reinterpret_cast<const uint8_t*>(&e->peerAddress)[2],
                        reinterpret_cast<const uint8_t*>(&e->peerAddress)[3])
               : std::wstring();
    case SessionEnded:
      return kEndedLine;
    case HostUnreachable:
      return kUnreachableLine;
    case HostSilent:
      return kHostSilentLine;
    case PeerTimedOut:
      if (isHost) return e ? WithAddress(kPeerTimedOutHostLine, e) : std::wstring();
      return kPeerTimedOutClientLine;
    case NobodyJoined:
      return kNobodyLine;
    case SocketError:
      return e ? Format(kSocketErrorLine, e->errorCode) : std::wstring();
    default:
      return std::wstring();
  }
}

void InstallCheckHandler(CheckRun* run) {
  run->session->eventHandler = CheckHandler;
  run->session->eventContext = run;
}

int32_t NextCheckEvent(DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(g_mutex);
  if (!g_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return !g_queue.empty(); }))
    return -1;
  int32_t code = g_queue.front();
  g_queue.pop_front();
  return code;
}
