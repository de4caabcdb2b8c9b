// mlo_netcheck host PORT [LIMIT] [--start-after SECONDS] [--watchers N] [--map [--lease SECONDS]] [--frames N]
//               [--password TEXT]
// mlo_netcheck join ADDRESS PORT [--frames N] [--password TEXT]
// mlo_netcheck watch ADDRESS PORT [--frames N] [--password TEXT]
//
// Runs the lobby and the start of play of the real network session and
// prints every event. Exit code 0 when play started and the session ended,
// 1 when the session failed (refused, unreachable, nobody joined, ...), 2 for
// a wrong command line.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "NetCheck.h"
#include "core/ThreadStart.h"
#include "launcher/LauncherText.h"
#include "net/lobby/Lobby.h"
#include "net/play/EndSession.h"
#include "seal/RoomPassword.h"

namespace {

constexpr int kExitPlayed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr DWORD kPollMs = 100;
// Ending never takes this long (at most 10 s of start and 5 s per peer of
// goodbye); past it the tool gives up waiting for SessionEnded.
constexpr DWORD kEndLimitMs = 40000;
// Without the in-game exchange a client ends right after the start; it waits
// this long first so that the host's start can finish with the other client.
constexpr DWORD kClientEndDelayMs = 1000;

void Usage() {
  std::fprintf(stderr,
               "usage: mlo_netcheck host PORT [LIMIT] [--start-after SECONDS] [--watchers N] [--map [--lease SECONDS]]\n"
               "                        [--relay SERVER USER PASSWORD] [--frames N] [--password TEXT]\n"
               "       mlo_netcheck join ADDRESS PORT [--frames N] [--password TEXT]\n"
               "       mlo_netcheck watch ADDRESS PORT [--frames N] [--password TEXT]\n"
               "  host: hosts a lobby for LIMIT participants (2 or 3, default 3) and starts\n"
               "        play on a line \"start\" on standard input or after SECONDS.\n"
               "        It accepts up to N watchers (0 to 16, default 4) on PORT + 1.\n"
               "        It prints one line for this PC's global IPv6 address, the one\n"
               "        the launcher gives friends: ADDRESS6 [ADDRESS]:PORT and the\n"
               "        launcher's line, or ADDRESS6 none.\n"
               "        --map asks the router to forward PORT (and PORT + 1 with\n"
               "        watchers) by UPnP or NAT-PMP and prints one line: MAPPING\n"
               "        A.B.C.D:PORT METHOD ..., or MAPPING none REASON ...; PORT is\n"
               "        the router's, which it may choose; then, for this PC's global\n"
               "        IPv6 address, PINHOLE [ADDRESS]:PORT ... or PINHOLE none REASON.\n"
               "        --lease asks for leases of SECONDS (10 to 3600, default 3600),\n"
               "        renewed at half their length.\n"
               "        --relay takes a relayed address on the TURN server SERVER (name\n"
               "        or address, :PORT or 3478) as USER with PASSWORD, and prints one\n"
               "        line: RELAY A.B.C.D:PORT (friends join there), or RELAY none\n"
               "        REASON code=N; with watchers, WATCHRELAY A.B.C.D:PORT (the\n"
               "        watchers' relayed port) or WATCHRELAY none REASON code=N. Lost\n"
               "        during play: EVENT RelayFailed reason=lost code=N.\n"
               "        The host prints ACCEPTING PORT once it accepts.\n"
               "  join: joins the host at ADDRESS and PORT. ADDRESS is an IPv4 address,\n"
               "        an IPv6 address (with or without brackets) or a host name; a\n"
               "        port it names (A.B.C.D:PORT, [IPv6]:PORT, NAME:PORT) wins over PORT.\n"
               "  watch: watches the game of the host at ADDRESS (as for join) and PORT.\n"
               "  --frames N: after the start, play N frames of in-game exchange at 60\n"
               "        frames per second; a PC's own input at frame n is\n"
               "        ((n * 2654435761 mod 2^32) >> 7 XOR 85 * slot) AND 511. Each PC\n"
               "        prints DIGEST <hex> (64-bit FNV-1a over the three inputs of\n"
               "        every frame); then the host ends the session and the clients\n"
               "        end theirs when it has gone. A watcher prints the same digest.\n"
               "  --password TEXT: the room password (mlo.ini's RoomPassword), the same on\n"
               "        every PC; never printed.\n"
               "Every event is printed as one line: EVENT <name> <field>=<value> ...\n"
               "followed by the launcher's log line for it. Exit code 0 when play started\n"
               "and the session ended, 1 when the session failed, 2 for this message.\n");
}

bool ParseNumber(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

std::atomic<int32_t> g_startRequested{0};

// Reads standard input; a line "start" asks the host to start play.
unsigned __stdcall StdinReader(void*) {
  char line[256];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ')) line[--n] = '\0';
    if (std::strcmp(line, "start") == 0) g_startRequested = 1;
  }
  return 0;
}

// Failures that the launcher answers with a disconnect.
bool EndsTheAttempt(int32_t code, bool isHost) {
  switch (code) {
    case JoinRefused:
    case HostUnreachable:
    case HostSilent:
    case NobodyJoined:
    case SocketError:
    case HostNotFound:
      return true;
    case PeerLeft:
    case PeerTimedOut:
    case SealRefused:  // on the host a refused joiner, on a client its own join
      return !isHost;
    default:
      return false;
  }
}

// Runs a watcher until its watch thread has ended; returns the exit code.
int RunWatch(CheckRun* run, long frames) {
  bool played = false;
  for (;;) {
    const int32_t code = NextCheckEvent(kPollMs);
    if (code == WatchClosed) return played ? kExitPlayed : kExitFailed;
    if (code == WatchStarts) {
      played = true;
      if (frames > 0) return WatchFrames(run, static_cast<int>(frames));
      LeaveWatch();
    }
  }
}

// Runs the session until it has ended; returns the exit code.
int Run(CheckRun* run, long startAfterSeconds, long frames) {
  const DWORD t0 = GetTickCount();
  bool startAsked = false;
  bool played = false;
  DWORD endAsked = 0;
  bool ending = false;
  auto End = [&] {
    if (ending) return;
    ending = true;
    endAsked = GetTickCount();
    EndSession(run->session);
  };
  int sealNotes = 0;
  for (;;) {
    if (run->isHost && !startAsked && !ending &&
        (g_startRequested || (startAfterSeconds >= 0 &&
                              GetTickCount() - t0 >= static_cast<DWORD>(startAfterSeconds) * 1000))) {
      startAsked = true;
      if (StartPlay(run->session) == 0) {
        std::printf("START refused\n");
        std::fflush(stdout);
        End();
      }
    }
    if (ending && GetTickCount() - endAsked > kEndLimitMs) {
      std::printf("END not reported within %lu ms\n", static_cast<unsigned long>(kEndLimitMs));
      return kExitFailed;
    }
    int32_t code = NextCheckEvent(kPollMs);
    PrintSealNotes(run->session, run->isHost, &sealNotes);
    if (code < 0) continue;
    if (code == SessionEnded) return played ? kExitPlayed : kExitFailed;
    if (code == PlayStarts && !ending) {
      played = true;
      PrintLinkFigures(run->session, LinkPhase::Lobby);
      PrintSealFigures(run->session);
      if (frames > 0) return PlayFrames(run, static_cast<int>(frames));
      if (!run->isHost) Sleep(kClientEndDelayMs);
      End();
    } else if (EndsTheAttempt(code, run->isHost)) {
      End();
    }
  }
}


// The command line: host PORT [LIMIT] [--start-after S] [--watchers N] [--map [--lease S]]
// [--relay SERVER USER PASSWORD] [--frames N], join ADDRESS PORT [--frames N], watch ADDRESS PORT
// [--frames N], each with [--password TEXT].
struct Arguments {
  bool isHost = false;
  bool isWatcher = false;
  long port = 0, limit = 3, startAfter = -1, frames = 0, watchers = kDefaultWatcherLimit;
  bool map = false;  // --map: the router's port opened as the launcher does
  long lease = 0;     // --lease: seconds asked for the router's leases (0: the launcher's)
  RelaySettings relay = {};  // --relay SERVER USER PASSWORD: accepting through the relay too
  char hostText[kHostTextBytes] = {};
  RoomPassword password = {};  // --password, as UTF-8
};

// False (after the usage text or the address message) when the line is not
// one of the forms above.
bool ParseArguments(int argc, char** argv, Arguments* a) {
  if (argc < 3) {
    Usage();
    return false;
  }
  const std::string command = argv[1];
  a->isHost = command == "host";
  a->isWatcher = command == "watch";
  if (!a->isHost && command != "join" && !a->isWatcher) {
    Usage();
    return false;
  }
  const char* address = nullptr;
  int i = 2;
  if (!a->isHost) address = argv[i++];
  if (i >= argc || !ParseNumber(argv[i++], 1, 65535, &a->port)) {
    Usage();
    return false;
  }
  if (a->isHost && i < argc && argv[i][0] != '-' && !ParseNumber(argv[i++], 2, 3, &a->limit)) {
    Usage();
    return false;
  }
  for (; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    if ((a->isHost && option == "--start-after" && hasValue &&
         ParseNumber(argv[i + 1], 0, 86400, &a->startAfter)) ||
        (a->isHost && option == "--watchers" && hasValue &&
         ParseNumber(argv[i + 1], 0, 16, &a->watchers)) ||
        (a->isHost && option == "--lease" && hasValue &&
         ParseNumber(argv[i + 1], kShortestCheckLeaseSeconds, kPortMapLeaseSeconds, &a->lease)) ||
        (option == "--frames" && hasValue && ParseNumber(argv[i + 1], 1, 10000000, &a->frames))) {
      ++i;
      continue;
    }
    if (a->isHost && option == "--map") {
      a->map = true;
      continue;
    }
    if (option == "--password" && hasValue) {
      if (!RoomPasswordFromAnsi(argv[++i], &a->password)) {
        std::fprintf(stderr, "mlo_netcheck: the password is too long or not valid text\n");
        return false;
      }
      continue;
    }
    if (a->isHost && option == "--relay" && i + 3 < argc && std::strlen(argv[i + 1]) < sizeof a->relay.server &&
        std::strlen(argv[i + 2]) < sizeof a->relay.user && std::strlen(argv[i + 3]) < sizeof a->relay.password) {
      a->relay.use = true;
      std::strcpy(a->relay.server, argv[i + 1]);
      std::strcpy(a->relay.user, argv[i + 2]);
      std::strcpy(a->relay.password, argv[i + 3]);
      i += 3;
      continue;
    }
    Usage();
    return false;
  }
  if (!a->isHost) {
    const size_t length = std::strlen(address);
    if (length >= sizeof a->hostText ||
        ClassifyAddressText(address, length).kind == AddressTextKind::Invalid) {
      std::fprintf(stderr,
                   "mlo_netcheck: ADDRESS must be an IPv4 or IPv6 address or a host name\n");
      // And the launcher's own line for it.
      std::wstring typed(address, address + length);
      wchar_t line[kHostTextBytes + 64];
      std::swprintf(line, sizeof line / sizeof line[0], kFormatAddressInvalid, typed.c_str());
      std::wstring text(line);
      while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
      std::fprintf(stderr, "%s\n", Utf8(text).c_str());
      return false;
    }
    std::strncpy(a->hostText, address, sizeof a->hostText - 1);
  }
  return true;
}

int WatchMain(const Arguments& a) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 0), &wsa);
  CheckRun watch = {nullptr, false, false};
  int code = kExitFailed;
  SetWatchClientPassword(a.password);
  if (StartWatchClient(a.hostText, static_cast<uint16_t>(a.port), WatchCheckHandler, &watch)) {
    code = RunWatch(&watch, a.frames);
  } else {
    std::printf("CONNECT refused\n");
  }
  std::fflush(stdout);
  SetWatchClientHandler(nullptr, nullptr);
  WSACleanup();
  return code;
}

