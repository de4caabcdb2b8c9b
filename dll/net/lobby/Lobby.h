// The lobby: the host's accept thread admits clients, the client's join
// thread asks for a slot, the host's start thread notifies the clients that
// play starts. Each starter returns 1 when a thread was started, 0 when
// refused; the launcher's thread calls them.
#pragma once

#include <atomic>
#include <cstdint>

#include "net/NetSession.h"

// StartHost and StartJoin set the thread's run flag before starting it, so
// that a stop request (EndSession, destruction) made before the thread has
// reached its receive loop is not lost.
//
// Host: refuses while socket is set or the session is not Idle or Ended.
// limit is clamped to at most 3.
int32_t StartHost(NetSession* session, uint16_t port, int32_t limit);
// Client: address is the host's address or name as the player gave it
// (ANSI; see ClassifyAddressText in net/PeerAddress.h), copied up to its
// NUL and at most kHostTextBytes - 1 characters. Refuses text that is
// neither. A port in the text wins over port. The join thread resolves a
// name (HostNotFound when it cannot, and nothing is sent).
int32_t StartJoin(NetSession* session, const char* address, uint16_t port);
// Host, start of play: refuses without a socket or while the join, start,
// in-game or end thread owns the session; the start thread itself stops
// the accept thread. Ready (PlayStarts) or Idle (NobodyJoined) after it.
int32_t StartPlay(NetSession* session);

// ---------------------------------------------------------------------------
// What the accept and join threads share (Lobby.cpp).

// Launcher's thread: StartHost and StartJoin may go on, as no socket is open
// and the session is Idle or Ended.
bool LobbyMayStart(const NetSession* session);
// Launcher's thread: raises *running and moves the phase from Idle or Ended
// to phase, then starts proc into *field; undoes both when no thread could
// be started. Returns 1 when started.
int32_t StartLoopThread(NetSession* session, HANDLE* field, std::atomic<int32_t>* running,
                        SessionPhase phase, WorkerProc proc);
// Accept or join thread, its last step: the session goes from phase back to
// Idle, unless another thread (start, end) has taken it over.
void LeaveLobbyThread(NetSession* session, SessionPhase phase);
// Accept or join thread, first step: clears the event record.
void BeginLobbyThread(NetSession* session);
// Accept or join thread: stores the socket it opened (net/UdpSocket.h) as
// the session's. When none could be opened (INVALID_SOCKET), fails as
// FailLobby does with error and returns false.
bool TakeLobbySocket(NetSession* session, std::atomic<int32_t>* running, SOCKET socket,
                     const UdpPath& path, int error);
// Accept or join thread: peer table cleared, socket closed (INVALID_SOCKET),
// *running cleared.
void CloseLobby(NetSession* session, std::atomic<int32_t>* running);
// Accept or join thread, fatal socket error: CloseLobby, then SocketError
// reported with error.
void FailLobby(NetSession* session, std::atomic<int32_t>* running, int error);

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
