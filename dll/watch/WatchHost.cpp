// The host's side of watching: the watch socket (players' port + 1), the
// table of watchers, and the watch thread that admits them in the lobby,
// starts them with the players, passes every frame and note on, answers
// their wants from the whole history and drops those that fall silent.
#include <process.h>

#include <cstring>
#include <cwchar>

#include "watch/WatchBook.h"
#include "watch/WatchProtocol.h"
#include "watch/WatchThread.h"
#include "watch/Watchers.h"

#include <mmsystem.h>

namespace {

struct HostState {
  SRWLOCK bookLock;  // history and notes
  WatchHistory history;
  WatchNoteBook notes;
  // Watch thread only (and the starter before the thread exists).
  WatchRoster roster;
  SOCKET socket;
  HANDLE thread;
  const NetSession* players;
  uint16_t version;
  uint8_t slotState[kSlotCount];
  uint32_t liveSent;        // frames passed on live so far
  uint32_t finishedAt;      // ms of WatchHostFinish
  // Written by other threads.
  volatile LONG running;
  volatile LONG playing;
  volatile LONG finishing;
  WatchEventHandler volatile handler;
  void* volatile context;
  volatile LONG datagramsSent;
  volatile LONG bytesSent;
};

HostState g_host = {};  // an all-zero SRWLOCK is SRWLOCK_INIT

struct BookGuard {
  BookGuard() { AcquireSRWLockExclusive(&g_host.bookLock); }
  ~BookGuard() { ReleaseSRWLockExclusive(&g_host.bookLock); }
};

PeerSlot AddressOf(const WatcherEntry& e) {
  PeerSlot p;
  std::memset(&p, 0, sizeof p);
  p.family = AF_INET;
  p.port = e.port;
  p.address = e.address;
  return p;
}

void Send(const uint8_t* bytes, int length, const PeerSlot& to) {
  if (length <= 0) return;
  if (sendto(g_host.socket, reinterpret_cast<const char*>(bytes), length, 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof to) == length) {
    InterlockedIncrement(&g_host.datagramsSent);
    InterlockedExchangeAdd(&g_host.bytesSent, length);
  }
}

void SendTo(const uint8_t* bytes, int length, const WatcherEntry& e) { Send(bytes, length, AddressOf(e)); }

void Report(int32_t code, WatchEvent* event) {
  if (g_host.playing) return;  // the launcher is gone; the players' play is not disturbed
  WatchEventHandler handler = g_host.handler;
  if (handler) handler(code, event, g_host.context);
}

void FillCounts(WatchEvent* e) {
  e->watchers = g_host.roster.count;
  e->watcherLimit = g_host.roster.limit;
}

void Drop(int index, int32_t code) {
  WatchEvent e = {};
  e.address = g_host.roster.entry[index].address;
  RemoveWatcherAt(&g_host.roster, index);
  FillCounts(&e);
  Report(code, &e);
}

void Refuse(uint8_t reason, const PeerSlot& from) {
  uint8_t out[kWatchBufferSize];
  Send(out, BuildWatchRefuse(out, reason, g_host.version, checksumSeed), from);
  WatchEvent e = {};
  e.address = from.address;
  e.reason = reason;
  FillCounts(&e);
  Report(WatcherRefused, &e);
}

void OnRequest(uint16_t version, const PeerSlot& from, uint32_t now) {
  if (version != g_host.version) {
    Refuse(kWatchRefuseVersion, from);
    return;
  }
  const int known = FindWatcher(&g_host.roster, from.address, from.port);
  if (g_host.playing && known < 0) {
    Refuse(kWatchRefuseClosed, from);
    return;
  }
  bool added = false;
  const int index = AdmitWatcher(&g_host.roster, from.address, from.port, now, &added);
  if (index < 0) {
    Refuse(kWatchRefuseFull, from);
    return;
  }
  uint8_t out[kWatchBufferSize];
  Send(out, BuildWatchAccept(out, static_cast<uint8_t>(g_host.roster.count),
                             static_cast<uint8_t>(g_host.roster.limit), checksumSeed),
       from);
  if (!added) return;
  WatchEvent e = {};
  e.address = from.address;
  FillCounts(&e);
  Report(WatcherJoined, &e);
}

// Up to kWatchCatchUpDatagrams windows from first on, out of the history.
// A frame the history no longer holds cannot be given: that watcher is told
// to stop.
void Serve(int index, uint32_t first) {
  WatcherEntry& w = g_host.roster.entry[index];
  uint16_t words[kWatchWindowFrames * kWatchInputsPerFrame];
  uint8_t out[kWatchBufferSize];
  for (int d = 0; d < kWatchCatchUpDatagrams; ++d) {
    int n = 0;
    bool gone = false;
    {
      BookGuard guard;
      if (first >= g_host.history.count) return;
      n = ReadWatchFrames(&g_host.history, first, kWatchWindowFrames, words);
      gone = n == 0;
    }
    if (gone) {
      SendTo(out, BuildWatchLeave(out, checksumSeed), w);
      Drop(index, WatcherLeft);
      return;
    }
    SendTo(out, BuildWatchInputs(out, first, n, words, checksumSeed), w);
    first += static_cast<uint32_t>(n);
  }
}

void OnDatagram(const uint8_t* in, int length, const PeerSlot& from, uint32_t now) {
  uint16_t version = 0;
  if (ParseWatchRequest(in, length, checksumSeed, &version)) {
    OnRequest(version, from, now);
    return;
  }
  const int index = FindWatcher(&g_host.roster, from.address, from.port);
  uint8_t out[kWatchBufferSize];
  WatchAliveFields alive;
  uint32_t first = 0;
  if (ParseWatchAlive(in, length, checksumSeed, &alive)) {
    if (index < 0) {
      // Dropped earlier (silent too long) or never admitted: it must stop.
      Send(out, BuildWatchLeave(out, checksumSeed), from);
      return;
    }
    WatcherEntry& w = g_host.roster.entry[index];
    w.lastHeard = now;
    if (alive.phase == kWatchPhaseStarted) w.started = 1;
    w.nextFrame = alive.nextFrame;
    int noteCount;
    {
      BookGuard guard;
      noteCount = g_host.notes.count;
    }
    if (alive.nextNote > w.ackedNote && alive.nextNote <= noteCount) w.ackedNote = alive.nextNote;
    if (w.sentNote < w.ackedNote) w.sentNote = w.ackedNote;
    return;
  }
  if (ParseWatchWant(in, length, checksumSeed, &first)) {
    if (index < 0) return;
    g_host.roster.entry[index].lastHeard = now;
    Serve(index, first);
    return;
  }
  if (ParseWatchLeave(in, length, checksumSeed) && index >= 0) Drop(index, WatcherLeft);
}

// Live: the frames appended since the last pass, to every watcher, each
// datagram repeating the frames before it up to kWatchLiveFrames.
void PassLiveFrames() {
  uint16_t words[kWatchWindowFrames * kWatchInputsPerFrame];
  uint32_t first = 0;
  int n = 0;
  {
    BookGuard guard;
    const uint32_t count = g_host.history.count;
    if (count == g_host.liveSent) return;
    const uint32_t newFrames = count - g_host.liveSent;
    uint32_t window = newFrames < static_cast<uint32_t>(kWatchLiveFrames) ? kWatchLiveFrames : newFrames;
    if (window > static_cast<uint32_t>(kWatchWindowFrames)) window = kWatchWindowFrames;
    if (window > count) window = count;
    first = count - window;
    n = ReadWatchFrames(&g_host.history, first, static_cast<int>(window), words);
    g_host.liveSent = count;
  }
  if (n == 0) return;
  uint8_t out[kWatchBufferSize];
  const int length = BuildWatchInputs(out, first, n, words, checksumSeed);
  for (const WatcherEntry& w : g_host.roster.entry) {
    if (w.port != 0) SendTo(out, length, w);
  }
}

int BuildNote(uint8_t* out, int number) {
  BookGuard guard;
  const WatchNoteEntry* note = WatchNoteAt(&g_host.notes, number);
  if (!note) return 0;
  WatchNoteFields f = {};
  f.number = static_cast<uint16_t>(number);
  f.kind = note->kind;
  f.value = note->value;
  f.slot = note->slot;
  f.text = reinterpret_cast<const uint8_t*>(note->text);
  f.textUnits = note->units;
  return BuildWatchNote(out, f, checksumSeed);
}

constexpr int kNotesPerPass = 4;

void PassNotes(WatcherEntry& w, int noteCount, uint32_t now) {
  uint8_t out[kWatchBufferSize];
  int from = -1;
  if (w.sentNote < noteCount) {
    from = w.sentNote;
  } else if (w.ackedNote < noteCount && now - w.lastNoteSend >= kWatchRepeatMs) {
    from = w.ackedNote;
  }
  if (from < 0) return;
  int to = from + kNotesPerPass;
  if (to > noteCount) to = noteCount;
  for (int k = from; k < to; ++k) SendTo(out, BuildNote(out, k), w);
  if (to > w.sentNote) w.sentNote = static_cast<uint16_t>(to);
  w.lastNoteSend = now;
}

// Timed work, done by the clock on every pass whatever arrives.
void Pump(uint32_t now) {
  uint8_t out[kWatchBufferSize];
  const bool playing = g_host.playing != 0;
  if (playing) PassLiveFrames();
  int noteCount;
  uint32_t frames;
  {
    BookGuard guard;
    noteCount = g_host.notes.count;
    frames = g_host.history.count;
  }
  const uint32_t silence = playing ? kWatcherSilenceMs : 2 * kWatcherSilenceMs;
  for (int i = 0; i < kMaxWatchers; ++i) {
    WatcherEntry& w = g_host.roster.entry[i];
    if (w.port == 0) continue;
    if (now - w.lastHeard > silence) {
      Drop(i, WatcherTimedOut);
      continue;
    }
    if (playing && !w.started && now - w.lastStartSend >= kWatchRepeatMs) {
      SendTo(out, BuildWatchStart(out, g_host.slotState, checksumSeed), w);
      w.lastStartSend = now;
    }
    if (playing) PassNotes(w, noteCount, now);
    const uint32_t statusEvery = playing ? kWatchPlayStatusMs : kWatchLobbyPassMs;
    if (now - w.lastStatusSend >= statusEvery) {
      WatchStatusFields s = {};
      if (g_host.players) {
        s.players = static_cast<uint8_t>(g_host.players->participantCount);
        s.playerLimit = static_cast<uint8_t>(g_host.players->participantLimit);
      }
      s.watchers = static_cast<uint8_t>(g_host.roster.count);
      s.watcherLimit = static_cast<uint8_t>(g_host.roster.limit);
      s.hostFrames = frames;
      SendTo(out, BuildWatchStatus(out, s, checksumSeed), w);
      w.lastStatusSend = now;
    }
  }
  if (g_host.finishing) {
    // The counts as they stand once the flag is seen: those read at the top
    // of this pass can be older than the last frames and the end note (the
    // game's thread adds them, then raises the flag), and a watcher that
    // held them all would be let go before it had the rest.
    {
      BookGuard guard;
      noteCount = g_host.notes.count;
      frames = g_host.history.count;
    }
    bool allServed = true;
    for (const WatcherEntry& w : g_host.roster.entry) {
      // Served: it has acknowledged the end and holds every frame before it.
      if (w.port != 0 && (w.ackedNote < noteCount || w.nextFrame < frames)) allServed = false;
    }
    if (allServed || now - g_host.finishedAt > kWatchServeAfterEndMs) g_host.running = 0;
  }
}

void TellEveryoneLeave() {
  uint8_t out[kWatchBufferSize];
  const int n = BuildWatchLeave(out, checksumSeed);
  for (int i = 0; i < kMaxWatchers; ++i) {
    if (g_host.roster.entry[i].port == 0) continue;
    SendTo(out, n, g_host.roster.entry[i]);
    RemoveWatcherAt(&g_host.roster, i);
  }
}

unsigned __stdcall WatchHostThread(void*) {
  uint8_t in[kWatchBufferSize + 1];
  while (g_host.running) {
    PeerSlot from;
    std::memset(&from, 0, sizeof from);
    int fromLength = sizeof from;
    const int n = recvfrom(g_host.socket, reinterpret_cast<char*>(in), sizeof in, 0,
                           reinterpret_cast<sockaddr*>(&from), &fromLength);
    const uint32_t now = timeGetTime();
    if (n > 0 && n <= kWatchBufferSize) OnDatagram(in, n, from, now);
    Pump(now);
    if (n <= 0) Sleep(1);
  }
  TellEveryoneLeave();
  closesocket(g_host.socket);
  g_host.socket = INVALID_SOCKET;
  WSACleanup();
  return 0;
}

}  // namespace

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
    default: return "Unknown";
  }
}

