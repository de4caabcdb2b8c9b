// Test support for the in-game exchange: sessions put straight into play on
// loopback (no lobby), a raw UDP peer, an event recorder and the game's role
// of one PC (record the local input, wait for all three, frame by frame).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "net/play/FramePace.h"
#include "net/NetSession.h"
#include "PeerText.h"
#include "net/lobby/Lobby.h"
#include "net/play/EndSession.h"
#include "net/play/FrameStep.h"
#include "net/play/InGameExchange.h"
#include "net/play/InGameReceive.h"
#include "net/play/ReliableSend.h"

PeerAddress LoopbackPeer(uint16_t port);
PeerAddress HostMarker();
// A non-blocking UDP socket bound to 127.0.0.1:port, or INVALID_SOCKET.
SOCKET OpenLoopbackSocket(uint16_t port);

// A raw peer for exact datagrams.
class RawPeer {
 public:
  explicit RawPeer(uint16_t port);
  ~RawPeer();
  bool ok() const { return socket_ != INVALID_SOCKET; }
  PeerAddress address() const { return LoopbackPeer(port_); }
  void Send(const uint8_t* bytes, int length, const PeerAddress& to);
  // Waits up to timeoutMs for one datagram; returns its length or -1.
  int Receive(uint8_t* buffer, int capacity, int timeoutMs, PeerAddress* from = nullptr);
  // Receives until timeoutMs passes with nothing matching type; returns the
  // length of the first datagram of that type, or -1.
  int ReceiveType(DatagramType type, uint8_t* buffer, int timeoutMs);

 private:
  uint16_t port_;
  SOCKET socket_;
};

struct RecordedEvent {
  int32_t code;
  bool hasRecord;
  SessionEvent record;
  std::vector<uint8_t> payload;  // DataReceived: the payload as handed on
  DWORD time;
};

// Thread-safe recorder installed as a session's event handler.
class EventLog {
 public:
  void Attach(NetSession* session);
  static void Handler(int32_t code, SessionEvent* event, void* context);
  std::vector<RecordedEvent> Snapshot();
  int Count(int32_t code);
  // Waits until at least count events of code have arrived (bounded by
  // timeoutMs); returns whether they did.
  bool WaitFor(int32_t code, int count, int timeoutMs);

 private:
  std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

// Puts a constructed session where a host's lobby leaves it: socket bound to
// ownPort, slot 0 the host marker, the clients at the given addresses (port
// 0: no client), the given slot states.
void SetUpHostSession(NetSession* session, uint16_t ownPort, const PeerAddress& client1,
                      const PeerAddress& client2, const uint8_t slotState[3]);

// A session in play without a lobby: socket bound to its own port, the peer
// table as the lobby leaves it, all three slots playing.
struct PlayPeer {
  NetSession session;
  EventLog events;
  PlayPeer();
  ~PlayPeer();
  // Host: slot 0 marker, clients at the given addresses (port 0: no client).
  void SetUpHost(uint16_t ownPort, const PeerAddress& client1, const PeerAddress& client2,
                 const uint8_t slotState[3]);
  void SetUpClient(uint16_t ownPort, int slot, const PeerAddress& host, const uint8_t slotState[3]);
};

struct DelayChange {
  int frame;  // applied just before this frame's input is recorded
  int delay;
};

// One PC's part of a game: frame n polls a random input, records it and
// waits for all three inputs of n.
struct GameScript {
  int frames = 0;
  uint32_t seed = 1;
  std::vector<DelayChange> delayChanges;
  // Stop after this many frames without telling anyone (a vanished PC), or
  // -1 to play all frames.
  int stopAfter = -1;
  // A frame budget: frame n does not begin before n * frameMs after the
  // first (0: as fast as the exchange goes).
  int frameMs = 0;
  // After the last frame the session is ended at once (EndSession), as the
  // game ends its online play at its end of play.
  bool endAfter = false;
  // The game's own schedule at this many frames a second, kept absolutely
  // (a frame that waited is made up), from the first frame on (0: none).
  int fps = 0;
  // The first frame comes this long after the thread starts.
  int startLateMs = 0;
  // Frames released by the frame pace (net/FramePace.h), with the round
  // trips and digests of NoteOnlineFrame, as the game's frame driver does.
  bool paced = false;
  bool autoDelay = false;  // with paced: the delay follows the line
};

struct GameRecord {
  std::vector<uint16_t> polled;                // the local input polled at each frame
  std::vector<std::array<uint16_t, 3>> seen;   // the three inputs of each frame
  int framesPlayed = 0;
  DWORD elapsedMs = 0;
  std::vector<DWORD> doneAt;                   // timeGetTime when each frame's inputs were all known
  // Paced play: the delay in force and the filtered advantage on each slot
  // at each frame, and the delay changes the adaptation made.
  std::vector<int> delay;
  std::vector<std::array<float, 3>> advantage;
  std::vector<DelayChange> adapted;
};

// Plays script on session on a thread of its own (the game's input thread).
class GameThread {
 public:
  GameThread(NetSession* session, const GameScript& script);
  ~GameThread();
  void Join();
  const GameRecord& record() const { return record_; }

 private:
  void Run();
  NetSession* session_;
  GameScript script_;
  GameRecord record_;
  std::thread thread_;
};

// What slot's inputs must be at every frame, given what its owner polled and
// when it changed its delay: frame n's input goes to frame n + delay, a
// raised delay repeats the last input, a lowered one drops inputs whose
// frame is already taken. Frames 0..2 are 0.
std::vector<int> ExpectedSchedule(const std::vector<uint16_t>& polled,
                                  const std::vector<DelayChange>& changes, int frames);
