// A stranger floods a port at full rate, unpaced, while the legitimate PCs
// wait: the host's lobby port, a client's lobby port, and the host's port
// during the start. The lobby threads must keep their timed duties (the
// host's Status every 500 ms and its silence check, the client's silence
// check) by the clock; nobody may be dropped; then the start must work.
// Each case is its own CTest entry with its own ports (selected with
// --gtest_filter), so they run side by side. Each case also checks where
// the flood went: the host's port takes it in (the host's thread finds at
// least a floor of datagrams waiting, and no more than were sent), while a
// client's socket, connected to its host, has the system drop it (the
// flood is sent at full rate, and the client's thread finds only its host's
// datagrams waiting). The rest of what the flood cost in reads and in Status
// gaps is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <thread>
#include <vector>

#include "HostileBytes.h"
#include "LobbyTestSupport.h"
#include "RawSockets.h"
#include "net/play/InGameReceive.h"

namespace {

constexpr DWORD kFloodMs = 30000;
// Four senders in this process outrun the lobby thread's reads four or five
// times over, so that the system's queue overflows and drops datagrams at
// random, the legitimate ones among them. During the start two senders
// (about twice the read rate): an acknowledgement dropped from the queue
// costs a notice, and ten of them must not all be lost.
constexpr int kLobbyFloodThreads = 4;
constexpr int kStartFloodThreads = 2;
// Status every 500 ms: on a loaded machine a gap may stretch, but never to
// the seconds that a starved accept thread shows.
constexpr DWORD kLongestStatusGapMs = 2000;
constexpr DWORD kWait = 5000;
// Wine's receiving thread reads 2 500 to 3 000 datagrams/s; the legitimate
// PCs send a few per second. A flood that reached the thread is far above
// the floor, one that went elsewhere (or was never sent) far below it.
constexpr int kFewestDeliveredPerSecond = 100;
// What the legitimate PCs may have sent to the flooded port meanwhile.
constexpr int kLegitimateAllowance = 2000;
// A host sends its client a few datagrams per second (Status every 500 ms
// and the answers); a client that took in strangers would see thousands.
constexpr int kMostFromTheHostPerSecond = 20;
// Senders that send at all manage tens of thousands per second here.
constexpr int kFewestSentPerSecond = 1000;

using Rng = XorShift;

// What a stranger sends: random bytes, and well-formed lobby datagrams with
// a valid check byte (requests of another version, leaves, probes, echoes,
// acknowledgements, forged host datagrams), many of which a host answers.
int StrangerDatagram(Rng& rng, uint8_t* out) {
  const uint8_t states[3] = {1, 1, 1};
  switch (rng.Below(12)) {
    case 0: return BuildJoinRequest(out, 0x0201);
    case 1: return BuildBare(out, DatagramType::Leave);
    case 2: return BuildBare(out, DatagramType::StatusAck);
    case 3: return BuildBare(out, DatagramType::StartAck);
    case 4: return BuildStatus(out, 1, 3, 3);
    case 5: return BuildJoinAccept(out, 2, 3, 3);
    case 6: return BuildStartNotice(out, 1, 3, 3, states);
    case 7: return BuildJoinRefuseFull(out, 3);
    case 8: {
      const uint8_t probe[4] = {0x12, 0x34, kProbeMarker, 0x56};
      std::memcpy(out, probe, sizeof probe);
      return kProbeLength;
    }
    default: {
      const int n = 1 + rng.Below(40);
      for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(rng.Next());
      return n;
    }
  }
}

// Threads that send as fast as they can to one port until stopped.
class Flood {
 public:
  Flood(uint16_t toPort, int senders) {
    for (int t = 0; t < senders; ++t)
      threads_.emplace_back([this, toPort, t] {
        RawPeer stranger;
        Rng rng(0x2545F491u * static_cast<uint32_t>(t + 1));
        uint8_t out[kReceiveBufferSize];
        while (!stop_.load()) {
          stranger.SendTo(toPort, out, StrangerDatagram(rng, out));
          ++sent_;
          if ((sent_.load() & 1023) == 0) stranger.Drain();
        }
      });
    started_ = GetTickCount();
  }
  ~Flood() { Stop(); }
  struct Figures {
    int sent;
    int perSecond;
  };
  // Stops the senders; returns the datagrams sent, in all and per second.
  Figures Stop() {
    if (!stop_.exchange(true))
      for (auto& t : threads_) t.join();
    const DWORD ms = std::max<DWORD>(1, GetTickCount() - started_);
    const int sent = sent_.load();
    return {sent, static_cast<int>(static_cast<int64_t>(sent) * 1000 / ms)};
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  DWORD started_ = 0;
  std::vector<std::thread> threads_;
};

// Counts the receives of one session through the receive seam, and among
// them those that find a datagram waiting (the receive that follows takes it).
// Only one receive in kDeliverySample asks the socket, each answer counting
// for that many: a question per receive is a call into Wine's server per
// datagram, which would halve what the receive thread reads under a flood.
constexpr int kDeliverySample = 16;
std::atomic<NetSession*> g_counted{nullptr};
std::atomic<int> g_receives{0};
std::atomic<int> g_delivered{0};
int CountingHook(NetSession* s, PeerAddress*) {
  if (s != g_counted.load()) return 0;
  if (++g_receives % kDeliverySample != 0) return 0;
  u_long waiting = 0;
  if (ioctlsocket(s->socket, FIONREAD, &waiting) == 0 && waiting > 0) {
    g_delivered += kDeliverySample;
  }
  return 0;
}
struct CountReceives {
  explicit CountReceives(NetSession* s) {
    g_receives = 0;
    g_delivered = 0;
    g_counted = s;
    g_receiveFaultHook = CountingHook;
  }
  ~CountReceives() {
    g_receiveFaultHook = nullptr;
    g_counted = nullptr;
  }
};

int PerSecond(int count, DWORD ms) {
  return static_cast<int>(static_cast<int64_t>(count) * 1000 / std::max<DWORD>(1, ms));
}

int OverMs(int perSecond, DWORD ms) {
  return static_cast<int>(static_cast<int64_t>(perSecond) * ms / 1000);
}

int PrintDelivered(const Flood::Figures& flood, DWORD ms) {
  const int delivered = g_delivered.load();
  std::printf("delivered: %d datagrams found waiting (%d/s) of %d sent\n", delivered,
              PerSecond(delivered, ms), flood.sent);
  return delivered;
}

// The flood reached the flooded thread over ms: at least the floor, at most
// what was sent and what the players sent besides.
void ExpectFloodTakenIn(const Flood::Figures& flood, DWORD ms) {
  const int delivered = PrintDelivered(flood, ms);
  EXPECT_GE(delivered, OverMs(kFewestDeliveredPerSecond, ms));
  EXPECT_LE(delivered, flood.sent + kLegitimateAllowance);
}

// The flood was sent at full rate over ms, and the system dropped it before
// the flooded thread's queue: what it found waiting came from its host.
void ExpectFloodDroppedBySystem(const Flood::Figures& flood, DWORD ms) {
  const int delivered = PrintDelivered(flood, ms);
  EXPECT_GE(flood.sent, OverMs(kFewestSentPerSecond, ms));
  EXPECT_LE(delivered, OverMs(kMostFromTheHostPerSecond, ms));
}

// The longest gap between HostStatus reports from `from` on, and their number.
struct Pace {
  DWORD longestGap = 0;
  int statuses = 0;
};
Pace StatusPace(SessionUnderTest& client, DWORD from, DWORD until) {
  Pace p;
  DWORD last = from;
  for (const auto& e : client.log.Of(HostStatus)) {
    if (e.time < from || e.time > until) continue;
    p.longestGap = std::max(p.longestGap, e.time - last);
    last = e.time;
    ++p.statuses;
  }
  p.longestGap = std::max(p.longestGap, until - last);
  return p;
}

// Processor time of a thread so far, in ms.
uint32_t ThreadMs(HANDLE thread) {
  FILETIME created, exited, kernel, user;
  if (thread == nullptr || !GetThreadTimes(thread, &created, &exited, &kernel, &user)) return 0;
  const uint64_t k = (static_cast<uint64_t>(kernel.dwHighDateTime) << 32) | kernel.dwLowDateTime;
  const uint64_t u = (static_cast<uint64_t>(user.dwHighDateTime) << 32) | user.dwLowDateTime;
  return static_cast<uint32_t>((k + u) / 10000);
}

uint16_t LocalPort(SOCKET s) { return RawSocketPort(s); }

class FloodTest : public ::testing::Test {
 protected:
  WinsockScope ws;
  SessionUnderTest host, a, b;
  uint16_t port = 0;

