// Construction, destruction and the helpers every worker thread shares.
#include <process.h>

#include <cstring>
#include <new>

#include "core/ThreadStart.h"
#include "net/NetSession.h"

#include <mmsystem.h>

#include "net/SpoofRules.h"

ReceiveFaultHook g_receiveFaultHook = nullptr;

const char* SessionEventName(int32_t code) {
  switch (code) {
    case PeerJoined: return "PeerJoined";
    case PeerLeft: return "PeerLeft";
    case JoinAccepted: return "JoinAccepted";
    case JoinRefused: return "JoinRefused";
    case HostStatus: return "HostStatus";
    case PlayStarts: return "PlayStarts";
    case StartAcknowledged: return "StartAcknowledged";
    case DataReceived: return "DataReceived";
    case SessionEnded: return "SessionEnded";
    case HostUnreachable: return "HostUnreachable";
    case HostSilent: return "HostSilent";
    case PeerTimedOut: return "PeerTimedOut";
    case NobodyJoined: return "NobodyJoined";
    case SocketError: return "SocketError";
    case SealRefused: return "SealRefused";
    case HostNotFound: return "HostNotFound";
    case RelayOpened: return "RelayOpened";
    case RelayFailed: return "RelayFailed";
    default: return "Unknown";
  }
}

const char* SessionPhaseName(SessionPhase phase) {
  switch (phase) {
    case SessionPhase::Idle: return "Idle";
    case SessionPhase::Accepting: return "Accepting";
    case SessionPhase::Joining: return "Joining";
    case SessionPhase::Starting: return "Starting";
    case SessionPhase::Ready: return "Ready";
    case SessionPhase::InPlay: return "InPlay";
    case SessionPhase::Ending: return "Ending";
    case SessionPhase::Ended: return "Ended";
  }
  return "Unknown";
}

namespace {

// A player of this game past the lobby: answers to it are not counted.
bool PlayerPastLobby(NetSession* s, const PeerAddress& peer) {
  return s->phase != SessionPhase::Accepting && FindPeer(s, &peer) >= 0;
}

}  // namespace

void NoteArrival(NetSession* s, const PeerAddress& source, int length) {
  if (!SpoofRulesOn() || PlayerPastLobby(s, source)) return;
  NoteBytesIn(&s->budget, source, length, timeGetTime());
}

bool MayAnswer(NetSession* s, const PeerAddress& to, int bytes) {
  if (!SpoofRulesOn() || PlayerPastLobby(s, to)) return true;
  return SpendBytesOut(&s->budget, to, bytes, timeGetTime());
}

bool CouldAnswer(NetSession* s, const PeerAddress& to, int bytes) {
  if (!SpoofRulesOn() || PlayerPastLobby(s, to)) return true;
  return BudgetAllows(&s->budget, to, bytes);
}

int SendAnswer(NetSession* s, const uint8_t* bytes, int length, const PeerAddress* to) {
  if (!MayAnswer(s, *to, length)) return 0;
  return SendLocked(s, s->socket, bytes, length, to);
}

bool MovePhase(NetSession* s, SessionPhase from, SessionPhase to) {
  return s->phase.compare_exchange_strong(from, to);
}

void CopySlotStates(const NetSession* s, uint8_t states[kSlotCount]) {
  for (int k = 0; k < kSlotCount; ++k) states[k] = s->slotState[k];
}

void SetSlotStates(NetSession* s, const uint8_t states[kSlotCount]) {
  for (int k = 0; k < kSlotCount; ++k) s->slotState[k] = states[k];
}

