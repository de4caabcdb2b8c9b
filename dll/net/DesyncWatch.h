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

// A client reports each period in four reports in a row (the newest four),
// each sent twice, so the host hears each of its digests several times. A digest is
// taken as the client's once kConfirmingCopies copies agree and none
// differs: a report forged in a client's name, sent before or after the
// client's own, then contradicts it, and that client's digest of the period
// takes no part (kContestedCopies). A report for periods further ahead of
// the host's own than kReportLeadFrames is no client's (the lockstep keeps
// every PC within a few frames of the host) and is dropped whole.
constexpr uint8_t kConfirmingCopies = 2;
// A client sends its report again this many frames after each period's end.
constexpr uint32_t kDigestReportRepeatFrames = 15;
constexpr uint8_t kContestedCopies = 0xFF;
constexpr uint32_t kReportLeadFrames = 2 * kDigestPeriodFrames;

struct DesyncWatch {
  // Guards every field but running. Taken alone: by TakeDesyncNotice here,
  // by net/link/LinkExchange.cpp around the calls marked "lock held".
  SrwLock lock;
  // Per slot, by period (frame / 60) modulo kDigestHistory.
  uint32_t periodFrame[3][kDigestHistory];   // 0: empty
  uint32_t periodDigest[3][kDigestHistory];
  uint8_t periodCopies[3][kDigestHistory];   // agreeing copies heard, or kContestedCopies
  uint32_t newestLocal;   // frame of this PC's newest sealed period
  uint32_t decidedUpTo;   // host: every period up to this frame is decided
  // Input thread only: the digest of the period being played.
  uint32_t running;
  // The notices. The host raises one when the digests start to differ and
  // another only after some period agreed again (a game that stays apart
  // is told once; a later, new difference is told again). A client raises
  // one for each newer notice of the host that its own digest bears out.
  int32_t noticeRaised;   // notices raised so far
  int32_t noticeTaken;    // notices shown so far
  uint32_t noticeFrame;
  uint8_t noticeOdd;      // 0..2 or kNoOddSlot
  int32_t differing;      // host: the newest decided period differed
  // Host: what the notice rests on, sent with it (DesyncEvidence).
  uint32_t noticeDigests[3];
  uint8_t noticePresent;  // bit s: slot s's digest was compared
  // Host: delivery to the clients.
  int32_t noticeOwed[3];  // 1 until the client in the slot acknowledged
  int32_t noticeSends;
  DWORD noticeNextAt;
  // Reports and notices dropped for what they claimed (counted for tests).
  uint32_t reportsDropped;
  uint32_t noticesDropped;
};

void ClearDesyncWatch(DesyncWatch* watch);

// Who takes part in the host's comparison: the slots whose digest is
// needed (the host and every playing remote client).
struct DigestParties {
  bool needed[3];
};

// Stores a copy of slot's digest for the period ending at frame (a multiple
// of kDigestPeriodFrames): a copy that agrees with the one held counts, one
// that differs contests it. (With the rules of net/SpoofRules.h off, the
// first copy is kept and later ones are ignored, as before.) This PC's own
// digests go in with StoreOwnDigest, taken as they are. Lock held by caller.
void StoreDigest(DesyncWatch* watch, int slot, uint32_t frame, uint32_t digest);
void StoreOwnDigest(DesyncWatch* watch, int slot, uint32_t frame, uint32_t digest);

// Host: a client's report of its newest `count` period digests, newest
// first, the newest ending at newestFrame. False (nothing stored, counted in
// reportsDropped) when it claims periods this far ahead of the host's own.
// Lock held by caller.
bool TakeReport(DesyncWatch* watch, int slot, uint32_t newestFrame, const uint32_t* digests,
                int count);

// Host: decides every period it can, oldest first, up to the newest local
// one: with every needed digest confirmed, or, once the period is
// kDigestGiveUpPeriods old, with those that are. Raises a notice where the
// digests start to differ. Returns true when it raised one. (With the rules
// off: once per session, and nothing is decided after it, as before.)
// Lock held by caller.
bool DecidePeriods(DesyncWatch* watch, const DigestParties& parties);

// Raises a notice (lock held by caller). With the rules off only the first
// of a session is raised.
bool RaiseNotice(DesyncWatch* watch, uint32_t frame, uint8_t odd);

// Client: the host's notice with what it rests on (frame, the digests and
// which of them were compared, the odd slot), weighed against this PC's own
// digests: taken only for a period newer than the last notice, whose digest
// of localSlot is this PC's own, and whose digests bear out the odd slot it
// names. A forger who cannot see the reports cannot know this PC's digest.
// Returns true when it raised the notice; false counts in noticesDropped.
// Lock held by caller.
bool WeighNotice(DesyncWatch* watch, int localSlot, uint32_t frame, uint8_t present,
                 const uint32_t digests[3], uint8_t odd);

// The newest notice, once: true (with frame and odd slot) the first time it
// is asked for after it was raised. Thread: any; takes the lock.
bool TakeDesyncNotice(DesyncWatch* watch, uint32_t* frame, uint8_t* odd);
