// The host's side of watching: the watch socket (players' port + 1) and the
// operations the players' side calls; the watch thread is in
// WatchHostThread.cpp.
#include <process.h>

#include <cstring>
#include <cwchar>

#include "net/SecureRandom.h"
#include "watch/WatchHostThread.h"
#include "watch/WatchProtocol.h"
#include "watch/WatchThread.h"

#include <mmsystem.h>

// Starts, feeds and ends the serving of watchers. StartWatchHost prepares g_watchHost and the
// socket, then hands them to WatchHostThread; WatchHostPlay raises playing, after which frames,
// chat and loop numbers go into the history and notes under bookLock for the thread to send.
// WatchHostFinish adds the end note and raises finishing, and the thread ends itself once its
// watchers hold everything or the serving time runs out; StopWatchHost ends it without that wait.
// Frames and notes offered before play or after the finish are dropped.
const char* WatchEventName(int32_t code) {
  switch (code) {
    case WatcherJoined: return "WatcherJoined";
    case WatcherLeft: return "WatcherLeft";
    case WatcherTimedOut: return "WatcherTimedOut";
    case WatcherRefused: return "WatcherRefused";
    case WatchPortFailed: return "WatchPortFailed";
    case WatchAccepted: return "WatchAccepted";
    case WatchRefused: return "WatchRefused";
    case WatchCountChanged: return "WatchCountChanged";
    case WatchStarts: return "WatchStarts";
    case WatchHostLeft: return "WatchHostLeft";
    case WatchHostSilent: return "WatchHostSilent";
    case WatchNoAnswer: return "WatchNoAnswer";
    case WatchSocketError: return "WatchSocketError";
    case WatchClosed: return "WatchClosed";
    case WatchHostNotFound: return "WatchHostNotFound";
    case WatcherSealRefused: return "WatcherSealRefused";
    case WatcherUnsealed: return "WatcherUnsealed";
    case WatchRelayOpened: return "WatchRelayOpened";
    case WatchRelayFailed: return "WatchRelayFailed";
    case WatchSealRefused: return "WatchSealRefused";
    case WatchUnsealed: return "WatchUnsealed";
    default: return "Unknown";
  }
}

int32_t StartWatchHost(uint16_t playersPort, int32_t limit, const NetSession* players,
                       WatchEventHandler handler, void* context) {
  if (limit <= 0 || WatchHostRunning()) return 0;
  // A thread that ended by itself after a finish leaves its handle set.
  if (g_watchHost.thread) {
    CloseHandle(g_watchHost.thread);
    g_watchHost.thread = nullptr;
  }
  {
    BookGuard guard;
    // The last play's frames and notes are kept until here, so the counters can still be read
    // after a stop.
    FreeWatchHistory(&g_watchHost.history);
    FreeWatchNoteBook(&g_watchHost.notes);
  }
  InitWatchRoster(&g_watchHost.roster, limit);
  // Only the pointer is kept: the thread reads participant counts and relay state through it, so
  // the object must stay valid until the thread ends.
  g_watchHost.players = players;
  InitRelayPath(&g_watchHost.relay);
  g_watchHost.relayWanted = players != nullptr && players->relaySettings.use;
  g_watchHost.version = players ? players->version : kProtocolVersion;
  std::memset(g_watchHost.slotState, 0, sizeof g_watchHost.slotState);
  g_watchHost.liveSent = 0;
  // After a thread that ended by itself both flags are still raised; left so, Report would stay
  // silent and new frames would be dropped.
  g_watchHost.playing = 0;
  g_watchHost.finishing = 0;
  g_watchHost.handler = handler;
  g_watchHost.context = context;
  g_watchHost.datagramsSent = 0;
  g_watchHost.bytesSent = 0;
  g_watchHost.cookiesSent = 0;
  g_watchHost.cookiesRefused = 0;
  g_watchHost.wantsCut = 0;
  static bool keyMade = false;  // launcher's thread only: one key per process
  if (!keyMade) {
    FillSecureRandom(g_watchHost.cookieKey, sizeof g_watchHost.cookieKey);
    keyMade = true;
  }

  const uint16_t port = static_cast<uint16_t>(playersPort + kWatchPortOffset);
  WatchEvent failure = {};
  failure.port = port;
  // Winsock of its own: the watch thread outlives the players' session,
  // whose end releases that session's hold. Released by the thread.
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 0), &wsa);
  // Both families on one socket, as the players' (net/UdpSocket.h).
  int error = 0;
  SOCKET s = OpenHostSocket(port, &g_watchHost.path, &error);
  if (s == INVALID_SOCKET) {
    failure.errorCode = error;
    // No thread exists to release this hold, so the failed start gives it back.
    WSACleanup();
    if (handler) handler(WatchPortFailed, &failure, context);
    return 0;
  }
  // Watchers are sealed as the players are, with the players' salt and
  // password key (StartHost made them) and a purpose of their own.
  ResetSessionSeal(&g_watchHost.seal);
  InstallSealTransform(&g_watchHost.sealTransform, &g_watchHost.seal, &g_watchHost.path);
  // With the door closed the thread ignores seal datagrams and admits watchers unsealed.
  if (players && players->seal.doorOpen) {
    CopySealDoor(&g_watchHost.seal.door, players->seal.door, SealPurpose::Watcher);
    g_watchHost.seal.doorOpen = true;
  }
  return StartWatchThread(s, &g_watchHost.socket, &g_watchHost.running, &g_watchHost.thread, WatchHostThread) ? 1 : 0;
}

