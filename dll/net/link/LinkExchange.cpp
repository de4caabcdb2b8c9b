// Echoes, digest reports and desync notices on the session socket.
#include "net/link/LinkExchange.h"

#include <mmsystem.h>

#include <cstring>

namespace {

// The desync state's lock, taken alone: every send here waits until it is
// released.
class WatchLock {
 public:
  explicit WatchLock(DesyncWatch* watch) : guard_(watch->lock) {}

 private:
  std::lock_guard<SrwLock> guard_;
};

// The PC whose own slot is 0 is the host; the same numbering lets clients address the host as
// peers[0].
bool Host(const NetSession* s) { return s->localSlot == 0; }

// A peer this PC exchanges with in play: the host for a client, every
// playing client for the host.
bool PlayingPeer(const NetSession* s, int k) {
  if (k == s->localSlot || !PeerIsRemote(s->peers[k])) return false;
  // Clients do not exchange with each other: on a client only slot 0 qualifies, and slotState is
  // consulted on the host alone.
  return Host(s) ? s->slotState[k] == kSlotPlaying : k == 0;
}

void NotePeer(NetSession* s, int k) {
  NoteLinkPeer(&s->link, k, s->peers[k]);
}

// NoteEchoSent hands out the sequence number, and the same clock reading goes into the record and
// the datagram. The peer returns both values unchanged, and TakeEchoReply passes them to
// NoteEchoAnswered to match the reply to this send.
void SendEcho(NetSession* s, int k, LinkPhase phase) {
  NotePeer(s, k);
  const DWORD now = timeGetTime();
  const uint8_t sequence = NoteEchoSent(&s->link, k, phase, now);
  uint8_t out[kReceiveBufferSize];
  const int n = BuildLinkEcho(out, LinkType::Echo, static_cast<uint8_t>(s->localSlot), sequence,
                              now, s->checksumSeed);
  SendLocked(s, s->socket, out, n, &s->peers[k]);
}

// Slot 0 is needed in every case. On a host with slot 1 playing and slot 2 not, the result is
// true, true, false; on a client PlayingPeer holds for no slot above 0, so only the first stays
// true.
DigestParties PartiesOf(const NetSession* s) {
  DigestParties parties = {{true, false, false}};
  for (int k = 1; k < kSlotCount; ++k) parties.needed[k] = PlayingPeer(s, k);
  return parties;
}

// Host: a notice was raised; every playing client owes an acknowledgement.
// Lock held.
void OweNotice(NetSession* s, const DigestParties& parties) {
  // Overwrites what earlier notices left owed. With the send count at 0 and the due time at now,
  // the next SendOwedNotices sends without waiting.
  for (int k = 1; k < kSlotCount; ++k) s->desync.noticeOwed[k] = parties.needed[k] ? 1 : 0;
  s->desync.noticeSends = 0;
  s->desync.noticeNextAt = timeGetTime();
}

// Host: sends the notice to every client that still owes its
// acknowledgement, when it is due. Takes the watch lock, then socketLock
// per send.
void SendOwedNotices(NetSession* s) {
  bool owed[kSlotCount] = {false, false, false};
  uint8_t odd = kNoOddSlot;
  uint32_t frame = 0;
  {
    WatchLock lock(&s->desync);
    DesyncWatch& w = s->desync;
    const DWORD now = timeGetTime();
    if (!w.noticeRaised || w.noticeSends >= kNoticeSendLimit) return;
    // The signed difference stays right when timeGetTime wraps: due at 0xFFFFFFF0 and now 0x10
    // differ by 32, so the notice is due, where a plain comparison would say it is not.
    if (static_cast<int32_t>(now - w.noticeNextAt) < 0) return;
    bool any = false;
    for (int k = 1; k < kSlotCount; ++k) {
      owed[k] = w.noticeOwed[k] != 0;
      if (owed[k]) any = true;
    }
    if (!any) return;
    // One round counts once, however many clients it goes to, and a round with nobody owing is not
    // counted. After kNoticeSendLimit rounds a silent client is no longer asked.
    ++w.noticeSends;
    w.noticeNextAt = now + kNoticeResendMs;
    odd = w.noticeOdd;
    frame = w.noticeFrame;
  }
  uint8_t out[kReceiveBufferSize];
  const int n = BuildDesyncNotice(out, LinkType::DesyncNotice, odd, frame, s->checksumSeed);
  for (int k = 1; k < kSlotCount; ++k)
    if (owed[k] && PeerIsRemote(s->peers[k])) SendLocked(s, s->socket, out, n, &s->peers[k]);
}

// Slot, sequence and send time go back untouched, so the asker measures the round trip on its own
// clock and the two PCs' clocks need not agree. An echo naming another slot than the one its
// sender was matched to is dropped.
void TakeEcho(NetSession* s, int slot, const uint8_t* bytes, int length, const PeerAddress* source) {
  LinkEchoDatagram echo;
  if (!ReadLinkEcho(bytes, length, &echo) || echo.slot != slot) return;
  uint8_t out[kReceiveBufferSize];
  const int n = BuildLinkEcho(out, LinkType::EchoReply, echo.slot, echo.sequence, echo.sentAt,
                              s->checksumSeed);
  SendLocked(s, s->socket, out, n, source);
}

// The next echo goes at once while the phase's first samples are taken
// (to the host in the lobby; in play to a peer this PC echoes anyway).
void TakeEchoReply(NetSession* s, int slot, const uint8_t* bytes, int length, LinkPhase phase) {
  LinkEchoDatagram echo;
  // The reply carries the asker's slot, so it must be this PC's own; the slot parameter is the
  // peer that answered.
  if (!ReadLinkEcho(bytes, length, &echo) || echo.slot != s->localSlot) return;
  // A refused answer ends the chain here; the next echo then waits for the timed round.
  if (!NoteEchoAnswered(&s->link, slot, phase, echo.sequence, echo.sentAt, timeGetTime())) return;
  const bool peer = phase == LinkPhase::Play ? PlayingPeer(s, slot)
                                             : slot == 0 && PeerIsRemote(s->peers[0]);
  if (peer) SendEcho(s, slot, phase);
}

// Host: a client's newest period digests.
void TakeDigestReport(NetSession* s, int slot, const uint8_t* bytes, int length) {
  DigestReportDatagram report;
  if (!Host(s) || !ReadDigestReport(bytes, length, &report) || report.slot != slot) return;
  const DigestParties parties = PartiesOf(s);
  bool raised = false;
  {
    WatchLock lock(&s->desync);
    for (int k = 0; k < report.count; ++k) {
      const uint32_t back = static_cast<uint32_t>(kDigestPeriodFrames) * k;
      // Digests run from newest to oldest, one period apart. With 60-frame periods and newestFrame
      // 180, k = 0, 1, 2 stand for frames 180, 120 and 60; at k = 3 the loop stops before the
      // unsigned subtraction reaches frame 0 or wraps.
      if (report.newestFrame <= back) break;
      StoreDigest(&s->desync, slot, report.newestFrame - back, report.digests[k]);
    }
    raised = DecidePeriods(&s->desync, parties);
    if (raised) OweNotice(s, parties);
  }
  // Must stay outside the block above: SendOwedNotices takes the same lock, and an SRW lock taken
  // twice by one thread deadlocks.
  if (raised) SendOwedNotices(s);
}

// Client: the host's notice, acknowledged every time it comes.
void TakeNotice(NetSession* s, int slot, const uint8_t* bytes, int length,
                      const PeerAddress* source) {
  DesyncNoticeDatagram notice;
  if (Host(s) || slot != 0 || !ReadDesyncNotice(bytes, length, &notice)) return;
  {
    WatchLock lock(&s->desync);
    RaiseNotice(&s->desync, notice.frame, notice.oddSlot);
  }
  uint8_t out[kReceiveBufferSize];
  // The acknowledgement has the notice's layout under another type. The frame must go back
  // unchanged, because TakeDesyncAck compares it with the notice the host has raised.
  const int n = BuildDesyncNotice(out, LinkType::DesyncAck, notice.oddSlot, notice.frame,
                                  s->checksumSeed);
  SendLocked(s, s->socket, out, n, source);
}

void TakeDesyncAck(NetSession* s, int slot, const uint8_t* bytes, int length) {
  DesyncNoticeDatagram ack;
  if (!Host(s) || slot < 1 || !ReadDesyncNotice(bytes, length, &ack)) return;
  WatchLock lock(&s->desync);
  // An acknowledgement of an earlier notice, with another frame, does not clear the debt for the
  // current one.
  if (s->desync.noticeRaised && ack.frame == s->desync.noticeFrame) s->desync.noticeOwed[slot] = 0;
}

// Client: reports its newest sealed periods to the host.
void SendDigestReport(NetSession* s) {
  uint32_t digests[kDigestsPerReport] = {};
  uint8_t count = 0;
  uint32_t newest = 0;
  {
    WatchLock lock(&s->desync);
    const DesyncWatch& w = s->desync;
    newest = w.newestLocal;
    const int slot = s->localSlot;
    for (int k = 0; k < kDigestsPerReport; ++k) {
      const uint32_t back = static_cast<uint32_t>(kDigestPeriodFrames) * k;
      // Before the first period is sealed newest is 0, so the loop ends at once, count stays 0 and
      // no report goes out.
      if (newest <= back) break;
      const uint32_t frame = newest - back;
      const int i = static_cast<int>((frame / kDigestPeriodFrames) % kDigestHistory);
      // The history is a ring indexed by period number, so an entry may hold another period. The
      // report carries only the newest frame and a count, which makes the digests consecutive by
      // position; skipping a gap instead of stopping would assign the older ones to wrong frames.
      if (w.periodFrame[slot][i] != frame) break;
      digests[count++] = w.periodDigest[slot][i];
    }
  }
  if (count == 0 || !PeerIsRemote(s->peers[0])) return;
  uint8_t out[kReceiveBufferSize];
  const int n = BuildDigestReport(out, static_cast<uint8_t>(s->localSlot), newest, digests, count,
                                  s->checksumSeed);
  SendLocked(s, s->socket, out, n, &s->peers[0]);
}

void SendEchoRound(NetSession* s) {
  const DWORD now = timeGetTime();
  // echoRoundsStarted lets the first round go at once, whatever nextEchoAt holds; after that the
  // signed difference decides, across a clock wrap too.
  if (static_cast<int32_t>(now - s->link.nextEchoAt) < 0 && s->link.echoRoundsStarted) return;
  // Counted from now and not from the missed due time, so a late frame does not cause several
  // rounds in quick succession.
  s->link.nextEchoAt = now + kEchoIntervalMs;
  s->link.echoRoundsStarted = 1;
  for (int k = 0; k < kSlotCount; ++k)
    if (PlayingPeer(s, k) && TimedEchoDue(&s->link, k, LinkPhase::Play, now)) {
      SendEcho(s, k, LinkPhase::Play);
    }
}

}  // namespace

