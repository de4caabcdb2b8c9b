// Watching a game: the host's side (WatchHost*.cpp), which passes every
// frame's three inputs, the chat lines, the agreed loop number and the end
// on to the PCs that watch, and the watcher's side (WatchClient*.cpp), which
// feeds them to its own copy of the game. The wire format is in
// watch/WatchProtocol.h, the bookkeeping in watch/WatchBook.h.
//
// The host's watching runs beside the players' session, on a socket and a
// thread of its own (the players' port + 1), and never makes a player wait:
// the game's input thread only appends a frame under bookLock, which the
// watch thread holds for copies only, never while it sends. One host and one
// watcher side per process, each in static storage.
//
// Locks: one SrwLock bookLock per side (host: history and notes; watcher:
// frame window, the queues of received notes and the slots that play),
// never held together with any other lock; every flag another thread reads
// is a std::atomic.
#pragma once

#include <windows.h>

#include <cstdint>

#include "net/NetSession.h"
#include "watch/WatchProtocol.h"

enum WatchEventCode : int32_t {
  // Host side (lobby only).
  WatcherJoined = 100,    // address, watchers, watcherLimit
  WatcherLeft = 101,      // address, watchers, watcherLimit
  WatcherTimedOut = 102,  // address, watchers, watcherLimit
  WatcherRefused = 103,   // address, reason, watchers, watcherLimit
  WatchPortFailed = 104,  // errorCode, port
  WatcherSealRefused = 105,  // address, reason (SealRefusalReason): a handshake refused
  WatcherUnsealed = 106,     // address: a watcher that cannot seal, served plain
  // The watchers' relay (the players' relay chosen): its relayed address
  // (address) opened, or it could not be had or was lost (reason: a
  // TurnFailure, kRelayNameNotFound, kRelayNoRoute or
  // kWatchRelayNoReservation; errorCode: the server's code or 0). Watchers
  // on the LAN still watch at the host's own port + 1.
  WatchRelayOpened = 107,
  WatchRelayFailed = 108,
  // Watcher side.
  WatchAccepted = 110,     // watchers, watcherLimit
  WatchRefused = 111,      // reason, hostVersion
  WatchCountChanged = 112, // players, playerLimit, watchers, watcherLimit
  WatchStarts = 113,       // play starts: the launcher closes
  WatchHostLeft = 114,     // the host has ended (lobby: Leave; play: end of play)
  WatchHostSilent = 115,   // nothing from the host for too long
  WatchNoAnswer = 116,     // no answer to any request
  WatchSocketError = 117,  // errorCode
  WatchClosed = 118,       // the watcher's thread has ended (after any of the above or a leave)
  WatchHostNotFound = 119, // hostText: the host's name does not resolve (nothing was sent)
  WatchSealRefused = 120,  // reason (SealRefusalReason): the watch is over
  WatchUnsealed = 121,     // the host cannot seal: watched plain
};

// WatchRelayFailed's reason when the players' relay kept no port for the
// watchers (the server granted no EVEN-PORT reservation).
constexpr int32_t kWatchRelayNoReservation = 102;

struct WatchEvent {
  PeerAddress address;  // the watcher concerned
  int32_t watchers;
  int32_t watcherLimit;
  int32_t players;
  int32_t playerLimit;
  int32_t reason;
  uint32_t hostVersion;
  int32_t errorCode;
  int32_t port;
  const char* hostText;  // WatchHostNotFound: the host's name as given
};

// Called on the reporting watch thread; event is never null.
typedef void (*WatchEventHandler)(int32_t code, const WatchEvent* event, void* context);

// English name of a watch event code ("WatcherJoined", ...), "Unknown" else.
const char* WatchEventName(int32_t code);

// Timings.
constexpr DWORD kWatchLobbyPassMs = 500;      // Request, Alive and Status in the lobby
constexpr int kWatchRequests = 10;            // Requests before giving up
constexpr DWORD kWatcherSilenceMs = 10000;    // host drops a silent watcher
constexpr DWORD kWatchHostSilenceMs = 20000;  // watcher gives up a silent host
constexpr DWORD kWatchPlayAliveMs = 100;      // watcher's Alive during play
constexpr DWORD kWatchPlayStatusMs = 1000;    // host's Status during play
constexpr DWORD kWatchRepeatMs = 200;         // Start and unacknowledged notes
constexpr DWORD kWatchWantAfterMs = 50;       // a frame missing this long is asked for
constexpr DWORD kWatchServeAfterEndMs = 60000;  // the host serves watchers at most this long after its end
constexpr int kWatchLiveFrames = 8;           // frames in each live Inputs window
constexpr int kWatchCatchUpDatagrams = 8;     // Inputs datagrams in answer to one Want
constexpr int kDefaultWatcherLimit = 4;

