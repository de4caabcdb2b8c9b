// A UDP relay between a host and its clients that drops, duplicates, delays
// (and so reorders) datagrams. Each client talks to its own client-facing
// port; the relay passes its datagrams on to the host from a host-facing
// port, which is the client's address in the host's peer table.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

struct FaultPlan {
  int lossPercent = 0;       // each datagram, each direction
  int duplicatePercent = 0;  // a second copy, delayed on its own
  int maxDelayMs = 0;        // each copy waits a uniform 0..maxDelayMs
  int fixedDelayMs = 0;      // every copy waits this long first, each way
  // Single datagrams held back: on every path (link, direction, type, source
  // slot) of Inputs and InputRequest, every holdEvery-th datagram waits
  // until holdFrames more of that path have passed, about holdFrames frames.
  int holdEvery = 0;
  int holdFrames = 0;
};

struct RelayLink {
  uint16_t clientFacingPort;  // the client's peer table names this port for the host
  uint16_t hostFacingPort;    // the host's peer table names this port for the client
  uint16_t clientPort;        // where the client's socket is bound; 0: learnt from
                              // the client's first datagram (a joining session)
};

// One datagram seen by the relay (before faults).
struct RelayedDatagram {
  DWORD time;
  int link;
  bool toHost;
  uint8_t type;
  uint8_t byte2;
  uint8_t byte3;
  int length;
};

class FaultRelay {
 public:
  FaultRelay(uint16_t hostPort, const std::vector<RelayLink>& links, const FaultPlan& plan,
             uint32_t seed);
  ~FaultRelay();
  bool ok() const { return ok_; }
  // Stops the relay thread (also done by the destructor).
  void Stop();
  std::vector<RelayedDatagram> Seen();
  // Bytes that arrived from each side: [link][0] from the client, [link][1]
  // from the host toward that client.
  uint64_t BytesFrom(int link, bool fromHost);
  // Held-back datagrams passed on so far, per direction (0: to the host).
  int HeldBackSent(bool toHost);
  // From now on every copy waits this long first, each way. Any thread.
  void SetFixedDelay(int ms) { fixedDelay_ = ms; }
  // Makes a datagram arrive as if from a peer: on link, toward the host
  // from the client's address in the host's table, or toward the client
  // from the host's address in the client's table. Any thread.
  void Inject(int link, bool toHost, const uint8_t* bytes, int length);

 private:
  struct Pending {
    DWORD due;
    SOCKET from;
    sockaddr_in to;
    int length;
    uint8_t bytes[600];
  };
  void Run();
  struct Held {
    int path;
    int releaseAt;
    bool toHost;
    Pending datagram;
  };
  void Forward(SOCKET from, const sockaddr_in& to, const uint8_t* bytes, int length, int path,
               bool toHost);
  sockaddr_in Destination(int link, bool toHost) const;

  uint16_t hostPort_;
  std::vector<RelayLink> links_;
  FaultPlan plan_;
  uint32_t seed_;
  bool ok_ = true;
  std::vector<SOCKET> clientSide_;
  std::vector<SOCKET> hostSide_;
  std::vector<Pending> pending_;
  std::vector<RelayedDatagram> seen_;
  std::vector<uint64_t> bytes_;
  std::vector<uint16_t> learntClientPort_;
  std::vector<int> pathCount_;
  std::vector<Held> held_;
  int heldSent_[2] = {0, 0};
  std::mutex injectMutex_;
  std::mutex mutex_;
  std::atomic<bool> running_{true};  // cleared by Stop, read by the relay thread
  std::atomic<int> fixedDelay_{0};
  std::thread thread_;
  uint32_t random_;
};