int32_t StartWatchHost(uint16_t playersPort, int32_t limit, const NetSession* players,
                       WatchEventHandler handler, void* context) {
  if (limit <= 0 || WatchHostRunning()) return 0;
  if (g_host.thread) {
    CloseHandle(g_host.thread);
    g_host.thread = nullptr;
  }
  {
    BookGuard guard;
    FreeWatchHistory(&g_host.history);
    FreeWatchNoteBook(&g_host.notes);
  }
  InitWatchRoster(&g_host.roster, limit);
  g_host.players = players;
  g_host.version = players ? players->version : kProtocolVersion;
  std::memset(g_host.slotState, 0, sizeof g_host.slotState);
  g_host.liveSent = 0;
  g_host.playing = 0;
  g_host.finishing = 0;
  g_host.handler = handler;
  g_host.context = context;
  g_host.datagramsSent = 0;
  g_host.bytesSent = 0;

  const uint16_t port = static_cast<uint16_t>(playersPort + kWatchPortOffset);
  WatchEvent failure = {};
  failure.port = port;
  // Winsock of its own: the watch thread outlives the players' session,
  // whose end releases that session's hold. Released by the thread.
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 0), &wsa);
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) {
    failure.errorCode = WSAGetLastError();
    WSACleanup();
    if (handler) handler(WatchPortFailed, &failure, context);
    return 0;
  }
  sockaddr_in local;
  std::memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == SOCKET_ERROR) {
    failure.errorCode = WSAGetLastError();
    closesocket(s);
    WSACleanup();
    if (handler) handler(WatchPortFailed, &failure, context);
    return 0;
  }
  return StartWatchThread(s, &g_host.socket, &g_host.running, &g_host.thread, WatchHostThread) ? 1 : 0;
}

