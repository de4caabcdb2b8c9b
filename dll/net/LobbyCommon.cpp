// What the host's accept thread and the client's join thread share: the
// refusal rule of their starters, the start with the run flag raised first,
// opening the session socket and the end on a fatal socket error.
#include <cstring>

#include "net/NetSession.h"

// Carries a lobby loop from its start to its end. LobbyMayStart refuses while the session socket
// is open or one of the five threads still runs; StartLoopThread raises the run flag before the
// thread exists, so a loop that tests it at once finds it up. OpenLobbySocket ends in FailLobby on
// an error, and the pause pair spaces out a loop's work.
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
  // Set before ReportEvent, so that the code is in place when the event goes out.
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

void BeginLobbyPause(LobbyPause* pause, DWORD lengthMs) {
  pause->start = timeGetTime();
  pause->length = lengthMs;
  pause->active = 1;
}

bool WaitOutLobbyPause(NetSession* s, LobbyPause* pause) {
  if (!pause->active) return false;
  // Unsigned subtraction survives the wrap of timeGetTime: from 0xFFFFFFF0 to 0x10 gives 32 ms.
  const DWORD elapsed = timeGetTime() - pause->start;
  if (elapsed >= pause->length) {
    pause->active = 0;
    return false;
  }
  const DWORD left = pause->length - elapsed;
  SOCKET sock = s->socket;
  if (sock == INVALID_SOCKET) {
    Sleep(left);
    return true;
  }
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(sock, &readable);
  timeval wait;
  wait.tv_sec = static_cast<long>(left / 1000);
  // The remainder goes in as microseconds: 1500 ms left is 1 s and 500000 us.
  wait.tv_usec = static_cast<long>((left % 1000) * 1000);
  // A datagram ends the wait early with the pause still active, so true does not mean the time is
  // up. A failed select returns at once; the Sleep keeps a calling loop from spinning.
  if (select(0, &readable, nullptr, nullptr, &wait) == SOCKET_ERROR) Sleep(left);
  return true;
}
