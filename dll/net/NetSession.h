// The network session: one NetSession per process, its peer table, its
// phase, the per-slot records of play and the helpers every worker thread
// shares. The wire format lives in net/Protocol.h; the lobby threads in
// net/lobby, play in net/play, round trips and the desync check in net/link.
//
// Threads and locks
// - Lock order: slot 0's ringLock before another slot's (FillGoneSlotFromHost,
//   the only place that holds two); socketLock before seal.lock (the seal in
//   the socket's path, net/SessionSeal.h, seals and opens under the send's
//   or receive's socketLock; elsewhere seal.lock is taken alone). Every other
//   lock is taken alone: repeatLock, the link and desync locks
//   (net/LinkQuality.h, net/DesyncWatch.h); a send waits until the lock
//   before it is released.
// - socketLock is held for one sendto, recvfrom or closesocket (with the
//   seal's work on that datagram).
// - repeatLock guards repeat (the second copies of Inputs): the game's input
//   thread queues, the in-game receive thread takes; sent after release.
// - slots[s].ringLock guards slots[s].ring, its disagreement count and
//   arrivals.micros[s]. When a
//   departed slot is filled from the host's ring, slot 0's lock is taken
//   first, then the departed slot's.
// - Each worker thread's handle has one closer at a time: the end thread
//   stops (waits for and closes) the accept, join and receive threads, the
//   start thread the accept thread, the controller's thread the rest.
// - phase, the run flags, ringHead, inputDelay, messageSequence,
//   messageAcked and slotState are atomics: slotState is also written by the
//   game's input thread (a peer given up) and read by the game's threads.
//   The peer table, counters and the event record are not locked: the one
//   worker thread that owns the current phase writes them.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "net/AddressBudget.h"
#include "net/DesyncWatch.h"
#include "net/FrameBalance.h"
#include "net/InputRepeat.h"
#include "net/LinkQuality.h"
#include "net/PeerAddress.h"
#include "net/Protocol.h"
#include "net/SessionSeal.h"
#include "net/RelayPath.h"
#include "net/SrwLock.h"
#include "net/UdpSocket.h"
#include "seal/RoomPassword.h"

// 16 bits per player and frame; bits 0..8 are the nine buttons.
typedef uint16_t InputWord;
constexpr InputWord kInputUnknown = 0xFFFF;

constexpr int kSlotCount = 3;
constexpr int kRingSize = 64;
constexpr uint16_t kProtocolVersion = 0x0202;
// The host's address as a client was given it: an address, or a name of up
// to 253 characters, and the terminator.
constexpr size_t kHostTextBytes = 256;

// Per-slot state in slotState.
constexpr uint8_t kSlotNoPlayer = 0;
constexpr uint8_t kSlotPlaying = 1;
constexpr uint8_t kSlotGone = 2;

// A peer table entry is a PeerAddress (net/PeerAddress.h): empty when its
// port is 0; the host's own slot 0 holds the marker port value 1
// (kHostMarkerPort) and no address.
constexpr uint16_t kHostMarkerPort = 1;

struct SessionEvent {
  uint32_t hostVersion;     // refusal: host version (low 16 bits; for reason 1 the low byte is the count)
  PeerAddress peerAddress;  // the peer concerned
  int32_t count;            // participant count after the event
  int32_t limit;            // participant limit
  int32_t slot;             // own slot (accept), acknowledging slot (start), origin slot (data)
  int32_t reason;           // 0 = version differs, 1 = entry closed or full
  const uint8_t* data;      // received payload (inside messageBuffer)
  int32_t length;           // payload length in bytes
  int32_t errorCode;        // Winsock error of a fatal socket error
  const char* hostText;     // HostNotFound: the host's name as given (hostAddressText)
  int32_t relayFailure;     // RelayFailed: a TurnFailure, or kRelayNameNotFound / kRelayNoRoute
};

