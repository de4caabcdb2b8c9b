// The host's watch thread: admits watchers in the lobby, starts them with
// the players, passes every frame and note on, answers their wants from the
// whole history and drops those that fall silent.
#include "watch/WatchHostThread.h"

#include <cstring>

#include "net/SpoofRules.h"
#include "seal/SealBcrypt.h"
#include "watch/WatchProtocol.h"

#include <mmsystem.h>

WatchHostState g_watchHost;

namespace {

void Send(const uint8_t* bytes, int length, const PeerAddress& to) {
  if (length <= 0) return;
  if (UdpSend(g_watchHost.socket, g_watchHost.path, bytes, length, to) == length) {
    ++g_watchHost.datagramsSent;
    g_watchHost.bytesSent += static_cast<uint32_t>(length);
  }
}

void SendTo(const uint8_t* bytes, int length, const WatcherEntry& e) { Send(bytes, length, e.address); }

void Report(int32_t code, WatchEvent* event) {
  if (g_watchHost.playing) return;  // the launcher is gone; the players' play is not disturbed
  WatchEventHandler handler = g_watchHost.handler;
  if (handler) handler(code, event, g_watchHost.context);
}

void FillCounts(WatchEvent* e) {
  e->watchers = g_watchHost.roster.count;
  e->watcherLimit = g_watchHost.roster.limit;
}

// A watcher gone is forgotten by the seal too: it may come back with a new
// handshake.
void ForgetSeal(const PeerAddress& address) {
  const SealPeerKey key = SealPeerKeyOf(address);
  ForgetSessionSealedPeer(&g_watchHost.seal, key);
  if (g_watchHost.seal.doorOpen) ForgetSealPeer(&g_watchHost.seal.door, key);
}

void Drop(int index, int32_t code) {
  WatchEvent e = {};
  e.address = g_watchHost.roster.entry[index].address;
  ForgetSeal(e.address);
  RemoveWatcherAt(&g_watchHost.roster, index);
  FillCounts(&e);
  Report(code, &e);
}

void Refuse(uint8_t reason, const PeerAddress& from) {
  uint8_t out[kWatchBufferSize];
  Send(out, BuildWatchRefuse(out, reason, g_watchHost.version, checksumSeed), from);
  WatchEvent e = {};
  e.address = from;
  e.reason = reason;
  FillCounts(&e);
  Report(WatcherRefused, &e);
}

void ReportSeal(int32_t code, const PeerAddress& from, int32_t reason) {
  WatchEvent e = {};
  e.address = from;
  e.reason = reason;
  FillCounts(&e);
  Report(code, &e);
}

// The watchers' door (seal/SealHandshake.h): a Hello is answered with an
// Offer, a right Confirm seals the watcher, a wrong one is refused.
void OnSealDatagram(const uint8_t* in, int length, const PeerAddress& from, uint32_t now) {
  SealCrypto* crypto = SystemSealCrypto();
  if (!g_watchHost.seal.doorOpen || !crypto || !CheckByteValid(in, length, checksumSeed)) return;
  const SealPeerKey key = SealPeerKeyOf(from);
  if (in[1] == static_cast<uint8_t>(SealType::Hello)) {
    uint8_t offer[kSealOfferLength];
    int n = 0;
    if (TakeSealHello(&g_watchHost.seal.door, crypto, key, now, in, length, offer, &n) ==
        SealDoorStep::Offer) {
      SealDatagram(offer, n, checksumSeed);
      Send(offer, n, from);
    }
    return;
  }
  const SealDoorStep step = TakeSealConfirm(&g_watchHost.seal.door, key, in, length);
  if (step == SealDoorStep::Sealed) {
    const SealDoorEntry* e = FindSealEntry(g_watchHost.seal.door, key);
    if (!e || !AddSessionSealedPeer(&g_watchHost.seal, key, e->keys, true))
      ForgetSealPeer(&g_watchHost.seal.door, key);
  } else if (step == SealDoorStep::Refused) {
    ReportSeal(WatcherSealRefused, from, kSealReasonWrongPassword);
  }
}

// A Request in one of its forms. Refusals that need no place (another
// version, play started) answer any form at once: a refusal is no longer
// than the ask. A place, and with it every datagram that follows, goes only
// to an address that has returned its cookie.
void OnRequest(uint16_t version, WatchRequestForm form, const uint8_t* cookie,
               const PeerAddress& from, uint32_t now) {
  const bool rules = SpoofRulesOn();
  // Older builds' 4-byte Request carries too little to answer: a refusal
  // is longer (with the rules off it is taken as before).
  if (rules && form == WatchRequestForm::Plain) return;
  if (version != g_watchHost.version) {
    Refuse(kWatchRefuseVersion, from);
    return;
  }
  // A watcher whose handshake is under way asks again once sealed; a room
  // with a password takes no watcher that cannot seal.
  const SealPeerKey key = SealPeerKeyOf(from);
  const bool sealed = SessionPeerSealed(&g_watchHost.seal, key);
  if (!sealed && g_watchHost.seal.doorOpen) {
    const SealDoorEntry* before = FindSealEntry(g_watchHost.seal.door, key);
    const bool refusedBefore = before && before->state == SealEntryState::Refused;
    const SealPlainVerdict verdict = JudgePlainRequest(&g_watchHost.seal.door, key, now);
    if (verdict == SealPlainVerdict::Wait) return;
    if (verdict == SealPlainVerdict::Refuse) {
      uint8_t out[kWatchBufferSize];
      Send(out, BuildWatchRefuse(out, kWatchRefuseClosed, g_watchHost.version, checksumSeed), from);
      if (!refusedBefore) ReportSeal(WatcherSealRefused, from, kSealReasonCannotSeal);
      return;
    }
  }
  const int known = FindWatcher(&g_watchHost.roster, from);
  if (g_watchHost.playing && known < 0) {
    Refuse(kWatchRefuseClosed, from);
    return;
  }
  uint8_t out[kWatchBufferSize];
  if (rules && form == WatchRequestForm::Ask) {
    uint8_t fresh[kWatchCookieBytes];
    MakeWatchCookie(g_watchHost.cookieKey, from, now / kWatchCookieWindowMs, fresh);
    Send(out, BuildWatchCookie(out, fresh, checksumSeed), from);
    ++g_watchHost.cookiesSent;
    return;
  }
  if (rules && !WatchCookieValid(g_watchHost.cookieKey, from, now, cookie)) {
    ++g_watchHost.cookiesRefused;
    return;
  }
  bool added = false;
  const int index = AdmitWatcher(&g_watchHost.roster, from, now, &added);
  if (index < 0) {
    Refuse(kWatchRefuseFull, from);
    return;
  }
  Send(out, BuildWatchAccept(out, static_cast<uint8_t>(g_watchHost.roster.count),
                             static_cast<uint8_t>(g_watchHost.roster.limit), checksumSeed),
       from);
  if (!added) return;
  WatchEvent e = {};
  e.address = from;
  FillCounts(&e);
  Report(WatcherJoined, &e);
  if (!sealed && g_watchHost.seal.doorOpen) ReportSeal(WatcherUnsealed, from, 0);
}

// Up to kWatchCatchUpDatagrams windows from first on, out of the history.
// A frame the history no longer holds cannot be given: that watcher is told
// to stop.
void Serve(int index, uint32_t first) {
  WatcherEntry& w = g_watchHost.roster.entry[index];
  uint16_t words[kWatchWindowFrames * kWatchInputsPerFrame];
  uint8_t out[kWatchBufferSize];
  for (int d = 0; d < kWatchCatchUpDatagrams; ++d) {
    int n = 0;
    bool gone = false;
    {
      BookGuard guard;
      if (first >= g_watchHost.history.count) return;
      n = ReadWatchFrames(&g_watchHost.history, first, kWatchWindowFrames, words);
      gone = n == 0;
    }
    if (gone) {
      SendTo(out, BuildWatchLeave(out, checksumSeed), w);
      Drop(index, WatcherLeft);
      return;
    }
    const int length = BuildWatchInputs(out, first, n, words, checksumSeed);
    if (SpoofRulesOn() && !TakeWantBudget(&w, static_cast<uint32_t>(length), timeGetTime())) {
      ++g_watchHost.wantsCut;
      return;
    }
    SendTo(out, length, w);
    first += static_cast<uint32_t>(n);
  }
}

void OnDatagram(const uint8_t* in, int length, const PeerAddress& from, uint32_t now) {
  if (length >= 2 && IsSealType(in[1])) {
    OnSealDatagram(in, length, from, now);
    return;
  }
  uint16_t version = 0;
  WatchRequestForm form = WatchRequestForm::Plain;
  uint8_t cookie[kWatchCookieBytes] = {};
  if (ParseWatchRequest(in, length, checksumSeed, &version, &form, cookie)) {
    OnRequest(version, form, cookie, from, now);
    return;
  }
  const int index = FindWatcher(&g_watchHost.roster, from);
  uint8_t out[kWatchBufferSize];
  WatchAliveFields alive;
  uint32_t first = 0;
  if (ParseWatchAlive(in, length, checksumSeed, &alive)) {
    if (index < 0) {
      // Dropped earlier (silent too long) or never admitted: it must stop.
      Send(out, BuildWatchLeave(out, checksumSeed), from);
      return;
    }
    WatcherEntry& w = g_watchHost.roster.entry[index];
    w.lastHeard = now;
    if (alive.phase == kWatchPhaseStarted) w.started = 1;
    w.nextFrame = alive.nextFrame;
    int noteCount;
    {
      BookGuard guard;
      noteCount = g_watchHost.notes.count;
    }
    if (alive.nextNote > w.ackedNote && alive.nextNote <= noteCount) w.ackedNote = alive.nextNote;
    if (w.sentNote < w.ackedNote) w.sentNote = w.ackedNote;
    return;
  }
  if (ParseWatchWant(in, length, checksumSeed, &first)) {
    if (index < 0) return;
    g_watchHost.roster.entry[index].lastHeard = now;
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
    const uint32_t count = g_watchHost.history.count;
    if (count == g_watchHost.liveSent) return;
    const uint32_t newFrames = count - g_watchHost.liveSent;
    uint32_t window = newFrames < static_cast<uint32_t>(kWatchLiveFrames) ? kWatchLiveFrames : newFrames;
    if (window > static_cast<uint32_t>(kWatchWindowFrames)) window = kWatchWindowFrames;
    if (window > count) window = count;
    first = count - window;
    n = ReadWatchFrames(&g_watchHost.history, first, static_cast<int>(window), words);
    g_watchHost.liveSent = count;
  }
  if (n == 0) return;
  uint8_t out[kWatchBufferSize];
  const int length = BuildWatchInputs(out, first, n, words, checksumSeed);
  for (const WatcherEntry& w : g_watchHost.roster.entry) {
    if (!PeerAddressEmpty(w.address)) SendTo(out, length, w);
  }
}

int BuildNote(uint8_t* out, int number) {
  BookGuard guard;
  const WatchNoteEntry* note = WatchNoteAt(&g_watchHost.notes, number);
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
  const bool playing = g_watchHost.playing != 0;
  if (playing) PassLiveFrames();
  int noteCount;
  uint32_t frames;
  {
    BookGuard guard;
    noteCount = g_watchHost.notes.count;
    frames = g_watchHost.history.count;
  }
  const uint32_t silence = playing ? kWatcherSilenceMs : 2 * kWatcherSilenceMs;
  for (int i = 0; i < kMaxWatchers; ++i) {
    WatcherEntry& w = g_watchHost.roster.entry[i];
    if (PeerAddressEmpty(w.address)) continue;
    if (now - w.lastHeard > silence) {
      Drop(i, WatcherTimedOut);
      continue;
    }
    if (playing && !w.started && now - w.lastStartSend >= kWatchRepeatMs) {
      SendTo(out, BuildWatchStart(out, g_watchHost.slotState, checksumSeed), w);
      w.lastStartSend = now;
    }
    if (playing) PassNotes(w, noteCount, now);
    const uint32_t statusEvery = playing ? kWatchPlayStatusMs : kWatchLobbyPassMs;
    if (now - w.lastStatusSend >= statusEvery) {
      WatchStatusFields s = {};
      if (g_watchHost.players) {
        s.players = static_cast<uint8_t>(g_watchHost.players->participantCount);
        s.playerLimit = static_cast<uint8_t>(g_watchHost.players->participantLimit);
      }
      s.watchers = static_cast<uint8_t>(g_watchHost.roster.count);
      s.watcherLimit = static_cast<uint8_t>(g_watchHost.roster.limit);
      s.hostFrames = frames;
      SendTo(out, BuildWatchStatus(out, s, checksumSeed), w);
      w.lastStatusSend = now;
    }
  }
  if (g_watchHost.finishing) {
    // The counts as they stand once the flag is seen: those read at the top
    // of this pass can be older than the last frames and the end note (the
    // game's thread adds them, then raises the flag), and a watcher that
    // held them all would be let go before it had the rest.
    {
      BookGuard guard;
      noteCount = g_watchHost.notes.count;
      frames = g_watchHost.history.count;
    }
    bool allServed = true;
    for (const WatcherEntry& w : g_watchHost.roster.entry) {
      // Served: it has acknowledged the end and holds every frame before it.
      if (!PeerAddressEmpty(w.address) && (w.ackedNote < noteCount || w.nextFrame < frames)) allServed = false;
    }
    // The time read again: the pass's own can be older than finishedAt (the
    // game's thread may finish between this thread's clock read and here),
    // and the difference would wrap and end the serving at once.
    const uint32_t sinceEnd = timeGetTime() - g_watchHost.finishedAt;
    if (allServed || sinceEnd > kWatchServeAfterEndMs) g_watchHost.running = 0;
  }
}

void TellEveryoneLeave() {
  uint8_t out[kWatchBufferSize];
  const int n = BuildWatchLeave(out, checksumSeed);
  for (int i = 0; i < kMaxWatchers; ++i) {
    if (PeerAddressEmpty(g_watchHost.roster.entry[i].address)) continue;
    SendTo(out, n, g_watchHost.roster.entry[i]);
    RemoveWatcherAt(&g_watchHost.roster, i);
  }
}

void ReportRelay(int32_t code, int32_t reason, int32_t errorCode, const RelayAddress& relayed) {
  WatchEvent e = {};
  e.address = FromRelayAddress(relayed);
  e.reason = reason;
  e.errorCode = errorCode;
  FillCounts(&e);
  Report(code, &e);
}

// What the watchers' allocation did since the last pass, as events. A
// failure after the players' relay failed is not told again: its line
// already says that nobody joins through the relay.
void ReportRelayEvents() {
  const uint32_t events = TakeRelayPathEvents(&g_watchHost.relay);
  if (events == 0) return;
  const RelayStatus status = RelayPathStatus(&g_watchHost.relay);
  if ((events & kTurnEventOpened) && status.opened) {
    ReportRelay(WatchRelayOpened, 0, 0, status.relayed);
  }
  if ((events & kTurnEventFailed) &&
      RelayPathStatus(&g_watchHost.players->relay).state != TurnState::Failed) {
    ReportRelay(WatchRelayFailed, static_cast<int32_t>(status.failure), status.errorCode, RelayAddress{});
  }
}

// The watchers' relay: started with the reservation of the players' relay
// as soon as that one is allocated, then its timed work on every pass. The
// players' accept thread tries its relay after this thread may already
// run (a server's name takes a while to resolve): until it has, nothing is
// decided.
void RelayPass(uint32_t now) {
  if (g_watchHost.relay.active) {
    TickRelayPath(&g_watchHost.relay, now);
    ReportRelayEvents();
    return;
  }
  if (!g_watchHost.relayWanted) return;
  const RelayPath& playersRelay = g_watchHost.players->relay;
  const RelayTry tried = RelayPathTried(&playersRelay);
  if (tried == RelayTry::Pending) return;
  const RelayStatus players = RelayPathStatus(&playersRelay);
  if (tried == RelayTry::Started && players.state == TurnState::Allocating) return;
  g_watchHost.relayWanted = false;  // one try: the reservation is kept for this start only
  // Without the players' relay its own line says why; with it but no port
  // kept for the watchers, the host is told that they cannot come through.
  if (tried != RelayTry::Started || players.state != TurnState::Open) return;
  if (!players.haveReservation) {
    ReportRelay(WatchRelayFailed, kWatchRelayNoReservation, 0, RelayAddress{});
    return;
  }
  // The relay goes beneath the seal, nearer the wire: a sealed watcher's
  // datagrams are sealed first and then wrapped for the server.
  UdpPath raw = g_watchHost.path;
  raw.transform = nullptr;
  const RelayStart started = StartRelayPath(&g_watchHost.relay, g_watchHost.socket, &raw,
                                            g_watchHost.players->relaySettings, false, players.reservation, now);
  if (started == RelayStart::Started) {
    g_watchHost.sealTransform.beneath = raw.transform;
    ReportRelayEvents();
    return;
  }
  ReportRelay(WatchRelayFailed, started == RelayStart::NotFound ? kRelayNameNotFound : kRelayNoRoute, 0,
              RelayAddress{});
}

}  // namespace

unsigned __stdcall WatchHostThread(void*) {
  // Room for a sealed datagram; opened, none is longer than kWatchBufferSize.
  uint8_t in[kSealedBufferSize + kRelayWrapBytes + 1];
  while (g_watchHost.running) {
    PeerAddress from;
    int error = 0;
    const int n = UdpReceive(g_watchHost.socket, g_watchHost.path, in, sizeof in, &from, &error);
    // What the seal dropped is read past at once: a forger's flood never
    // makes this thread idle.
    const bool dropped = TakeSealReceiveNote(&g_watchHost.sealTransform) == kSealNoteDropped;
    const uint32_t now = timeGetTime();
    if (n > 0 && n <= kWatchBufferSize) OnDatagram(in, n, from, now);
    RelayPass(now);
    Pump(now);
    if (n <= 0 && !dropped) Sleep(1);
  }
  TellEveryoneLeave();
  StopRelayPath(&g_watchHost.relay, timeGetTime());
  g_watchHost.path.transform = nullptr;
  closesocket(g_watchHost.socket);
  g_watchHost.socket = INVALID_SOCKET;
  ForgetSessionSealedPeers(&g_watchHost.seal);
  WSACleanup();
  return 0;
}

