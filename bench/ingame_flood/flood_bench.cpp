// What a stranger's flood costs play: three PCs on loopback play paced
// frames (16 ms each) while strangers send hostile datagrams to the host's
// or a client's port at a given rate. Prints, per condition, the time the
// frames took against their budget, the frames that came more than twice the
// budget after the one before, the longest such gap, and the datagrams sent.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "HostileTraffic.h"
#include "ThreePcGame.h"

#include <mmsystem.h>

namespace {

constexpr int kFrameMs = 16;

struct Condition {
  const char* name;
  int target;     // -1: no flood; else the slot whose port is flooded
  int perSecond;  // per stranger; 0 = as fast as it goes
  int strangers;
};

void Run(const Condition& c, int frames, uint16_t base) {
  ThreePcGame game({base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2), 0},
                   nullptr);
  if (!game.ready() || !game.StartAll()) {
    std::printf("could not start\n");
    return;
  }
  std::vector<std::unique_ptr<RawPeer>> strangers;
  std::vector<std::unique_ptr<HostileFlood>> floods;
  if (c.target >= 0) {
    const PeerAddress to = LoopbackPeer(static_cast<uint16_t>(base + c.target));
    for (int i = 0; i < c.strangers; ++i) {
      strangers.emplace_back(new RawPeer(static_cast<uint16_t>(base + 10 + i)));
      RawPeer* p = strangers.back().get();
      floods.emplace_back(new HostileFlood(0x1234u + i, c.perSecond, 600000,
                                           [p, to](const std::vector<uint8_t>& d) {
                                             p->Send(d.data(), static_cast<int>(d.size()), to);
                                             return true;
                                           }));
    }
  }
  GameScript scripts[3];
  for (int s = 0; s < 3; ++s) {
    scripts[s].frames = frames;
    scripts[s].seed = 77 + s;
    scripts[s].frameMs = kFrameMs;
  }
  const DWORD t0 = timeGetTime();
  game.Play(scripts);
  game.JoinAll();
  const DWORD wall = timeGetTime() - t0;
  int sent = 0;
  for (auto& f : floods) {
    f->Stop();
    sent += f->sent();
  }
  std::printf("%6.1f s for %5.1f s of frames;", wall / 1000.0,
              frames * kFrameMs / 1000.0);
  for (int pc = 0; pc < 3; ++pc) {
    const GameRecord& r = game.game(pc).record();
    int late = 0;
    DWORD longest = 0;
    for (int n = 1; n < r.framesPlayed; ++n) {
      const DWORD gap = r.doneAt[n] - r.doneAt[n - 1];
      if (gap > 2 * kFrameMs) ++late;
      longest = std::max(longest, gap);
    }
    std::printf(" PC%d %d late, longest %lu ms;", pc, late, static_cast<unsigned long>(longest));
  }
  if (c.target >= 0) std::printf(" %d datagrams from inside (%.0f/s)", sent, sent * 1000.0 / wall);
  std::printf("\n");
  for (int pc = 1; pc < 3; ++pc) {
    if (FirstDifference(game.game(0).record(), game.game(pc).record(), 0, frames) != -1)
      std::printf("  PC %d differs from the host\n", pc);
  }
}

}  // namespace

// FRAMES [BASE_PORT [TARGET_SLOT PER_SECOND SENDERS]]: one run; the host on
// BASE_PORT, the clients on the two after it. Without a target, no flood
// from inside (run_flood_bench.py floods from outside Wine, as strangers on
// the network do); with one, SENDERS strangers inside this process send
// PER_SECOND each (0: as fast as they go) to that slot's port.
int main(int argc, char** argv) {
  timeBeginPeriod(1);
  const int frames = argc > 1 ? std::atoi(argv[1]) : 1500;
  const uint16_t base = static_cast<uint16_t>(argc > 2 ? std::atoi(argv[2]) : 21800);
  Condition c{"", -1, 0, 0};
  if (argc > 5) {
    c.target = std::atoi(argv[3]);
    c.perSecond = std::atoi(argv[4]);
    c.strangers = std::atoi(argv[5]);
  }
  Run(c, frames, base);
  timeEndPeriod(1);
  return 0;
}
