// The watcher's side of watching: the watch thread asks the host to watch,
// waits in the lobby, starts with the players, takes the frames and notes
// the host passes on, asks for what is missing, and ends when the host's
// end has been played, the host is gone or this PC leaves.
#include <process.h>

#include <cstring>

#include "watch/WatchBook.h"
#include "watch/WatchProtocol.h"
#include "watch/WatchThread.h"
#include "watch/Watchers.h"

#include <mmsystem.h>

namespace {

enum class Phase : LONG { Asking, Lobby, Playing };

constexpr int kChatQueue = 64;  // chat lines received and not yet due
constexpr int kLoopQueue = 16;  // loop numbers received and not yet taken
constexpr int kLeaveRepeats = 3;

struct ChatLine {
  int32_t stamp;
  int32_t slot;
  int32_t units;
  wchar_t text[kWatchTextUnits + 1];
};

struct ClientState {
  SRWLOCK bookLock;  // window, queues, the end
  WatchFrameWindow window;
  ChatLine chat[kChatQueue];
  int chatRead, chatWrite;  // counters; index modulo kChatQueue
  uint32_t loop[kLoopQueue];
  int loopRead, loopWrite;
  uint16_t nextNote;
  bool endKnown;
  uint32_t endFrames;
  bool hostGone;  // the host has let this PC go: no more frames will come
  uint32_t newestHeard;  // frames the host is known to have played (Inputs, Status)
  // Watch thread only.
  SOCKET socket;
  PeerSlot host;
  Phase phase;
  uint32_t hostFrames;
  int lastPlayers, lastWatchers;
  uint32_t lastWant;         // ms of the last Want
  uint32_t lastContiguous;   // window.contiguous as last seen, and since when
  uint32_t contiguousSince;
  // Written by other threads.
  HANDLE thread;
  volatile LONG running;
  volatile LONG over;           // no more frames will come
  volatile LONG waitingFor;     // frame the game waits for, or -1
  volatile DWORD waitingSince;
  volatile LONG leaveAsked;
  uint8_t slotState[kSlotCount];
  WatchEventHandler volatile handler;
  void* volatile context;
};

ClientState g_client = {};  // an all-zero SRWLOCK is SRWLOCK_INIT

struct BookGuard {
  BookGuard() { AcquireSRWLockExclusive(&g_client.bookLock); }
  ~BookGuard() { ReleaseSRWLockExclusive(&g_client.bookLock); }
};

void Report(int32_t code, WatchEvent* event) {
  WatchEventHandler handler = g_client.handler;
  if (handler) handler(code, event, g_client.context);
}

void Send(const uint8_t* bytes, int length) {
  if (length > 0) {
    sendto(g_client.socket, reinterpret_cast<const char*>(bytes), length, 0,
           reinterpret_cast<const sockaddr*>(&g_client.host), sizeof g_client.host);
  }
}

void SendAlive() {
  WatchAliveFields f = {};
  f.phase = g_client.phase == Phase::Playing ? kWatchPhaseStarted : kWatchPhaseLobby;
  {
    BookGuard guard;
    f.nextFrame = g_client.window.contiguous;
    f.nextNote = g_client.nextNote;
  }
  uint8_t out[kWatchBufferSize];
  Send(out, BuildWatchAlive(out, f, checksumSeed));
}

void TakeFrames(uint32_t first, int count, const uint8_t* words) {
  BookGuard guard;
  for (int k = 0; k < count; ++k) {
    uint16_t w[kWatchInputsPerFrame];
    for (int s = 0; s < kWatchInputsPerFrame; ++s) w[s] = ReadU16(words + 2 * (3 * k + s));
    StoreWatchFrame(&g_client.window, first + static_cast<uint32_t>(k), w);
  }
  const uint32_t end = first + static_cast<uint32_t>(count);
  if (end > g_client.newestHeard) g_client.newestHeard = end;
}

// Notes are taken in the host's order only; one out of order waits for the
// repeat. Returns true when it was taken.
bool TakeNote(const WatchNoteFields& f) {
  BookGuard guard;
  if (f.number != g_client.nextNote) return false;
  switch (f.kind) {
    case kNoteChat: {
      if (g_client.chatWrite - g_client.chatRead >= kChatQueue) return false;  // repeated later
      ChatLine& line = g_client.chat[g_client.chatWrite % kChatQueue];
      line.stamp = static_cast<int32_t>(f.value);
      line.slot = f.slot;
      line.units = f.textUnits;
      std::memcpy(line.text, f.text, 2 * static_cast<size_t>(f.textUnits));
      line.text[f.textUnits] = 0;
      ++g_client.chatWrite;
      break;
    }
    case kNoteLoopNumber:
      if (g_client.loopWrite - g_client.loopRead >= kLoopQueue) return false;
      g_client.loop[g_client.loopWrite % kLoopQueue] = f.value;
      ++g_client.loopWrite;
      break;
    case kNoteEnd:
      g_client.endKnown = true;
      g_client.endFrames = f.value;
      break;
    default:
      return false;
  }
  ++g_client.nextNote;
  return true;
}

// Ends the thread's loop with a report; the socket closes after the loop.
void Finish(int32_t code, WatchEvent* event) {
  g_client.over = 1;
  g_client.running = 0;
  if (code >= 0) Report(code, event);
}

void OnDatagram(const uint8_t* in, int n, uint32_t now, uint32_t* lastHeard) {
  WatchEvent e = {};
  uint8_t watchers = 0, limit = 0, reason = 0;
  uint16_t version = 0;
  WatchStatusFields status;
  uint8_t slots[kSlotCount];
  uint32_t first = 0;
  int count = 0;
  const uint8_t* words = nullptr;
  WatchNoteFields note;
  if (ParseWatchAccept(in, n, checksumSeed, &watchers, &limit)) {
    *lastHeard = now;
    if (g_client.phase != Phase::Asking) return;
    g_client.phase = Phase::Lobby;
    g_client.lastWatchers = watchers;
    e.watchers = watchers;
    e.watcherLimit = limit;
    Report(WatchAccepted, &e);
    SendAlive();
  } else if (ParseWatchRefuse(in, n, checksumSeed, &reason, &version)) {
    if (g_client.phase != Phase::Asking) return;
    e.reason = reason;
    e.hostVersion = version;
    Finish(WatchRefused, &e);
  } else if (ParseWatchStatus(in, n, checksumSeed, &status)) {
    if (g_client.phase == Phase::Asking) return;
    *lastHeard = now;
    g_client.hostFrames = status.hostFrames;
    {
      BookGuard guard;
      if (status.hostFrames > g_client.newestHeard) g_client.newestHeard = status.hostFrames;
    }
    if (g_client.phase == Phase::Lobby &&
        (status.players != g_client.lastPlayers || status.watchers != g_client.lastWatchers)) {
      g_client.lastPlayers = status.players;
      g_client.lastWatchers = status.watchers;
      e.players = status.players;
      e.playerLimit = status.playerLimit;
      e.watchers = status.watchers;
      e.watcherLimit = status.watcherLimit;
      Report(WatchCountChanged, &e);
    }
  } else if (ParseWatchStart(in, n, checksumSeed, slots)) {
    if (g_client.phase == Phase::Asking) return;
    *lastHeard = now;
    if (g_client.phase == Phase::Lobby) {
      std::memcpy(g_client.slotState, slots, sizeof slots);
      g_client.phase = Phase::Playing;
      Report(WatchStarts, &e);
    }
    SendAlive();
  } else if (ParseWatchInputs(in, n, checksumSeed, &first, &count, &words)) {
    if (g_client.phase != Phase::Playing) return;
    *lastHeard = now;
    TakeFrames(first, count, words);
  } else if (ParseWatchNote(in, n, checksumSeed, &note)) {
    if (g_client.phase != Phase::Playing) return;
    *lastHeard = now;
    TakeNote(note);
    SendAlive();  // every note is answered, taken or not: the host learns where this PC is
  } else if (ParseWatchLeave(in, n, checksumSeed)) {
    if (g_client.phase == Phase::Playing) {
      // No more frames will come; those that arrived are still played, and
      // the watch ends once the game has played them (Pump).
      BookGuard guard;
      g_client.hostGone = true;
      return;
    }
    Finish(WatchHostLeft, &e);
  }
}

void Pump(uint32_t now, uint32_t* lastPass, int* requests, uint32_t lastHeard) {
  uint8_t out[kWatchBufferSize];
  WatchEvent e = {};
  if (g_client.leaveAsked) {
    for (int k = 0; k < kLeaveRepeats; ++k) Send(out, BuildWatchLeave(out, checksumSeed));
    Finish(-1, &e);
    return;
  }
  if (g_client.phase == Phase::Asking) {
    if (now - *lastPass < kWatchLobbyPassMs) return;
    *lastPass = now;
    if (*requests >= kWatchRequests) {
      Finish(WatchNoAnswer, &e);
      return;
    }
    Send(out, BuildWatchRequest(out, kProtocolVersion, checksumSeed));
    ++*requests;
    return;
  }
  bool hostGone, holdsAll;
  {
    BookGuard guard;
    hostGone = g_client.hostGone;
    holdsAll = g_client.endKnown && g_client.window.contiguous >= g_client.endFrames;
  }
  // Once no more frames will come, or every frame up to the host's end is
  // here, the host's silence means nothing: a slow game plays on what it
  // holds, however long that takes after the host has let it go or closed.
  if (!hostGone && !holdsAll && now - lastHeard > kWatchHostSilenceMs) {
    Finish(WatchHostSilent, &e);
    return;
  }
  const bool playing = g_client.phase == Phase::Playing;
  if (now - *lastPass >= (playing ? kWatchPlayAliveMs : kWatchLobbyPassMs)) {
    *lastPass = now;
    SendAlive();
  }
  if (!playing) return;
  // Wanted: the frame the game waits for, once it has waited a while, and
  // every kWatchWantAfterMs while it still does. And, ahead of the game, a
  // gap that has stayed kWatchWantAfterMs while later frames have come (all
  // the live windows that carried it were lost) while the window has room:
  // a slow game then holds every frame long before it needs it, and no
  // longer needs the host by the time it gets there.
  const LONG waiting = g_client.waitingFor;
  uint32_t from, newest, consumed;
  {
    BookGuard guard;
    from = g_client.window.contiguous;
    newest = g_client.newestHeard;
    consumed = g_client.window.consumed;
  }
  if (from != g_client.lastContiguous || from >= newest) {
    g_client.lastContiguous = from;
    g_client.contiguousSince = now;
  }
  const bool gameWaits = waiting >= 0 && now - g_client.waitingSince >= kWatchWantAfterMs;
  const bool gapAhead = from < newest && from - consumed < kWatchAheadFrames &&
                        now - g_client.contiguousSince >= kWatchWantAfterMs;
  if (!hostGone && (gameWaits || gapAhead) && now - g_client.lastWant >= kWatchWantAfterMs) {
    g_client.lastWant = now;
    Send(out, BuildWatchWant(out, from, checksumSeed));
  }
  bool done = false;
  {
    BookGuard guard;
    const WatchFrameWindow& w = g_client.window;
    done = (g_client.endKnown && w.consumed >= g_client.endFrames) ||
           (g_client.hostGone && w.consumed >= w.contiguous);
  }
  if (done) {
    // Everything has been played: the host may let this PC go.
    if (!hostGone) {
      SendAlive();
      Send(out, BuildWatchLeave(out, checksumSeed));
    }
    Finish(WatchHostLeft, &e);
  }
}

unsigned __stdcall WatchClientThread(void*) {
  uint8_t in[kWatchBufferSize + 1];
  uint8_t out[kWatchBufferSize];
  Send(out, BuildWatchRequest(out, kProtocolVersion, checksumSeed));
  int requests = 1;
  uint32_t lastPass = timeGetTime();
  uint32_t lastHeard = lastPass;
  while (g_client.running) {
    PeerSlot from;
    std::memset(&from, 0, sizeof from);
    int fromLength = sizeof from;
    const int n = recvfrom(g_client.socket, reinterpret_cast<char*>(in), sizeof in, 0,
                           reinterpret_cast<sockaddr*>(&from), &fromLength);
    const uint32_t now = timeGetTime();
    if (n > 0 && n <= kWatchBufferSize && from.address == g_client.host.address &&
        from.port == g_client.host.port) {
      OnDatagram(in, n, now, &lastHeard);
    } else if (n == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK && error != WSAECONNRESET && error != WSAEMSGSIZE) {
        WatchEvent e = {};
        e.errorCode = error;
        Finish(WatchSocketError, &e);
        break;
      }
    }
    if (!g_client.running) break;
    Pump(now, &lastPass, &requests, lastHeard);
    if (n <= 0) Sleep(1);
  }
  g_client.over = 1;
  closesocket(g_client.socket);
  g_client.socket = INVALID_SOCKET;
  WSACleanup();
  WatchEvent e = {};
  Report(WatchClosed, &e);
  return 0;
}

}  // namespace