// RelayFailed before the server was asked at all.
constexpr int32_t kRelayNameNotFound = 100;  // the server's name does not resolve
constexpr int32_t kRelayNoRoute = 101;       // no address of it the socket reaches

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
  // Client join: the host's name could not be resolved (nothing was sent).
  HostNotFound = 15,
  // Sealed sessions (seal/), codes of this system's own:
  // SealRefused: a handshake refused. reason is a SealRefusalReason; on the
  // host peerAddress is the refused peer's. Client: the join is over.
  SealRefused = 16,
  // Host accept, with the relay chosen: friends can send to the relayed
  // address (peerAddress), the server's self-test passed.
  RelayOpened = 17,
  // Host accept: the relay could not be had or was lost (relayFailure,
  // errorCode: the server's error code or 0). Friends on the LAN still join.
  // Also in play, from the in-game receive thread: the relay lost.
  RelayFailed = 18,
};

// SessionEvent::reason of SealRefused.
enum SealRefusalReason : int32_t {
  kSealReasonWrongPassword = 1,  // the confirm tags differ
  kSealReasonNeedsPassword = 2,  // client: the room has a password, this PC none
  kSealReasonCannotSeal = 3,     // host: a peer that cannot seal asks to join a password
                                 // room; client: the host cannot seal, and this PC has a password
};

// English name of an event code ("PeerJoined", ...), "Unknown" for others.
const char* SessionEventName(int32_t code);

// Called on the reporting worker thread; event is null for reports without a
// record. context is NetSession::eventContext, passed unchanged.
typedef void (*SessionEventHandler)(int32_t code, SessionEvent* event, void* context);

// Which worker thread owns the session, set where the threads start and
// end. Idle: no thread and no socket of a lobby (a test may still hand a
// socket to StartInGame). Ready: the lobby is over (PlayStarts reported),
// the socket stays open for play. Ended: the end thread has reported
// SessionEnded.
enum class SessionPhase : int32_t {
  Idle,
  Accepting,  // host: the accept thread admits clients
  Joining,    // client: the join thread asks for a slot and waits for the start
  Starting,   // host: the start thread notifies the clients
  Ready,      // lobby over, play not yet started
  InPlay,     // the in-game receive thread runs
  Ending,     // the end thread says goodbye
  Ended,
};
// English name of a phase ("Accepting", ...).
const char* SessionPhaseName(SessionPhase phase);

// What the session keeps of the player in one slot for play.
struct SlotRecord {
  SrwLock ringLock;                       // guards ring and ringDisagreements
  InputWord ring[kRingSize];                 // kInputUnknown = not yet known
  std::atomic<int32_t> ringHead;             // ring index of the newest cell written
  int32_t ringDisagreements;                 // received windows in a row that contradicted the ring
  uint32_t lastInputSend[kSlotCount];        // to each destination slot, timeGetTime ms
  uint32_t lastResendAnswer[kSlotCount];     // last answered request of each destination
  uint32_t lastRequestPassedOn;              // host: last request passed on to this client
  std::atomic<int32_t> messageAcked;         // as destination: 1 = the current Data acknowledged
};

