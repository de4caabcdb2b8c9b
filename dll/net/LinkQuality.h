// Round trip and loss to each peer, and the input delay a round trip calls
// for.
//
// Lobby: the host times each client from its Status to the StatusAck it
// draws; a client times the host with the echo pair of net/LinkProtocol.h.
// Play: both sides time each other with the echo pair. A peer that does not
// know the echo pair drops it, so a client of such a host simply has no
// figure.
//
// The pure part (a window of samples, its figures, the suggested-delay rule,
// when a shown figure is out of date) is plain functions over plain data.
// The per-session state lives in NetSession::link; its figures are read by
// the launcher, the game window and mlo_netcheck while the network threads
// add samples, so every access takes the state's own small lock.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>

#include "net/PeerAddress.h"
#include "net/SrwLock.h"

constexpr int kRttWindowSize = 128;        // newest samples kept per peer and phase
constexpr int kRttRecentSamples = 8;       // the samples a shown figure is made of
constexpr uint32_t kRttSampleLimitMs = 5000;  // slower answers are not taken
constexpr uint32_t kEchoIntervalMs = 500;     // one echo per peer per half second
// A phase's first samples come quicker: while a peer's window in a phase
// has fewer than this, the next echo goes as soon as one is answered, so
// that the suggested delay of a short lobby, or of a client that joined
// last, rests on enough samples to show the line's jitter. One echo is
// under way at a time, so no question is counted lost for it.
constexpr uint32_t kQuickEchoSamples = 16;
constexpr int kMaxSuggestedDelay = 5;

// One peer's samples in one phase (lobby or play).
struct RttWindow {
  uint16_t samples[kRttWindowSize];  // ring; the newest is at (taken - 1) % size
  uint32_t taken;                    // samples taken so far
  uint32_t minMs, maxMs;             // over every sample taken
  uint32_t asked;                    // questions sent (Status or echo)
  uint32_t lost;                     // questions replaced by a newer one unanswered
  int32_t pending;                   // the newest question still waits for its answer
};

struct RttFigures {
  uint32_t samples;   // 0: nothing known; the figures below are then 0
  uint32_t minMs;     // smallest of the chosen samples
  uint32_t medianMs;  // the middle one (the lower of the two middles)
  uint32_t upperMs;   // the upper quartile: three in four samples are at most this
  uint32_t lowerMs;   // the lower quartile: one in four samples is at most this
  uint32_t maxMs;     // largest of the chosen samples
  uint32_t asked;     // questions decided (answered or lost)
  uint32_t lost;
  uint32_t lossPermille;  // lost per thousand decided questions
};

void ClearRttWindow(RttWindow* window);
// A question goes out; an unanswered earlier one counts as lost.
void NoteRttQuestion(RttWindow* window);
// The answer to the newest question (newest: a later question was not sent
// in between) with its round trip; an answer to an older question gives a
// sample but does not change the counts (its question was counted lost).
// Samples above kRttSampleLimitMs are dropped.
void AddRttSample(RttWindow* window, uint32_t roundTripMs, bool newest);
// Figures over the newest `recent` samples (0: every sample kept; min and
// max then span every sample ever taken). Loss always over every question.
RttFigures SummarizeRtt(const RttWindow& window, int recent);

// The smallest input delay (frames of 1000/60 ms) that covers the round
// trip plus a margin for jitter: max(kMinJitterMarginMs, kJitterSpreads *
// (upperMs - medianMs)) over the chosen samples. The spread to the upper
// quartile rather than to the largest sample, so that one answer that
// waited for a sleeping thread (a client sleeps half a second after its
// first join request) does not ask for the largest delay; twice it, as a
// line's slow tail lies about twice as far from its median as its upper
// quartile does. At least kMinJitterMarginMs: the two clients' inputs
// reach each other through the host, so their pair has the two round
// trips to the host to cover, and what each client's delay has beyond its
// own round trip is all the room each side of that pair has. 0 to
// kMaxSuggestedDelay.
constexpr uint32_t kMinJitterMarginMs = 8;
constexpr uint32_t kJitterSpreads = 2;
int SuggestedInputDelay(uint32_t medianMs, uint32_t upperMs);
// The same over a window's figures, one frame more (at most
// kMaxSuggestedDelay) on a line that lost at least kLossyLinePermille of
// its questions: an input lost with its datagram comes with the next
// window, a frame later.
constexpr uint32_t kLossyLinePermille = 10;
int SuggestedInputDelay(const RttFigures& figures);

// A figure is worth showing once it rests on kRttFirstSamples samples (so
// that its median is not one answer alone), and then again when its median
// changed by at least a fifth and by at least 10 ms (a round trip that sits
// on the border of two delays does not make a line each time it crosses it).
constexpr uint32_t kRttFirstSamples = 3;
bool RttChangedMarkedly(const RttFigures& shown, const RttFigures& now);

// ---------------------------------------------------------------------------
// Per session (NetSession::link).

enum class LinkPhase : int32_t { Lobby = 0, Play = 1 };

struct PeerLink {
  RttWindow lobby;
  RttWindow play;
  DWORD statusSentAt;  // host, lobby: time of the outstanding Status
  PeerAddress address;  // the peer the figures are about
  uint8_t echoSequence;  // sequence of the newest echo sent to this peer
  DWORD echoSentAt;      // when it went out
};

struct LinkQuality {
  // Guards peers. Taken alone, by the functions below only.
  SrwLock lock;
  PeerLink peers[3];   // by slot
  // Game's input thread only (net/link/LinkExchange.h), no lock.
  DWORD nextEchoAt;    // play: when the next round of echoes is due
  int32_t echoRoundsStarted;
};

// Session construction: everything empty.
void ClearLinkQuality(LinkQuality* link);

// Which peer the slot now holds; a new peer in the slot starts with no
// samples. Thread: any; takes the lock.
void NoteLinkPeer(LinkQuality* link, int slot, const PeerAddress& address);

// A Status went to slot at now; the StatusAck from slot arrived at now.
// Thread: the host's accept thread; takes the lock.
void NoteStatusSent(LinkQuality* link, int slot, DWORD now);
void NoteStatusAnswered(LinkQuality* link, int slot, DWORD now);

// An echo to slot is about to go out in phase at now: counts the question
// and returns its sequence byte. Thread: any; takes the lock.
uint8_t NoteEchoSent(LinkQuality* link, int slot, LinkPhase phase, DWORD now);
// The reply to an echo with sequence and sent time arrived at now. True
// when the next echo should go at once: the reply answers the newest echo
// and the phase has fewer than kQuickEchoSamples samples.
// Thread: a lobby thread or the in-game receive thread; takes the lock.
bool NoteEchoAnswered(LinkQuality* link, int slot, LinkPhase phase, uint8_t sequence,
                      DWORD sentAt, DWORD now);
// Whether a timed echo to slot is due at now: not while a quick echo
// (above) sent less than kEchoIntervalMs ago waits for its answer, which
// would then count as lost. Thread: any; takes the lock.
bool TimedEchoDue(LinkQuality* link, int slot, LinkPhase phase, DWORD now);

// A copy of one peer's figures in phase, over the newest `recent` samples
// (0: all). address may be null. Thread: any; takes the lock.
RttFigures ReadLinkFigures(LinkQuality* link, int slot, LinkPhase phase, int recent,
                           PeerAddress* address = nullptr);
