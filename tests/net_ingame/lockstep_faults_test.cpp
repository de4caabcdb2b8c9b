// The same game through a relay that loses, duplicates, delays and reorders
// datagrams: still the same everywhere, requests no more often than their
// interval, and every reliable message delivered exactly once.
#include <map>
#include <string>

#include "LockstepChecks.h"

namespace {

constexpr int kMessages = 15;

// Sends kMessages numbered messages with SendReliable, then stops.
void SendNumberedMessages(NetSession* session, uint8_t origin) {
  for (int m = 0; m < kMessages; ++m) {
    uint8_t payload[12] = {0x01, 0x06, 0, 0};
    payload[4] = origin;
    payload[5] = static_cast<uint8_t>(m);
    SendReliable(session, sizeof payload, payload, origin);
  }
}

// Numbers of the messages of origin that a PC was handed, in order.
std::vector<int> MessagesFrom(EventLog& log, int origin) {
  std::vector<int> numbers;
  for (const RecordedEvent& e : log.Snapshot()) {
    if (e.code != DataReceived || e.record.slot != origin) continue;
    if (e.payload.size() == 12 && e.payload[4] == origin) numbers.push_back(e.payload[5]);
  }
  return numbers;
}

TEST(LockstepFaults, LossDuplicationAndReorderingChangeNothing) {
  FaultPlan plan;
  plan.lossPercent = 20;
  plan.duplicatePercent = 10;
  plan.maxDelayMs = 15;
  ThreePcGame game({21050, 21051, 21052, 21060}, &plan, 12345);
  ASSERT_TRUE(game.ready());
  ASSERT_TRUE(game.StartAll());
  const int frames = 3000;
  GameScript scripts[3];
  LockstepScripts(scripts, frames);
  game.Play(scripts);
  std::thread senders[3];
  for (int s = 0; s < 3; ++s) {
    senders[s] = std::thread(SendNumberedMessages, &game.pc(s).session, static_cast<uint8_t>(s));
  }
  game.JoinAll();
  for (auto& t : senders) t.join();
  std::printf("%d frames in %lu ms\n", frames,
              static_cast<unsigned long>(game.game(0).record().elapsedMs));

  for (int pc = 0; pc < 3; ++pc) ASSERT_EQ(game.game(pc).record().framesPlayed, frames);
  ExpectSameGameEverywhere(game, scripts, frames);
  ExpectDelayChangesAtFrameTen(game);

  std::vector<int> all;
  for (int m = 0; m < kMessages; ++m) all.push_back(m);
  // The host hears each client once per message; each client hears the host.
  EXPECT_EQ(MessagesFrom(game.pc(0).events, 1), all);
  EXPECT_EQ(MessagesFrom(game.pc(0).events, 2), all);
  EXPECT_EQ(MessagesFrom(game.pc(1).events, 0), all);
  EXPECT_EQ(MessagesFrom(game.pc(2).events, 0), all);

  // Requests for one missing input follow each other every
  // kInputRequestEvery waits of 1 ms. The relay sees them with its own scheduling delays, which can
  // squeeze a single gap down to nothing on a busy machine but cancel out on
  // average. (The bound on single gaps is in the wire tests.)
  std::map<std::string, DWORD> lastRequest;
  int requests = 0, repeats = 0;
  DWORD shortest = 0xFFFFFFFF, sum = 0;
  for (const RelayedDatagram& d : game.relay()->Seen()) {
    if (d.type != static_cast<uint8_t>(DatagramType::InputRequest)) continue;
    ++requests;
    std::string key = std::to_string(d.link) + (d.toHost ? "h" : "c") + std::to_string(d.byte2) +
                      "/" + std::to_string(d.byte3);
    auto it = lastRequest.find(key);
    if (it != lastRequest.end() && d.time - it->second < 200) {
      ++repeats;
      sum += d.time - it->second;
      if (d.time - it->second < shortest) shortest = d.time - it->second;
    }
    lastRequest[key] = d.time;
  }
  std::printf("%d input requests, %d repeated, shortest gap %lu ms\n", requests, repeats,
              static_cast<unsigned long>(shortest));
  EXPECT_GT(requests, 0) << "20 % loss must make some PC ask";
  ASSERT_GT(repeats, 0) << "some inputs must stay missing past one request";
  EXPECT_GE(static_cast<double>(sum) / repeats, 0.875 * kInputRequestEvery);
}

}  // namespace
