// The network session: one NetSession per process, its peer table, the five
// worker threads (accept, join, start, in-game receive, end) and every
// operation on it. The wire format lives in net/Protocol.h.
//
// Threads and locks
// - socketLock is held for exactly one sendto, recvfrom or closesocket, never
//   while any other lock is held.
// - Each worker thread's handle has one closer at a time: the end thread
//   stops (waits for and closes) the accept, join and receive threads, the
//   start thread the accept thread, the controller's thread the rest.
// - ringLock[s] guards inputRing[s], ringHead[s], ringDisagreements[s] and
//   arrivals.micros[s]. When a departed slot is
//   filled from the host's ring, ringLock[0] is taken first, then the
//   departed slot's lock; no other code holds two ring locks. A ring lock is
//   never held together with socketLock.
// - The peer table, counters, slotState and the event record are not locked:
//   the one worker thread that owns the current phase writes them.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <mmsystem.h>

#include <cstdint>

#include "net/DesyncWatch.h"
#include "net/FrameBalance.h"
#include "net/InputRepeat.h"
#include "net/LinkQuality.h"
#include "net/Protocol.h"

// 16 bits per player and frame; bits 0..8 are the nine buttons.
typedef uint16_t InputWord;
constexpr InputWord kInputUnknown = 0xFFFF;

constexpr int kSlotCount = 3;
constexpr int kRingSize = 64;
constexpr uint16_t kProtocolVersion = 0x0202;

// Per-slot state in slotState.
constexpr uint8_t kSlotNoPlayer = 0;
constexpr uint8_t kSlotPlaying = 1;
constexpr uint8_t kSlotGone = 2;

// An IPv4 socket address in the sockaddr_in layout. Empty when port is 0; the
// host's own slot 0 holds the marker port value 1 (kHostMarkerPort).
struct PeerSlot {
  uint16_t family;   // AF_INET
  uint16_t port;     // network byte order
  uint32_t address;  // network byte order
  uint8_t zero[8];
};
static_assert(sizeof(PeerSlot) == 16, "PeerSlot has the sockaddr_in layout");
constexpr uint16_t kHostMarkerPort = 1;

struct SessionEvent {
  uint32_t hostVersion;  // refusal: host version (low 16 bits; for reason 1 the low byte is the count)
  uint32_t peerAddress;  // IPv4 address, network byte order
  int32_t count;         // participant count after the event
  int32_t limit;         // participant limit
  int32_t slot;          // own slot (accept), acknowledging slot (start), origin slot (data)
  int32_t reason;        // 0 = version differs, 1 = entry closed or full
  const uint8_t* data;   // received payload (inside messageBuffer)
  int32_t length;        // payload length in bytes
  int32_t errorCode;     // Winsock error of a fatal socket error
};
static_assert(sizeof(SessionEvent) == 36, "nine 32-bit fields");

enum SessionEventCode : int32_t {
  PeerJoined = 0,
  PeerLeft = 1,
  JoinAccepted = 2,
  JoinRefused = 3,
  HostStatus = 4,
  PlayStarts = 5,
  StartAcknowledged = 6,
  DataReceived = 7,
  // 8 is never reported.
  SessionEnded = 9,
  HostUnreachable = 10,
  HostSilent = 11,
  PeerTimedOut = 12,
  NobodyJoined = 13,
  SocketError = 14,
};

// English name of an event code ("PeerJoined", ...), "Unknown" for others.
const char* SessionEventName(int32_t code);

// Called on the reporting worker thread; event is null for reports without a
// record. context is NetSession::eventContext, passed unchanged.
typedef void (*SessionEventHandler)(int32_t code, SessionEvent* event, void* context);