  void OpenLobby(uint16_t p) {
    port = p;
    ASSERT_EQ(1, StartHost(host.s, port, 3));
    ASSERT_TRUE(WaitHostListening(host, port)) << ::testing::PrintToString(host.log.Codes());
    ASSERT_EQ(1, StartJoin(a.s, "127.0.0.1", port));
    ASSERT_TRUE(a.log.WaitFor(JoinAccepted, kWait));
    ASSERT_EQ(1, StartJoin(b.s, "127.0.0.1", port));
    ASSERT_TRUE(b.log.WaitFor(JoinAccepted, kWait));
  }

  // Both clients still joined and served every 500 ms over [from, until].
  void ExpectBothJoined(DWORD from, DWORD until) {
    EXPECT_EQ(std::vector<int32_t>({PeerJoined, PeerJoined}), host.log.Codes());
    EXPECT_EQ(3, host.s->participantCount);
    const char* names[2] = {"a", "b"};
    SessionUnderTest* clients[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
      SessionUnderTest& c = *clients[i];
      EXPECT_EQ(0, c.log.Count(HostSilent)) << names[i];
      EXPECT_EQ(0, c.log.Count(PeerLeft)) << names[i];
      EXPECT_TRUE(c.s->joinRunning) << names[i];
      const Pace p = StatusPace(c, from, until);
      std::printf("client %s: %d Status in %lu ms, longest gap %lu ms\n", names[i], p.statuses,
                  static_cast<unsigned long>(until - from),
                  static_cast<unsigned long>(p.longestGap));
      EXPECT_LE(p.longestGap, kLongestStatusGapMs) << names[i];
    }
  }

