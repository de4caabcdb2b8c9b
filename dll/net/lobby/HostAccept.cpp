// Host lobby: StartHost and the accept thread, which opens the session
// socket, admits clients into the peer table and keeps them alive.
#include "net/lobby/Lobby.h"

#include "net/link/LinkExchange.h"
#include "net/SpoofRules.h"
#include "net/lobby/LobbySeal.h"

#include <mmsystem.h>

#include <cstring>

namespace {

constexpr DWORD kClientSilenceMs = 20000;

void FillCounts(NetSession* s) {
  s->event.count = s->participantCount;
  s->event.limit = s->participantLimit;
}

void ClientGone(NetSession* s, const PeerAddress& source, int32_t code) {
  ForgetLobbyPeer(s, source);
  --s->participantCount;
  s->event.peerAddress = source;
  FillCounts(s);
  ReportEvent(s, code, true);
}

// What the accept thread keeps of its clients between datagrams.
struct AcceptState {
  DWORD lastHeard[kSlotCount];     // when each client joined or last answered
  bool statusOpen[kSlotCount];     // a Status went to it and its answer has not come
  StrangerAnswerGate strangers;    // answers to addresses that have not answered
};

// An answer to the datagram's sender: within its address's budget, and
// for a stranger within the answers to strangers of the second.
void Answer(NetSession* s, AcceptState* a, const uint8_t* bytes, int length, const PeerAddress& to) {
  if (SpoofRulesOn() && FindPeer(s, &to) < 0 && !StrangerMayBeAnswered(&a->strangers, timeGetTime()))
    return;
  SendAnswer(s, bytes, length, &to);
}

bool TableFull(const NetSession* s) {
  for (int i = 0; i < s->participantLimit && i < kSlotCount; ++i)
    if (PeerEmpty(s->peers[i])) return false;
  return true;
}

void SendStatus(NetSession* s, int32_t slot, AcceptState* a) {
  uint8_t out[kStatusLength];
  int n = BuildStatus(out, static_cast<uint8_t>(slot), static_cast<uint8_t>(s->participantCount),
                      static_cast<uint8_t>(s->participantLimit), s->checksumSeed);
  // A client that has not yet answered a Status gets one only within what
  // it sent (net/AddressBudget.h); its admission left room for two.
  if (SendAnswer(s, out, n, &s->peers[slot]) <= 0) return;
  a->statusOpen[slot] = true;
  LinkStatusSent(s, slot);
}

// The client in slot answered a Status (its round trip: net/LinkExchange.h).
// An answer to a Status under way shows that the client receives at its
// address: from then on it is sent to freely.
void StatusAnswered(NetSession* s, int32_t slot, AcceptState* a) {
  a->lastHeard[slot] = timeGetTime();
  if (a->statusOpen[slot]) MarkAnswered(&s->budget, s->peers[slot], timeGetTime());
  a->statusOpen[slot] = false;
  LinkStatusAnswered(s, slot);
}

// The timed pass: each client silent too long is dropped, every other one
// is sent a Status.
void LobbyPass(NetSession* s, AcceptState* a) {
  for (int i = 1; i < kSlotCount; ++i) {
    if (PeerEmpty(s->peers[i])) continue;
    if (timeGetTime() - a->lastHeard[i] > kClientSilenceMs) {
      PeerAddress gone = s->peers[i];
      s->peers[i] = NoPeerAddress();
      a->statusOpen[i] = false;
      ClientGone(s, gone, PeerTimedOut);
    } else {
      SendStatus(s, i, a);
    }
  }
}

// A joiner is admitted only once what it sent covers the JoinAccept and two
// Statuses: a request in another's name then takes no slot and draws
// nothing beyond its own bytes, while a joiner that repeats its requests
// (every 500 ms, as every client does) is admitted at its fourth. A client
// of the common protocol sends nothing more until it answers a Status, so
// the second Status is the one that still reaches it when the answer to the
// first was lost (a client of this build also echoes, which adds to what it
// may be sent).
constexpr int kAdmissionBytes = kJoinAcceptLength + 2 * kStatusLength;

void HandleJoinRequest(NetSession* s, uint16_t version, const PeerAddress& source,
                       AcceptState* a) {
  uint8_t out[kReceiveBufferSize];
  if (version != s->version) {
    Answer(s, a, out, BuildJoinRefuseVersion(out, s->version, s->checksumSeed), source);
    return;
  }
  const bool member = FindPeer(s, &source) >= 0;
  // Not yet admitted while what it sent does not cover its first answers.
  if (!member && !TableFull(s) && !CouldAnswer(s, source, kAdmissionBytes)) return;
  // A joiner whose handshake is under way asks again once it is sealed; a
  // password room takes no peer that cannot seal.
  const SealPlainVerdict verdict = JudgeJoinRequest(s, source);
  if (verdict == SealPlainVerdict::Wait) return;
  if (verdict == SealPlainVerdict::Refuse) {
    Answer(s, a, out,
           BuildJoinRefuseFull(out, static_cast<uint8_t>(s->participantCount), s->checksumSeed),
           source);
    return;
  }
  int32_t r = FindOrAddPeer(s, s->participantLimit, &source);
  if (r == -1) {
    Answer(s, a, out,
           BuildJoinRefuseFull(out, static_cast<uint8_t>(s->participantCount), s->checksumSeed),
           source);
    return;
  }
  const bool known = (r & kKnownPeerBit) != 0;
  const int32_t slot = r & ~kKnownPeerBit;
  if (!known) {
    ++s->participantCount;
    a->statusOpen[slot] = false;
  }
  int n = BuildJoinAccept(out, static_cast<uint8_t>(slot), static_cast<uint8_t>(s->participantCount),
                          static_cast<uint8_t>(s->participantLimit), s->checksumSeed);
  Answer(s, a, out, n, source);
  if (known) return;
  a->lastHeard[slot] = timeGetTime();
  s->event.peerAddress = source;
  FillCounts(s);
  ReportEvent(s, PeerJoined, true);
  NotePlainJoiner(s, source);
}

// Anyone may probe, echo or ask to join; a malformed datagram is dropped.
// What arrives counts toward what may go back to its address; answers to
// strangers are also limited over all of them.
void HandleDatagram(NetSession* s, const uint8_t* in, int length, const PeerAddress& source,
                    AcceptState* a) {
  uint8_t out[kReceiveBufferSize];
  NoteArrival(s, source, length);
  if (IsProbe(in, length)) {
    Answer(s, a, out, BuildProbeReply(out), source);
    return;
  }
  if (!CheckByteValid(in, length, s->checksumSeed)) return;
  switch (static_cast<DatagramType>(DatagramTypeByte(in, length))) {
    case DatagramType::Echo:
      Answer(s, a, out, BuildEchoReply(out, s->checksumSeed), source);
      break;
    case DatagramType::JoinRequest: {
      JoinRequestDatagram request;
      if (ParseJoinRequest(in, length, &request)) HandleJoinRequest(s, request.version, source, a);
      break;
    }
    case DatagramType::Leave: {
      if (!ParseBare(in, length, DatagramType::Leave)) break;
      Answer(s, a, out, BuildBare(out, DatagramType::LeaveAck, s->checksumSeed), source);
      int32_t slot = RemovePeer(s, &source);
      if (slot == 1 || slot == 2) {
        a->statusOpen[slot] = false;
        ClientGone(s, source, PeerLeft);
      }
      break;
    }
    case DatagramType::StatusAck: {
      if (!ParseBare(in, length, DatagramType::StatusAck)) break;
      int32_t slot = FindPeer(s, &source);
      if (slot == 1 || slot == 2) StatusAnswered(s, slot, a);
      break;
    }
    default:
      if (IsLinkType(DatagramTypeByte(in, length)))
        HandleLinkDatagram(s, FindPeer(s, &source), in, length, &source, LinkPhase::Lobby);
      else if (IsSealType(DatagramTypeByte(in, length)))
        HandleHostSeal(s, in, length, source);
      break;
  }
}

// With the relay chosen: the allocation on the socket before it is shared.
// A server that cannot be found is told at once; the lobby goes on for
// friends on the LAN either way.
void StartRelay(NetSession* s, SOCKET sock, UdpPath* path) {
  if (!s->relaySettings.use || sock == INVALID_SOCKET) {
    SkipRelayPath(&s->relay);
    return;
  }
  // An even port with the next one kept: the watchers' socket (port + 1)
  // takes it (watch/), so that watchers find the host at the relayed
  // address + 1 as at the host's own. Without watchers nothing is kept.
  const RelayStart started = StartRelayPath(&s->relay, sock, path, s->relaySettings, !s->relaySettings.noWatchers,
                                            nullptr, timeGetTime());
  if (started == RelayStart::Started) return;
  s->event.relayFailure = started == RelayStart::NotFound ? kRelayNameNotFound : kRelayNoRoute;
  s->event.errorCode = 0;
  ReportEvent(s, RelayFailed, true);
}

// What the relay's allocation did since the last look, as events.
void ReportRelay(NetSession* s) {
  const uint32_t events = TakeRelayPathEvents(&s->relay);
  if (events == 0) return;
  const RelayStatus status = RelayPathStatus(&s->relay);
  if ((events & kTurnEventOpened) && status.opened) {
    s->event.peerAddress = FromRelayAddress(status.relayed);
    ReportEvent(s, RelayOpened, true);
  }
  if (events & kTurnEventFailed) {
    s->event.relayFailure = static_cast<int32_t>(status.failure);
    s->event.errorCode = status.errorCode;
    ReportEvent(s, RelayFailed, true);
  }
}

unsigned __stdcall AcceptThread(void* arg) {
  NetSession* s = static_cast<NetSession*>(arg);
  BeginLobbyThread(s);
  // One socket for both families (net/UdpSocket.h), bound and non-blocking.
  UdpPath path;
  int error = 0;
  const SOCKET sock = OpenHostSocket(s->port, &path, &error);
  StartRelay(s, sock, &path);
  if (!TakeLobbySocket(s, &s->acceptRunning, sock, path, error)) {
    LeaveLobbyThread(s, SessionPhase::Accepting);
    EndWorkerThread();
    return 0;
  }

  ClearPeers(s);
  s->peers[0].port = kHostMarkerPort;
  s->participantCount = 1;
  s->localSlot = 0;
  AcceptState a;
  std::memset(&a, 0, sizeof a);
  a.strangers.windowStart = timeGetTime();
  ClearAddressBudget(&s->budget);
  LobbyPace pace = {timeGetTime()};  // the first pass as soon as the queue is empty
  // acceptRunning was set by StartHost, so a stop request made before this
  // point is kept.

  uint8_t in[kReceiveBufferSize];
  while (s->acceptRunning) {
    PeerAddress source;
    int length = 0;
    error = 0;
    const ReceiveResult received =
        ReceiveDatagram(s, in, kReceiveBufferSize, &source, &length, &error);
    switch (received) {
      case ReceivedNothing:
      case ReceivedTooLong:
        break;
      case ReceivedReset: {
        int32_t slot = RemovePeer(s, &source);
        if (slot == 1 || slot == 2) ClientGone(s, source, PeerLeft);
        break;
      }
      case ReceivedError:
        FailLobby(s, &s->acceptRunning, error);
        continue;
      case ReceivedData:
        HandleDatagram(s, in, length, source, &a);
        break;
    }
    if (LobbyPassDue(pace, timeGetTime(), received == ReceivedNothing)) {
      LobbyPass(s, &a);
      LobbyPassDone(&pace, timeGetTime());
    }
    ReportRelay(s);
    if (received == ReceivedNothing) LobbyIdleWait(pace, s->socket);
  }
  LeaveLobbyThread(s, SessionPhase::Accepting);
  EndWorkerThread();
  return 0;
}

}  // namespace

int32_t StartHost(NetSession* s, uint16_t port, int32_t limit) {
  if (!LobbyMayStart(s)) return 0;
  // The door's password key is made here, once per lobby; without a way to
  // seal, a room with a password is not opened at all.
  if (!OpenHostSeal(s) && s->roomPassword.length > 0) return 0;
  s->port = port;
  s->participantLimit = limit > kSlotCount ? kSlotCount : limit;
  // Before the accept thread runs: the watchers' side (started next, on
  // this thread) waits for its try instead of reading the last lobby's.
  ExpectRelayPath(&s->relay);
  return StartLoopThread(s, &s->acceptThread, &s->acceptRunning, SessionPhase::Accepting,
                         AcceptThread);
}