void LinkStatusSent(NetSession* session, int slot) {
  NotePeer(session, slot);
  NoteStatusSent(&session->link, slot, timeGetTime());
}

void LinkStatusAnswered(NetSession* session, int slot) {
  NoteStatusAnswered(&session->link, slot, timeGetTime());
}

void SendLobbyEcho(NetSession* session) {
  if (PeerIsRemote(session->peers[0]) &&
      TimedEchoDue(&session->link, 0, LinkPhase::Lobby, timeGetTime())) {
    SendEcho(session, 0, LinkPhase::Lobby);
  }
}

void HandleLinkDatagram(NetSession* session, int slot, const uint8_t* bytes, int length,
                        const PeerAddress* source, LinkPhase phase) {
  // The length is checked before the type byte is read, and the slot before anything indexes by
  // it.
  if (slot < 0 || slot >= kSlotCount || length < kBareLength) return;
  switch (static_cast<LinkType>(bytes[1])) {
    case LinkType::Echo:
      TakeEcho(session, slot, bytes, length, source);
      return;
    case LinkType::EchoReply:
      TakeEchoReply(session, slot, bytes, length, phase);
      return;
    case LinkType::Digest:
      if (phase == LinkPhase::Play) TakeDigestReport(session, slot, bytes, length);
      return;
    case LinkType::DesyncNotice:
      if (phase == LinkPhase::Play) TakeNotice(session, slot, bytes, length, source);
      return;
    case LinkType::DesyncAck:
      if (phase == LinkPhase::Play) TakeDesyncAck(session, slot, bytes, length);
      return;
    default:
      return;  // the rest of the range is not used
  }
}

