// Client lobby: StartJoin and the join thread, which asks the host for a slot
// and then waits, answering the host's status, until play starts.
#include "net/lobby/Lobby.h"

#include "net/HostLookup.h"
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
  HostCandidates asked;  // every address of the host asked so far
  PeerAddress host;      // the one that answered first (empty until then)
  DWORD lastHeard;       // the last JoinAccept or Status from the host
  int requestCount;      // JoinRequests sent (one to each address counts once)
};

bool Accepted(const NetSession* s) { return !PeerEmpty(s->peers[0]); }

void TakeAcceptance(NetSession* s, const PeerAddress& host, uint8_t slot) {
  s->localSlot = static_cast<int8_t>(slot);
  s->peers[0] = host;
  s->event.slot = s->localSlot;
}

void SendBare(NetSession* s, DatagramType type, const PeerAddress& to) {
  uint8_t out[kBareLength];
  SendLocked(s, s->socket, out, BuildBare(out, type, s->checksumSeed), &to);
}

// To the host once it has answered, before that to each of its addresses.
// The first request's result: SOCKET_ERROR when none could be sent.
int SendJoinRequest(NetSession* s, JoinState* j) {
  uint8_t out[kJoinRequestLength];
  const int n = BuildJoinRequest(out, s->version, s->checksumSeed);
  int result = SOCKET_ERROR;
  if (!PeerEmpty(j->host)) {
    result = SendLocked(s, s->socket, out, n, &j->host);
  } else {
    for (int k = 0; k < j->asked.count; ++k) {
      if (SendLocked(s, s->socket, out, n, &j->asked.address[k]) != SOCKET_ERROR) result = n;
    }
  }
  ++j->requestCount;
  return result;
}

int AskedIndex(const JoinState& j, const PeerAddress& source) {
  for (int k = 0; k < j.asked.count; ++k)
    if (PeerMatches(j.asked.address[k], source)) return k;
  return -1;
}

// The address that answered first is the host from now on; the others are
// told to forget this PC (a host reached both ways has it twice in its
// table until then), and the socket is connected to the host: the system
// then drops whatever else comes, the other addresses' late answers too.
void ChooseHost(NetSession* s, JoinState* j, int index) {
  j->host = j->asked.address[index];
  for (int k = 0; k < j->asked.count; ++k) {
    if (k != index) SendBare(s, DatagramType::Leave, j->asked.address[k]);
  }
  ConnectUdp(s->socket, s->socketPath, j->host);
}

// A reset before any answer names an address that refused: with another
// still asked, that one is dropped and the join goes on. True when so.
bool DropRefusingAddress(NetSession* s, JoinState* j, const PeerAddress& source) {
  if (!PeerEmpty(j->host) || j->asked.count < 2) return false;
  const int index = AskedIndex(*j, source);
  if (index < 0) return false;
  j->asked.address[index] = j->asked.address[j->asked.count - 1];
  --j->asked.count;
  if (j->asked.count == 1) ChooseHost(s, j, 0);
  return true;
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
  BeginLobbyThread(s);
  JoinState j;
  std::memset(&j, 0, sizeof j);
  // A name is resolved here, on this thread: the launcher's window never
  // waits for the system's resolver.
  if (LookUpHost(s->hostAddressText, s->port, &j.asked) != HostLookup::Found) {
    CloseLobby(s, &s->joinRunning);
    s->event.hostText = s->hostAddressText;
    ReportEvent(s, HostNotFound, true);
    LeaveLobbyThread(s, SessionPhase::Joining);
    EndWorkerThread();
    return 0;
  }
  UdpPath path;
  int error = 0;
  const SOCKET sock = OpenClientSocket(j.asked.address, j.asked.count, &path, &error);
  if (!TakeLobbySocket(s, &s->joinRunning, sock, path, error)) {
    LeaveLobbyThread(s, SessionPhase::Joining);
    EndWorkerThread();
    return 0;
  }
  // A PC without IPv6 asks the host's IPv4 address alone.
  for (int k = 0; k < j.asked.count;) {
    if (PathReaches(path, j.asked.address[k])) {
      ++k;
    } else {
      j.asked.address[k] = j.asked.address[--j.asked.count];
    }
  }
  // A client talks to its host alone, in the lobby and in play. Connected to
  // the host, the socket has the system drop every datagram from another
  // address before it is queued: a stranger's flood then neither costs a
  // read nor crowds the host's datagrams out of the queue. Should the
  // connect fail, the address test below still drops strangers. With two
  // addresses to ask, that waits for the first answer.
  if (j.asked.count == 1) ChooseHost(s, &j, 0);

  if (SendJoinRequest(s, &j) == SOCKET_ERROR) {
    FailLobby(s, &s->joinRunning, j.asked.count == 0 ? WSAEAFNOSUPPORT : WSAGetLastError());
    LeaveLobbyThread(s, SessionPhase::Joining);
    EndWorkerThread();
    return 0;
  }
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
    PeerAddress source;
    int length = 0;
    error = 0;
    const bool accepted = Accepted(s);
    const ReceiveResult received =
        ReceiveDatagram(s, in, kReceiveBufferSize, &source, &length, &error);
    switch (received) {
      case ReceivedNothing:
      case ReceivedTooLong:
        break;
      case ReceivedReset:
        if (DropRefusingAddress(s, &j, source)) break;
        CloseLobby(s, &s->joinRunning);
        ReportEvent(s, (!accepted && j.requestCount == 1) ? HostUnreachable : PeerLeft, false);
        continue;
      case ReceivedError:
        FailLobby(s, &s->joinRunning, error);
        continue;
      case ReceivedData: {
        // Strangers are dropped first, before any test of the bytes; the
        // first address of the host to answer is the host.
        const bool fromHost = PeerEmpty(j.host) ? AskedIndex(j, source) >= 0 : PeerMatches(j.host, source);
        if (!fromHost || !CheckByteValid(in, length, s->checksumSeed)) break;
        if (PeerEmpty(j.host)) ChooseHost(s, &j, AskedIndex(j, source));
        HandleHostDatagram(s, &j, in, length);
        if (!s->joinRunning) continue;
        break;
      }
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

int32_t StartJoin(NetSession* s, const char* address, uint16_t port) {
  if (!LobbyMayStart(s) || address == nullptr) return 0;
  size_t length = 0;
  while (length + 1 < sizeof s->hostAddressText && address[length] != '\0') ++length;
  if (ClassifyAddressText(address, length).kind == AddressTextKind::Invalid) return 0;
  // Up to the first NUL, and always NUL-terminated within the buffer.
  std::memset(s->hostAddressText, 0, sizeof s->hostAddressText);
  for (size_t i = 0; i + 1 < sizeof s->hostAddressText && address[i] != '\0'; ++i)
    s->hostAddressText[i] = address[i];
  s->port = port;
  return StartLoopThread(s, &s->joinThread, &s->joinRunning, SessionPhase::Joining, JoinThread);
}
