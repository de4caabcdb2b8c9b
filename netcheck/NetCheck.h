// mlo_netcheck: runs the DLL's network session without the game, so that a
// player can check that a friend reaches the host's port, and tests can run
// a real host or client in a process of its own.
#pragma once

#include <atomic>
#include <string>

#include "net/NetSession.h"
#include "portmap/PortMap.h"
#include "watch/Watchers.h"

// The event as one line: "EVENT <name> <field>=<value> ..." with the fields
// that the event fills. inPlay: after PlayStarts, where a PeerLeft or
// PeerTimedOut carries the address only.
std::string EventLine(int32_t code, const SessionEvent* event, bool isHost, bool inPlay);

// The connection window's log line for the event, without its final line
// break; empty where the launcher writes none. lastCount is the participant
// count last shown to a client (read and updated as the launcher does).
std::wstring LauncherLine(int32_t code, const SessionEvent* event, bool isHost, int32_t* lastCount);

// The RELAY none line's reason: TurnFailureName's, "not-found" (the
// server's name), "no-route" (no address of it the socket reaches).
std::string RelayReasonName(int32_t failure);

// The relay server's text for the launcher's relay lines. Main thread,
// before the session starts.
void SetCheckRelayServer(const char* server);

// UTF-16 to UTF-8.
std::string Utf8(const std::wstring& text);

// Events as the tool's main thread sees them (the handler runs on the
// session's worker threads and only prints and queues).
struct CheckRun {
  NetSession* session;
  bool isHost;
  std::atomic<bool> inPlay;  // written by the reporting worker thread
};
// Prints the event's lines and queues its code for NextCheckEvent (any thread).
void QueueCheckEvent(int32_t code, const std::string& line, const std::wstring& japanese);
// Installs the printing, queueing handler on run->session.
void InstallCheckHandler(CheckRun* run);
// Next queued event code within timeoutMs, or -1.
int32_t NextCheckEvent(DWORD timeoutMs);

// Prints one "LINK <phase> peer=..." line per peer with its round trip
// (min, median, max over the phase), the unanswered share of the questions
// and the suggested delay, each followed by the launcher's line for it
// (LinkFigures.cpp). Main thread.
void PrintLinkFigures(NetSession* session, LinkPhase phase);
// One SEAL line per peer: sealed or plain, and the datagrams in its name
// dropped as forged or replayed.
void PrintSealFigures(NetSession* session);
// A SEAL unsealed line and the launcher's line for each peer served plain
// that has not been printed yet (*shown counts those printed).
void PrintSealNotes(NetSession* session, bool isHost, int* shown);
// "DESYNC frame=N [player=kP]" once the desync notice was raised.
void PrintDesyncNotice(NetSession* session);

// The in-game part, after PlayStarts: plays `frames` frames and ends the
// session, returning the exit code (Frames.cpp).
int PlayFrames(CheckRun* run, int frames);

// Watching (Watch.cpp): the printing, queueing handler of the watch threads
// (context is the CheckRun), and a watcher's play of `frames` frames after
// WatchStarts, printing the same digest as the players.
void WatchCheckHandler(int32_t code, const WatchEvent* event, void* context);
std::string WatchEventLine(int32_t code, const WatchEvent* event);
int WatchFrames(CheckRun* run, int frames);

// host (SharedAddress.cpp): this PC's global IPv6 address as the launcher
// gives it to friends (net/LocalAddresses.h) with the players' port: the
// line "ADDRESS6 [ADDRESS]:PORT" and the launcher's line for it, or
// "ADDRESS6 none" and no launcher line (it writes none then). Any thread.
struct SharedIpv6Lines {
  std::string line;
  std::wstring japanese;
};
SharedIpv6Lines HostIpv6Lines(uint16_t port);
// Prints those lines. Main thread, right after the host starts accepting.
void PrintHostIpv6(uint16_t port);

// host ... --map (PortMapping.cpp): the router port opened as the launcher
// does, right after the host starts accepting; its result is printed as one
// "MAPPING ..." line (MappingLine) and the launcher's lines, then the IPv6
// pinhole's as one "PINHOLE ..." line (PinholeLine) and its lines. The end
// removes the mappings and pinholes and waits for that. Main thread.
// leaseSeconds 0: the launcher's lease; a short one shows the renewals.
constexpr long kShortestCheckLeaseSeconds = 10;
void StartCheckPortMapping(uint16_t port, bool watchPort, uint32_t leaseSeconds);
void EndCheckPortMapping();
std::string MappingLine(const PortMapResult& result);
std::string PinholeLine(const PinholeResult& result);
