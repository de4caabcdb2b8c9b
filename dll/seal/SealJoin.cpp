// The joiner's side of the sealing handshake (SealHandshake.h).
#include <cstring>

#include "seal/SealHandshake.h"

// The whole struct is zeroed first, so hellosSent starts at 0 and refusal at None, and a false
// return leaves no password behind in it.
bool BeginSealJoin(SealJoin* join, SealCrypto* crypto, SealPurpose purpose,
                   const uint8_t* password, int length) {
  std::memset(join, 0, sizeof *join);
  join->purpose = purpose;
  join->state = SealJoinState::Asking;
  if (length < 0 || length > kSealPasswordMaxBytes) return false;
  if (!crypto->Random(join->nonce, kSealNonceBytes)) return false;
  if (length > 0) std::memcpy(join->password, password, length);
  join->passwordLength = length;
  return true;
}

int BuildJoinHello(SealJoin* join, uint8_t* out) {
  // Counts each Hello built, not answers awaited: SealJoinGivenUp turns true as soon as the fourth
  // is built while the state is still Asking.
  ++join->hellosSent;
  return BuildSealHello(out, join->purpose, join->nonce);
}

bool SealJoinGivenUp(const SealJoin& join) {
  return join.state == SealJoinState::Asking && join.hellosSent >= kSealHellosBeforePlain;
}

SealJoinStep TakeSealOffer(SealJoin* join, SealCrypto* crypto, const uint8_t* in, int length) {
  SealOfferDatagram offer;
  if (!ReadSealOffer(in, length, &offer)) return SealJoinStep::Ignored;
  // The nonce stays the same for every repeated Hello, so an Offer answering any of them matches,
  // while one meant for another joiner or the other port changes nothing.
  if (offer.purpose != static_cast<uint8_t>(join->purpose) ||
      !SealEqual(offer.joinerNonce, join->nonce, kSealNonceBytes))
    return SealJoinStep::Ignored;
  // Once sealed, an Offer with the same host nonce asks for the stored Confirm again. One with
  // another host nonce belongs to other keys and must not disturb the pair in use; a refused join
  // ignores them all.
  if (join->state != SealJoinState::Asking) {
    bool same = join->state == SealJoinState::Sealed &&
                SealEqual(offer.hostNonce, join->hostNonce, kSealNonceBytes);
    return same ? SealJoinStep::Repeat : SealJoinStep::Ignored;
  }
  uint8_t master[kSealKeyBytes];
  bool ok = DeriveSealMaster(crypto, join->password, join->passwordLength, offer.salt, master) &&
            DeriveSealPair(crypto, master, join->purpose, offer.salt, join->nonce,
                           offer.hostNonce, offer.flags, &join->keys);
  // Both wipes run whether or not the keys were made. Only passwordLength outlives them, and the
  // choice of refusal below needs it.
  SealWipe(master, sizeof master);
  SealWipe(join->password, sizeof join->password);
  if (!ok) {
    // No key could be made here: nothing is known of the passwords, and a
    // later Offer finds the password gone, so the join ends as refused.
    join->state = SealJoinState::Refused;
    join->refusal = SealRefusal::WrongPassword;
    return SealJoinStep::Ignored;
  }
  std::memcpy(join->hostNonce, offer.hostNonce, kSealNonceBytes);
  // Built before the host's tag is judged, because a refused joiner sends its Confirm once too. It
  // holds its own copy of the joiner's tag, so the keys can be wiped afterwards.
  BuildSealConfirm(join->confirm, join->purpose, join->hostNonce, join->keys.joinerConfirm);
  if (SealEqual(offer.hostConfirm, join->keys.hostConfirm, kSealConfirmBytes)) {
    join->state = SealJoinState::Sealed;
    return SealJoinStep::Sealed;
  }
  join->state = SealJoinState::Refused;
  // With flags 0x01 and a password length of 0 the refusal is NeedsPassword; with a length of 8 it
  // is WrongPassword.
  join->refusal = (offer.flags & kSealFlagPassword) && join->passwordLength == 0
                      ? SealRefusal::NeedsPassword
                      : SealRefusal::WrongPassword;
  SealWipe(&join->keys, sizeof join->keys);
  return SealJoinStep::Refused;
}

void EndSealJoin(SealJoin* join) { SealWipe(join, sizeof *join); }
