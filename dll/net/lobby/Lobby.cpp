// What the host's accept thread and the client's join thread share: the
// refusal rule of their starters, the start with the run flag raised first,
// opening the session socket and the end on a fatal socket error.
#include <cstring>

#include "net/NetSession.h"

bool LobbyMayStart(const NetSession* s) {
  if (s->socket != INVALID_SOCKET) return false;
  return !ThreadStillRunning(s->acceptThread) && !ThreadStillRunning(s->joinThread) &&
         !ThreadStillRunning(s->startThread) && !ThreadStillRunning(s->playThread) &&
         !ThreadStillRunning(s->endThread);
}

int32_t StartLoopThread(NetSession* s, HANDLE* field, volatile int32_t* running, WorkerProc proc) {
  *running = 1;
  if (StartWorkerThread(s, field, proc)) return 1;
  *running = 0;
  return 0;
}

void CloseLobby(NetSession* s, volatile int32_t* running) {
  ClearPeers(s);
  CloseSessionSocket(s);
  *running = 0;
}

void FailLobby(NetSession* s, volatile int32_t* running, int error) {
  CloseLobby(s, running);
  s->event.errorCode = error;
  ReportEvent(s, SocketError, true);
}

bool OpenLobbySocket(NetSession* s, volatile int32_t* running) {
  std::memset(&s->event, 0, sizeof s->event);
  SOCKET sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock == INVALID_SOCKET) {
    FailLobby(s, running, WSAGetLastError());
    return false;
  }
  s->socket = sock;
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