void SetWatchHostHandler(WatchEventHandler handler, void* context) {
  g_watchHost.handler = nullptr;
  g_watchHost.context = context;
  g_watchHost.handler = handler;
}

// Raising playing moves the thread from lobby to play: it repeats the start with these states
// until a watcher reports that it has started, refuses new addresses and reports no more events.
void WatchHostPlay(const uint8_t slotState[kSlotCount]) {
  if (!WatchHostRunning()) return;
  std::memcpy(g_watchHost.slotState, slotState, sizeof g_watchHost.slotState);
  g_watchHost.playing = 1;  // an atomic store: the watch thread sees slotState after it
}

// A frame's number is its place in the history, so this must be called once per frame, in order:
// after 100 calls the next frame is number 100.
void WatchHostFrame(const InputWord words[kSlotCount]) {
  if (!g_watchHost.playing || g_watchHost.finishing) return;
  BookGuard guard;
  AppendWatchFrame(&g_watchHost.history, words);
}

void WatchHostChat(int32_t frame, int32_t slot, const wchar_t* text) {
  if (!g_watchHost.playing || g_watchHost.finishing || text == nullptr || slot < 0 || slot >= kSlotCount)
    return;
  // wchar_t is 16 bits on Windows, so this length counts the units the note takes.
  const int units = static_cast<int>(std::wcslen(text));
  BookGuard guard;
  AddWatchNote(&g_watchHost.notes, kNoteChat, static_cast<uint32_t>(frame), static_cast<uint8_t>(slot),
               reinterpret_cast<const uint16_t*>(text), units);
}

void WatchHostLoopNumber(uint32_t value) {
  if (!g_watchHost.playing || g_watchHost.finishing) return;
  BookGuard guard;
  AddWatchNote(&g_watchHost.notes, kNoteLoopNumber, value, 0, nullptr, 0);
}

void WatchHostFinish() {
  if (!WatchHostRunning() || g_watchHost.finishing) return;
  {
    BookGuard guard;
    // The end note carries the frame count: after 500 frames its value is 500, one past the last
    // frame's number.
    AddWatchNote(&g_watchHost.notes, kNoteEnd, g_watchHost.history.count, 0, nullptr, 0);
  }
  g_watchHost.finishedAt = timeGetTime();
  g_watchHost.finishing = 1;  // an atomic store: the watch thread sees finishedAt after it
}

// The thread finishes its pass and tells the watchers to leave before the wait returns. Calling
// this from a handler run by the watch thread would make it wait for itself.
void StopWatchHost() {
  g_watchHost.running = 0;
  if (g_watchHost.thread) {
    WaitForSingleObject(g_watchHost.thread, INFINITE);
    CloseHandle(g_watchHost.thread);
    g_watchHost.thread = nullptr;
  }
  g_watchHost.playing = 0;
  g_watchHost.finishing = 0;
}

bool WatchHostRunning() {
  if (!g_watchHost.thread) return false;
  // The handle outlives the thread, so a zero wait tells whether it still runs.
  return WaitForSingleObject(g_watchHost.thread, 0) == WAIT_TIMEOUT;
}

bool WaitWatchHostDone(DWORD limitMs) {
  if (!g_watchHost.thread) return true;
  if (!g_watchHost.finishing) return !WatchHostRunning();  // it ends only when stopped
  return WaitForSingleObject(g_watchHost.thread, limitMs) == WAIT_OBJECT_0;
}

// The values are read one after another, not as one snapshot.
void ReadWatchHostCounters(WatchHostCounters* c) {
  c->datagramsSent = g_watchHost.datagramsSent;
  c->bytesSent = g_watchHost.bytesSent;
  {
    BookGuard guard;
    c->framesPlayed = g_watchHost.history.count;
  }
  c->watchers = g_watchHost.roster.count;
  c->cookiesSent = g_watchHost.cookiesSent;
  c->cookiesRefused = g_watchHost.cookiesRefused;
  c->wantsCut = g_watchHost.wantsCut;
}