void ConstructNetSession(NetSession* s) {
  s->version = kProtocolVersion;
  s->checksumSeed = checksumSeed;
  std::memset(s->hostAddressText, 0, sizeof s->hostAddressText);
  s->port = 0;
  s->socket = INVALID_SOCKET;
  // A socket handed in without a path (a test's own) is a plain IPv4 one.
  s->socketPath = UdpPath{AF_INET, false, nullptr};
  std::memset(&s->relaySettings, 0, sizeof s->relaySettings);
  InitRelayPath(&s->relay);
  InstallSealTransform(&s->sealTransform, &s->seal, &s->socketPath);
  std::memset(s->peers, 0, sizeof s->peers);
  s->participantCount = 0;
  s->participantLimit = 0;
  s->localSlot = 0;
  for (std::atomic<uint8_t>& state : s->slotState) state = kSlotNoPlayer;
  s->phase = SessionPhase::Idle;
  s->acceptThread = nullptr;
  s->joinThread = nullptr;
  s->startThread = nullptr;
  s->playThread = nullptr;
  s->endThread = nullptr;
  s->acceptRunning = 0;
  s->joinRunning = 0;
  s->playRunning = 0;
  for (SlotRecord& slot : s->slots) {
    std::memset(slot.ring, 0, sizeof slot.ring);
    slot.ringHead = 2;
    slot.ringDisagreements = 0;
    std::memset(slot.lastInputSend, 0, sizeof slot.lastInputSend);
    std::memset(slot.lastResendAnswer, 0, sizeof slot.lastResendAnswer);
    slot.lastRequestPassedOn = 0;
    slot.messageAcked = 1;
  }
  s->inputDelay = -1;
  std::memset(s->messageBuffer, 0, sizeof s->messageBuffer);
  s->messageSequence = 0;
  s->absentFollowsHost[0] = 1;
  s->absentFollowsHost[1] = 1;
  s->eventHandler = nullptr;
  s->eventContext = nullptr;
  std::memset(&s->event, 0, sizeof s->event);
  ClearLinkQuality(&s->link);
  ClearDesyncWatch(&s->desync);
  ClearAddressBudget(&s->budget);
  ClearInputRepeat(&s->repeat);
  ClearRoomPassword(&s->roomPassword);
  std::memset(&s->seal.table, 0, sizeof s->seal.table);
  ResetSessionSeal(&s->seal);
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 0), &wsa);
}

void DestructNetSession(NetSession* s) {
  for (SlotRecord& slot : s->slots) slot.messageAcked = 1;
  s->playRunning = 0;
  s->joinRunning = 0;
  s->acceptRunning = 0;
  // Every thread handle has one closer at a time. An end thread stops the
  // accept, join and in-game receive threads itself, and the start thread
  // the accept thread: both are waited for first, so that no two threads
  // ever wait for and close the same handle (a handle closed twice can by
  // then name another object, which the second wait never sees signalled).
  WaitAndCloseThread(&s->endThread);
  WaitAndCloseThread(&s->startThread);
  WaitAndCloseThread(&s->acceptThread);
  WaitAndCloseThread(&s->joinThread);
  WaitAndCloseThread(&s->playThread);
  // Only now that no thread runs: an end thread still in its goodbye reads
  // the peer table to know whom to tell, and the start thread writes it.
  std::memset(s->peers, 0, sizeof s->peers);
  for (std::atomic<uint8_t>& state : s->slotState) state = kSlotNoPlayer;
  for (SlotRecord& slot : s->slots) std::memset(slot.ring, 0, sizeof slot.ring);
  CloseSessionSocket(s);
  s->phase = SessionPhase::Idle;
  ClearRoomPassword(&s->roomPassword);
  ResetSessionSeal(&s->seal);
  WSACleanup();
}

void SetRoomPassword(NetSession* s, const RoomPassword& password) { s->roomPassword = password; }

NetSession* CreateNetSession() {
  // Runs inside the window-creation hook: no exception may reach the game.
  NetSession* s = new (std::nothrow) NetSession;
  if (s == nullptr) return nullptr;
  ConstructNetSession(s);
  return s;
}

void DestroyNetSession(NetSession* s) {
  if (s == nullptr) return;
  DestructNetSession(s);
  delete s;
}

int SendLocked(NetSession* s, SOCKET socket, const void* bytes, int length,
               const PeerAddress* destination) {
  std::lock_guard<SrwLock> lock(s->socketLock);
  // A socket another thread closed after the caller read it is not used:
  // its handle value may already name something else.
  if (socket == INVALID_SOCKET || socket != s->socket) return SOCKET_ERROR;
  return UdpSend(socket, s->socketPath, bytes, length, *destination);
}

