// Client lobby: StartJoin and the join thread, which asks the host for a slot
// and then waits, answering the host's status, until play starts.
#include "net/NetSession.h"

#include "net/LinkExchange.h"

#include <mmsystem.h>

#include <cstring>

namespace {

constexpr DWORD kIdlePauseMs = 500;
constexpr DWORD kHostSilenceMs = 20000;
constexpr int kMaxJoinRequests = 10;

// A slot the host may give a client.
bool IsClientSlot(uint8_t slot) { return slot == 1 || slot == 2; }

void TakeAcceptance(NetSession* s, const PeerSlot& host, uint8_t slot) {
  s->localSlot = static_cast<int8_t>(slot);
  s->peers[0] = host;
  s->event.slot = s->localSlot;
}

unsigned __stdcall JoinThread(void* arg) {
  NetSession* s = static_cast<NetSession*>(arg);
  if (!OpenLobbySocket(s, &s->joinRunning)) {
    EndWorkerThread();
    return 0;
  }
  PeerSlot host;
  std::memset(&host, 0, sizeof host);
  host.family = AF_INET;
  host.address = inet_addr(s->hostAddressText);
  host.port = htons(s->port);
  u_long nonBlocking = 1;
  ioctlsocket(s->socket, FIONBIO, &nonBlocking);

  uint8_t in[kReceiveBufferSize];
  uint8_t out[kReceiveBufferSize];
  if (SendLocked(s, s->socket, out, BuildJoinRequest(out, s->version, s->checksumSeed), &host) ==
      SOCKET_ERROR) {
    FailLobby(s, &s->joinRunning, WSAGetLastError());
    EndWorkerThread();
    return 0;
  }
  Sleep(kIdlePauseMs);
  int requestCount = 1;
  ClearPeers(s);
  s->localSlot = 0;
  std::memset(s->slotState, 0, sizeof s->slotState);
  DWORD lastHeard = 0;
  // joinRunning was set by StartJoin, so a stop request made before this
  // point is kept.

  LobbyPause pause = {};
  while (s->joinRunning) {
    PeerSlot source;
    int length = 0, error = 0;
    const bool accepted = !PeerEmpty(s->peers[0]);
    switch (ReceiveDatagram(s, in, kReceiveBufferSize, &source, &length, &error)) {
      case ReceivedNothing:
        if (WaitOutLobbyPause(s, &pause)) continue;
        if (accepted) {
          if (timeGetTime() - lastHeard > kHostSilenceMs) {
            CloseLobby(s, &s->joinRunning);
            ReportEvent(s, HostSilent, false);
          } else {
            SendLobbyEcho(s);
          }
        } else if (requestCount >= kMaxJoinRequests) {
          CloseLobby(s, &s->joinRunning);
          ReportEvent(s, PeerTimedOut, false);
        } else {
          SendLocked(s, s->socket, out, BuildJoinRequest(out, s->version, s->checksumSeed), &host);
          ++requestCount;
        }
        BeginLobbyPause(&pause, kIdlePauseMs);
        continue;
      case ReceivedReset:
        CloseLobby(s, &s->joinRunning);
        ReportEvent(s, (!accepted && requestCount == 1) ? HostUnreachable : PeerLeft, false);
        continue;
      case ReceivedTooLong:
        continue;
      case ReceivedError:
        FailLobby(s, &s->joinRunning, error);
        continue;
      case ReceivedData:
        break;
    }
    if (!PeerMatches(host, source)) continue;
    if (!CheckByteValid(in, length, s->checksumSeed)) continue;
    switch (static_cast<DatagramType>(DatagramTypeByte(in, length))) {
      case DatagramType::JoinAccept:
        if (accepted || !IsClientSlot(in[2])) break;
        TakeAcceptance(s, host, in[2]);
        lastHeard = timeGetTime();
        s->event.count = in[3];
        s->event.limit = in[4];
        ReportEvent(s, JoinAccepted, true);
        break;
      case DatagramType::Leave:
        SendLocked(s, s->socket, out, BuildBare(out, DatagramType::LeaveAck, s->checksumSeed),
                   &host);
        CloseLobby(s, &s->joinRunning);
        ReportEvent(s, PeerLeft, false);
        break;
      case DatagramType::JoinRefuse:
        CloseLobby(s, &s->joinRunning);
        s->event.reason = in[2];
        s->event.hostVersion = ReadU16(in + 3);
        ReportEvent(s, JoinRefused, true);
        break;
      case DatagramType::Status: {
        if (!accepted && !IsClientSlot(in[2])) break;
        int32_t code = HostStatus;
        if (!accepted) {
          TakeAcceptance(s, host, in[2]);
          code = JoinAccepted;
        }
        SendLocked(s, s->socket, out, BuildBare(out, DatagramType::StatusAck, s->checksumSeed),
                   &host);
        lastHeard = timeGetTime();
        s->event.count = in[3];
        s->event.limit = in[4];
        ReportEvent(s, code, true);
        break;
      }
      case DatagramType::StartNotice: {
        if (!accepted && !IsClientSlot(in[2])) break;
        if (in[5] > kSlotGone || in[6] > kSlotGone || in[7] > kSlotGone) break;
        SendLocked(s, s->socket, out, BuildBare(out, DatagramType::StartAck, s->checksumSeed),
                   &host);
        if (!accepted) {
          TakeAcceptance(s, host, in[2]);
          s->event.count = in[3];
          s->event.limit = in[4];
          ReportEvent(s, JoinAccepted, true);
          Sleep(kIdlePauseMs);
        }
        s->slotState[0] = in[5];
        s->slotState[1] = in[6];
        s->slotState[2] = in[7];
        s->joinRunning = 0;
        ReportEvent(s, PlayStarts, false);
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

int32_t StartJoin(NetSession* s, const char address[16], uint16_t port) {
  if (!LobbyMayStart(s)) return 0;
  // Up to the first NUL, and always NUL-terminated within the 16 bytes.
  std::memset(s->hostAddressText, 0, sizeof s->hostAddressText);
  for (size_t i = 0; i + 1 < sizeof s->hostAddressText && address[i] != '\0'; ++i)
    s->hostAddressText[i] = address[i];
  s->port = port;
  return StartLoopThread(s, &s->joinThread, &s->joinRunning, JoinThread);
}
