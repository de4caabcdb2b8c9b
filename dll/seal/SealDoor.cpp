// The host's side of the sealing handshake (SealHandshake.h).
#include <cstring>

#include "seal/SealHandshake.h"

// Draws a new salt and derives the master from it and the password. TakeSealHello later derives
// each pair's keys from this stored master, so the slow password step is not repeated for every
// joiner.
bool OpenSealDoor(SealDoor* door, SealCrypto* crypto, SealPurpose purpose,
                  const uint8_t* password, int length) {
  std::memset(door, 0, sizeof *door);
  door->purpose = purpose;
  door->passwordRoom = length > 0;
  if (length < 0 || length > kSealPasswordMaxBytes) return false;
  if (!crypto->Random(door->salt, kSealSaltBytes)) return false;
  return DeriveSealMaster(crypto, password, length, door->salt, door->master);
}

// Reuses the salt and master, so a second purpose needs no new password derivation. The entries
// are not copied: peers of the first door have to shake hands again at this one.
void CopySealDoor(SealDoor* door, const SealDoor& from, SealPurpose purpose) {
  std::memset(door, 0, sizeof *door);
  door->purpose = purpose;
  door->passwordRoom = from.passwordRoom;
  std::memcpy(door->salt, from.salt, kSealSaltBytes);
  std::memcpy(door->master, from.master, kSealKeyBytes);
}

void CloseSealDoor(SealDoor* door) { SealWipe(door, sizeof *door); }

static SealDoorEntry* Find(SealDoor* door, const SealPeerKey& peer) {
  for (SealDoorEntry& e : door->entries)
    if (e.state != SealEntryState::Free && SameSealPeer(e.peer, peer)) return &e;
  return nullptr;
}

const SealDoorEntry* FindSealEntry(const SealDoor& door, const SealPeerKey& peer) {
  return Find(const_cast<SealDoor*>(&door), peer);
}

// A free entry, else the one touched longest ago that is not sealed: a
// flood of Hellos from made-up addresses never pushes out a sealed peer.
static SealDoorEntry* Claim(SealDoor* door, const SealPeerKey& peer, uint32_t now) {
  SealDoorEntry* chosen = nullptr;
  for (SealDoorEntry& e : door->entries) {
    if (e.state == SealEntryState::Free) {
      chosen = &e;
      break;
    }
    if (e.state == SealEntryState::Sealed) continue;
    // Ages are unsigned differences, so they survive the clock's wrap: touched at 0xFFFFFFFB and
    // now at 5 gives 10.
    if (!chosen || now - e.touched > now - chosen->touched) chosen = &e;
  }
  // Every entry is sealed; the callers then ignore the Hello or keep the plain request waiting.
  if (!chosen) return nullptr;
  // The entry pushed out may still hold keys from an unfinished handshake.
  SealWipe(chosen, sizeof *chosen);
  chosen->peer = peer;
  chosen->state = SealEntryState::Plain;
  chosen->touched = now;
  return chosen;
}

// Takes everything from the door and the stored entry, so a repeated Hello is answered with the
// same nonces and confirmation.
static int BuildOffer(const SealDoor& door, const SealDoorEntry& e, uint8_t* out) {
  SealOfferDatagram fields;
  std::memset(&fields, 0, sizeof fields);
  fields.purpose = static_cast<uint8_t>(door.purpose);
  std::memcpy(fields.joinerNonce, e.joinerNonce, kSealNonceBytes);
  std::memcpy(fields.hostNonce, e.hostNonce, kSealNonceBytes);
  std::memcpy(fields.salt, door.salt, kSealSaltBytes);
  fields.flags = e.flags;
  std::memcpy(fields.hostConfirm, e.keys.hostConfirm, kSealConfirmBytes);
  return BuildSealOffer(out, fields);
}