int32_t StartWatchClient(const char* address, uint16_t playersPort, WatchEventHandler handler,
                         void* context) {
  if (WatchClientRunning() || address == nullptr) return 0;
  const uint32_t host = inet_addr(address);
  if (host == INADDR_NONE || host == 0) return 0;
  if (g_client.thread) {
    CloseHandle(g_client.thread);
    g_client.thread = nullptr;
  }
  {
    BookGuard guard;
    InitWatchFrameWindow(&g_client.window);
    g_client.chatRead = g_client.chatWrite = 0;
    g_client.loopRead = g_client.loopWrite = 0;
    g_client.nextNote = 0;
    g_client.endKnown = false;
    g_client.endFrames = 0;
    g_client.hostGone = false;
    g_client.newestHeard = 0;
  }
  std::memset(&g_client.host, 0, sizeof g_client.host);
  g_client.host.family = AF_INET;
  g_client.host.address = host;
  g_client.host.port = htons(static_cast<uint16_t>(playersPort + kWatchPortOffset));
  g_client.phase = Phase::Asking;
  g_client.hostFrames = 0;
  g_client.lastPlayers = g_client.lastWatchers = -1;
  g_client.lastWant = g_client.lastContiguous = 0;
  g_client.contiguousSince = timeGetTime();
  g_client.over = 0;
  g_client.waitingFor = -1;
  g_client.leaveAsked = 0;
  std::memset(g_client.slotState, 0, sizeof g_client.slotState);
  g_client.handler = handler;
  g_client.context = context;
  // Winsock of its own: a watching run destroys the players' session (and
  // its hold on Winsock) while this thread goes on. Released by the thread.
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 0), &wsa);
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) {
    WSACleanup();
    return 0;
  }
  return StartWatchThread(s, &g_client.socket, &g_client.running, &g_client.thread, WatchClientThread) ? 1 : 0;
}

