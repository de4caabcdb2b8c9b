// The sealing handshake as state machines over bytes: the joiner's side (a
// client or a watcher) and the host's door. Plain functions over the crypto
// seam; no Win32. The lobby threads drive them (a datagram in, a datagram
// out) and keep the resulting channels (SealChannel.h) per peer.
//
//   joiner                                  host (door)
//   Hello(nonce J), with every request -->  an entry for the address; fresh
//                                           nonce H; keys from J, H, salt
//                                      <--  Offer(J, H, salt, flags, host tag)
//   host tag right: keys, Confirm        -->  joiner tag right: sealed
//   (repeated until a sealed datagram     wrong: refused (logged once)
//    of the host comes)
//
// The host tag proves to the joiner that the host has the same password,
// the joiner tag proves it to the host; either side that sees a wrong tag
// refuses with its own line. A door entry that is sealed is never replaced
// by a Hello: a forger cannot talk a sealed peer back to plain datagrams.
//
// Threads: neither side is locked; each is used by the one lobby thread
// that owns it (the join or watch thread, the accept and start threads in
// turn, the host's watch thread).
#pragma once

#include <cstdint>

#include "seal/SealCrypto.h"
#include "seal/SealKeys.h"
#include "seal/SealPeer.h"
#include "seal/SealWire.h"

// A joiner that has asked this many times and got no Offer takes the host
// for one built to the common protocol.
constexpr int kSealHellosBeforePlain = 4;
// A host waits this long after a joiner's Hello for its Confirm before it
// takes the joiner's plain requests as those of a peer that cannot seal.
constexpr uint32_t kSealOfferPatienceMs = 5000;
// A password room refuses a peer that asked this often without a Hello.
constexpr int kSealPlainRequestsRefused = 2;
constexpr int kSealDoorEntries = 12;

enum class SealRefusal : uint8_t {
  None,
  WrongPassword,  // the tags differ: the passwords differ
  NeedsPassword,  // the room has a password and this PC has none
};

// ---------------------------------------------------------------------------
// Joiner.

enum class SealJoinState : uint8_t {
  Asking,   // sending Hellos
  Sealed,   // keys made, Confirm sent (repeated until the host seals)
  Refused,  // wrong password; refusal says which
};

struct SealJoin {
  SealPurpose purpose;
  SealJoinState state;
  SealRefusal refusal;
  int hellosSent;
  uint8_t nonce[kSealNonceBytes];
  uint8_t password[kSealPasswordMaxBytes];  // wiped once the master key is made
  int passwordLength;
  uint8_t hostNonce[kSealNonceBytes];
  uint8_t confirm[kSealConfirmLength];  // the Confirm to send (and repeat)
  SealPairKeys keys;                    // Sealed: the pair's keys
};

// Draws the nonce and keeps the password (UTF-8, 0 to 256 bytes). False
// when no random bytes could be had or the password is too long.
bool BeginSealJoin(SealJoin* join, SealCrypto* crypto, SealPurpose purpose,
                   const uint8_t* password, int length);
// The Hello to send (with every request while Asking); returns its length.
int BuildJoinHello(SealJoin* join, uint8_t* out);
// Asking and this many Hellos gone without an Offer: the host cannot seal.
bool SealJoinGivenUp(const SealJoin& join);

enum class SealJoinStep : uint8_t {
  Ignored,  // not an Offer to this joiner's Hello (or not one it still needs)
  Sealed,   // keys made; send the Confirm (join.confirm) from now on
  Repeat,   // a repeated Offer after sealing: send the Confirm again
  Refused,  // send the Confirm once (the host logs the refusal), then stop
};
// Takes a received Offer (check byte passed). The password's derivation
// runs here, once: about half a second with a password.
SealJoinStep TakeSealOffer(SealJoin* join, SealCrypto* crypto, const uint8_t* in, int length);
// Wipes every secret of the joiner.
void EndSealJoin(SealJoin* join);

// ---------------------------------------------------------------------------
// Host.

enum class SealEntryState : uint8_t {
  Free,
  Plain,    // asked without a Hello
  Offered,  // Hello answered, Confirm awaited
  Sealed,
  Refused,  // a Confirm with a wrong tag
};

struct SealDoorEntry {
  SealPeerKey peer;  // the caller's name of the address
  SealEntryState state;
  uint8_t flags;          // the Offer's
  int plainRequests;      // Plain: requests without a Hello
  uint32_t since;         // Offered: when the first Hello of this nonce came (ms)
  uint32_t touched;       // the last Hello or request (ms), to choose an entry to reuse
  uint8_t joinerNonce[kSealNonceBytes];
  uint8_t hostNonce[kSealNonceBytes];
  SealPairKeys keys;
};

struct SealDoor {
  SealPurpose purpose;
  bool passwordRoom;
  uint8_t salt[kSealSaltBytes];
  uint8_t master[kSealKeyBytes];
  SealDoorEntry entries[kSealDoorEntries];
};

// Draws the session's salt and derives the master key from the password
// (UTF-8, 0 to 256 bytes; the half second of a password is spent here).
// False when no random bytes or no key could be had.
bool OpenSealDoor(SealDoor* door, SealCrypto* crypto, SealPurpose purpose,
                  const uint8_t* password, int length);
// A second door (the watchers') with the same salt and master key.
void CopySealDoor(SealDoor* door, const SealDoor& from, SealPurpose purpose);
// Wipes every secret.
void CloseSealDoor(SealDoor* door);

enum class SealDoorStep : uint8_t {
  Ignored,  // nothing to do
  Offer,    // send *offer (offerLength bytes) to the peer
  Sealed,   // a right Confirm: seal this peer with the entry's keys from now on
  Repeat,   // the Confirm of a peer sealed already
  Refused,  // a wrong Confirm, the first of this handshake: log the refusal
};
// A received Hello from peer at now (ms; check byte passed).
SealDoorStep TakeSealHello(SealDoor* door, SealCrypto* crypto, const SealPeerKey& peer, uint32_t now,
                           const uint8_t* in, int length, uint8_t* offer, int* offerLength);
// A received Confirm from peer (check byte passed).
SealDoorStep TakeSealConfirm(SealDoor* door, const SealPeerKey& peer, const uint8_t* in, int length);

// What the door says of a plain request (JoinRequest, a watcher's Request)
// from peer.
enum class SealPlainVerdict : uint8_t {
  Admit,   // a peer that cannot seal, in a room without a password
  Wait,    // its handshake is under way (or it may be): drop, it asks again
  Refuse,  // a password room, or a refused handshake
};
SealPlainVerdict JudgePlainRequest(SealDoor* door, const SealPeerKey& peer, uint32_t now);

// The entry of peer, or null.
const SealDoorEntry* FindSealEntry(const SealDoor& door, const SealPeerKey& peer);
// Frees the entry of peer (it left, or was dropped), wiping its keys.
void ForgetSealPeer(SealDoor* door, const SealPeerKey& peer);
