// The lobby's side of the sealing handshake (seal/SealHandshake.h): the
// host's door in the accept and start threads, the client's handshake in
// the join thread, what each reports. The handshake's datagrams go plain
// through SendLocked; every other datagram to a peer the handshake sealed
// is sealed at the socket's choke point (net/SessionSeal.h).
#pragma once

#include <cstdint>

#include "net/NetSession.h"
#include "seal/SealHandshake.h"

// ---------------------------------------------------------------------------
// Host.

// StartHost (the launcher's thread): opens the players' door with the
// session's room password; the password's derivation (about half a second)
// runs here, once per lobby. False when no key can be made.
bool OpenHostSeal(NetSession* session);
// Accept or start thread: a datagram of the handshake's types (check byte
// passed) from source. A Hello is answered with an Offer, a right Confirm
// seals the peer, a wrong one is refused (SealRefused, once).
void HandleHostSeal(NetSession* session, const uint8_t* in, int length, const PeerAddress& source);
// Accept thread: what becomes of a JoinRequest from source. A sealed peer
// is admitted; for a plain one the door decides, and a refusal of a peer
// that cannot seal is reported (SealRefused, reason kSealReasonCannotSeal).
SealPlainVerdict JudgeJoinRequest(NetSession* session, const PeerAddress& source);
// Accept thread, after PeerJoined: a peer admitted plain is noted for the
// launcher's line (NotePlainPeer; no event, so that the lobby's events are
// those of the common protocol).
void NotePlainJoiner(NetSession* session, const PeerAddress& source);
// Any lobby thread: source has left or was dropped; its seal is forgotten,
// so that it may join again with a new handshake.
void ForgetLobbyPeer(NetSession* session, const PeerAddress& source);

// ---------------------------------------------------------------------------
// Client.

// Join thread, at its start: a new handshake with the session's password.
void BeginClientSeal(NetSession* session);
// Join thread: the Hello (check byte written) that goes before each
// JoinRequest while the handshake asks, into out; its length, 0 when none
// is due (sealed, refused, or the host taken for one that cannot seal).
int BuildClientHello(NetSession* session, uint8_t out[kSealHelloLength]);

enum class ClientSealStep : uint8_t {
  Nothing,
  SendRequest,  // sealed now: a JoinRequest (sealed) at once saves a pass
  Ended,        // refused: the lobby is closed and SealRefused reported
};
// Join thread: a datagram of the handshake's types from the host. The
// password's derivation (about half a second) runs here, once.
ClientSealStep HandleClientSeal(NetSession* session, const uint8_t* in, int length,
                                const PeerAddress& host);
// Join thread, each timed pass once the host has answered: the Confirm is
// repeated until a sealed datagram of the host has opened; after the
// acceptance a Hello still goes each pass while the handshake asks, and a
// host that never offers is served plain (noted, NotePlainPeer) or, with a room
// password, left (Leave, lobby closed, SealRefused with
// kSealReasonCannotSeal). Returns false when the lobby was closed.
bool ClientSealPass(NetSession* session, const PeerAddress& host, bool accepted);
