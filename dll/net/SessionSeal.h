// The session's side of sealing (seal/): which peers of its socket are
// sealed, under a lock of its own, and the lobby's handshake state. The
// socket's choke point seals each datagram to a sealed peer and opens each
// one from it (SealForSession, OpenForSession); the lobby threads drive the
// handshake (net/lobby/LobbySeal.h) and add the peers it seals.
//
// Threads and locks: lock guards table only, taken alone around one seal,
// open or change of the table (never with socketLock: a datagram is sealed
// before the send takes socketLock, opened after the receive released it).
// door and join belong to the lobby thread that owns the phase (the accept
// thread, then the start thread; the join thread) and are not locked.
#pragma once

#include <cstdint>

#include "net/PeerAddress.h"
#include "net/Protocol.h"
#include "net/SrwLock.h"
#include "net/UdpSocket.h"
#include "seal/SealHandshake.h"
#include "seal/SealTable.h"

// The name of an address in the seal's tables: family, bytes, port, zone.
SealPeerKey SealPeerKeyOf(const PeerAddress& address);

// A receive buffer that holds the largest sealed datagram.
constexpr int kSealedBufferSize = kReceiveBufferSize + kSealTrailerBytes;
// Datagrams the seal may drop in a row within one receive call.
constexpr int kSealDropsPerReceive = 64;

constexpr int kSealPlainNotes = 8;

struct SessionSeal {
  SrwLock lock;
  SealTable table;
  // Host: the players' door, opened by StartHost for the lobby and the start.
  SealDoor door;
  bool doorOpen;
  // Client: the handshake with the host, from the join thread's start.
  SealJoin join;
  bool joinOpen;
  bool plainReported;  // client: the host's plain service noted once
  // Peers served plain, noted for the launcher's one line each (lock):
  // on the host each plain joiner, on a client the host.
  PeerAddress plainNotes[kSealPlainNotes];
  int plainNoteCount;
};

// Any thread while no lobby or play thread runs (construction, a new
// lobby, destruction): every sealed peer forgotten, door and join wiped.
void ResetSessionSeal(SessionSeal* seal);
// The socket closes (any thread, under the socket's lock): every sealed
// peer forgotten, their drops kept in the counts.
void ForgetSessionSealedPeers(SessionSeal* seal);

// The seal in a socket's path (net/UdpSocket.h): every datagram to a
// sealed peer is sealed on its way out and every one from it opened on its
// way in, before anything reads it. A transform already in the path (a
// relay) stays beneath, nearer the wire. Its functions run under the lock
// the socket's owner holds for the send or receive (socketLock for the
// session's, none for watching's one-thread sockets); they take seal->lock
// inside it.
struct SealTransform {
  DatagramTransform base;  // what the path points to
  SessionSeal* seal;
  DatagramTransform* beneath;
  // What the last receive dropped: a sealed peer's forged, replayed or
  // plain datagram (the caller reads on at once instead of idling), or a
  // plain peer's datagram longer than the common protocol's buffer.
  bool lastDropped;
  bool lastTooLong;
};
// Puts the seal into path (on a socket just opened). Thread: the socket's
// opener, before the socket is used.
void InstallSealTransform(SealTransform* transform, SessionSeal* seal, UdpPath* path);
// Why the last receive through the transform gave nothing (and clears it):
// 1 dropped, 2 too long, 0 neither. Thread: the receiver, under the same
// lock as the receive.
int TakeSealReceiveNote(SealTransform* transform);
constexpr int kSealNoteDropped = 1;
constexpr int kSealNoteTooLong = 2;

// The choke point (any thread; takes lock). SealForSession: the bytes to
// send to peer in out (capacity bytes), their length, 0 when nothing may go.
int SealForSession(SessionSeal* seal, const SealPeerKey& peer, const uint8_t* datagram, int length,
                   uint8_t* out, int capacity);
// A received datagram from peer in buffer (*length bytes): what it is, and
// for an opened one its own length in *length.
SealReceiveVerdict OpenForSession(SessionSeal* seal, const SealPeerKey& peer, const uint8_t* buffer,
                                  int* length);

// A peer served plain, for the launcher's line (the lobby thread; takes
// lock). Notes past kSealPlainNotes are not kept.
void NotePlainPeer(SessionSeal* seal, const PeerAddress& peer);
// The note at index (0, 1, ... in the order they came) into *peer; false
// when there is none yet. The launcher's thread (its timer); takes lock.
bool ReadPlainNote(SessionSeal* seal, int index, PeerAddress* peer);

// The table (any thread; takes lock).
bool AddSessionSealedPeer(SessionSeal* seal, const SealPeerKey& peer, const SealPairKeys& keys, bool asHost);
void ForgetSessionSealedPeer(SessionSeal* seal, const SealPeerKey& peer);
bool SessionPeerSealed(SessionSeal* seal, const SealPeerKey& peer);
bool SessionSealedPeerHeard(SessionSeal* seal, const SealPeerKey& peer);
void CountSessionSealDrops(SessionSeal* seal, uint32_t* forged, uint32_t* replayed);
bool SessionSealedPeerDrops(SessionSeal* seal, const SealPeerKey& peer, uint32_t* forged, uint32_t* replayed);
