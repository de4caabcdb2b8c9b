// Host lobby: StartHost and the accept thread, which opens the session
// socket, admits clients into the peer table and keeps them alive.
#include "net/lobby/Lobby.h"

#include "net/link/LinkExchange.h"

#include <mmsystem.h>

#include <cstring>

namespace {

constexpr DWORD kClientSilenceMs = 20000;

void FillCounts(NetSession* s) {
  s->event.count = s->participantCount;
  s->event.limit = s->participantLimit;
}

void ClientGone(NetSession* s, const PeerAddress& source, int32_t code) {
  --s->participantCount;
  s->event.peerAddress = source;
  FillCounts(s);
  ReportEvent(s, code, true);
}

void SendStatus(NetSession* s, int32_t slot) {
  uint8_t out[kStatusLength];
  int n = BuildStatus(out, static_cast<uint8_t>(slot), static_cast<uint8_t>(s->participantCount),
                      static_cast<uint8_t>(s->participantLimit), s->checksumSeed);
  SendLocked(s, s->socket, out, n, &s->peers[slot]);
  LinkStatusSent(s, slot);
}

// The client in slot answered a Status (its round trip: net/LinkExchange.h).
void StatusAnswered(NetSession* s, int32_t slot, DWORD lastHeard[kSlotCount]) {
  lastHeard[slot] = timeGetTime();
  LinkStatusAnswered(s, slot);
}

// The timed pass: each client silent too long is dropped, every other one
// is sent a Status.
void LobbyPass(NetSession* s, DWORD lastHeard[kSlotCount]) {
  for (int i = 1; i < kSlotCount; ++i) {
    if (PeerEmpty(s->peers[i])) continue;
    if (timeGetTime() - lastHeard[i] > kClientSilenceMs) {
      PeerAddress gone = s->peers[i];
      s->peers[i] = NoPeerAddress();
      ClientGone(s, gone, PeerTimedOut);
    } else {
      SendStatus(s, i);
    }
  }
}

void HandleJoinRequest(NetSession* s, uint16_t version, const PeerAddress& source,
                       DWORD lastHeard[kSlotCount]) {
  uint8_t out[kReceiveBufferSize];
  if (version != s->version) {
    int n = BuildJoinRefuseVersion(out, s->version, s->checksumSeed);
    SendLocked(s, s->socket, out, n, &source);
    return;
  }
  int32_t r = FindOrAddPeer(s, s->participantLimit, &source);
  if (r == -1) {
    int n = BuildJoinRefuseFull(out, static_cast<uint8_t>(s->participantCount), s->checksumSeed);
    SendLocked(s, s->socket, out, n, &source);
    return;
  }
  const bool known = (r & kKnownPeerBit) != 0;
  const int32_t slot = r & ~kKnownPeerBit;
  if (!known) ++s->participantCount;
  int n = BuildJoinAccept(out, static_cast<uint8_t>(slot), static_cast<uint8_t>(s->participantCount),
                          static_cast<uint8_t>(s->participantLimit), s->checksumSeed);
  SendLocked(s, s->socket, out, n, &source);
  if (known) return;
  lastHeard[slot] = timeGetTime();
  s->event.peerAddress = source;
  FillCounts(s);
  ReportEvent(s, PeerJoined, true);
}

// Anyone may probe, echo or ask to join; a malformed datagram is dropped.
void HandleDatagram(NetSession* s, const uint8_t* in, int length, const PeerAddress& source,
                    DWORD lastHeard[kSlotCount]) {
  uint8_t out[kReceiveBufferSize];
  if (IsProbe(in, length)) {
    SendLocked(s, s->socket, out, BuildProbeReply(out), &source);
    return;
  }
  if (!CheckByteValid(in, length, s->checksumSeed)) return;
  switch (static_cast<DatagramType>(DatagramTypeByte(in, length))) {
    case DatagramType::Echo:
      SendLocked(s, s->socket, out, BuildEchoReply(out, s->checksumSeed), &source);
      break;
    case DatagramType::JoinRequest: {
      JoinRequestDatagram request;
      if (ParseJoinRequest(in, length, &request))
        HandleJoinRequest(s, request.version, source, lastHeard);
      break;
    }
    case DatagramType::Leave: {
      if (!ParseBare(in, length, DatagramType::Leave)) break;
      SendLocked(s, s->socket, out, BuildBare(out, DatagramType::LeaveAck, s->checksumSeed),
                 &source);
      int32_t slot = RemovePeer(s, &source);
      if (slot == 1 || slot == 2) ClientGone(s, source, PeerLeft);
      break;
    }
    case DatagramType::StatusAck: {
      if (!ParseBare(in, length, DatagramType::StatusAck)) break;
      int32_t slot = FindPeer(s, &source);
      if (slot == 1 || slot == 2) StatusAnswered(s, slot, lastHeard);
      break;
    }
    default:
      if (IsLinkType(DatagramTypeByte(in, length)))
        HandleLinkDatagram(s, FindPeer(s, &source), in, length, &source, LinkPhase::Lobby);
      break;
  }
}

// With the relay chosen: the allocation on the socket before it is shared.
// A server that cannot be found is told at once; the lobby goes on for
// friends on the LAN either way.
void StartRelay(NetSession* s, SOCKET sock, UdpPath* path) {
  if (!s->relaySettings.use || sock == INVALID_SOCKET) return;
  // An even port with the next one kept: the watchers' socket (port + 1)
  // takes it (watch/), so that watchers find the host at the relayed
  // address + 1 as at the host's own.
  const RelayStart started = StartRelayPath(&s->relay, sock, path, s->relaySettings, true, nullptr, timeGetTime());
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
  DWORD lastHeard[kSlotCount] = {0, 0, 0};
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
        HandleDatagram(s, in, length, source, lastHeard);
        break;
    }
    if (LobbyPassDue(pace, timeGetTime(), received == ReceivedNothing)) {
      LobbyPass(s, lastHeard);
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
  s->port = port;
  s->participantLimit = limit > kSlotCount ? kSlotCount : limit;
  return StartLoopThread(s, &s->acceptThread, &s->acceptRunning, SessionPhase::Accepting,
                         AcceptThread);
}