struct NetSession {
  uint16_t version;             // 0x0202, shown as 2.02
  uint8_t checksumSeed;         // the protocol's check-byte seed
  char hostAddressText[kHostTextBytes];  // client: the host's address or name, NUL-terminated
  uint16_t port;                // host: port to bind; client: host's port (host order)
  SOCKET socket;                // INVALID_SOCKET when no session is open
  UdpPath socketPath;           // the socket's family and transform (net/UdpSocket.h)
  PeerAddress peers[kSlotCount];  // host: 0 = itself (marker), 1..2 clients; client: 0 = host
  int32_t participantCount;     // host: participants including the host
  int32_t participantLimit;     // host: at most 3
  int32_t localSlot;            // 0 on the host; the given slot on a client
  std::atomic<uint8_t> slotState[kSlotCount];  // kSlotNoPlayer / ...Playing / ...Gone (wire bytes)
  std::atomic<SessionPhase> phase;
  HANDLE acceptThread;
  HANDLE joinThread;
  HANDLE startThread;
  HANDLE playThread;
  HANDLE endThread;
  std::atomic<int32_t> acceptRunning;  // cleared by others to stop the thread
  std::atomic<int32_t> joinRunning;
  std::atomic<int32_t> playRunning;
  SlotRecord slots[kSlotCount];
  std::atomic<int32_t> inputDelay;                 // -1 outside play, 0..5 in play
  uint8_t messageBuffer[kSlotCount][kMaxPayload];  // last Data payload per origin slot
  std::atomic<int32_t> messageSequence;            // 0..127, last Data sent
  int32_t absentFollowsHost[2];                    // slots 1 and 2
  SessionEventHandler eventHandler;
  void* eventContext;
  SessionEvent event;
  SrwLock socketLock;
  // Round trips and the desync check (net/link/LinkExchange.h), each under
  // its own lock.
  LinkQuality link;
  DesyncWatch desync;
  // Second copies of the regular Inputs for the peers that wait for them
  // (net/InputRepeat.h).
  SrwLock repeatLock;
  InputRepeat repeat;
  // When each ring cell became known (net/FrameBalance.h); slots[s].ringLock.
  FrameArrivals arrivals;
  // Host: what may still be sent to each address that has not answered this
  // PC (net/AddressBudget.h). The worker thread that owns the phase (accept,
  // start, in-game receive, end) alone uses it, so it has no lock.
  AddressBudget budget;
  // The room password (UTF-8; empty: none), set by the launcher before a
  // lobby starts and read by the lobby threads; never sent, logged or shown.
  RoomPassword roomPassword;
  // Which peers are sealed, and the lobby's handshake (net/SessionSeal.h);
  // the seal sits in socketPath (its transform) from SetSessionSocket on.
  SessionSeal seal;
  SealTransform sealTransform;
  // The host's relay (net/RelayPath.h): what the launcher chose, set before
  // StartHost; the allocation on the session's socket, under socketLock for
  // its sends, receives and ticks.
  RelaySettings relaySettings;
  RelayPath relay;
};

static_assert(std::atomic<uint8_t>::is_always_lock_free && sizeof(std::atomic<uint8_t>) == 1,
              "a slot state is one lock-free byte");

// Moves the phase from `from` to `to`; false (and no change) when the
// session is in another phase by then. Any thread; atomic.
bool MovePhase(NetSession* session, SessionPhase from, SessionPhase to);

// The three slot states as the wire's bytes (a notice, the watchers).
// Any thread; three atomic loads, no lock.
void CopySlotStates(const NetSession* session, uint8_t states[kSlotCount]);
// Sets the three slot states. Thread: the owner of the phase (or a test
// before any worker runs); three atomic stores, no lock.
void SetSlotStates(NetSession* session, const uint8_t states[kSlotCount]);

// The room password of the next lobbies (a copy; password may be wiped
// after). Thread: the launcher's (or the check tool's main thread), while no
// lobby thread runs; no lock.
void SetRoomPassword(NetSession* session, const RoomPassword& password);

// ---------------------------------------------------------------------------
// Construction and destruction (session controller's thread).

// Constructs a session in place: every field to its initial value, WSAStartup
// 2.0 (result not checked).
void ConstructNetSession(NetSession* session);
// Releases reliable senders, stops every worker thread and waits for each
// (end thread first, so a goodbye in progress finishes, then the start
// thread, then the rest) without a time limit; then clears the peers, slot
// states and rings, closes the socket, WSACleanup. Does not free.
void DestructNetSession(NetSession* session);
// Heap forms of the two above; CreateNetSession returns null when memory
// cannot be had.
NetSession* CreateNetSession();
void DestroyNetSession(NetSession* session);

// ---------------------------------------------------------------------------
// Peer table (pure logic over the table; called by the worker thread that
// owns the current phase).

