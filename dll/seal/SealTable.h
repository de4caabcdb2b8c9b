// The sealed peers of one socket: for each peer (by the caller's name of
// its address, SealPeer.h) the channel of its pair, and what a datagram to or from
// it becomes. Plain functions over plain data; no Win32, no lock: the
// socket's owner takes one lock around each call (the table's channels
// keep counters and MAC objects that two threads must not share).
//
// A peer without an entry is plain: its datagrams go and come as they are,
// as the common protocol has them. Once a peer has an entry, nothing plain
// from it is read again: a forger who knows its address gains nothing by
// leaving the trailer off. The handshake's own datagrams (SealWire.h) are
// the exception both ways: they always go plain, as the handshake needs
// (a joiner seals from its Confirm on, the host only once it has read that
// Confirm), and its state machines judge them themselves.
#pragma once

#include <cstdint>

#include "seal/SealChannel.h"
#include "seal/SealKeys.h"
#include "seal/SealPeer.h"

// Players: two clients (or the host); watchers: up to sixteen.
constexpr int kSealTableEntries = 20;

struct SealTableEntry {
  SealPeerKey peer;
  bool used;
  bool heard;  // a sealed datagram of the peer has opened: it seals too
  SealChannel channel;
};

struct SealTable {
  SealTableEntry entries[kSealTableEntries];
  // Dropped datagrams of all peers, and of peers since gone.
  uint32_t forged;
  uint32_t replayed;
};

// Seals peer from now on with the pair's keys (asHost: this PC is the
// host of the pair). An entry of peer is replaced. False when the table is
// full or a MAC cannot be made.
bool AddSealedPeer(SealTable* table, SealCrypto* crypto, const SealPeerKey& peer, const SealPairKeys& keys,
                   bool asHost);
// Forgets peer (it left); its MACs are deleted, its counts kept in the table's.
void RemoveSealedPeer(SealTable* table, const SealPeerKey& peer);
// Forgets every peer (the socket closes).
void ClearSealTable(SealTable* table);
bool PeerIsSealed(const SealTable& table, const SealPeerKey& peer);
// A sealed datagram of peer has opened since it was added.
bool SealedPeerHeard(const SealTable& table, const SealPeerKey& peer);

// A datagram of length bytes for peer, in out (capacity bytes; out may be
// datagram itself): returns the length to send, the same for a plain peer,
// 16 more for a sealed one; 0 when nothing may be sent (a sealed peer whose
// datagram cannot be sealed).
int SealForPeer(SealTable* table, const SealPeerKey& peer, const uint8_t* datagram, int length, uint8_t* out,
                int capacity);

enum class SealReceiveVerdict : uint8_t {
  Plain,    // from a plain peer, or a handshake datagram: read it as it came
  Opened,   // from a sealed peer: *length is now the datagram's own length
  TooLong,  // from a plain peer, longer than the common protocol's buffer
  Dropped,  // from a sealed peer: forged, replayed or plain; counted
};
// Takes a received datagram (buffer, *length bytes) from peer. plainLimit
// is the largest datagram a plain peer may send (516): the receive buffer
// is 16 bytes longer for sealed ones.
SealReceiveVerdict OpenFromPeer(SealTable* table, const SealPeerKey& peer, const uint8_t* buffer,
                                int* length, int plainLimit);

// Whether peer is sealed, and what it has had dropped since it was added.
bool SealedPeerDrops(const SealTable& table, const SealPeerKey& peer, uint32_t* forged, uint32_t* replayed);
// What the table's peers have had dropped, gone peers included.
void CountSealDrops(const SealTable& table, uint32_t* forged, uint32_t* replayed);
