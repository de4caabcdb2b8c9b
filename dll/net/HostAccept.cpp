// Host lobby: StartHost and the accept thread, which opens the session
// socket, admits clients into the peer table and keeps them alive.
#include "net/NetSession.h"

#include "net/LinkExchange.h"

#include <mmsystem.h>

#include <cstring>

namespace {

constexpr DWORD kIdlePauseMs = 500;
// Runs the host's lobby on one thread that owns the socket loop from bind to stop. StartHost
// stores port and limit, then starts AcceptThread, which takes one datagram per turn, hands it to
// HandleDatagram and runs LobbyPass when the pace says so. The peer table, participantCount and
// the thread's own lastHeard array must move together: a slot is filled, counted and stamped on
// joining, and cleared before ClientGone lowers the count. Changes reach the launcher through the
// session's single event record, filled just before each ReportEvent.
constexpr DWORD kClientSilenceMs = 20000;

void FillCounts(NetSession* s) {
  s->event.count = s->participantCount;
  s->event.limit = s->participantLimit;
}

// The caller has already emptied the slot. The count drops first, so the event carries the number
// still present: 3 participants with one leaving reports 2.
void ClientGone(NetSession* s, const PeerSlot& source, int32_t code) {
  --s->participantCount;
  s->event.peerAddress = source.address;
  FillCounts(s);
  ReportEvent(s, code, true);
}

void IdlePass(NetSession* s, DWORD lastHeard[kSlotCount]) {
  uint8_t out[kReceiveBufferSize];
  for (int i = 1; i < kSlotCount; ++i) {
    if (PeerEmpty(s->peers[i])) continue;
    if (timeGetTime() - lastHeard[i] > kClientSilenceMs) {
      PeerSlot gone = s->peers[i];
      std::memset(&s->peers[i], 0, sizeof(PeerSlot));
      ClientGone(s, gone, PeerTimedOut);
    } else {
      int n = BuildStatus(out, static_cast<uint8_t>(i), static_cast<uint8_t>(s->participantCount),
                          static_cast<uint8_t>(s->participantLimit), s->checksumSeed);
      SendLocked(s, s->socket, out, n, &s->peers[i]);
      LinkStatusSent(s, i);
    }
  }
}

void HandleJoinRequest(NetSession* s, const uint8_t* in, const PeerSlot& source,
                       DWORD lastHeard[kSlotCount]) {
  uint8_t out[kReceiveBufferSize];
  const uint16_t version = ReadU16(in + 2);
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
  s->event.peerAddress = source.address;
  FillCounts(s);
  ReportEvent(s, PeerJoined, true);
}

unsigned __stdcall AcceptThread(void* arg) {
  NetSession* s = static_cast<NetSession*>(arg);
  if (!OpenLobbySocket(s, &s->acceptRunning)) {
    EndWorkerThread();
    return 0;
  }
  SOCKET sock = s->socket;
  sockaddr_in local;
  std::memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(s->port);
  if (bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) == SOCKET_ERROR) {
    FailLobby(s, &s->acceptRunning, WSAGetLastError());
    EndWorkerThread();
    return 0;
  }
  u_long nonBlocking = 1;
  ioctlsocket(sock, FIONBIO, &nonBlocking);

  ClearPeers(s);
  s->peers[0].port = kHostMarkerPort;
  s->participantCount = 1;
  s->localSlot = 0;
  DWORD lastHeard[kSlotCount] = {0, 0, 0};
  // acceptRunning was set by StartHost, so a stop request made before this
  // point is kept.

  uint8_t in[kReceiveBufferSize];
  uint8_t out[kReceiveBufferSize];
  LobbyPause pause = {};
  while (s->acceptRunning) {
    PeerSlot source;
    int length = 0, error = 0;
    switch (ReceiveDatagram(s, in, kReceiveBufferSize, &source, &length, &error)) {
      case ReceivedNothing:
        if (WaitOutLobbyPause(s, &pause)) continue;
        IdlePass(s, lastHeard);
        BeginLobbyPause(&pause, kIdlePauseMs);
        continue;
      case ReceivedReset: {
        int32_t slot = RemovePeer(s, &source);
        if (slot == 1 || slot == 2) ClientGone(s, source, PeerLeft);
        continue;
      }
      case ReceivedTooLong:
        continue;
      case ReceivedError:
        FailLobby(s, &s->acceptRunning, error);
        continue;
      case ReceivedData:
        break;
    }
    if (IsProbe(in, length)) {
      SendLocked(s, s->socket, out, BuildProbeReply(out), &source);
      continue;
    }
    if (!CheckByteValid(in, length, s->checksumSeed)) continue;
    switch (static_cast<DatagramType>(DatagramTypeByte(in, length))) {
      case DatagramType::Echo:
        SendLocked(s, s->socket, out, BuildEchoReply(out, s->checksumSeed), &source);
        break;
      case DatagramType::JoinRequest:
        HandleJoinRequest(s, in, source, lastHeard);
        break;
      case DatagramType::Leave: {
        SendLocked(s, s->socket, out, BuildBare(out, DatagramType::LeaveAck, s->checksumSeed),
                   &source);
        int32_t slot = RemovePeer(s, &source);
        if (slot == 1 || slot == 2) ClientGone(s, source, PeerLeft);
        break;
      }
      case DatagramType::StatusAck: {
        int32_t slot = FindPeer(s, &source);
        if (slot == 1 || slot == 2) {
          lastHeard[slot] = timeGetTime();
          LinkStatusAnswered(s, slot);
        }
        break;
      }
      default:
        if (IsLinkType(DatagramTypeByte(in, length)))
          HandleLinkDatagram(s, FindPeer(s, &source), in, length, &source, LinkPhase::Lobby);
        break;
    }
  }
  EndWorkerThread();
  return 0;
}

}  // namespace

int32_t StartHost(NetSession* s, uint16_t port, int32_t limit) {
  if (!LobbyMayStart(s)) return 0;
  s->port = port;
  // Port and limit are stored before the thread that reads them starts. With three slots, a limit
  // of 8 becomes 3.
  s->participantLimit = limit > kSlotCount ? kSlotCount : limit;
  return StartLoopThread(s, &s->acceptThread, &s->acceptRunning, AcceptThread);
}