void SetWatchHostHandler(WatchEventHandler handler, void* context) {
  g_host.handler = nullptr;
  g_host.context = context;
  g_host.handler = handler;
}

void WatchHostPlay(const uint8_t slotState[kSlotCount]) {
  if (!WatchHostRunning()) return;
  std::memcpy(g_host.slotState, slotState, sizeof g_host.slotState);
  MemoryBarrier();
  g_host.playing = 1;
}

void WatchHostFrame(const InputWord words[kSlotCount]) {
  if (!g_host.playing || g_host.finishing) return;
  BookGuard guard;
  AppendWatchFrame(&g_host.history, words);
}

void WatchHostChat(int32_t frame, int32_t slot, const wchar_t* text) {
  if (!g_host.playing || g_host.finishing || text == nullptr || slot < 0 || slot >= kSlotCount)
    return;
  const int units = static_cast<int>(std::wcslen(text));
  BookGuard guard;
  AddWatchNote(&g_host.notes, kNoteChat, static_cast<uint32_t>(frame), static_cast<uint8_t>(slot),
               reinterpret_cast<const uint16_t*>(text), units);
}

void WatchHostLoopNumber(uint32_t value) {
  if (!g_host.playing || g_host.finishing) return;
  BookGuard guard;
  AddWatchNote(&g_host.notes, kNoteLoopNumber, value, 0, nullptr, 0);
}

