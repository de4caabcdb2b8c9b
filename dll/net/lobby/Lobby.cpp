// What the host's accept thread and the client's join thread share: the
// refusal rule of their starters, the start with the run flag raised first,
// the phase they leave behind, opening the session socket and the end on a
// fatal socket error.
#include <cstring>

#include "net/lobby/Lobby.h"

bool LobbyMayStart(const NetSession* s) {
  if (s->socket != INVALID_SOCKET) return false;
  const SessionPhase phase = s->phase;
  return phase == SessionPhase::Idle || phase == SessionPhase::Ended;
}

int32_t StartLoopThread(NetSession* s, HANDLE* field, std::atomic<int32_t>* running,
                        SessionPhase phase, WorkerProc proc) {
  const SessionPhase before = s->phase;
  if (before != SessionPhase::Idle && before != SessionPhase::Ended) return 0;
  *running = 1;
  s->phase = phase;
  if (StartWorkerThread(s, field, proc)) return 1;
  s->phase = before;
  *running = 0;
  return 0;
}

void LeaveLobbyThread(NetSession* s, SessionPhase phase) {
  // A join thread that saw the start keeps its socket for play.
  const bool ready = phase == SessionPhase::Joining && s->socket != INVALID_SOCKET;
  MovePhase(s, phase, ready ? SessionPhase::Ready : SessionPhase::Idle);
}

void CloseLobby(NetSession* s, std::atomic<int32_t>* running) {
  ClearPeers(s);
  CloseSessionSocket(s);
  *running = 0;
}

void FailLobby(NetSession* s, std::atomic<int32_t>* running, int error) {
  CloseLobby(s, running);
  s->event.errorCode = error;
  ReportEvent(s, SocketError, true);
}

void BeginLobbyThread(NetSession* s) { std::memset(&s->event, 0, sizeof s->event); }

bool TakeLobbySocket(NetSession* s, std::atomic<int32_t>* running, SOCKET sock, const UdpPath& path,
                     int error) {
  if (sock == INVALID_SOCKET) {
    FailLobby(s, running, error);
    return false;
  }
  SetSessionSocket(s, sock, path);
  return true;
}

bool LobbyPassDue(const LobbyPace& pace, uint32_t now, bool queueEmpty) {
  const int32_t late = static_cast<int32_t>(now - pace.nextPass);
  return late >= (queueEmpty ? 0 : static_cast<int32_t>(kLobbyPassOverdueMs));
}

void LobbyPassDone(LobbyPace* pace, uint32_t now) { pace->nextPass = now + kLobbyPassMs; }

void LobbyIdleWait(const LobbyPace& pace, SOCKET socket) {
  const int32_t left = static_cast<int32_t>(pace.nextPass - timeGetTime());
  if (left <= 0) return;
  const DWORD step = left < static_cast<int32_t>(kLobbyPollMs) ? static_cast<DWORD>(left)
                                                                 : kLobbyPollMs;
  if (socket != INVALID_SOCKET) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval wait = {0, static_cast<long>(step) * 1000};
    if (select(0, &readable, nullptr, nullptr, &wait) != SOCKET_ERROR) return;
  }
  Sleep(step);
}