void SetWatchClientHandler(WatchEventHandler handler, void* context) {
  g_client.handler = nullptr;
  g_client.context = context;
  g_client.handler = handler;
}

void LeaveWatch() {
  g_client.leaveAsked = 1;
  g_client.over = 1;
}

bool WatchClientRunning() {
  if (!g_client.thread) return false;
  return WaitForSingleObject(g_client.thread, 0) == WAIT_TIMEOUT;
}

bool WaitWatchClientDone(DWORD limitMs) {
  if (!g_client.thread) return true;
  return WaitForSingleObject(g_client.thread, limitMs) == WAIT_OBJECT_0;
}

void ReadWatchSlotState(uint8_t slotState[kSlotCount]) {
  std::memcpy(slotState, g_client.slotState, kSlotCount);
}

int32_t WatchWaitFrame(uint32_t frame, InputWord words[kSlotCount]) {
  bool waited = false;
  for (;;) {
    {
      BookGuard guard;
      if (TakeWatchFrame(&g_client.window, frame, words)) break;
      if ((g_client.endKnown && frame >= g_client.endFrames) ||
          (g_client.hostGone && frame >= g_client.window.contiguous)) {
        g_client.waitingFor = -1;
        return 0;
      }
      // A frame the game has already been given (it asks for frames in order).
      if (frame < g_client.window.consumed) {
        g_client.waitingFor = -1;
        return 0;
      }
    }
    if (g_client.over) {
      g_client.waitingFor = -1;
      return 0;
    }
    if (!waited) {
      waited = true;
      g_client.waitingSince = timeGetTime();
      g_client.waitingFor = static_cast<LONG>(frame);
    }
    Sleep(1);
  }
  g_client.waitingFor = -1;
  return 1;
}

bool TakeDueWatchChat(uint32_t frame, int32_t* stamp, int32_t* slot, wchar_t text[254]) {
  BookGuard guard;
  if (g_client.chatRead == g_client.chatWrite) return false;
  const ChatLine& line = g_client.chat[g_client.chatRead % kChatQueue];
  if (static_cast<uint32_t>(line.stamp) > frame) return false;
  *stamp = line.stamp;
  *slot = line.slot;
  std::memcpy(text, line.text, 2 * static_cast<size_t>(line.units + 1));
  ++g_client.chatRead;
  return true;
}

bool WatchTakeLoopNumber(uint32_t* value) {
  for (;;) {
    {
      BookGuard guard;
      if (g_client.loopRead != g_client.loopWrite) {
        *value = g_client.loop[g_client.loopRead % kLoopQueue];
        ++g_client.loopRead;
        return true;
      }
      if (g_client.endKnown) return false;
    }
    if (g_client.over) return false;
    Sleep(1);
  }
}

bool WatchEndKnown(uint32_t* frames) {
  BookGuard guard;
  if (!g_client.endKnown) return false;
  *frames = g_client.endFrames;
  return true;
}
