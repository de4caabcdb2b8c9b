#include "LobbyTestSupport.h"

#include "RawSockets.h"

#include <chrono>
#include <cstring>

void EventLog::Handler(int32_t code, SessionEvent* event, void* context) {
  EventLog* log = static_cast<EventLog*>(context);
  RecordedEvent e;
  e.code = code;
  e.hasRecord = event != nullptr;
  std::memset(&e.record, 0, sizeof e.record);
  // A null event leaves the record all zero; hasRecord tells that from a real event with zero
  // fields.
  if (event != nullptr) e.record = *event;
  e.time = timeGetTime();
  {
    std::lock_guard<std::mutex> lock(log->mutex_);
    log->events_.push_back(e);
  }
  log->changed_.notify_all();
}

void EventLog::Attach(NetSession* session) {
  session->eventHandler = &EventLog::Handler;
  session->eventContext = this;
}

bool EventLog::WaitFor(int32_t code, DWORD timeoutMs, int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The whole log is recounted on each wake-up, so events recorded before the call count too: with
  // count 2 and one already logged, one more is enough.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    int n = 0;
    for (const auto& e : events_) n += e.code == code;
    return n >= count;
  });
}

std::vector<RecordedEvent> EventLog::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> EventLog::Of(int32_t code) {
  std::vector<RecordedEvent> out;
  for (const auto& e : Events())
    if (e.code == code) out.push_back(e);
  return out;
}

int EventLog::Count(int32_t code) { return static_cast<int>(Of(code).size()); }

std::vector<int32_t> EventLog::Codes() {
  std::vector<int32_t> out;
  for (const auto& e : Events()) out.push_back(e.code);
  return out;
}

RawPeer::RawPeer(uint16_t port) {
  socket_ = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local;
  std::memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = inet_addr("127.0.0.1");
  local.sin_port = htons(port);
  bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local);
  int length = sizeof local;
  getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length);
  port_ = ntohs(local.sin_port);
  // Without this, recvfrom would block on an empty queue, so Receive could miss its deadline and
  // Drain would not return.
  u_long nonBlocking = 1;
  ioctlsocket(socket_, FIONBIO, &nonBlocking);
}

RawPeer::~RawPeer() { closesocket(socket_); }

PeerAddress RawPeer::Address() const { return LoopbackPeer(port_); }

void RawPeer::SendTo(uint16_t port, const uint8_t* bytes, int length) {
  sockaddr_in to;
  std::memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  to.sin_port = htons(port);
  sendto(socket_, reinterpret_cast<const char*>(bytes), length, 0,
         reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

int RawPeer::Receive(uint8_t* out, int capacity, DWORD timeoutMs, uint16_t* fromPort) {
  const DWORD t0 = GetTickCount();
  for (;;) {
    sockaddr_in from;
    int fromLength = sizeof from;
    int n = recvfrom(socket_, reinterpret_cast<char*>(out), capacity, 0,
                     reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n >= 0) {
      if (fromPort != nullptr) *fromPort = ntohs(from.sin_port);
      return n;
    }
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms.
    if (GetTickCount() - t0 > timeoutMs) return -1;
    Sleep(1);
  }
}

int RawPeer::ReceiveType(DatagramType type, uint8_t* out, DWORD timeoutMs, uint16_t* fromPort) {
  const DWORD t0 = GetTickCount();
  for (;;) {
    const DWORD spent = GetTickCount() - t0;
    if (spent > timeoutMs) return -1;
    // Only the remaining time is passed on, so unwanted datagrams cannot extend the wait: after 30
    // of 100 ms, 70 are left.
    int n = Receive(out, kReceiveBufferSize, timeoutMs - spent, fromPort);
    if (n < 0) return -1;
    if (IsType(out, n, type)) return n;
  }
}

void RawPeer::Drain() {
  uint8_t buffer[kReceiveBufferSize];
  // An oversized datagram fails with WSAEMSGSIZE but is already off the queue, so draining
  // continues. The pass limit ends the loop even if a sender keeps refilling the queue.
  for (int i = 0; i < 100000; ++i)
    if (recvfrom(socket_, reinterpret_cast<char*>(buffer), sizeof buffer, 0, nullptr, nullptr) < 0 &&
        WSAGetLastError() != WSAEMSGSIZE)
      return;
}

WinsockScope::WinsockScope() {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
}

WinsockScope::~WinsockScope() { WSACleanup(); }

PeerAddress LoopbackPeer(uint16_t port) { return Loopback4(port); }

SessionUnderTest::SessionUnderTest() : s(CreateNetSession()) { log.Attach(s); }

// The session holds a bare pointer to the log; destroying it here, before the members go, keeps
// that pointer valid meanwhile.
SessionUnderTest::~SessionUnderTest() { DestroyNetSession(s); }

bool WaitHostListening(SessionUnderTest& host, uint16_t port, DWORD timeoutMs) {
  const DWORD t0 = GetTickCount();
  for (;;) {
    if (host.log.Count(SocketError) > 0 || GetTickCount() - t0 > timeoutMs) return false;
    SOCKET bound = host.s->socket;
    if (bound != INVALID_SOCKET && RawSocketPort(bound) == port) break;
    Sleep(5);
  }
  RawPeer prober;
  const uint8_t probe[kProbeLength] = {0, 0, kProbeMarker, 0};
  uint8_t in[kReceiveBufferSize];
  while (GetTickCount() - t0 < timeoutMs) {
    prober.SendTo(port, probe, kProbeLength);
    int n = prober.Receive(in, sizeof in, 50);
    if (n == kProbeLength && in[2] == 0x82) return host.log.Count(SocketError) == 0;
  }
  return false;
}
