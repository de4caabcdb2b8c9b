// At the first frame whose inputs come from the other PCs, a PC whose game
// started early waits on until the other PCs have played that frame too,
// within a bound, so that all go on in step.
#include <gtest/gtest.h>

#include <thread>

#include "PlaySupport.h"

namespace {

const uint8_t kAllPlaying[3] = {kSlotPlaying, kSlotPlaying, kSlotPlaying};

struct StartCase {
  const char* name;
  int frameCounter;
  int delay;            // the input delay at that frame
  int arrivesAfterMs;   // when slot 1 (and then 2) records that frame; -1 never
  DWORD atLeastMs, atMostMs;
};

TEST(StartInStep, ThePcThatStartedEarlyWaitsForTheOthersFirstFrame) {
  const StartCase cases[] = {
      {"the others reach the frame", kStartInputDelay, kStartInputDelay, 150, 140, 450},
      {"they never do: bounded", kStartInputDelay, kStartInputDelay, -1, kStartInStepMs - 10,
       kStartInStepMs + 400},
      {"any other frame", kStartInputDelay + 1, kStartInputDelay, -1, 0, 100},
      {"the same index a lap later", kStartInputDelay + kRingSize, kStartInputDelay, -1, 0, 100},
      {"the delay already changed", kStartInputDelay, kStartInputDelay + 1, -1, 0, 100},
  };
  uint16_t port = 21870;
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    PlayPeer host;
    RawPeer client1(port + 1), client2(port + 2);
    ASSERT_TRUE(client1.ok() && client2.ok());
    host.SetUpHost(port, client1.address(), client2.address(), kAllPlaying);
    port += 3;
    PrepareInGameState(&host.session);
    host.session.inputDelay = c.delay;
    // Timed from before the others start their clock, so their sleeps lie
    // inside the measured wait.
    const DWORD t0 = timeGetTime();
    std::thread others;
    if (c.arrivesAfterMs >= 0) {
      others = std::thread([&host, &c] {
        uint16_t window[kInputWindow] = {};
        Sleep(c.arrivesAfterMs / 2);
        RecordInput(&host.session, 1, c.frameCounter + c.delay, window);
        Sleep(c.arrivesAfterMs / 2);
        RecordInput(&host.session, 2, c.frameCounter + c.delay, window);
      });
    }
    WaitForPeersAtStart(&host.session, c.frameCounter);
    const DWORD waited = timeGetTime() - t0;
    if (others.joinable()) others.join();
    EXPECT_GE(waited, c.atLeastMs);
    EXPECT_LE(waited, c.atMostMs);
  }
}

}  // namespace