// Each frame goes into the running digest, and a period's last frame seals it. The host can decide
// from here or from TakeDigestReport, since either its own digest or a client's may be the last to
// arrive. All sends wait until the block has released the lock.
void NoteOnlineFrame(NetSession* session, const InputWord inputs[kSlotCount],
                     const int32_t anchorX[kSlotCount], const int32_t anchorY[kSlotCount],
                     uint32_t frameNumber) {
  bool sealed = false;
  bool raised = false;
  const bool host = Host(session);
  const DigestParties parties = PartiesOf(session);
  {
    WatchLock lock(&session->desync);
    DesyncWatch& w = session->desync;
    w.running = FoldFrameDigest(w.running, inputs, anchorX, anchorY);
    // Frame 0 is a multiple of the period as well but ends none, so it is excluded: 60 and 120
    // seal, 0 and 61 do not.
    if (frameNumber != 0 && frameNumber % kDigestPeriodFrames == 0) {
      StoreDigest(&w, session->localSlot, frameNumber, SealPeriodDigest(w.running, frameNumber));
      // Starting again from the seed keeps periods independent: a running digest that differed in
      // one period does not carry over into the next.
      w.running = kDigestSeed;
      w.newestLocal = frameNumber;
      sealed = true;
      if (host) {
        raised = DecidePeriods(&w, parties);
        if (raised) OweNotice(session, parties);
      }
    }
  }
  if (sealed && !host) SendDigestReport(session);
  SendEchoRound(session);
  // Called on each frame, not only after a seal, because this call drives the repeats; the due
  // time inside keeps them kNoticeResendMs apart.
  if (host) SendOwedNotices(session);
}