int SendDatagram(NetSession* s, uint8_t* bytes, int length, const PeerAddress* destination) {
  SealDatagram(bytes, length, s->checksumSeed);
  return SendLocked(s, s->socket, bytes, length, destination);
}

ReceiveResult ReceiveDatagram(NetSession* s, uint8_t* buffer, int capacity, PeerAddress* source,
                              int* length, int* errorCode) {
  std::memset(buffer, 0, static_cast<size_t>(capacity));
  *source = NoPeerAddress();
  *length = 0;
  int error = 0;
  if (g_receiveFaultHook != nullptr) error = g_receiveFaultHook(s, source);
  if (error == 0) {
    // Room for a sealed datagram; what the caller gets is the datagram
    // itself, at most 516 bytes.
    uint8_t wire[kSealedBufferSize + kRelayWrapBytes];
    int received = 0;
    // What the seal drops (forged, replayed, plain from a sealed peer) is
    // followed at once by the next datagram, so that a forger's flood never
    // makes the thread idle between the true ones.
    for (int drops = 0; drops < kSealDropsPerReceive; ++drops) {
      int note;
      {
        std::lock_guard<SrwLock> lock(s->socketLock);
        // The relay's timed work rides on every receive, which each thread
        // of the session makes at least every lobby pass.
        if (s->relay.active) TickRelayPath(&s->relay, timeGetTime());
        received = UdpReceive(s->socket, s->socketPath, wire, sizeof wire, source, &error);
        note = TakeSealReceiveNote(&s->sealTransform);
      }
      if (note == kSealNoteDropped) continue;
      if (note == kSealNoteTooLong || (error == 0 && received > capacity)) error = WSAEMSGSIZE;
      break;
    }
    if (error == 0) {
      std::memcpy(buffer, wire, static_cast<size_t>(received));
      *length = received;
      return ReceivedData;
    }
  }
  *errorCode = error;
  switch (error) {
    case WSAEWOULDBLOCK: return ReceivedNothing;
    case WSAECONNRESET: return ReceivedReset;
    case WSAEMSGSIZE: return ReceivedTooLong;
    default: return ReceivedError;
  }
}

void ReportEvent(NetSession* s, int32_t code, bool withRecord) {
  SessionEventHandler handler = s->eventHandler;
  if (handler == nullptr) return;
  handler(code, withRecord ? &s->event : nullptr, s->eventContext);
}

void SetSessionSocket(NetSession* s, SOCKET socket, const UdpPath& path) {
  std::lock_guard<SrwLock> lock(s->socketLock);
  s->socketPath = path;
  InstallSealTransform(&s->sealTransform, &s->seal, &s->socketPath);
  s->socket = socket;
}

void CloseSessionSocket(NetSession* s) {
  // Under socketLock: never in the middle of another thread's send or
  // receive, and only one of two threads closing at once closes it.
  std::lock_guard<SrwLock> lock(s->socketLock);
  const SOCKET socket = s->socket;
  s->socket = INVALID_SOCKET;
  // The relay's allocation is given back while its socket still exists.
  if (socket != INVALID_SOCKET) StopRelayPath(&s->relay, timeGetTime());
  s->socketPath.transform = nullptr;
  if (socket != INVALID_SOCKET) closesocket(socket);
  // The pairs end with the socket; the next lobby makes new ones.
  ForgetSessionSealedPeers(&s->seal);
}

bool ThreadStillRunning(HANDLE thread) {
  if (thread == nullptr) return false;
  DWORD code = 0;
  return GetExitCodeThread(thread, &code) && code == STILL_ACTIVE;
}

void WaitAndCloseThread(HANDLE* thread) {
  if (*thread == nullptr) return;
  WaitForSingleObject(*thread, INFINITE);
  CloseHandle(*thread);
  *thread = nullptr;
}

int32_t StartWorkerThread(NetSession* s, HANDLE* field, WorkerProc proc) {
  if (*field != nullptr) {
    CloseHandle(*field);
    *field = nullptr;
  }
  return StartRunningThread(proc, s, field) ? 1 : 0;
}

void EndWorkerThread() { _endthreadex(0); }
