// The session's side of the round-trip measurement and the desync check:
// what the lobby threads, the in-game receive thread and the frame driver
// call. The state is NetSession::link and NetSession::desync; the pure
// rules are in net/LinkQuality.h and net/DesyncWatch.h, the datagrams in
// net/LinkProtocol.h.
//
// Locks: the link and desync states each have their own lock, taken alone;
// every send here happens after it is released (socketLock per send).
#pragma once

#include <cstdint>

#include "net/NetSession.h"

// A Status went to the client in slot / the client in slot answered with a
// StatusAck. Thread: the host's accept thread; takes the link lock.
void LinkStatusSent(NetSession* session, int slot);
void LinkStatusAnswered(NetSession* session, int slot);

// An echo to the host, on every timed pass once accepted.
// Thread: the client's join thread; takes the link lock, then socketLock.
void SendLobbyEcho(NetSession* session);

// A datagram of the link range (IsLinkType) from the peer in slot (-1: not
// a known peer, dropped). Lobby threads pass LinkPhase::Lobby, the in-game
// receive thread LinkPhase::Play. Answers echoes, takes echo replies, and
// in play the digest reports (host), notices (client) and their
// acknowledgements (host).
// Thread: a lobby thread or the in-game receive thread; takes the link or
// desync lock, then after it socketLock per answer.
void HandleLinkDatagram(NetSession* session, int slot, const uint8_t* bytes, int length,
                        const PeerAddress* source, LinkPhase phase);

// Once per online frame, after the frame's three inputs are known: folds them and the anchors into the period's digest;
// frameNumber is the frame count after this frame. At the end of a period
// (frameNumber a multiple of 60) a client reports to the host and the host
// compares. Then the timed duties: a round of echoes every 500 ms, and on
// the host the notice repeated to clients that have not acknowledged it.
// Thread: game's input; takes the desync lock, then after it the link lock
// and socketLock per send.
void NoteOnlineFrame(NetSession* session, const InputWord inputs[kSlotCount],
                     const int32_t anchorX[kSlotCount], const int32_t anchorY[kSlotCount],
                     uint32_t frameNumber);

// The suggested input delay for the start of play: the largest that the
// lobby's round trips to the remote peers call for (over every lobby
// sample), and the slowest of their medians; -1 (and 0 ms) when no round
// trip is known.
// Thread: the launcher's or the session controller's; takes the link lock.
int SessionSuggestedDelay(NetSession* session, uint32_t* slowestMs);
// The same over one phase's samples, counting only peers with at least
// leastSamples of them: in play, for a PC that knew no round trip when
// play started (a client that joined last). Any thread.
int SuggestedDelayOf(NetSession* session, LinkPhase phase, uint32_t leastSamples,
                     uint32_t* slowestMs);

// The notice once: true with the frame and the odd slot (0..2, or
// kNoOddSlot) the first time it is asked for after it was raised.
// Thread: any; takes the desync lock.
bool TakeSessionDesyncNotice(NetSession* session, uint32_t* frame, uint8_t* oddSlot);
