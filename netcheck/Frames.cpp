// mlo_netcheck --frames N: the in-game exchange without the game. After the
// start each PC plays N frames at 60 frames per second, its own input for
// frame n being FramesInput(n, slot), and prints a digest of all three
// inputs of every frame; the host then ends the session and the clients end
// theirs when the host has gone.
#include <cstdio>

#include "NetCheck.h"
#include "net/link/LinkExchange.h"
#include "net/play/EndSession.h"
#include "net/play/FrameStep.h"
#include "net/play/InGameReceive.h"

#include <mmsystem.h>

namespace {

constexpr int kExitPlayed = 0;
constexpr int kExitFailed = 1;
constexpr double kFrameMs = 1000.0 / 60.0;
// The host keeps relaying this long after its last frame, so that a client a
// few frames behind still gets every input before the goodbye.
constexpr DWORD kHostGraceMs = 1500;
// Bounds on the waits for the end.
constexpr DWORD kHostGoneLimitMs = 120000;
constexpr DWORD kEndLimitMs = 40000;
constexpr int32_t kNoAnchors[kSlotCount] = {0, 0, 0};

// The input of slot at frame n: nine bits that change from frame to frame.
InputWord FramesInput(int n, int slot) {
  return static_cast<InputWord>(((static_cast<uint32_t>(n) * 2654435761u) >> 7 ^ (85u * slot)) &
                                0x1FF);
}

// FNV-1a, 64 bits, over the little-endian bytes of the inputs.
struct Digest {
  uint64_t value = 14695981039346656037ull;
  void Add(InputWord w) {
    for (int b = 0; b < 2; ++b) {
      value ^= static_cast<uint8_t>(w >> (8 * b));
      value *= 1099511628211ull;
    }
  }
};

bool WaitForEvent(int32_t wanted, DWORD limitMs, bool anyEnd) {
  const DWORD t0 = GetTickCount();
  while (GetTickCount() - t0 < limitMs) {
    int32_t code = NextCheckEvent(100);
    if (code == wanted) return true;
    if (anyEnd && (code == PeerTimedOut || code == SocketError)) return true;
  }
  return false;
}

}  // namespace

int PlayFrames(CheckRun* run, int frames) {
  NetSession* session = run->session;
  if (StartInGame(session) == 0) {
    std::printf("INGAME refused\n");
    std::fflush(stdout);
    EndSession(session);
    WaitForEvent(SessionEnded, kEndLimitMs, false);
    return kExitFailed;
  }
  const int slot = session->localSlot;
  if (run->isHost) {
    uint8_t states[kSlotCount];
    CopySlotStates(session, states);
    WatchHostPlay(states);
  }
  Digest digest;
  int brokenAt = -1;
  const DWORD t0 = timeGetTime();
  for (int n = 0; n < frames; ++n) {
    const DWORD due = t0 + static_cast<DWORD>(n * kFrameMs);
    while (static_cast<int32_t>(due - timeGetTime()) > 0) Sleep(1);
    InputWord applied[kSlotCount];
    StepOnlineFrame(session, n, FramesInput(n, slot), kKeepInputDelay, applied);
    for (int p = 0; p < kSlotCount; ++p) digest.Add(applied[p]);
    // The frame driver's duty: echoes and the desync check (no anchors
    // without a game).
    NoteOnlineFrame(session, applied, kNoAnchors, kNoAnchors, static_cast<uint32_t>(n) + 1);
    PrintDesyncNotice(session);
    if (run->isHost) WatchHostFrame(applied);
    if (brokenAt < 0 && session->socket == INVALID_SOCKET) brokenAt = n;
  }
  std::printf("FRAMES %d in %lu ms\n", frames, static_cast<unsigned long>(timeGetTime() - t0));
  std::printf("DIGEST %016llx\n", static_cast<unsigned long long>(digest.value));
  if (brokenAt >= 0) std::printf("EXCHANGE ended at frame %d\n", brokenAt);
  std::fflush(stdout);
  PrintLinkFigures(session, LinkPhase::Play);
  PrintSealFigures(session);

  if (run->isHost) {
    WatchHostFinish();
    Sleep(kHostGraceMs);
  } else if (brokenAt < 0 && !WaitForEvent(PeerLeft, kHostGoneLimitMs, true)) {
    std::printf("HOST did not end the session\n");
  }
  EndSession(session);
  if (!WaitForEvent(SessionEnded, kEndLimitMs, false)) {
    std::printf("END not reported within %lu ms\n", static_cast<unsigned long>(kEndLimitMs));
    std::fflush(stdout);
    return kExitFailed;
  }
  return brokenAt < 0 ? kExitPlayed : kExitFailed;
}