// Two addresses match when their addresses (family, bytes, zone) and ports
// are equal; an empty slot (a, port 0) matches nothing.
bool PeerMatches(const PeerAddress& a, const PeerAddress& b);
bool PeerEmpty(const PeerAddress& slot);
// A remote peer: stored port value greater than the host marker.
bool PeerIsRemote(const PeerAddress& slot);
// Known peer: slot | 0x8000; new peer: slot (address copied in); no room, or
// an address with port 0: -1.
int32_t FindOrAddPeer(NetSession* session, int32_t limit, const PeerAddress* address);
constexpr int32_t kKnownPeerBit = 0x8000;
// Clears the matching slot and returns its number, or -1.
int32_t RemovePeer(NetSession* session, const PeerAddress* address);
// First matching slot number, or -1.
int32_t FindPeer(NetSession* session, const PeerAddress* address);
void ClearPeers(NetSession* session);

// ---------------------------------------------------------------------------
// Shared by the worker threads (any thread; takes socketLock for the call).

// UdpSend (net/UdpSocket.h) on the session's path under socketLock;
// returns its result, or SOCKET_ERROR without sending when socket is no
// longer the session's own (another thread closed it after the caller read
// it).
int SendLocked(NetSession* session, SOCKET socket, const void* bytes, int length,
               const PeerAddress* destination);
// Seals bytes[0..length) with the session's check byte and sends it.
int SendDatagram(NetSession* session, uint8_t* bytes, int length, const PeerAddress* destination);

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
                              PeerAddress* source, int* length, int* errorCode);

// Test seam: when set, called before each receive; returning a nonzero
// Winsock error code makes that receive fail with it from *source without
// touching the socket (Wine reports no reset on a socket not connected
// anywhere, as the host's).
typedef int (*ReceiveFaultHook)(NetSession* session, PeerAddress* source);
extern ReceiveFaultHook g_receiveFaultHook;

// Host, the answers to addresses (net/AddressBudget.h): a datagram of length
// bytes arrived from source, and whether bytes may now go back to it. In
// the lobby every address counts until it has answered a Status; from the
// start on, the players of the table are free and every other address
// counts. With the rules of net/SpoofRules.h off, everything may be sent.
// Thread: the owner of the phase; no lock.
void NoteArrival(NetSession* session, const PeerAddress& source, int length);
bool MayAnswer(NetSession* session, const PeerAddress& to, int bytes);
// Whether MayAnswer would allow bytes, without counting them.
bool CouldAnswer(NetSession* session, const PeerAddress& to, int bytes);
// Sends bytes as they are (SendLocked on the session's socket) when
// MayAnswer allows it: SendLocked's result, or 0 when held back.
// Thread: the owner of the phase; socketLock for the send.
int SendAnswer(NetSession* session, const uint8_t* bytes, int length, const PeerAddress* to);

// Reports code with the record (withRecord) or null; skipped without handler.
void ReportEvent(NetSession* session, int32_t code, bool withRecord);
// Stores a socket the caller opened as the session's, with its path.
// Thread: the lobby thread that opened it; takes socketLock.
void SetSessionSocket(NetSession* session, SOCKET socket, const UdpPath& path);
// Closes socket if set and stores INVALID_SOCKET.
void CloseSessionSocket(NetSession* session);
// True when handle is set and GetExitCodeThread reports STILL_ACTIVE.
bool ThreadStillRunning(HANDLE thread);
// Waits without a time limit, closes the handle and clears the field.
void WaitAndCloseThread(HANDLE* thread);
// Closes the previous handle in *field, starts proc(session) with
// StartRunningThread (back once the thread runs), which stores the handle
// in *field as soon as the thread exists. Returns 1 on success.
typedef unsigned(__stdcall* WorkerProc)(void* session);
int32_t StartWorkerThread(NetSession* session, HANDLE* field, WorkerProc proc);
// Ends the calling worker thread through the run-time, exit code 0.
void EndWorkerThread();

