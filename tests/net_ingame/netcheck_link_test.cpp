// mlo_netcheck's round-trip figures through a relay that drops 5 % of the
// datagrams and holds every one back 30 ms, each way: a host and a client,
// each in its own Wine process, go through a 30 s lobby and 30 s of play.
// The printed round trip lies within 3 ms plus polling of 60 ms (its best
// answer; its median within what a loaded machine adds), the printed
// loss (a question or its answer lost) matches 1 - 0.95^2 within three
// standard deviations over the questions asked, and the suggested delay is
// the rule's for the figure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "FaultRelay.h"
#include "NetcheckTool.h"
#include "net/LinkQuality.h"

namespace {

using netcheck_tool::Tool;
using netcheck_tool::ToolPath;

constexpr uint16_t kHostPort = 26530, kClientFacing = 26535, kHostFacing = 26536;
constexpr int kDelayMs = 30;
constexpr int kLossPercent = 5;
// Thread wake-ups on a loaded machine (the test runs alone in the suite, but
// its two Wine processes and the relay share what the machine has: over
// 20 ms seen on two processors). The best answer's bound is the exact one.
constexpr unsigned kLoadSlackMs = 30;
// The millisecond clock's step, at each of the relay's two holds and at the
// measurement: a round trip may read up to 3 ms short of the holds.
constexpr unsigned kClockStepsMs = 3;

struct LinkLine {
  std::string phase;
  unsigned minMs = 0, medianMs = 0, maxMs = 0, asked = 0, lost = 0;
  int suggested = -1;
};

std::vector<LinkLine> LinkLines(const std::string& output) {
  std::vector<LinkLine> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 5, "LINK ") != 0) continue;
    LinkLine l;
    char phase[16] = {};
    double loss = 0, eachWay = 0;
    unsigned a, b, c, d, port;
    if (std::sscanf(line.c_str(),
                    "LINK %15s peer=%u.%u.%u.%u:%u min=%u median=%u max=%u loss=%lf%% asked=%u "
                    "lost=%u each_way=%lf%% suggested=%d",
                    phase, &a, &b, &c, &d, &port, &l.minMs, &l.medianMs, &l.maxMs, &loss, &l.asked,
                    &l.lost, &eachWay, &l.suggested) == 14) {
      l.phase = phase;
      lines.push_back(l);
    }
  }
  return lines;
}

TEST(NetCheckLink, RoundTripAndLossThroughALossyDelayingRelay) {
  FaultPlan plan;
  plan.lossPercent = kLossPercent;
  plan.fixedDelayMs = kDelayMs;
  FaultRelay relay(kHostPort, {{kClientFacing, kHostFacing, 0}}, plan, 77);
  ASSERT_TRUE(relay.ok());
  const std::string frames = " --frames 1800";
  Tool host("host " + std::to_string(kHostPort) + " 2 --start-after 32" + frames);
  ASSERT_TRUE(host.started()) << ToolPath();
  Sleep(1500);
  Tool client("join 127.0.0.1 " + std::to_string(kClientFacing) + frames);
  const int hostCode = host.Wait(180000), clientCode = client.Wait(120000);
  SCOPED_TRACE("host:\n" + host.output() + "\nclient:\n" + client.output());
  EXPECT_EQ(hostCode, 0);
  EXPECT_EQ(clientCode, 0);

  const uint32_t trueMs = 2 * kDelayMs;
  unsigned asked = 0, lost = 0;
  int phases = 0;
  for (const Tool* t : {&host, &client}) {
    for (const LinkLine& l : LinkLines(t->output())) {
      ++phases;
      // Never below the true round trip; the best answer within 3 ms, the
      // relay's polling (1 ms each way) and the in-game thread's; the median
      // within that and what a loaded machine adds to thread wake-ups.
      EXPECT_GE(l.minMs + kClockStepsMs, trueMs) << l.phase;
      EXPECT_LE(l.minMs, trueMs + 3 + 2 + 1) << l.phase;
      EXPECT_LE(l.medianMs, trueMs + 3 + 2 + 1 + kLoadSlackMs) << l.phase;
      EXPECT_GT(l.asked, 40u) << l.phase;
      // 60 ms and the least margin call for four frames; jitter may ask five.
      EXPECT_GE(l.suggested, SuggestedInputDelay(trueMs, trueMs)) << l.phase;
      EXPECT_LE(l.suggested, kMaxSuggestedDelay) << l.phase;
      asked += l.asked;
      lost += l.lost;
    }
  }
  // The host and the client, over the lobby and over the play.
  EXPECT_EQ(phases, 4);
  ASSERT_GT(asked, 0u);
  const double expected = 1.0 - (1.0 - kLossPercent / 100.0) * (1.0 - kLossPercent / 100.0);
  const double measured = static_cast<double>(lost) / asked;
  const double deviation = std::sqrt(expected * (1.0 - expected) / asked);
  std::printf("round-trip loss %.2f %% over %u questions (expected %.2f %%, sd %.2f %%)\n",
              100 * measured, asked, 100 * expected, 100 * deviation);
  EXPECT_NEAR(measured, expected, 3 * deviation);
  // The Japanese line as the launcher writes it follows each figure, naming
  // the player: the client on the host (2P), the host on the client (1P).
  EXPECT_NE(host.output().find("\xe5\xbf\x9c\xe7\xad\x94\xe6\x99\x82\xe9\x96\x93 2P 127.0.0.1: "),
            std::string::npos);
  EXPECT_NE(client.output().find("\xe5\xbf\x9c\xe7\xad\x94\xe6\x99\x82\xe9\x96\x93 1P 127.0.0.1: "),
            std::string::npos);
}

}  // namespace
