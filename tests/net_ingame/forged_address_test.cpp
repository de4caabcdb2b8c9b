// A client's address forged with hostile datagrams toward the host for 20 s
// in the middle of paced play (16 ms frames): afterwards the game is back at
// full pace within a second, and the honest PCs (the host and the other
// client) play on, agree frame by frame and end normally.
#include <memory>

#include "ForgedPlay.h"
#include "HostileTraffic.h"
#include "LockstepChecks.h"

namespace {

constexpr int kFrameMs = 16;
constexpr int kFramesBefore = 300;  // about 5 s
constexpr DWORD kFloodMs = 20000;
constexpr int kFramesAfter = 600;   // about 10 s
constexpr int kPerSecond = 1500;

TEST(ForgedAddress, PlayIsBackAtFullPaceWithinASecond) {
  FaultPlan clean;
  ThreePcGame game({21790, 21791, 21792, 21794}, &clean);
  const int frames = kFramesBefore + static_cast<int>(kFloodMs / kFrameMs) + kFramesAfter;
  ASSERT_TRUE(StartForgedPlay(game, {frames, kFrameMs, 300, kFramesBefore, false}));

  // The flood runs 20 s (a bounded wait).
  FaultRelay* relay = game.relay();
  std::unique_ptr<HostileFlood> flood(new HostileFlood(
      0xF0F0u, kPerSecond, kFloodMs,
      [relay](const std::vector<uint8_t>& d) {
        relay->Inject(0, true, d.data(), static_cast<int>(d.size()));
        return true;
      },
      true));
  const DWORD floodStart = timeGetTime();
  while (timeGetTime() - floodStart < kFloodMs + 100) Sleep(10);
  flood->Stop();
  const DWORD floodEnd = timeGetTime();
  game.JoinAll();
  std::printf("%d forged datagrams from client 1's address over %lu ms\n", flood->sent(),
              static_cast<unsigned long>(floodEnd - floodStart));
  EXPECT_GT(flood->sent(), kPerSecond * 15);

  for (int pc = 0; pc < 3; ++pc) ASSERT_EQ(game.game(pc).record().framesPlayed, frames) << pc;
  // From a second after the flood: the frames of the next 5 s, at most a
  // few late (a game stalled by the flood would play a fraction of them).
  for (int pc : {0, 2}) {
    const GameRecord& r = game.game(pc).record();
    const DWORD from = floodEnd + 1000, to = from + 5000;
    int played = 0, late = 0;
    for (int n = 1; n < frames; ++n) {
      if (r.doneAt[n] < from || r.doneAt[n] >= to) continue;
      ++played;
      if (r.doneAt[n] - r.doneAt[n - 1] > 2 * kFrameMs) ++late;
    }
    std::printf("PC %d: %d frames in the 5 s from a second after the flood, %d late\n", pc,
                played, late);
    EXPECT_GE(played, 5000 / kFrameMs * 9 / 10) << "PC " << pc;
  }
  EXPECT_EQ(FirstDifference(game.game(0).record(), game.game(2).record(), 0, frames), -1);
  for (int pc : {0, 2}) {
    for (const RecordedEvent& e : game.pc(pc).events.Snapshot()) {
      EXPECT_EQ(e.code, DataReceived) << "PC " << pc << ": " << SessionEventName(e.code);
    }
  }
  EndForgedPlay(game);
}

}  // namespace