void WatchHostFinish() {
  if (!WatchHostRunning() || g_host.finishing) return;
  {
    BookGuard guard;
    AddWatchNote(&g_host.notes, kNoteEnd, g_host.history.count, 0, nullptr, 0);
  }
  g_host.finishedAt = timeGetTime();
  MemoryBarrier();
  g_host.finishing = 1;
}

void StopWatchHost() {
  g_host.running = 0;
  if (g_host.thread) {
    WaitForSingleObject(g_host.thread, INFINITE);
    CloseHandle(g_host.thread);
    g_host.thread = nullptr;
  }
  g_host.playing = 0;
  g_host.finishing = 0;
}

bool WatchHostRunning() {
  if (!g_host.thread) return false;
  return WaitForSingleObject(g_host.thread, 0) == WAIT_TIMEOUT;
}

bool WaitWatchHostDone(DWORD limitMs) {
  if (!g_host.thread) return true;
  if (!g_host.finishing) return !WatchHostRunning();  // it ends only when stopped
  return WaitForSingleObject(g_host.thread, limitMs) == WAIT_OBJECT_0;
}

void ReadWatchHostCounters(WatchHostCounters* c) {
  c->datagramsSent = static_cast<uint32_t>(g_host.datagramsSent);
  c->bytesSent = static_cast<uint32_t>(g_host.bytesSent);
  {
    BookGuard guard;
    c->framesPlayed = g_host.history.count;
  }
  c->watchers = g_host.roster.count;
}
