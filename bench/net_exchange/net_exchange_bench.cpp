// Figures of the in-game exchange for three PCs on loopback:
// - wake-up latency: from the arrival of a frame's last missing input to
//   the frame step (and so WaitInput) returning (median, 99th percentile);
// - frames per second of exchange when nobody waits for a frame budget;
// - bytes sent per frame by each PC;
// - CPU time per frame of exchange per PC.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "ThreePcGame.h"

#include <mmsystem.h>

namespace {

// Returns milliseconds. The counter frequency is fetched once, on the first call; that
// initialisation is thread-safe, which matters because WakeUpLatency calls this from two threads.
double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

double ProcessCpuMs() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  // FILETIME counts 100 ns units in two 32-bit halves. The high half is widened before the shift
  // so its bits survive; 25 000 units give 2.5 ms.
  auto ms = [](const FILETIME& f) {
    return static_cast<double>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime) /
           10000.0;
  };
  return ms(kernel) + ms(user);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t at = static_cast<size_t>(p * (v.size() - 1) + 0.5);
  return v[at];
}

// A host plays its frames with the frame step and waits in each for client
// 1's input; a raw client sends it a moment after the frame has begun. Slot
// 2 plays no part. The first frame whose inputs come from the other PC also
// waits for it to be in step (up to kStartInStepMs, as the raw client never
// is): the samples begin after it.
void WakeUpLatency(int samples) {
  const uint8_t state[3] = {kSlotPlaying, kSlotPlaying, kSlotNoPlayer};
  RawPeer client(21901);
  PlayPeer host;
  host.SetUpHost(21900, client.address(), LoopbackPeer(0), state);
  if (StartInGame(&host.session) != 1) {
    std::printf("latency: could not start\n");
    return;
  }
  constexpr int kFirstSample = kStartInputDelay + 1;
  constexpr DWORD kPollLimitMs = 4 * kStartInStepMs;
  const int frames = kFirstSample + samples;
  std::atomic<int> waiting{-1};
  std::vector<double> sentAt(frames, 0), returnedAt(frames, 0);
  std::thread game([&] {
    for (int n = 0; n < frames; ++n) {
      waiting = n;
      InputWord applied[kSlotCount];
      StepOnlineFrame(&host.session, n, 1, kKeepInputDelay, applied);
      returnedAt[n] = Now();
    }
  });
  std::mt19937 random(5);
  uint8_t d[kReceiveBufferSize];
  const PeerAddress to = LoopbackPeer(21900);
  for (int n = kStartInputDelay; n < frames; ++n) {
    // Bounded by the clock, beyond the start's wait: sent early, a frame's
    // input would be known before its wait and its sample would measure the
    // wait before it.
    const DWORD pollStart = timeGetTime();
    while (waiting.load() < n && timeGetTime() - pollStart < kPollLimitMs) Sleep(0);
    Sleep(2 + random() % 2);
    // Client 1's inputs: 2 from the first frame that waits for one, 0 before
    // (as the host's ring holds them), so that every window agrees with the
    // ring and is taken at once.
    uint16_t words[kInputWindow];
    for (int k = 0; k < kInputWindow; ++k) {
      words[k] = n - (kInputWindow - 1) + k >= kFirstUnknownCell ? 2 : 0;
    }
    int length = BuildInputs(d, 1, static_cast<uint8_t>(n % kRingSize), words);
    sentAt[n] = Now();
    client.Send(d, length, to);
  }
  game.join();
  std::vector<double> latency;
  for (int n = kFirstSample; n < frames; ++n) latency.push_back(returnedAt[n] - sentAt[n]);
  std::printf("wake-up latency (last input sent -> WaitInput returns), %d frames:\n", samples);
  std::printf("  median %.3f ms, 99th percentile %.3f ms, max %.3f ms\n", Percentile(latency, 0.5),
              Percentile(latency, 0.99), Percentile(latency, 1.0));
}

GameScript Unpaced(int frames, int slot) {
  GameScript s;
  s.frames = frames;
  s.seed = 900 + slot;
  return s;
}

// Time runs from before Play until JoinAll returns. 5000 frames in 2000 ms would print 2500 per
// second and 0.400 ms per frame; CPU time covers the whole process, hence the division by three.
void Throughput(int frames) {
  ThreePcGame game({21910, 21911, 21912, 0}, nullptr);
  if (!game.ready() || !game.StartAll()) {
    std::printf("throughput: could not start\n");
    return;
  }
  GameScript scripts[3] = {Unpaced(frames, 0), Unpaced(frames, 1), Unpaced(frames, 2)};
  const double cpu0 = ProcessCpuMs();
  const double t0 = Now();
  game.Play(scripts);
  game.JoinAll();
  const double wall = Now() - t0;
  const double cpu = ProcessCpuMs() - cpu0;
  std::printf("exchange without a frame budget, %d frames, three PCs in one process:\n", frames);
  std::printf("  %.0f frames per second (%.3f ms per frame)\n", frames * 1000.0 / wall,
              wall / frames);
  std::printf("  CPU time per frame per PC %.4f ms (process total %.0f ms over %.0f ms)\n",
              cpu / frames / 3, cpu, wall);
}

void BytesPerFrame(int frames) {
  FaultPlan clean;
  ThreePcGame game({21920, 21921, 21922, 21930}, &clean);
  if (!game.ready() || !game.StartAll()) {
    std::printf("bytes: could not start\n");
    return;
  }
  GameScript scripts[3] = {Unpaced(frames, 0), Unpaced(frames, 1), Unpaced(frames, 2)};
  game.Play(scripts);
  game.JoinAll();
  // Gives datagrams still under way time to reach the relay before its counters are read.
  Sleep(100);
  FaultRelay* relay = game.relay();
  // The host sends over both client links, so its bytes are the sum of the two; each client has
  // one link, numbered one below its slot.
  const double host = static_cast<double>(relay->BytesFrom(0, true) + relay->BytesFrom(1, true));
  std::printf("bytes sent per frame (UDP payload, through a clean relay), %d frames:\n", frames);
  std::printf("  host %.1f, client 1 %.1f, client 2 %.1f\n", host / frames,
              static_cast<double>(relay->BytesFrom(0, false)) / frames,
              static_cast<double>(relay->BytesFrom(1, false)) / frames);
}

}  // namespace

int main() {
  // One-millisecond timer resolution keeps the short sleeps in WakeUpLatency near their nominal
  // length.
  timeBeginPeriod(1);
  WakeUpLatency(1000);
  Throughput(5000);
  BytesPerFrame(3000);
  timeEndPeriod(1);
  return 0;
}
