// The desync check: every 60 frames each PC seals a digest of what it saw of
// the game in those frames (the three applied inputs and the tracked
// anchor positions, then the frame number); clients report theirs to the
// host, the host compares them with its own and, on the first difference,
// tells every client. Each PC then shows the notice once; play goes on.
//
// The pure part (the digest, the verdict over up to three digests) is plain
// functions. The per-session state lives in NetSession::desync, under its
// own small lock: the game's input thread seals and ticks, the in-game
// receive thread takes reports, notices and acknowledgements.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>

#include "net/LinkProtocol.h"
#include "net/SrwLock.h"

constexpr int kDigestPeriodFrames = 60;
constexpr int kDigestHistory = 8;          // periods kept per slot
// A period the host cannot complete (a report lost four times over, a
// client that stopped reporting) is decided with what arrived once the
// host's own digests are this many periods past it.
constexpr int kDigestGiveUpPeriods = 4;
constexpr uint32_t kNoticeResendMs = 100;  // host: notice repeated until acknowledged
constexpr int kNoticeSendLimit = 50;       // about 5 s

// FNV-1a over 32-bit words, little-endian bytes.
constexpr uint32_t kDigestSeed = 2166136261u;
uint32_t FoldDigestWord(uint32_t digest, uint32_t word);
// One frame: the three applied inputs, then x and y of the three anchors.
uint32_t FoldFrameDigest(uint32_t digest, const uint16_t inputs[3], const int32_t anchorX[3],
                         const int32_t anchorY[3]);
// The period's digest: the running digest folded with the frame number.
uint32_t SealPeriodDigest(uint32_t digest, uint32_t frameNumber);

// The verdict over the digests of one period; present[s] says whether slot
// s's digest takes part.
constexpr int32_t kDigestsAgree = -2;
constexpr int32_t kDigestsDifferNoOdd = -1;  // two differ, or all three
// kDigestsAgree, kDigestsDifferNoOdd, or the one slot (0..2) whose digest
// differs from the two others, which agree.
int32_t DigestVerdict(const uint32_t digests[3], const bool present[3]);

struct DesyncWatch {
  // Guards every field but running. Taken alone: by TakeDesyncNotice here,
  // by net/link/LinkExchange.cpp around the calls marked "lock held".
  SrwLock lock;
  // Per slot, by period (frame / 60) modulo kDigestHistory.
  uint32_t periodFrame[3][kDigestHistory];   // 0: empty
  uint32_t periodDigest[3][kDigestHistory];
  uint32_t newestLocal;   // frame of this PC's newest sealed period
  uint32_t decidedUpTo;   // host: every period up to this frame is decided
  // Input thread only: the digest of the period being played.
  uint32_t running;
  // The notice, raised once per session.
  int32_t noticeRaised;
  int32_t noticeTaken;
  uint32_t noticeFrame;
  uint8_t noticeOdd;      // 0..2 or kNoOddSlot
  // Host: delivery to the clients.
  int32_t noticeOwed[3];  // 1 until the client in the slot acknowledged
  int32_t noticeSends;
  DWORD noticeNextAt;
};

void ClearDesyncWatch(DesyncWatch* watch);

// Who takes part in the host's comparison: the slots whose digest is
// needed (the host and every playing remote client).
struct DigestParties {
  bool needed[3];
};

// Stores a digest of slot for the period ending at frame (a multiple of
// kDigestPeriodFrames); an entry already there is kept. Lock held by caller.
void StoreDigest(DesyncWatch* watch, int slot, uint32_t frame, uint32_t digest);

// Host: decides every period it can, oldest first, up to the newest local
// one; raises the notice at the first difference and then decides nothing
// more. Returns true when it raised the notice. Lock held by caller.
bool DecidePeriods(DesyncWatch* watch, const DigestParties& parties);

// Raises the notice unless one was raised already (lock held by caller).
bool RaiseNotice(DesyncWatch* watch, uint32_t frame, uint8_t odd);

// The notice, once: true (with frame and odd slot) the first time it is
// asked for after it was raised. Thread: any; takes the lock.
bool TakeDesyncNotice(DesyncWatch* watch, uint32_t* frame, uint8_t* odd);