int SessionSuggestedDelay(NetSession* session, uint32_t* slowestMs) {
  return SuggestedDelayOf(session, LinkPhase::Lobby, 1, slowestMs);
}

// The largest delay and the slowest median are tracked separately and may come from different
// peers. If two peers call for delays of 2 and 3, the result is 3; with no peer counted it stays
// -1 and the median 0.
int SuggestedDelayOf(NetSession* session, LinkPhase phase, uint32_t leastSamples,
                     uint32_t* slowestMs) {
  int delay = -1;
  uint32_t slowest = 0;
  for (int k = 0; k < kSlotCount; ++k) {
    if (k == session->localSlot || !PeerIsRemote(session->peers[k])) continue;
    // Every sample of the phase: eight are too few to show the line's jitter.
    const RttFigures f = ReadLinkFigures(&session->link, k, phase, 0);
    // The test for 0 is separate because leastSamples may itself be 0, which would let a peer
    // without figures through.
    if (f.samples == 0 || f.samples < leastSamples) continue;
    const int d = SuggestedInputDelay(f);
    if (d > delay) delay = d;
    if (f.medianMs > slowest) slowest = f.medianMs;
  }
  if (slowestMs) *slowestMs = slowest;
  return delay;
}

bool TakeSessionDesyncNotice(NetSession* session, uint32_t* frame, uint8_t* oddSlot) {
  return TakeDesyncNotice(&session->desync, frame, oddSlot);
}
