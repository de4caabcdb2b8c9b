// Three PCs (a host and two clients, one NetSession each) in play on
// loopback, directly or through a FaultRelay, each with its own game thread.
#pragma once

#include <memory>

#include "FaultRelay.h"
#include "PlaySupport.h"

struct ThreePcPorts {
  uint16_t host;
  uint16_t client1;
  uint16_t client2;
  uint16_t relayBase;  // four relay ports from here when a relay is used
};

class ThreePcGame {
 public:
  // plan null: the PCs talk directly.
  ThreePcGame(const ThreePcPorts& ports, const FaultPlan* plan, uint32_t relaySeed = 7);
  ~ThreePcGame();
  bool ready() const;
  PlayPeer& pc(int slot) { return *pcs_[slot]; }
  FaultRelay* relay() { return relay_.get(); }
  // Seals the host's pair with each client as their lobby's handshake
  // leaves it (fresh nonces, no password; seal/), before StartAll. Returns
  // whether both pairs are sealed.
  bool SealAll();
  // Starts play on every PC (StartInGame); returns whether all started.
  bool StartAll();
  // Starts a game thread for every PC with its script.
  void Play(const GameScript scripts[3]);
  GameThread& game(int slot) { return *games_[slot]; }
  void JoinAll();
  // Makes a PC vanish: its receive thread stops and its socket closes
  // without a word to anyone.
  void Vanish(int slot);
  // The same without closing the socket: the PC never answers, and a test
  // can read what others keep sending it.
  void Silence(int slot);

 private:
  std::unique_ptr<PlayPeer> pcs_[3];
  std::unique_ptr<FaultRelay> relay_;
  std::unique_ptr<GameThread> games_[3];
};

// Compares what two PCs saw for frames [from, to); returns the first frame
// that differs or -1.
int FirstDifference(const GameRecord& a, const GameRecord& b, int from, int to);