// Host: watchers are served until each has had everything, within a bound.
void FinishWatchHost() {
  WaitWatchHostDone(kWatchServeAfterEndMs + 5000);
  WatchHostCounters counters;
  ReadWatchHostCounters(&counters);
  std::printf("WATCH sent %lu datagrams, %lu bytes, over %lu frames\n",
              static_cast<unsigned long>(counters.datagramsSent),
              static_cast<unsigned long>(counters.bytesSent),
              static_cast<unsigned long>(counters.framesPlayed));
  std::fflush(stdout);
  SetWatchHostHandler(nullptr, nullptr);
  StopWatchHost();
}

}  // namespace

int main(int argc, char** argv) {
  SetConsoleOutputCP(CP_UTF8);
  Arguments a;
  if (!ParseArguments(argc, argv, &a)) return kExitUsage;
  if (a.isWatcher) return WatchMain(a);
  NetSession* session = CreateNetSession();
  CheckRun run = {session, a.isHost, false};
  InstallCheckHandler(&run);
  SetRoomPassword(session, a.password);
  if (a.isHost) {
    session->relaySettings = a.relay;
    session->relaySettings.noWatchers = a.watchers == 0;
    SetCheckRelayServer(a.relay.server);
  }
  const int32_t started =
      a.isHost ? StartHost(session, static_cast<uint16_t>(a.port), static_cast<int32_t>(a.limit))
               : StartJoin(session, a.hostText, static_cast<uint16_t>(a.port));
  int exitCode = kExitFailed;
  if (started) {
    if (a.isHost) {
      // The moment accepting began, against which the relay's line and the
      // router's are timed.
      std::printf("ACCEPTING %ld\n", a.port);
      std::fflush(stdout);
      StartWatchHost(static_cast<uint16_t>(a.port), static_cast<int32_t>(a.watchers), session,
                     WatchCheckHandler, &run);
      PrintHostIpv6(static_cast<uint16_t>(a.port));
      if (a.map) StartCheckPortMapping(static_cast<uint16_t>(a.port), a.watchers > 0, static_cast<uint32_t>(a.lease));
      HANDLE reader = StartRunningThread(StdinReader, nullptr);
      if (reader) CloseHandle(reader);
    }
    exitCode = Run(&run, a.startAfter, a.frames);
  } else {
    std::printf("CONNECT refused\n");
  }
  std::fflush(stdout);
  if (a.isHost) {
    FinishWatchHost();
    if (a.map) EndCheckPortMapping();
  }
  session->eventHandler = nullptr;
  DestroyNetSession(session);
  return exitCode;
}
