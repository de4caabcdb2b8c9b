// Client lobby: StartJoin and the join thread, which asks the host for a slot
// and then waits, answering the host's status, until play starts.
#include "net/lobby/Lobby.h"

#include "net/link/LinkExchange.h"

#include <mmsystem.h>

#include <cstring>

namespace {

constexpr DWORD kHostSilenceMs = 20000;
constexpr int kMaxJoinRequests = 10;
// After an acceptance implied by a StartNotice, before play starts.
constexpr DWORD kImpliedAcceptPauseMs = 500;

// What the join thread keeps on its stack.
struct JoinState {
  PeerSlot host;
  DWORD lastHeard;   // the last JoinAccept or Status from the host
  int requestCount;  // JoinRequests sent
};

bool Accepted(const NetSession* s) { return !PeerEmpty(s->peers[0]); }

void TakeAcceptance(NetSession* s, const PeerSlot& host, uint8_t slot) {
  s->localSlot = static_cast<int8_t>(slot);
  s->peers[0] = host;
  s->event.slot = s->localSlot;
}

void SendBare(NetSession* s, DatagramType type, const PeerSlot& to) {
  uint8_t out[kBareLength];
  SendLocked(s, s->socket, out, BuildBare(out, type, s->checksumSeed), &to);
}

void SendJoinRequest(NetSession* s, JoinState* j) {
  uint8_t out[kJoinRequestLength];
  SendLocked(s, s->socket, out, BuildJoinRequest(out, s->version, s->checksumSeed), &j->host);
  ++j->requestCount;
}

// The timed pass: before the acceptance another request, or the end after
// the last one; after it, the host given up when silent too long.
void JoinPass(NetSession* s, JoinState* j) {
  if (Accepted(s)) {
    if (timeGetTime() - j->lastHeard > kHostSilenceMs) {
      CloseLobby(s, &s->joinRunning);
      ReportEvent(s, HostSilent, false);
    } else {
      SendLobbyEcho(s);  // the round trip to the host (net/LinkExchange.h)
    }
  } else if (j->requestCount >= kMaxJoinRequests) {
    CloseLobby(s, &s->joinRunning);
    ReportEvent(s, PeerTimedOut, false);
  } else {
    SendJoinRequest(s, j);
  }
}

// A Status from the host: answered, and the first one before any
// JoinAccept is the acceptance.
void TakeStatus(NetSession* s, JoinState* j, const StatusDatagram& status) {
  int32_t code = HostStatus;
  if (!Accepted(s)) {
    TakeAcceptance(s, j->host, status.slot);
    code = JoinAccepted;
  }
  SendBare(s, DatagramType::StatusAck, j->host);
  j->lastHeard = timeGetTime();
  s->event.count = status.count;
  s->event.limit = status.limit;
  ReportEvent(s, code, true);
}

void TakeStartNotice(NetSession* s, JoinState* j, const StartNoticeDatagram& notice) {
  SendBare(s, DatagramType::StartAck, j->host);
  if (!Accepted(s)) {
    TakeAcceptance(s, j->host, notice.slot);
    s->event.count = notice.count;
    s->event.limit = notice.limit;
    ReportEvent(s, JoinAccepted, true);
    Sleep(kImpliedAcceptPauseMs);
  }
  for (int k = 0; k < kSlotCount; ++k) s->slotState[k] = notice.slotState[k];
  s->joinRunning = 0;
  ReportEvent(s, PlayStarts, false);
}

// A datagram from the host's address with a valid check byte; a malformed
// one is dropped.
void HandleHostDatagram(NetSession* s, JoinState* j, const uint8_t* in, int length) {
  switch (static_cast<DatagramType>(DatagramTypeByte(in, length))) {
    case DatagramType::JoinAccept: {
      JoinAcceptDatagram accept;
      if (Accepted(s) || !ParseJoinAccept(in, length, &accept)) break;
      TakeAcceptance(s, j->host, accept.slot);
      j->lastHeard = timeGetTime();
      s->event.count = accept.count;
      s->event.limit = accept.limit;
      ReportEvent(s, JoinAccepted, true);
      break;
    }
    case DatagramType::Leave:
      if (!ParseBare(in, length, DatagramType::Leave)) break;
      SendBare(s, DatagramType::LeaveAck, j->host);
      CloseLobby(s, &s->joinRunning);
      ReportEvent(s, PeerLeft, false);
      break;
    case DatagramType::JoinRefuse: {
      JoinRefuseVersionDatagram refuse;
      if (!ParseJoinRefuse(in, length, &refuse)) break;
      CloseLobby(s, &s->joinRunning);
      s->event.reason = refuse.reason;
      s->event.hostVersion = refuse.hostVersion;
      ReportEvent(s, JoinRefused, true);
      break;
    }
    case DatagramType::Status: {
      StatusDatagram status;
      if (ParseStatus(in, length, &status)) TakeStatus(s, j, status);
      break;
    }
    case DatagramType::StartNotice: {
      StartNoticeDatagram notice;
      if (ParseStartNotice(in, length, &notice)) TakeStartNotice(s, j, notice);
      break;
    }
    default:
      if (IsLinkType(DatagramTypeByte(in, length)))
        HandleLinkDatagram(s, FindPeer(s, &j->host), in, length, &j->host, LinkPhase::Lobby);
      break;
  }
}

unsigned __stdcall JoinThread(void* arg) {
  NetSession* s = static_cast<NetSession*>(arg);
  if (!OpenLobbySocket(s, &s->joinRunning)) {
    LeaveLobbyThread(s, SessionPhase::Joining);
    EndWorkerThread();
    return 0;
  }
  JoinState j;
  std::memset(&j, 0, sizeof j);
  j.host.family = AF_INET;
  j.host.address = inet_addr(s->hostAddressText);
  j.host.port = htons(s->port);
  u_long nonBlocking = 1;
  ioctlsocket(s->socket, FIONBIO, &nonBlocking);
  // A client talks to its host alone, in the lobby and in play. Connected to
  // the host, the socket has the system drop every datagram from another
  // address before it is queued: a stranger's flood then neither costs a
  // read nor crowds the host's datagrams out of the queue. Should the
  // connect fail, the address test below still drops strangers.
  connect(s->socket, reinterpret_cast<const sockaddr*>(&j.host), sizeof j.host);

  uint8_t out[kJoinRequestLength];
  if (SendLocked(s, s->socket, out, BuildJoinRequest(out, s->version, s->checksumSeed), &j.host) ==
      SOCKET_ERROR) {
    FailLobby(s, &s->joinRunning, WSAGetLastError());
    LeaveLobbyThread(s, SessionPhase::Joining);
    EndWorkerThread();
    return 0;
  }
  j.requestCount = 1;
  // The next request is due one pass after the first; the answer is taken
  // as soon as it arrives.
  LobbyPace pace = {timeGetTime() + kLobbyPassMs};
  ClearPeers(s);
  s->localSlot = 0;
  for (std::atomic<uint8_t>& state : s->slotState) state = kSlotNoPlayer;
  j.lastHeard = 0;
  // joinRunning was set by StartJoin, so a stop request made before this
  // point is kept.

  uint8_t in[kReceiveBufferSize];
  while (s->joinRunning) {
    PeerSlot source;
    int length = 0, error = 0;
    const bool accepted = Accepted(s);
    const ReceiveResult received =
        ReceiveDatagram(s, in, kReceiveBufferSize, &source, &length, &error);
    switch (received) {
      case ReceivedNothing:
      case ReceivedTooLong:
        break;
      case ReceivedReset:
        CloseLobby(s, &s->joinRunning);
        ReportEvent(s, (!accepted && j.requestCount == 1) ? HostUnreachable : PeerLeft, false);
        continue;
      case ReceivedError:
        FailLobby(s, &s->joinRunning, error);
        continue;
      case ReceivedData:
        // Strangers are dropped first, before any test of the bytes.
        if (PeerMatches(j.host, source) && CheckByteValid(in, length, s->checksumSeed))
          HandleHostDatagram(s, &j, in, length);
        if (!s->joinRunning) continue;
        break;
    }
    if (LobbyPassDue(pace, timeGetTime(), received == ReceivedNothing)) {
      JoinPass(s, &j);
      LobbyPassDone(&pace, timeGetTime());
    }
    if (received == ReceivedNothing && s->joinRunning) LobbyIdleWait(pace, s->socket);
  }
  LeaveLobbyThread(s, SessionPhase::Joining);
  EndWorkerThread();
  return 0;
}

}  // namespace

int32_t StartJoin(NetSession* s, const char address[16], uint16_t port) {
  if (!LobbyMayStart(s)) return 0;
  // Up to the first NUL, and always NUL-terminated within the 16 bytes.
  std::memset(s->hostAddressText, 0, sizeof s->hostAddressText);
  for (size_t i = 0; i + 1 < sizeof s->hostAddressText && address[i] != '\0'; ++i)
    s->hostAddressText[i] = address[i];
  s->port = port;
  return StartLoopThread(s, &s->joinThread, &s->joinRunning, SessionPhase::Joining, JoinThread);
}