SealDoorStep TakeSealHello(SealDoor* door, SealCrypto* crypto, const SealPeerKey& peer, uint32_t now,
                           const uint8_t* in, int length, uint8_t* offer, int* offerLength) {
  SealHelloDatagram hello;
  if (!ReadSealHello(in, length, &hello) ||
      hello.purpose != static_cast<uint8_t>(door->purpose))
    return SealDoorStep::Ignored;
  SealDoorEntry* e = Find(door, peer);
  // A Hello, even with a new nonce, cannot reset a sealed peer; ForgetSealPeer has to clear the
  // entry first.
  if (e && e->state == SealEntryState::Sealed) return SealDoorStep::Ignored;
  // The same nonce again means the joiner is repeating its Hello, so the offer is sent again with
  // its keys unchanged. Only touched moves; since stays, so repeats do not prolong the patience in
  // JudgePlainRequest.
  if (e && e->state == SealEntryState::Offered &&
      SealEqual(e->joinerNonce, hello.nonce, kSealNonceBytes)) {
    e->touched = now;
    *offerLength = BuildOffer(*door, *e, offer);
    return SealDoorStep::Offer;
  }
  // A new handshake: a new nonce of a known joiner starts afresh too.
  if (!e) e = Claim(door, peer, now);
  if (!e) return SealDoorStep::Ignored;
  // Built aside and copied over only when the keys exist, so a failure leaves a known peer's entry
  // as it was. The copy also replaces a Refused state, which lets a refused joiner try again with
  // another Hello.
  SealDoorEntry fresh;
  std::memset(&fresh, 0, sizeof fresh);
  fresh.peer = peer;
  fresh.state = SealEntryState::Offered;
  fresh.flags = door->passwordRoom ? kSealFlagPassword : 0;
  fresh.since = now;
  fresh.touched = now;
  std::memcpy(fresh.joinerNonce, hello.nonce, kSealNonceBytes);
  if (!crypto->Random(fresh.hostNonce, kSealNonceBytes) ||
      !DeriveSealPair(crypto, door->master, door->purpose, door->salt, fresh.joinerNonce,
                      fresh.hostNonce, fresh.flags, &fresh.keys)) {
    SealWipe(&fresh, sizeof fresh);
    return SealDoorStep::Ignored;
  }
  *e = fresh;
  SealWipe(&fresh, sizeof fresh);
  *offerLength = BuildOffer(*door, *e, offer);
  return SealDoorStep::Offer;
}

SealDoorStep TakeSealConfirm(SealDoor* door, const SealPeerKey& peer, const uint8_t* in, int length) {
  SealConfirmDatagram confirm;
  if (!ReadSealConfirm(in, length, &confirm) ||
      confirm.purpose != static_cast<uint8_t>(door->purpose))
    return SealDoorStep::Ignored;
  SealDoorEntry* e = Find(door, peer);
  // The host nonce ties the confirmation to the current offer: a late one for an earlier offer is
  // ignored and does not count as a wrong password.
  if (!e || (e->state != SealEntryState::Offered && e->state != SealEntryState::Sealed) ||
      !SealEqual(e->hostNonce, confirm.hostNonce, kSealNonceBytes))
    return SealDoorStep::Ignored;
  const bool right = SealEqual(e->keys.joinerConfirm, confirm.joinerConfirm, kSealConfirmBytes);
  // Once sealed, a correct confirmation is reported as a repeat, and a wrong one changes nothing.
  if (e->state == SealEntryState::Sealed) return right ? SealDoorStep::Repeat : SealDoorStep::Ignored;
  if (right) {
    e->state = SealEntryState::Sealed;
    return SealDoorStep::Sealed;
  }
  // One wrong confirmation ends this handshake. The entry stays without its keys, so that
  // JudgePlainRequest still refuses the peer.
  e->state = SealEntryState::Refused;
  SealWipe(&e->keys, sizeof e->keys);
  return SealDoorStep::Refused;
}

// Decides what becomes of a request that arrives unsealed. The order of the tests matters: sealed
// and refused peers are settled before the room's password is considered, so a refused peer is not
// admitted even where no password is set.
SealPlainVerdict JudgePlainRequest(SealDoor* door, const SealPeerKey& peer, uint32_t now) {
  SealDoorEntry* e = Find(door, peer);
  if (e) e->touched = now;
  if (e && e->state == SealEntryState::Sealed) return SealPlainVerdict::Wait;
  if (e && e->state == SealEntryState::Refused) return SealPlainVerdict::Refuse;
  // A recent offer may still be confirmed, so the plain request waits. After kSealOfferPatienceMs
  // a room without a password admits the peer and one with a password refuses it.
  if (e && e->state == SealEntryState::Offered && now - e->since < kSealOfferPatienceMs)
    return SealPlainVerdict::Wait;
  if (!door->passwordRoom) return SealPlainVerdict::Admit;
  if (e && e->state == SealEntryState::Offered) return SealPlainVerdict::Refuse;
  // In a password room an unknown peer gets an entry just to count its plain requests, which
  // leaves time for a Hello to arrive.
  if (!e) e = Claim(door, peer, now);
  if (!e) return SealPlainVerdict::Wait;
  // The count includes this request, so the one that reaches the limit is already refused.
  return ++e->plainRequests >= kSealPlainRequestsRefused ? SealPlainVerdict::Refuse
                                                          : SealPlainVerdict::Wait;
}

void ForgetSealPeer(SealDoor* door, const SealPeerKey& peer) {
  SealDoorEntry* e = Find(door, peer);
  // Zeroes the keys along with the rest, which puts the entry back to how OpenSealDoor leaves it.
  if (e) SealWipe(e, sizeof *e);
}
