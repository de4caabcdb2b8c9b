// Shared fixtures of the lobby tests: an event recorder that is a
// SessionEventHandler, a raw UDP peer on 127.0.0.1 that sends exact
// datagrams, and bounded waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "net/NetSession.h"
#include "net/lobby/Lobby.h"
#include "PeerText.h"

// One reported event, copied during the handler call.
struct RecordedEvent {
  int32_t code;
  bool hasRecord;
  SessionEvent record;
  DWORD time;
};

class EventLog {
 public:
  static void Handler(int32_t code, SessionEvent* event, void* context);
  void Attach(NetSession* session);
  // Waits until `count` events with `code` have been seen (at most timeoutMs).
  bool WaitFor(int32_t code, DWORD timeoutMs, int count = 1);
  std::vector<RecordedEvent> Events();
  std::vector<RecordedEvent> Of(int32_t code);
  int Count(int32_t code);
  std::vector<int32_t> Codes();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

class RawPeer {
 public:
  // Binds to 127.0.0.1:port (0 = any free port).
  explicit RawPeer(uint16_t port = 0);
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  uint16_t Port() const { return port_; }
  PeerAddress Address() const;
  void SendTo(uint16_t port, const uint8_t* bytes, int length);
  // Receives one datagram within timeoutMs; returns its length or -1.
  int Receive(uint8_t* out, int capacity, DWORD timeoutMs, uint16_t* fromPort = nullptr);
  // Receives until a datagram of `type` arrives (others are kept in skipped).
  int ReceiveType(DatagramType type, uint8_t* out, DWORD timeoutMs, uint16_t* fromPort = nullptr);
  // Drops everything queued now.
  void Drain();

 private:
  SOCKET socket_;
  uint16_t port_;
};

// Winsock for the test process (sessions call WSAStartup themselves).
struct WinsockScope {
  WinsockScope();
  ~WinsockScope();
};

// 127.0.0.1 with port, as a peer-table entry.
PeerAddress LoopbackPeer(uint16_t port);

// Heap session with an EventLog attached; destroyed at scope end.
struct SessionUnderTest {
  SessionUnderTest();
  ~SessionUnderTest();
  NetSession* s;
  EventLog log;
};


// Waits until the host session's own socket is bound to port and a probe
// there is answered: the lobby loop runs. False on a SocketError (for
// example the port is taken by another run of the same test). Probes change
// no state.
bool WaitHostListening(SessionUnderTest& host, uint16_t port, DWORD timeoutMs = 10000);

// Polls cond every 5 ms for at most timeoutMs.
template <typename Cond>
bool WaitUntil(Cond cond, DWORD timeoutMs) {
  const DWORD t0 = GetTickCount();
  for (;;) {
    if (cond()) return true;
    if (GetTickCount() - t0 > timeoutMs) return false;
    Sleep(5);
  }
}