struct NetSession {
  uint16_t version;             // 0x0202, shown as 2.02
  uint8_t checksumSeed;         // the protocol's check-byte seed
  char hostAddressText[16];     // client: dotted host address, NUL-terminated
  uint16_t port;                // host: port to bind; client: host's port (host order)
  SOCKET socket;                // INVALID_SOCKET when no session is open
  PeerSlot peers[kSlotCount];   // host: 0 = itself (marker), 1..2 clients; client: 0 = host
  int32_t participantCount;     // host: participants including the host
  int32_t participantLimit;     // host: at most 3
  int32_t localSlot;            // 0 on the host; the given slot on a client
  uint8_t slotState[kSlotCount];  // kSlotNoPlayer / kSlotPlaying / kSlotGone
  HANDLE acceptThread;
  HANDLE joinThread;
  HANDLE startThread;
  HANDLE playThread;
  HANDLE endThread;
  volatile int32_t acceptRunning;  // plain 32-bit stores: cleared by others to stop a thread
  volatile int32_t joinRunning;
  volatile int32_t playRunning;
  InputWord inputRing[kSlotCount][kRingSize];  // kInputUnknown = not yet known; ringLock[slot]
  int32_t ringHead[kSlotCount];                // ring index of the newest cell written
  int32_t ringDisagreements[kSlotCount];       // received windows in a row that contradicted the ring
  uint32_t lastInputSend[kSlotCount][kSlotCount];  // [source][destination], timeGetTime ms
  uint32_t lastResendAnswer[kSlotCount][kSlotCount];  // [source][destination]: last answered
                                                      // request, timeGetTime ms
  uint32_t lastRequestPassedOn[kSlotCount];  // host: per client slot, last request passed on
  int32_t inputDelay;                              // -1 outside play, 0..5 in play
  uint8_t messageBuffer[kSlotCount][kMaxPayload];  // last Data payload per origin slot
  int32_t messageSequence;                         // 0..127, last Data sent
  volatile int32_t messageAcked[kSlotCount];       // per destination: 1 = acknowledged
  int32_t absentFollowsHost[2];                    // slots 1 and 2
  SessionEventHandler eventHandler;
  void* eventContext;
  SessionEvent event;
  CRITICAL_SECTION ringLock[kSlotCount];
  CRITICAL_SECTION socketLock;
  // Beyond the common session: round trips and the desync check
  // (net/LinkExchange.h), each under its own small lock.
  LinkQuality link;
  DesyncWatch desync;
  // Second copies of the regular Inputs for the peers that wait for them
  // (net/InputRepeat.h); under socketLock.
  InputRepeat repeat;
  // When each ring cell became known (net/FrameBalance.h); ringLock[slot].
  FrameArrivals arrivals;
};

// ---------------------------------------------------------------------------
// Construction and destruction (session controller's thread).

// Constructs a session in place: every field to its initial value, WSAStartup
// 2.0 (result not checked), the ring locks in slot order, then socketLock.
void ConstructNetSession(NetSession* session);
// Releases reliable senders, stops every worker thread and waits for each
// (end thread first, so a goodbye in progress finishes, then the start
// thread, then the rest) without a time limit; then clears the peers, slot
// states and rings, closes the socket, WSACleanup, deletes the locks. Does
// not free.
void DestructNetSession(NetSession* session);
// Heap forms of the two above; CreateNetSession returns null when memory
// cannot be had.
NetSession* CreateNetSession();
void DestroyNetSession(NetSession* session);

// ---------------------------------------------------------------------------
// Worker-thread starters. Each returns 1 when a thread was started, 0 when
// refused. Called on the launcher's thread (StartHost, StartJoin, StartPlay),
// the session controller (StartInGame), or the launcher / game window
// (EndSession).

// StartHost and StartJoin set the thread's run flag before starting it, so
// that a stop request (EndSession, destruction) made before the thread has
// reached its receive loop is not lost.
//
// Lobby, host: refuses while socket is set or any worker thread still runs.
// limit is clamped to at most 3.
int32_t StartHost(NetSession* session, uint16_t port, int32_t limit);
// Lobby, client: address is ANSI dotted text, copied up to its NUL and at
// most 15 characters (always NUL-terminated in hostAddressText).
int32_t StartJoin(NetSession* session, const char address[16], uint16_t port);
// Start, host: refuses without a socket or while the join, start, in-game or
// end thread runs; the start thread itself stops the accept thread.
int32_t StartPlay(NetSession* session);
// Play, both sides (InGame*.cpp): prepares the rings, starts the receive thread.
int32_t StartInGame(NetSession* session);
// End (EndSession*.cpp): waits for the start thread and an earlier end
// thread, starts the end thread and returns its handle; never refuses.
HANDLE EndSession(NetSession* session);

