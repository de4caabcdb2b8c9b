// Reflection: datagrams with a victim's source address sent to a host for
// 30 s, on the watchers' port and on the players' port in the lobby and in
// play, each kind from its own victim address (a raw socket that never
// answers). Per address, the bytes the forger sent in its name and the bytes
// the host sent it. With the rules on every address gets at most what was
// sent in its name; with them off the faults of the findings show (the
// watchers' port multiplies a forger's bytes by a hundred and more).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PlaySupport.h"
#include "RawWatcher.h"
#include "net/SpoofRules.h"
#include "watch/Watchers.h"

namespace {

constexpr DWORD kRunMs = 30000;
constexpr DWORD kLobbyMs = 5000;  // then play starts for the watchers

// One victim address and what is sent in its name.
struct Victim {
  std::string what;
  std::unique_ptr<RawWatcher> watchPort;  // toward the watchers' port
  std::unique_ptr<RawPeer> playersPort;   // toward a players' port
  PeerAddress to;
  uint64_t sent = 0, received = 0;
  DWORD every = 100, last = 0;
  std::vector<uint8_t> datagram;
};

void SendPlayers(Victim& v) {
  v.playersPort->Send(v.datagram.data(), static_cast<int>(v.datagram.size()), v.to);
  v.sent += v.datagram.size();
}

void DrainPlayers(Victim& v) {
  uint8_t in[kReceiveBufferSize];
  for (int k = 0; k < 10000; ++k) {
    const int n = v.playersPort->Receive(in, sizeof in, 0);
    if (n < 0) break;
    v.received += static_cast<uint64_t>(n);
  }
}

std::vector<uint8_t> Sealed(std::vector<uint8_t> d) {
  SealDatagram(d.data(), static_cast<int>(d.size()));
  return d;
}

void RunReflection(bool on, uint16_t lobbyPort, uint16_t playPort) {
  g_spoofRules = on;
  NetSession players;
  ConstructNetSession(&players);
  players.participantCount = 1;
  players.participantLimit = 3;
  PlayPeer lobby;
  ASSERT_EQ(StartHost(&lobby.session, lobbyPort, 3), 1);
  ASSERT_EQ(StartWatchHost(lobbyPort, kDefaultWatcherLimit, &players, nullptr, nullptr), 1);
  // A host in play whose two clients are silent raw sockets.
  RawPeer c1(static_cast<uint16_t>(playPort + 1)), c2(static_cast<uint16_t>(playPort + 2));
  PlayPeer play;
  const uint8_t playing[3] = {kSlotPlaying, kSlotPlaying, kSlotPlaying};
  play.SetUpHost(playPort, c1.address(), c2.address(), playing);
  ASSERT_EQ(StartInGame(&play.session), 1);

  std::vector<Victim> victims(8);
  uint8_t b[kReceiveBufferSize];
  victims[0].what = "watch: Request, Alive every 2 s, Wants";
  victims[1].what = "watch: the padded ask";
  victims[1].every = 500;
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> lobbyKinds = {
      {"lobby: 2-byte JoinRequest", Sealed({0, 0x40})},
      {"lobby: 2-byte Echo", Sealed({0, 0x80})},
      {"lobby: probe", {0x12, 0x34, 0x80, 0x56}},
      {"lobby: JoinRequest every 500 ms", std::vector<uint8_t>(b, b + BuildJoinRequest(b, kProtocolVersion))},
  };
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> playKinds = {
      {"play: 2-byte JoinRequest", Sealed({0, 0x40})},
      {"play: probe", {0x12, 0x34, 0x80, 0x56}},
  };
  for (int k = 0; k < 2; ++k) victims[k].watchPort.reset(new RawWatcher(lobbyPort));
  for (size_t k = 0; k < lobbyKinds.size(); ++k) {
    Victim& v = victims[2 + k];
    v.what = lobbyKinds[k].first;
    v.datagram = lobbyKinds[k].second;
    v.playersPort.reset(new RawPeer(static_cast<uint16_t>(lobbyPort + 10 + k)));
    v.to = LoopbackPeer(lobbyPort);
    if (k == 3) v.every = 500;
  }
  for (size_t k = 0; k < playKinds.size(); ++k) {
    Victim& v = victims[6 + k];
    v.what = playKinds[k].first;
    v.datagram = playKinds[k].second;
    v.playersPort.reset(new RawPeer(static_cast<uint16_t>(playPort + 10 + k)));
    v.to = LoopbackPeer(playPort);
  }

  std::atomic<bool> playingGame{false}, stop{false};
  std::thread game([&] {
    // The host's game from the end of the lobby: 60 frames a second.
    for (uint32_t f = 0; !stop; ++f) {
      if (!playingGame) {
        Sleep(5);
        f = 0;
        continue;
      }
      const InputWord w[3] = {static_cast<InputWord>(f & 0x1FF), 0x10, 0x20};
      WatchHostFrame(w);
      Sleep(16);
    }
  });
  RawWatcher& spoofed = *victims[0].watchPort;
  const std::vector<uint8_t> request = {0x0d, 0x60, 0x02, 0x02};
  spoofed.Send(request.data(), static_cast<int>(request.size()));
  const DWORD t0 = timeGetTime();
  DWORD lastAlive = 0, lastWant = 0;
  for (int pass = 0; pass < 1000000; ++pass) {
    const DWORD now = timeGetTime();
    if (now - t0 >= kRunMs) break;
    if (!playingGame && now - t0 >= kLobbyMs) {
      const uint8_t states[3] = {1, 1, 1};
      WatchHostPlay(states);
      playingGame = true;
    }
    if (now - lastAlive >= 2000) {
      lastAlive = now;
      WatchAliveFields alive = {kWatchPhaseStarted, 0, 0};
      spoofed.Send(b, BuildWatchAlive(b, alive, checksumSeed));
    }
    if (now - lastWant >= 20) {
      lastWant = now;
      spoofed.Send(b, BuildWatchWant(b, 0, checksumSeed));
    }
    Victim& asker = victims[1];
    if (now - asker.last >= asker.every) {
      asker.last = now;
      asker.watchPort->Send(b, BuildWatchAsk(b, kProtocolVersion, checksumSeed));
    }
    for (size_t k = 2; k < victims.size(); ++k) {
      Victim& v = victims[k];
      if (now - v.last >= v.every) {
        v.last = now;
        SendPlayers(v);
      }
      DrainPlayers(v);
    }
    for (int k = 0; k < 2; ++k) victims[k].watchPort->Drain();
    Sleep(2);
  }
  Sleep(300);
  for (int k = 0; k < 2; ++k) {
    victims[k].watchPort->Drain();
    victims[k].sent = victims[k].watchPort->bytesOut;
    victims[k].received = victims[k].watchPort->bytesIn;
  }
  for (size_t k = 2; k < victims.size(); ++k) DrainPlayers(victims[k]);
  stop = true;
  game.join();
  std::printf("rules %s, %lu s:\n", on ? "on" : "off", static_cast<unsigned long>(kRunMs / 1000));
  for (const Victim& v : victims) {
    std::printf("  %-42s in %8llu  out %9llu  (%.2fx)\n", v.what.c_str(),
                static_cast<unsigned long long>(v.sent), static_cast<unsigned long long>(v.received),
                v.sent ? static_cast<double>(v.received) / static_cast<double>(v.sent) : 0.0);
  }
  std::printf("  lobby host: %u answers withheld; play host: %u withheld\n",
              lobby.session.budget.withheld.load(), play.session.budget.withheld.load());
  if (on) {
    for (const Victim& v : victims) {
      EXPECT_LE(v.received, v.sent) << v.what;
      EXPECT_GT(v.sent, 0u) << v.what;
    }
    EXPECT_GT(victims[1].received, 0u) << "the asker's cookies";
    EXPECT_GT(victims[2].received, 0u) << "the version refusals still go out";
  } else {
    EXPECT_GT(victims[0].received, 100 * victims[0].sent) << victims[0].what;
    EXPECT_GT(victims[2].received, victims[2].sent) << victims[2].what;
    EXPECT_GT(victims[3].received, victims[3].sent) << victims[3].what;
  }
  StopWatchHost();
  EndSession(&lobby.session);
  EndSession(&play.session);
  EXPECT_TRUE(lobby.events.WaitFor(SessionEnded, 1, 15000));
  EXPECT_TRUE(play.events.WaitFor(SessionEnded, 1, 15000));
  DestructNetSession(&players);
  g_spoofRules = true;
}

TEST(Reflection, RulesOffShowTheFindings) { RunReflection(false, 23700, 23720); }

TEST(Reflection, NoAddressGetsMoreThanWasSentInItsName) { RunReflection(true, 23740, 23760); }

}  // namespace
