/*
 * Wires three sessions together over loopback and drives them from setup to teardown. The
 * constructor prepares only sockets, peer tables and the optional relay; SealAll may then add
 * keys, StartAll starts the sessions and Play the game threads. game() dereferences what Play
 * creates, so it must not be called earlier.
 */
#include "ThreePcGame.h"

#include "seal/SealBcrypt.h"
#include "seal/SealKeys.h"

ThreePcGame::ThreePcGame(const ThreePcPorts& ports, const FaultPlan* plan, uint32_t relaySeed) {
  for (auto& p : pcs_) p.reset(new PlayPeer);
  const uint8_t playing[3] = {kSlotPlaying, kSlotPlaying, kSlotPlaying};
  if (plan == nullptr) {
    pcs_[0]->SetUpHost(ports.host, LoopbackPeer(ports.client1), LoopbackPeer(ports.client2),
                       playing);
    pcs_[1]->SetUpClient(ports.client1, 1, LoopbackPeer(ports.host), playing);
    pcs_[2]->SetUpClient(ports.client2, 2, LoopbackPeer(ports.host), playing);
    return;
  }
  // With base 21904, client 1 talks to 21904 and client 2 to 21906, while the host knows them as
  // 21905 and 21907.
  const uint16_t b = ports.relayBase;
  std::vector<RelayLink> links = {{b, static_cast<uint16_t>(b + 1), ports.client1},
                                  {static_cast<uint16_t>(b + 2), static_cast<uint16_t>(b + 3),
                                   ports.client2}};
  relay_.reset(new FaultRelay(ports.host, links, *plan, relaySeed));
  pcs_[0]->SetUpHost(ports.host, LoopbackPeer(b + 1), LoopbackPeer(b + 3), playing);
  pcs_[1]->SetUpClient(ports.client1, 1, LoopbackPeer(b), playing);
  pcs_[2]->SetUpClient(ports.client2, 2, LoopbackPeer(b + 2), playing);
}

ThreePcGame::~ThreePcGame() {
  // The game threads use the sessions by pointer, so they must finish before the sessions go.
  JoinAll();
  for (auto& p : pcs_) p.reset();
  if (relay_) relay_->Stop();
}

bool ThreePcGame::ready() const {
  for (const auto& p : pcs_) {
    if (p->session.socket == INVALID_SOCKET) return false;
  }
  return relay_ == nullptr || relay_->ok();
}

namespace {

// Each side names the other by the address in its own table.
bool SealPair(NetSession* host, int slot, NetSession* client) {
  SealCrypto* crypto = SystemSealCrypto();
  if (!crypto) return false;
  uint8_t master[kSealKeyBytes] = {}, salt[kSealSaltBytes], j[kSealNonceBytes], h[kSealNonceBytes];
  SealPairKeys keys;
  // The chain stops at the first failure, so neither session gets a sealed peer before the keys
  // are derived.
  return crypto->Random(salt, sizeof salt) && crypto->Random(j, sizeof j) &&
         crypto->Random(h, sizeof h) &&
         DeriveSealPair(crypto, master, SealPurpose::Player, salt, j, h, 0, &keys) &&
         AddSessionSealedPeer(&host->seal, SealPeerKeyOf(host->peers[slot]), keys, true) &&
         AddSessionSealedPeer(&client->seal, SealPeerKeyOf(client->peers[0]), keys, false);
}

}  // namespace

bool ThreePcGame::SealAll() {
  return SealPair(&pcs_[0]->session, 1, &pcs_[1]->session) &&
         SealPair(&pcs_[0]->session, 2, &pcs_[2]->session);
}

bool ThreePcGame::StartAll() {
  bool all = true;
  // The call stands left of && so that one failed start does not skip the remaining PCs.
  for (auto& p : pcs_) all = StartInGame(&p->session) == 1 && all;
  return all;
}

void ThreePcGame::Play(const GameScript scripts[3]) {
  for (int s = 0; s < 3; ++s) games_[s].reset(new GameThread(&pcs_[s]->session, scripts[s]));
}

void ThreePcGame::JoinAll() {
  for (auto& g : games_) {
    // Null until Play has run; a game abandoned before that can still be destroyed.
    if (g) g->Join();
  }
}

void ThreePcGame::Vanish(int slot) {
  NetSession& s = pcs_[slot]->session;
  s.playRunning = 0;
  // Waited for before the socket closes, because the thread uses that socket.
  WaitAndCloseThread(&s.playThread);
  CloseSessionSocket(&s);
}

void ThreePcGame::Silence(int slot) {
  NetSession& s = pcs_[slot]->session;
  s.playRunning = 0;
  WaitAndCloseThread(&s.playThread);
}

int FirstDifference(const GameRecord& a, const GameRecord& b, int from, int to) {
  for (int n = from; n < to; ++n) {
    // The index is unchecked: both records need at least `to` frames.
    if (a.seen[n] != b.seen[n]) return n;
  }
  return -1;
}