// ---------------------------------------------------------------------------
// In-game exchange (InGame*.cpp, Reliable*.cpp).

// Game's input thread (slot -1: local input at the current frame index, one
// word) or in-game receive thread (slot 0..2: a received 16-word window whose
// newest index is frameIndex, taken only when it can belong to the game as it
// stands, net/InputRing.h). Takes ringLock[source], then socketLock per send.
void RecordInput(NetSession* session, int32_t slot, int32_t frameIndex, const InputWord* window);
// Game's input thread: blocks until slot's input for frameIndex is known, or
// the slot has no player any more. socketLock per request; ring locks only
// when it gives a peer up.
InputWord WaitInput(NetSession* session, int32_t slot, int32_t frameIndex);
// Game's input thread, after the waits of every frame; acts only at frame
// kStartInputDelay of play (frameCounter counts from the first frame of the
// game), the first frame whose inputs come from the other PCs. Its waits end
// when the last of the other games has started and sent its first input, so
// a PC whose game started early would go on that many frames ahead of it,
// playing each frame on the others' newest inputs, stalled by every lost
// datagram. It waits on, at most kStartInStepMs, until every other playing
// PC has recorded its own input of this frame as well: all go on in step.
void WaitForPeersAtStart(NetSession* session, int32_t frameCounter);
// In-game receive thread: answers destination's request for slot's input of
// frameIndex with the window that holds it (nothing when this PC does not
// know it either), at most once per kResendIntervalMs per pair; regular sends
// do not count. Takes ringLock[slot], then socketLock.
void ResendInput(NetSession* session, int32_t slot, int32_t destination, int32_t frameIndex);
// Game's input thread: applies requestedDelay (clamped to 0..5). The network
// layer does not read GameContext; the driver passes the request. Takes
// ringLock[localSlot] when the delay grows.
void ApplyInputDelay(NetSession* session, int32_t requestedDelay);
// Caller's thread: sends one Data datagram to every playing peer and returns
// when all have acknowledged (or stopped playing). length 1..512. socketLock
// per send.
void SendReliable(NetSession* session, int32_t length, const void* payload, uint8_t origin);

// ---------------------------------------------------------------------------
// Peer table (pure logic over the table; called by the worker thread that
// owns the current phase).

// Two addresses match when their IPv4 addresses and port fields are equal;
// an empty slot (a, port 0) matches nothing.
bool PeerMatches(const PeerSlot& a, const PeerSlot& b);
bool PeerEmpty(const PeerSlot& slot);
// A remote peer: stored port value greater than the host marker.
bool PeerIsRemote(const PeerSlot& slot);
// Known peer: slot | 0x8000; new peer: slot (address copied in); no room, or
// an address with port 0: -1.
int32_t FindOrAddPeer(NetSession* session, int32_t limit, const PeerSlot* address);
constexpr int32_t kKnownPeerBit = 0x8000;
// Clears the matching slot and returns its number, or -1.
int32_t RemovePeer(NetSession* session, const PeerSlot* address);
// First matching slot number, or -1.
int32_t FindPeer(NetSession* session, const PeerSlot* address);
void ClearPeers(NetSession* session);

// ---------------------------------------------------------------------------
// Shared by the worker threads (any thread; takes socketLock for the call).

// sendto under socketLock, flags 0, address length 16; returns sendto's result,
// or SOCKET_ERROR without sending when socket is no longer the session's own
// (another thread closed it after the caller read it).
int SendLocked(NetSession* session, SOCKET socket, const void* bytes, int length,
               const PeerSlot* destination);
// Seals bytes[0..length) with the session's check byte and sends it.
int SendDatagram(NetSession* session, uint8_t* bytes, int length, const PeerSlot* destination);

