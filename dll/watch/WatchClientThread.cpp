// The watcher's watch thread: asks the host to watch, waits in the lobby,
// starts with the players, takes the frames and notes the host passes on,
// asks for what is missing, and ends when the host's end has been played,
// the host is gone or this PC leaves.
#include "watch/WatchClientThread.h"

#include <cstring>

#include "seal/SealBcrypt.h"
#include "watch/WatchProtocol.h"

#include <mmsystem.h>

WatchClientState g_watchClient;

namespace {

void Report(int32_t code, WatchEvent* event) {
  WatchEventHandler handler = g_watchClient.handler;
  if (handler) handler(code, event, g_watchClient.context);
}

void SendTo(const uint8_t* bytes, int length, const PeerAddress& to) {
  if (length > 0) UdpSend(g_watchClient.socket, g_watchClient.path, bytes, length, to);
}

// Before the host is chosen the cookie goes back only to the address that
// gave it (g_cookieFrom): a cookie is good for its own address alone.
PeerAddress g_cookieFrom;

// To the host once it has answered, before that to each of its addresses.
void Send(const uint8_t* bytes, int length) {
  if (!PeerAddressEmpty(g_watchClient.host)) {
    SendTo(bytes, length, g_watchClient.host);
    return;
  }
  for (int k = 0; k < g_watchClient.asked.count; ++k) SendTo(bytes, length, g_watchClient.asked.address[k]);
}

int AskedIndex(const PeerAddress& from) {
  for (int k = 0; k < g_watchClient.asked.count; ++k)
    if (SamePeerAddress(g_watchClient.asked.address[k], from)) return k;
  return -1;
}

// The address that answered first is the host, and only what comes from it
// is taken from then on; the others are told this PC leaves (a host reached
// both ways has admitted it twice). The socket stays unconnected: a
// connected one would report the host's closed port as an error once the
// host has let this PC go, while its game still plays what it holds.
void ChooseHost(int index) {
  g_watchClient.host = g_watchClient.asked.address[index];
  uint8_t out[kWatchBufferSize];
  const int n = BuildWatchLeave(out, checksumSeed);
  for (int k = 0; k < g_watchClient.asked.count; ++k)
    if (k != index) SendTo(out, n, g_watchClient.asked.address[k]);
}

// Whether a datagram from `from` is the host's: once chosen, its address
// alone; before that, an answer to the request from any address asked,
// which makes that address the host, or a cookie from one of them, which
// is returned to it and chooses nothing yet.
bool FromHost(const uint8_t* in, int n, const PeerAddress& from) {
  if (!PeerAddressEmpty(g_watchClient.host)) return SamePeerAddress(from, g_watchClient.host);
  // The host's Offer answers too (its check byte tested here, as the
  // watch parsers below test theirs).
  if (n >= 2 && in[1] == static_cast<uint8_t>(SealType::Offer) && CheckByteValid(in, n, checksumSeed)) {
    const int index = AskedIndex(from);
    if (index < 0) return false;
    ChooseHost(index);
    return true;
  }
  const int index = AskedIndex(from);
  if (index < 0) return false;
  uint8_t a = 0, b = 0;
  uint16_t version = 0;
  uint8_t cookie[kWatchCookieBytes];
  if (ParseWatchCookie(in, n, checksumSeed, cookie)) {
    g_cookieFrom = from;
    return true;
  }
  if (!ParseWatchAccept(in, n, checksumSeed, &a, &b) && !ParseWatchRefuse(in, n, checksumSeed, &a, &version))
    return false;
  ChooseHost(index);
  return true;
}

// The host's addresses and the socket to reach them; false (reported, the
// thread then ends) when the name does not resolve or no socket can be had.
bool OpenWatchSocket() {
  WatchEvent e = {};
  if (LookUpHost(g_watchClient.hostText, g_watchClient.playersPort, &g_watchClient.asked) != HostLookup::Found) {
    e.hostText = g_watchClient.hostText;
    Report(WatchHostNotFound, &e);
    return false;
  }
  for (int k = 0; k < g_watchClient.asked.count; ++k)
    g_watchClient.asked.address[k].port = static_cast<uint16_t>(g_watchClient.asked.address[k].port + kWatchPortOffset);
  int error = 0;
  g_watchClient.socket =
      OpenClientSocket(g_watchClient.asked.address, g_watchClient.asked.count, &g_watchClient.path, &error);
  if (g_watchClient.socket == INVALID_SOCKET) {
    e.errorCode = error;
    Report(WatchSocketError, &e);
    return false;
  }
  // A PC without IPv6 asks the host's IPv4 address alone.
  for (int k = 0; k < g_watchClient.asked.count;) {
    if (PathReaches(g_watchClient.path, g_watchClient.asked.address[k])) {
      ++k;
    } else {
      g_watchClient.asked.address[k] = g_watchClient.asked.address[--g_watchClient.asked.count];
    }
  }
  if (g_watchClient.asked.count == 1) ChooseHost(0);
  return true;
}

void SendAlive() {
  WatchAliveFields f = {};
  f.phase = g_watchClient.phase == WatchClientPhase::Playing ? kWatchPhaseStarted : kWatchPhaseLobby;
  {
    ClientBookGuard guard;
    f.nextFrame = g_watchClient.window.contiguous;
    f.nextNote = g_watchClient.nextNote;
  }
  uint8_t out[kWatchBufferSize];
  Send(out, BuildWatchAlive(out, f, checksumSeed));
}

// The ask for a cookie, on every pass until the host answers.
void SendAsk() {
  uint8_t out[kWatchBufferSize];
  Send(out, BuildWatchAsk(out, kProtocolVersion, checksumSeed));
}

// The request that returns a cookie, sent once for each cookie that comes:
// a cookie lost, or one forged in the host's name, costs one pass, as the
// next ask draws a fresh one.
void SendCookieRequest(const uint8_t cookie[kWatchCookieBytes]) {
  uint8_t out[kWatchBufferSize];
  const int n = BuildWatchCookieRequest(out, kProtocolVersion, cookie, checksumSeed);
  if (PeerAddressEmpty(g_watchClient.host)) {
    SendTo(out, n, g_cookieFrom);
    return;
  }
  Send(out, n);
}

void TakeFrames(uint32_t first, int count, const uint8_t* words) {
  ClientBookGuard guard;
  for (int k = 0; k < count; ++k) {
    uint16_t w[kWatchInputsPerFrame];
    for (int s = 0; s < kWatchInputsPerFrame; ++s) w[s] = ReadU16(words + 2 * (3 * k + s));
    StoreWatchFrame(&g_watchClient.window, first + static_cast<uint32_t>(k), w);
  }
  const uint32_t end = first + static_cast<uint32_t>(count);
  if (end > g_watchClient.newestHeard) g_watchClient.newestHeard = end;
}

// Notes are taken in the host's order only; one out of order waits for the
// repeat. Returns true when it was taken.
bool TakeNote(const WatchNoteFields& f) {
  ClientBookGuard guard;
  if (f.number != g_watchClient.nextNote) return false;
  switch (f.kind) {
    case kNoteChat: {
      if (g_watchClient.chatWrite - g_watchClient.chatRead >= kChatQueue) return false;  // repeated later
      ChatLine& line = g_watchClient.chat[g_watchClient.chatWrite % kChatQueue];
      line.stamp = static_cast<int32_t>(f.value);
      line.slot = f.slot;
      line.units = f.textUnits;
      std::memcpy(line.text, f.text, 2 * static_cast<size_t>(f.textUnits));
      line.text[f.textUnits] = 0;
      ++g_watchClient.chatWrite;
      break;
    }
    case kNoteLoopNumber:
      if (g_watchClient.loopWrite - g_watchClient.loopRead >= kLoopQueue) return false;
      g_watchClient.loop[g_watchClient.loopWrite % kLoopQueue] = f.value;
      ++g_watchClient.loopWrite;
      break;
    case kNoteEnd:
      g_watchClient.endKnown = true;
      g_watchClient.endFrames = f.value;
      break;
    default:
      return false;
  }
  ++g_watchClient.nextNote;
  return true;
}

// Ends the thread's loop with a report; the socket closes after the loop.
void Finish(int32_t code, WatchEvent* event) {
  g_watchClient.over = 1;
  g_watchClient.running = 0;
  if (code >= 0) Report(code, event);
}

void SendSealed(const uint8_t* handshake, int length) {
  uint8_t out[kSealOfferLength];
  std::memcpy(out, handshake, length);
  SealDatagram(out, length, checksumSeed);
  Send(out, length);
}

// The Hello before each Request while the handshake asks.
void SendHello() {
  SealJoin& join = g_watchClient.seal.join;
  if (!g_watchClient.seal.joinOpen || join.state != SealJoinState::Asking || SealJoinGivenUp(join)) return;
  uint8_t hello[kSealHelloLength];
  SendSealed(hello, BuildJoinHello(&join, hello));
}

void OnOffer(const uint8_t* in, int n) {
  SealCrypto* crypto = SystemSealCrypto();
  if (!g_watchClient.seal.joinOpen || !crypto || !CheckByteValid(in, n, checksumSeed)) return;
  SealJoin& join = g_watchClient.seal.join;
  const SealJoinStep step = TakeSealOffer(&join, crypto, in, n);
  if (step == SealJoinStep::Ignored) return;
  if (step == SealJoinStep::Sealed &&
      !AddSessionSealedPeer(&g_watchClient.seal, SealPeerKeyOf(g_watchClient.host), join.keys, false)) {
    WatchEvent e = {};
    e.reason = kSealReasonWrongPassword;
    Finish(WatchSealRefused, &e);
    return;
  }
  SendSealed(join.confirm, kSealConfirmLength);
  if (step == SealJoinStep::Refused) {
    WatchEvent e = {};
    e.reason = join.refusal == SealRefusal::NeedsPassword ? kSealReasonNeedsPassword : kSealReasonWrongPassword;
    Finish(WatchSealRefused, &e);
    return;
  }
  // Sealed now: the next ask goes at once, sealed.
  if (step == SealJoinStep::Sealed && g_watchClient.phase == WatchClientPhase::Asking) SendAsk();
}

// Each lobby pass: the Confirm until a sealed datagram of the host opens;
// once accepted plain, Hellos until the host is taken for one that cannot
// seal, which is watched plain, or left when this PC has a password.
// False when the watch is over.
bool SealPass() {
  SealJoin& join = g_watchClient.seal.join;
  if (!g_watchClient.seal.joinOpen) return true;
  if (join.state == SealJoinState::Sealed) {
    if (!SessionSealedPeerHeard(&g_watchClient.seal, SealPeerKeyOf(g_watchClient.host)))
      SendSealed(join.confirm, kSealConfirmLength);
    return true;
  }
  if (join.state != SealJoinState::Asking || g_watchClient.seal.plainReported) return true;
  if (!SealJoinGivenUp(join)) {
    SendHello();
    return true;
  }
  g_watchClient.seal.plainReported = true;
  WatchEvent e = {};
  if (join.passwordLength > 0) {
    uint8_t out[kWatchBufferSize];
    Send(out, BuildWatchLeave(out, checksumSeed));
    e.reason = kSealReasonCannotSeal;
    Finish(WatchSealRefused, &e);
    return false;
  }
  Report(WatchUnsealed, &e);
  return true;
}

void OnDatagram(const uint8_t* in, int n, uint32_t now, uint32_t* lastHeard) {
  WatchEvent e = {};
  if (n >= 2 && IsSealType(in[1])) {
    OnOffer(in, n);
    return;
  }
  uint8_t watchers = 0, limit = 0, reason = 0;
  uint16_t version = 0;
  WatchStatusFields status;
  uint8_t slots[kSlotCount];
  uint32_t first = 0;
  int count = 0;
  const uint8_t* words = nullptr;
  WatchNoteFields note;
  uint8_t cookie[kWatchCookieBytes];
  if (ParseWatchCookie(in, n, checksumSeed, cookie)) {
    // The host's proof of this PC's address: asked with at once.
    if (g_watchClient.phase != WatchClientPhase::Asking) return;
    SendCookieRequest(cookie);
  } else if (ParseWatchAccept(in, n, checksumSeed, &watchers, &limit)) {
    *lastHeard = now;
    if (g_watchClient.phase != WatchClientPhase::Asking) return;
    g_watchClient.phase = WatchClientPhase::Lobby;
    g_watchClient.lastWatchers = watchers;
    e.watchers = watchers;
    e.watcherLimit = limit;
    Report(WatchAccepted, &e);
    SendAlive();
  } else if (ParseWatchRefuse(in, n, checksumSeed, &reason, &version)) {
    if (g_watchClient.phase != WatchClientPhase::Asking) return;
    e.reason = reason;
    e.hostVersion = version;
    Finish(WatchRefused, &e);
  } else if (ParseWatchStatus(in, n, checksumSeed, &status)) {
    if (g_watchClient.phase == WatchClientPhase::Asking) return;
    *lastHeard = now;
    g_watchClient.hostFrames = status.hostFrames;
    {
      ClientBookGuard guard;
      if (status.hostFrames > g_watchClient.newestHeard) g_watchClient.newestHeard = status.hostFrames;
    }
    if (g_watchClient.phase == WatchClientPhase::Lobby &&
        (status.players != g_watchClient.lastPlayers || status.watchers != g_watchClient.lastWatchers)) {
      g_watchClient.lastPlayers = status.players;
      g_watchClient.lastWatchers = status.watchers;
      e.players = status.players;
      e.playerLimit = status.playerLimit;
      e.watchers = status.watchers;
      e.watcherLimit = status.watcherLimit;
      Report(WatchCountChanged, &e);
    }
  } else if (ParseWatchStart(in, n, checksumSeed, slots)) {
    if (g_watchClient.phase == WatchClientPhase::Asking) return;
    *lastHeard = now;
    if (g_watchClient.phase == WatchClientPhase::Lobby) {
      {
        ClientBookGuard guard;
        std::memcpy(g_watchClient.slotState, slots, sizeof slots);
      }
      g_watchClient.phase = WatchClientPhase::Playing;
      Report(WatchStarts, &e);
    }
    SendAlive();
  } else if (ParseWatchInputs(in, n, checksumSeed, &first, &count, &words)) {
    if (g_watchClient.phase != WatchClientPhase::Playing) return;
    *lastHeard = now;
    TakeFrames(first, count, words);
  } else if (ParseWatchNote(in, n, checksumSeed, &note)) {
    if (g_watchClient.phase != WatchClientPhase::Playing) return;
    *lastHeard = now;
    TakeNote(note);
    SendAlive();  // every note is answered, taken or not: the host learns where this PC is
  } else if (ParseWatchLeave(in, n, checksumSeed)) {
    if (g_watchClient.phase == WatchClientPhase::Playing) {
      // No more frames will come; those that arrived are still played, and
      // the watch ends once the game has played them (Pump).
      ClientBookGuard guard;
      g_watchClient.hostGone = true;
      return;
    }
    Finish(WatchHostLeft, &e);
  }
}

void Pump(uint32_t now, uint32_t* lastPass, int* requests, uint32_t lastHeard) {
  uint8_t out[kWatchBufferSize];
  WatchEvent e = {};
  if (g_watchClient.leaveAsked) {
    for (int k = 0; k < kLeaveRepeats; ++k) Send(out, BuildWatchLeave(out, checksumSeed));
    Finish(-1, &e);
    return;
  }
  if (g_watchClient.phase == WatchClientPhase::Asking) {
    if (now - *lastPass < kWatchLobbyPassMs) return;
    *lastPass = now;
    if (*requests >= kWatchRequests) {
      Finish(WatchNoAnswer, &e);
      return;
    }
    SendHello();
    SendAsk();
    ++*requests;
    return;
  }
  bool hostGone, holdsAll;
  {
    ClientBookGuard guard;
    hostGone = g_watchClient.hostGone;
    holdsAll = g_watchClient.endKnown && g_watchClient.window.contiguous >= g_watchClient.endFrames;
  }
  // Once no more frames will come, or every frame up to the host's end is
  // here, the host's silence means nothing: a slow game plays on what it
  // holds, however long that takes after the host has let it go or closed.
  if (!hostGone && !holdsAll && now - lastHeard > kWatchHostSilenceMs) {
    Finish(WatchHostSilent, &e);
    return;
  }
  const bool playing = g_watchClient.phase == WatchClientPhase::Playing;
  if (now - *lastPass >= (playing ? kWatchPlayAliveMs : kWatchLobbyPassMs)) {
    *lastPass = now;
    if (!playing && !SealPass()) return;
    SendAlive();
  }
  if (!playing) return;
  // Wanted: the frame the game waits for, once it has waited a while, and
  // every kWatchWantAfterMs while it still does. And, ahead of the game, a
  // gap that has stayed kWatchWantAfterMs while later frames have come (all
  // the live windows that carried it were lost) while the window has room:
  // a slow game then holds every frame long before it needs it, and no
  // longer needs the host by the time it gets there.
  const int32_t waiting = g_watchClient.waitingFor;
  uint32_t from, newest, consumed;
  {
    ClientBookGuard guard;
    from = g_watchClient.window.contiguous;
    newest = g_watchClient.newestHeard;
    consumed = g_watchClient.window.consumed;
  }
  if (from != g_watchClient.lastContiguous || from >= newest) {
    g_watchClient.lastContiguous = from;
    g_watchClient.contiguousSince = now;
  }
  // waitingSince comes from the game's thread and can be newer than now:
  // the difference is read signed.
  const int32_t waitedMs = static_cast<int32_t>(now - g_watchClient.waitingSince);
  const bool gameWaits = waiting >= 0 && waitedMs >= static_cast<int32_t>(kWatchWantAfterMs);
  const bool gapAhead = from < newest && from - consumed < kWatchAheadFrames &&
                        now - g_watchClient.contiguousSince >= kWatchWantAfterMs;
  if (!hostGone && (gameWaits || gapAhead) && now - g_watchClient.lastWant >= kWatchWantAfterMs) {
    g_watchClient.lastWant = now;
    Send(out, BuildWatchWant(out, from, checksumSeed));
  }
  bool done = false;
  {
    ClientBookGuard guard;
    const WatchFrameWindow& w = g_watchClient.window;
    done = (g_watchClient.endKnown && w.consumed >= g_watchClient.endFrames) ||
           (g_watchClient.hostGone && w.consumed >= w.contiguous);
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

}  // namespace

unsigned __stdcall WatchClientThread(void*) {
  // Room for a sealed datagram; opened, none is longer than kWatchBufferSize.
  uint8_t in[kSealedBufferSize + 1];
  ResetSessionSeal(&g_watchClient.seal);
  if (!OpenWatchSocket()) g_watchClient.running = 0;
  if (g_watchClient.running) {
    InstallSealTransform(&g_watchClient.sealTransform, &g_watchClient.seal, &g_watchClient.path);
    SealCrypto* crypto = SystemSealCrypto();
    g_watchClient.seal.joinOpen =
        crypto && BeginSealJoin(&g_watchClient.seal.join, crypto, SealPurpose::Watcher,
                                g_watchClient.password.bytes, g_watchClient.password.length);
    ClearRoomPassword(&g_watchClient.password);
    SendHello();
    SendAsk();
  }
  int requests = 1;
  uint32_t lastPass = timeGetTime();
  uint32_t lastHeard = lastPass;
  while (g_watchClient.running) {
    PeerAddress from;
    int error = 0;
    const int n = UdpReceive(g_watchClient.socket, g_watchClient.path, in, sizeof in, &from, &error);
    // What the seal dropped is read past at once.
    const bool dropped = TakeSealReceiveNote(&g_watchClient.sealTransform) == kSealNoteDropped;
    const uint32_t now = timeGetTime();
    if (n > 0 && n <= kWatchBufferSize && FromHost(in, n, from)) {
      OnDatagram(in, n, now, &lastHeard);
    } else if (n == SOCKET_ERROR) {
      if (error != WSAEWOULDBLOCK && error != WSAECONNRESET && error != WSAEMSGSIZE) {
        WatchEvent e = {};
        e.errorCode = error;
        Finish(WatchSocketError, &e);
        break;
      }
    }
    if (!g_watchClient.running) break;
    Pump(now, &lastPass, &requests, lastHeard);
    if (n <= 0 && !dropped) Sleep(1);
  }
  g_watchClient.over = 1;
  if (g_watchClient.socket != INVALID_SOCKET) closesocket(g_watchClient.socket);
  g_watchClient.socket = INVALID_SOCKET;
  ResetSessionSeal(&g_watchClient.seal);
  WSACleanup();
  WatchEvent e = {};
  Report(WatchClosed, &e);
  return 0;
}

