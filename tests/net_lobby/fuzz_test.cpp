// Hundreds of thousands of random and mutated datagrams (0 to 600 bytes)
// against a host lobby and a client lobby, spread over a few CTest entries
// (each instance has its own seed and port, and runs in its own Wine prefix
// so that the instances do not share one wineserver). Afterwards the peer table, the
// counts and the events must be exactly what the legitimate traffic alone
// gives, and both lobbies must still work.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "HostileBytes.h"
#include "LobbyTestSupport.h"

namespace {

constexpr int kDatagramsPerTarget = 60000;
constexpr DWORD kTimePerTargetMs = 40000;
// The lobby threads keep their timed passes under any flood, so the flood
// never pauses; every few seconds the scripted host of the client case sends
// its Status, which keeps the client within its 20 s silence limit.
constexpr DWORD kBreathEveryMs = 4000;
// Datagrams in flight at most: the flooded thread never runs dry and the
// socket's queue never overflows, so that every datagram is read.
constexpr int kInFlight = 100;
constexpr int kMaxLength = 600;

using Rng = XorShift;

// Valid datagrams of every type, the seeds of the mutations.
std::vector<std::vector<uint8_t>> Templates() {
  std::vector<std::vector<uint8_t>> t;
  uint8_t b[kReceiveBufferSize];
  const uint8_t states[3] = {1, 1, 1};
  uint16_t words[kInputWindow] = {};
  uint8_t payload[40] = {0x01, 0x06};
  auto add = [&](int n) { t.push_back(std::vector<uint8_t>(b, b + n)); };
  add(BuildJoinRequest(b, 0x0202));
  add(BuildJoinAccept(b, 1, 2, 3));
  add(BuildJoinRefuseVersion(b, 0x0202));
  add(BuildJoinRefuseFull(b, 2));
  add(BuildJoinRefuseClosed(b));
  for (DatagramType type : {DatagramType::Leave, DatagramType::LeaveAck, DatagramType::StartAck,
                            DatagramType::StatusAck, DatagramType::DataAck, DatagramType::Echo})
    add(BuildBare(b, type));
  add(BuildStartNotice(b, 1, 2, 3, states));
  add(BuildStatus(b, 1, 2, 3));
  add(BuildInputs(b, 1, 7, words));
  add(BuildInputRequest(b, 1, 7));
  add(BuildData(b, 1, 1, payload, sizeof payload));
  add(BuildEchoReply(b));
  const uint8_t probe[4] = {0x12, 0x34, 0x80, 0x56};
  t.push_back(std::vector<uint8_t>(probe, probe + 4));
  return t;
}

std::vector<uint8_t> Generate(Rng& rng, const std::vector<std::vector<uint8_t>>& templates) {
  if (rng.Below(4) == 0) return RandomBytes(rng, kMaxLength);
  // A valid datagram, mutated, often resealed.
  std::vector<uint8_t> d = templates[static_cast<size_t>(rng.Below(static_cast<int>(templates.size())))];
  MutateDatagram(rng, d, kMaxLength);
  return d;
}

// What a receiver reads: the datagram in a cleared 516-byte buffer.
struct Seen {
  bool valid;
  uint8_t type;
  uint8_t bytes[kReceiveBufferSize];
};
Seen Read(const std::vector<uint8_t>& d) {
  Seen s;
  std::memset(s.bytes, 0, sizeof s.bytes);
  const int n = static_cast<int>(d.size());
  if (n > 0 && n <= kReceiveBufferSize) std::memcpy(s.bytes, d.data(), d.size());
  s.valid = n <= kReceiveBufferSize && CheckByteValid(s.bytes, n);
  s.type = DatagramTypeByte(s.bytes, n);
  return s;
}

// Counts the receives of one session through the receive seam, to show that
// the flood reached the thread rather than the socket's overflow.
std::atomic<NetSession*> g_counted{nullptr};
std::atomic<int> g_receives{0};
int CountingHook(NetSession* s, PeerAddress*) {
  if (s == g_counted.load()) ++g_receives;
  return 0;
}
struct CountReceives {
  explicit CountReceives(NetSession* s) {
    g_receives = 0;
    g_counted = s;
    g_receiveFaultHook = CountingHook;
  }
  ~CountReceives() {
    g_receiveFaultHook = nullptr;
    g_counted = nullptr;
  }
};

// Sends generated datagrams from the given sockets while `keep` accepts them,
// paced by the receives counted so far.
template <typename Keep, typename Breath>
int Flood(uint32_t seed, std::vector<RawPeer*> from, uint16_t toPort, Keep keep, Breath breath) {
  Rng rng(seed);
  const auto templates = Templates();
  const DWORD t0 = GetTickCount();
  DWORD lastBreath = t0;
  const int before = g_receives.load();
  int sent = 0;
  // 1 ms pauses that last about 1 ms, so that the queue never runs dry.
  timeBeginPeriod(1);
  for (int i = 0; i < kDatagramsPerTarget && GetTickCount() - t0 < kTimePerTargetMs; ++i) {
    if (GetTickCount() - lastBreath > kBreathEveryMs) {
      WaitUntil([&] { return g_receives.load() - before >= sent; }, 1000);
      breath();
      lastBreath = GetTickCount();
    }
    while (sent - (g_receives.load() - before) > kInFlight && GetTickCount() - t0 < kTimePerTargetMs)
      Sleep(1);
    RawPeer* sender = from[static_cast<size_t>(rng.Below(static_cast<int>(from.size())))];
    std::vector<uint8_t> d = Generate(rng, templates);
    if (!keep(*sender, d)) continue;
    sender->SendTo(toPort, d.data(), static_cast<int>(d.size()));
    ++sent;
    if (sent % kInFlight == 0)
      for (RawPeer* p : from) p->Drain();
  }
  timeEndPeriod(1);
  return sent;
}

class Fuzz : public ::testing::TestWithParam<int> {
 protected:
  uint32_t Seed() const { return 0x9E3779B9u * static_cast<uint32_t>(GetParam() + 1); }
  // Two apart: the instances run side by side, and a host's port + 1 is its
  // watchers' port.
  uint16_t Port() const { return static_cast<uint16_t>(20500 + 2 * GetParam()); }
};

TEST_P(Fuzz, HostLobbyKeepsItsTable) {
  WinsockScope ws;
  SessionUnderTest host, a, b;
  const uint16_t port = Port();
  ASSERT_EQ(1, StartHost(host.s, port, 3));
  ASSERT_TRUE(WaitHostListening(host, port)) << ::testing::PrintToString(host.log.Codes());
  ASSERT_EQ(1, StartJoin(a.s, "127.0.0.1", port));
  ASSERT_TRUE(a.log.WaitFor(JoinAccepted, 3000));

  RawPeer f1, f2, f3;
  CountReceives counter(host.s);
  // A JoinRequest of the right version from a fuzzer would be a legitimate
  // joiner; everything else must leave the lobby as it is.
  int sent = Flood(
      Seed(), {&f1, &f2, &f3}, port,
      [](RawPeer&, const std::vector<uint8_t>& d) {
        Seen s = Read(d);
        return !(s.valid && s.type == 0x40 && ReadU16(s.bytes + 2) == 0x0202);
      },
      [] {});
  std::printf("%d datagrams sent, %d receives\n", sent, g_receives.load());
  Sleep(700);
  EXPECT_GT(g_receives.load(), sent * 9 / 10) << "receives for " << sent << " datagrams";

  EXPECT_EQ(std::vector<int32_t>{PeerJoined}, host.log.Codes());
  EXPECT_EQ(2, host.s->participantCount);
  EXPECT_EQ(kHostMarkerPort, host.s->peers[0].port);
  EXPECT_EQ(AddressFamily::None, host.s->peers[0].family);
  EXPECT_FALSE(PeerEmpty(host.s->peers[1]));
  EXPECT_TRUE(PeerEmpty(host.s->peers[2]));
  EXPECT_TRUE(host.s->acceptRunning);
  for (const auto& e : a.log.Events()) {
    EXPECT_TRUE(e.code == JoinAccepted || e.code == HostStatus) << SessionEventName(e.code);
    EXPECT_EQ(2, e.record.count);
  }
  EXPECT_EQ(1, a.s->localSlot);

  // Still a working lobby: a second client joins and play starts.
  ASSERT_EQ(1, StartJoin(b.s, "127.0.0.1", port));
  ASSERT_TRUE(b.log.WaitFor(JoinAccepted, 3000));
  EXPECT_EQ(2, b.log.Of(JoinAccepted)[0].record.slot);
  ASSERT_EQ(1, StartPlay(host.s));
  ASSERT_TRUE(host.log.WaitFor(PlayStarts, 5000));
  EXPECT_EQ(std::vector<int32_t>({PeerJoined, PeerJoined, StartAcknowledged, StartAcknowledged, PlayStarts}),
            host.log.Codes());
}

TEST_P(Fuzz, ClientLobbyKeepsItsHost) {
  WinsockScope ws;
  RawPeer host, s1, s2;
  SessionUnderTest client;
  uint8_t in[kReceiveBufferSize], out[kReceiveBufferSize];
  ASSERT_EQ(1, StartJoin(client.s, "127.0.0.1", host.Port()));
  uint16_t clientPort = 0;
  ASSERT_GT(host.ReceiveType(DatagramType::JoinRequest, in, 3000, &clientPort), 0);
  host.SendTo(clientPort, out, BuildJoinAccept(out, 1, 2, 3));
  ASSERT_TRUE(client.log.WaitFor(JoinAccepted, 3000));

  CountReceives counter(client.s);
  // From the host's own address, a valid refusal, leave, notice or status
  // would be legitimate; strangers may send anything (the system drops it
  // before the client's queue, as the client's socket is connected to its
  // host, so the datagrams from the host's address are what reach the
  // parsers).
  int sent = Flood(
      Seed() ^ 0x5555u, {&host, &s1, &s2}, clientPort,
      [&](RawPeer& sender, const std::vector<uint8_t>& d) {
        if (&sender != &host) return true;
        Seen s = Read(d);
        return !(s.valid && (s.type == 0x42 || s.type == 0x43 || s.type == 0x45 || s.type == 0x47));
      },
      [&] { host.SendTo(clientPort, out, BuildStatus(out, 1, 2, 3)); });
  std::printf("%d datagrams sent, %d receives\n", sent, g_receives.load());
  Sleep(700);
  EXPECT_GT(g_receives.load(), sent * 9 / 10) << "receives for " << sent << " datagrams";

  std::vector<RecordedEvent> events = client.log.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(JoinAccepted, events[0].code);
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(HostStatus, events[i].code) << SessionEventName(events[i].code);
    EXPECT_EQ(2, events[i].record.count);
    EXPECT_EQ(3, events[i].record.limit);
  }
  EXPECT_EQ(1, client.s->localSlot);
  EXPECT_EQ(host.Port(), client.s->peers[0].port);
  EXPECT_TRUE(client.s->joinRunning);
  EXPECT_NE(INVALID_SOCKET, client.s->socket);

  host.Drain();
  const uint8_t states[3] = {1, 1, 0};
  host.SendTo(clientPort, out, BuildStartNotice(out, 1, 2, 3, states));
  ASSERT_GT(host.ReceiveType(DatagramType::StartAck, in, 3000), 0);
  ASSERT_TRUE(client.log.WaitFor(PlayStarts, 3000));
  EXPECT_EQ(1, client.s->slotState[1]);
  EXPECT_EQ(0, client.s->slotState[2]);
}

INSTANTIATE_TEST_SUITE_P(Instances, Fuzz, ::testing::Range(0, 3));

}  // namespace