enum ReceiveResult {
  ReceivedData,     // *length bytes in buffer, *source set
  ReceivedNothing,  // would-block: do the idle work
  ReceivedReset,    // WSAECONNRESET: *source is the refusing peer
  ReceivedTooLong,  // WSAEMSGSIZE: ignore
  ReceivedError,    // any other error: *errorCode
};
// Clears buffer (capacity bytes) and *source, receives one datagram under
// socketLock. The receive fault hook below may answer instead of the socket.
ReceiveResult ReceiveDatagram(NetSession* session, uint8_t* buffer, int capacity,
                              PeerSlot* source, int* length, int* errorCode);

// Test seam: when set, called before each receive; returning a nonzero
// Winsock error code makes that receive fail with it from *source without
// touching the socket (Wine never reports WSAECONNRESET on UDP).
typedef int (*ReceiveFaultHook)(NetSession* session, PeerSlot* source);
extern ReceiveFaultHook g_receiveFaultHook;

// Reports code with the record (withRecord) or null; skipped without handler.
void ReportEvent(NetSession* session, int32_t code, bool withRecord);
// Closes socket if set and stores INVALID_SOCKET.
void CloseSessionSocket(NetSession* session);
// True when handle is set and GetExitCodeThread reports STILL_ACTIVE.
bool ThreadStillRunning(HANDLE thread);
// Waits without a time limit, closes the handle and clears the field.
void WaitAndCloseThread(HANDLE* thread);
// Closes the previous handle in *field, starts proc(session) with the C
// run-time's thread creation, stores the handle. Returns 1 on success.
typedef unsigned(__stdcall* WorkerProc)(void* session);
int32_t StartWorkerThread(NetSession* session, HANDLE* field, WorkerProc proc);
// Ends the calling worker thread through the run-time, exit code 0.
void EndWorkerThread();

// ---------------------------------------------------------------------------
// The lobby threads (accept, join) and their starters (LobbyCommon.cpp).

// Launcher's thread: StartHost and StartJoin may go on, as no socket is open
// and none of the five worker threads still runs.
bool LobbyMayStart(const NetSession* session);
// Launcher's thread: raises *running, then starts proc into *field; lowers
// *running again when no thread could be started. Returns 1 when started.
int32_t StartLoopThread(NetSession* session, HANDLE* field, volatile int32_t* running,
                        WorkerProc proc);
// Accept or join thread, first step: clears the event record and creates the
// session's UDP socket. When none can be created, fails as FailLobby does
// and returns false.
bool OpenLobbySocket(NetSession* session, volatile int32_t* running);
// Accept or join thread: peer table cleared, socket closed (INVALID_SOCKET),
// *running cleared.
void CloseLobby(NetSession* session, volatile int32_t* running);
// Accept or join thread, fatal socket error: CloseLobby, then SocketError
// reported with error.
void FailLobby(NetSession* session, volatile int32_t* running, int error);

// The timed pass of a lobby thread (the host's Status to each client and its
// silence check; the client's repeated request and its silence check) is
// due by the clock, kLobbyPassMs after the previous one, whatever arrives:
// taken as soon as the queue is empty once it is due, so that what waits
// is heard first, and at the latest kLobbyPassOverdueMs later while a flood
// keeps the queue full. Between passes an idle thread polls the socket every
// kLobbyPollMs, so that a flood below the read rate never overflows the
// socket's queue and an answer waits no longer than that.
constexpr uint32_t kLobbyPassMs = 500;
constexpr uint32_t kLobbyPassOverdueMs = 20;
constexpr uint32_t kLobbyPollMs = 10;
struct LobbyPace {
  uint32_t nextPass;  // timeGetTime of the next pass
};
// Accept or join thread (pure logic): the pass is due at now.
bool LobbyPassDue(const LobbyPace& pace, uint32_t now, bool queueEmpty);
// Accept or join thread: the pass was made at now.
void LobbyPassDone(LobbyPace* pace, uint32_t now);
// Accept or join thread, queue empty: sleeps one poll step, never past the
// next pass. Given the session's socket it waits on it instead and wakes as
// soon as a datagram arrives, so that an answer is taken (and timed, for the
// round trip of net/LinkExchange.h) within a millisecond.
void LobbyIdleWait(const LobbyPace& pace, SOCKET socket = INVALID_SOCKET);