  // The start with both clients, which take up play the way the session
  // controller does (so that a notice repeated after their first
  // acknowledgement is answered by their in-game thread).
  void ExpectStartWorks() {
    ASSERT_EQ(1, StartPlay(host.s));
    SessionUnderTest* clients[2] = {&a, &b};
    for (SessionUnderTest* c : clients) {
      ASSERT_TRUE(c->log.WaitFor(PlayStarts, 15000));
      EXPECT_TRUE(WaitUntil([&] { return StartInGame(c->s) == 1; }, kWait));
    }
    ASSERT_TRUE(host.log.WaitFor(PlayStarts, 15000)) << ::testing::PrintToString(host.log.Codes());
    EXPECT_EQ(2, host.log.Count(StartAcknowledged));
    EXPECT_EQ(0, host.log.Count(PeerTimedOut));
    EXPECT_EQ(kSlotPlaying, host.s->slotState[1]);
    EXPECT_EQ(kSlotPlaying, host.s->slotState[2]);
  }
};

TEST_F(FloodTest, HostLobby) {
  OpenLobby(20700);
  DWORD from = 0, until = 0;
  {
    CountReceives counter(host.s);
    from = GetTickCount();
    const uint32_t cpu = ThreadMs(host.s->acceptThread);
    Flood flood(port, kLobbyFloodThreads);
    Sleep(kFloodMs);
    until = GetTickCount();
    const Flood::Figures figures = flood.Stop();
    std::printf("flood: %d datagrams/s sent; the host read %d/s; its accept thread used %lu ms of "
                "processor time in %lu ms\n",
                figures.perSecond, PerSecond(g_receives.load(), until - from),
                static_cast<unsigned long>(ThreadMs(host.s->acceptThread) - cpu),
                static_cast<unsigned long>(until - from));
    ExpectFloodTakenIn(figures, until - from);
  }
  ExpectBothJoined(from, until);
  ExpectStartWorks();
}

TEST_F(FloodTest, ClientLobby) {
  OpenLobby(20710);
  const uint16_t clientPort = LocalPort(a.s->socket);
  ASSERT_NE(0, clientPort);
  DWORD from = 0, until = 0;
  {
    CountReceives counter(a.s);
    from = GetTickCount();
    const uint32_t cpu = ThreadMs(a.s->joinThread);
    Flood flood(clientPort, kLobbyFloodThreads);
    Sleep(kFloodMs);
    until = GetTickCount();
    const Flood::Figures figures = flood.Stop();
    std::printf("flood: %d datagrams/s sent; the client polled or read %d/s; its join thread used "
                "%lu ms of processor time in %lu ms\n",
                figures.perSecond, PerSecond(g_receives.load(), until - from),
                static_cast<unsigned long>(ThreadMs(a.s->joinThread) - cpu),
                static_cast<unsigned long>(until - from));
    ExpectFloodDroppedBySystem(figures, until - from);
  }
  ExpectBothJoined(from, until);
  ExpectStartWorks();
}

TEST_F(FloodTest, Start) {
  OpenLobby(20720);
  CountReceives counter(host.s);
  const DWORD from = GetTickCount();
  Flood flood(port, kStartFloodThreads);
  Sleep(1000);
  ExpectStartWorks();
  const DWORD until = GetTickCount();
  const Flood::Figures figures = flood.Stop();
  std::printf("flood: %d datagrams/s sent; the host read %d/s; the start took %lu ms\n",
              figures.perSecond, PerSecond(g_receives.load(), until - from),
              static_cast<unsigned long>(until - from - 1000));
  ExpectFloodTakenIn(figures, until - from);
}

}  // namespace