// ---------------------------------------------------------------------------
// Host side.

// Launcher thread (or the check tool): opens the watch socket on
// playersPort + 1 and starts the watch thread; players is read for the
// counts in the status. A limit of 0 starts nothing. Returns 1 when started;
// 0 when watching is off or the socket cannot be opened (reported as
// WatchPortFailed), which changes nothing for the players.
int32_t StartWatchHost(uint16_t playersPort, int32_t limit, const NetSession* players,
                       WatchEventHandler handler, void* context);
// Thread: any; no lock. Replaces the handler (null: no more reports).
void SetWatchHostHandler(WatchEventHandler handler, void* context);
// Start of play (the session controller, or the check tool): the slots that
// play. Watchers are told to start; later requests are refused.
void WatchHostPlay(const uint8_t slotState[kSlotCount]);
// The three inputs the host's game is fed for its next frame (frames
// counted from 0). Thread: game's input; takes bookLock for the copy.
void WatchHostFrame(const InputWord words[kSlotCount]);
// A chat line the host shows and records at frame.
// Thread: game window's; takes bookLock.
void WatchHostChat(int32_t frame, int32_t slot, const wchar_t* text);
// The agreed loop number. Thread: the game's main thread (data hook); takes
// bookLock.
void WatchHostLoopNumber(uint32_t value);
// End of online play, after the last frame: the end note; the watch thread
// serves the watchers until each has everything, or for at most
// kWatchServeAfterEndMs, then closes its socket and ends by itself.
void WatchHostFinish();
// The session ended before play (lobby): the watchers are told, the thread
// is stopped and waited for. Any thread but the watch thread's reporter.
void StopWatchHost();
// True while the watch thread runs.
bool WatchHostRunning();
// After WatchHostFinish: waits at most limitMs for the watch thread to end
// on its own; true when it has. Without a finish it returns at once (the
// thread ends only when stopped).
bool WaitWatchHostDone(DWORD limitMs);

struct WatchHostCounters {
  uint32_t datagramsSent;
  uint32_t bytesSent;
  uint32_t framesPlayed;
  int32_t watchers;
  uint32_t cookiesSent;     // asks answered with a cookie
  uint32_t cookiesRefused;  // requests with a wrong or old cookie, dropped
  uint32_t wantsCut;        // want answers cut short by a watcher's budget
};
void ReadWatchHostCounters(WatchHostCounters* counters);

// ---------------------------------------------------------------------------
// Watcher side.

// Launcher thread (or the check tool): starts the watch thread, which
// resolves address (the host's address or name as the player gave it, ANSI;
// a port in it wins over playersPort) and asks the host on that port + 1,
// at each of its addresses until one answers. Refuses (0) while a watch
// thread still runs or the text is neither an address nor a name.
int32_t StartWatchClient(const char* address, uint16_t playersPort, WatchEventHandler handler,
                         void* context);
// The room password of the next watch (a copy). Launcher thread (or the
// check tool), before StartWatchClient; no lock.
void SetWatchClientPassword(const RoomPassword& password);
void SetWatchClientHandler(WatchEventHandler handler, void* context);
// Any thread: this PC stops watching; the host is told, the thread ends and
// reports WatchClosed. Returns at once.
void LeaveWatch();
bool WatchClientRunning();
// Waits at most limitMs for the watch thread to end; true when it has.
bool WaitWatchClientDone(DWORD limitMs);
// The slots that play, as the host's start said.
void ReadWatchSlotState(uint8_t slotState[kSlotCount]);

// Game's input thread: the three inputs of frame (the game's frames in
// order from 0), waiting until they have arrived. 1 with the inputs, or 0
// when watching has ended before that frame (the game goes on offline).
int32_t WatchWaitFrame(uint32_t frame, InputWord words[kSlotCount]);
// Game's input thread: the next chat line due at or before frame, in the
// host's order: its frame stamp, slot and text (up to 253 units and a 0).
bool TakeDueWatchChat(uint32_t frame, int32_t* stamp, int32_t* slot, wchar_t text[254]);
// Host main thread (data hook): the host's next agreed loop number, waiting
// until it has arrived; false when watching ended first.
bool WatchTakeLoopNumber(uint32_t* value);
// True once the host's end of play has arrived; *frames is then its count.
bool WatchEndKnown(uint32_t* frames);
