/*
 * Runs the password handshake of the lobby for both ends, so that a peer's keys are agreed before
 * play or its refusal is reported. The client's Hello draws the host's Offer, and the client's
 * Confirm lets the host move the keys from its door entry to the session's sealed peers, where a
 * join request then finds them. All of it lives in the session's seal: the door for the host, the
 * join for the client, the sealed peers for both, filed by address. The opening call of each side
 * resets that state and so has to come first.
 */
#include "net/lobby/LobbySeal.h"

#include <mmsystem.h>

#include <cstring>

#include "net/lobby/Lobby.h"
#include "seal/SealBcrypt.h"

namespace {

// A handshake datagram with the session's check byte, plain.
void SendHandshake(NetSession* s, uint8_t* bytes, int length, const PeerAddress& to) {
  // Writes into the caller's buffer, hence the copies made of a stored Confirm. The receiver drops
  // a datagram whose check byte is wrong.
  SealDatagram(bytes, length, s->checksumSeed);
  SendLocked(s, s->socket, bytes, length, &to);
}

void ReportRefusal(NetSession* s, const PeerAddress* peer, int32_t reason) {
  // Without a peer, peerAddress keeps what an earlier event left there.
  if (peer) s->event.peerAddress = *peer;
  s->event.reason = reason;
  ReportEvent(s, SealRefused, true);
}

}  // namespace

// Runs before the accept thread exists. False stops StartHost only when the room has a password;
// otherwise the lobby opens without a door.
bool OpenHostSeal(NetSession* s) {
  ResetSessionSeal(&s->seal);
  SealCrypto* crypto = SystemSealCrypto();
  if (!crypto) return false;
  s->seal.doorOpen = OpenSealDoor(&s->seal.door, crypto, SealPurpose::Player,
                                  s->roomPassword.bytes, s->roomPassword.length);
  return s->seal.doorOpen;
}

// Expects a checked datagram whose arrival is already counted, as the Offer is paid for from that
// count.
void HandleHostSeal(NetSession* s, const uint8_t* in, int length, const PeerAddress& source) {
  SealCrypto* crypto = SystemSealCrypto();
  if (!s->seal.doorOpen || !crypto) return;
  const SealPeerKey name = SealPeerKeyOf(source);
  const SealType type = static_cast<SealType>(DatagramTypeByte(in, length));
  if (type == SealType::Hello) {
    uint8_t offer[kSealOfferLength];
    int offerLength = 0;
    // Within the address's budget (net/AddressBudget.h): an Offer is no
    // longer than its Hello.
    if (TakeSealHello(&s->seal.door, crypto, name, timeGetTime(), in, length, offer,
                      &offerLength) == SealDoorStep::Offer) {
      SealDatagram(offer, offerLength, s->checksumSeed);
      SendAnswer(s, offer, offerLength, &source);
    }
    return;
  }
  if (type != SealType::Confirm) return;
  const SealDoorStep step = TakeSealConfirm(&s->seal.door, name, in, length);
  if (step == SealDoorStep::Sealed) {
    const SealDoorEntry* e = FindSealEntry(s->seal.door, name);
    // Door and session must agree: if the session cannot take the keys, the door entry goes too.
    if (!e || !AddSessionSealedPeer(&s->seal, name, e->keys, true)) {
      ForgetSealPeer(&s->seal.door, name);
    } else {
      // Its tag proves it reads what this PC sends: an answered address.
      MarkAnswered(&s->budget, source, timeGetTime());
    }
  } else if (step == SealDoorStep::Refused) {
    ReportRefusal(s, &source, kSealReasonWrongPassword);
  }
}

// Asked before a slot is taken, so Wait and Refuse leave the peer table untouched.
SealPlainVerdict JudgeJoinRequest(NetSession* s, const PeerAddress& source) {
  const SealPeerKey name = SealPeerKeyOf(source);
  if (SessionPeerSealed(&s->seal, name)) return SealPlainVerdict::Admit;
  // Without a door (no crypto here) every peer is served as before.
  if (!s->seal.doorOpen) return SealPlainVerdict::Admit;
  // Read before the verdict, which may itself mark the entry refused; read afterwards, a first
  // refusal would pass for an old one and go unreported.
  const SealDoorEntry* before = FindSealEntry(s->seal.door, name);
  const bool refusedBefore = before && before->state == SealEntryState::Refused;
  const SealPlainVerdict verdict = JudgePlainRequest(&s->seal.door, name, timeGetTime());
  // A wrong password was reported with its Confirm.
  if (verdict == SealPlainVerdict::Refuse && !refusedBefore)
    ReportRefusal(s, &source, kSealReasonCannotSeal);
  return verdict;
}

void NotePlainJoiner(NetSession* s, const PeerAddress& source) {
  if (!s->seal.doorOpen || SessionPeerSealed(&s->seal, SealPeerKeyOf(source))) return;
  NotePlainPeer(&s->seal, source);
}

// Both records must go: a sealed peer left behind would have JudgeJoinRequest admit the next
// joiner at this address without a handshake.
void ForgetLobbyPeer(NetSession* s, const PeerAddress& source) {
  const SealPeerKey name = SealPeerKeyOf(source);
  ForgetSessionSealedPeer(&s->seal, name);
  if (s->seal.doorOpen) ForgetSealPeer(&s->seal.door, name);
}

void BeginClientSeal(NetSession* s) {
  ResetSessionSeal(&s->seal);
  SealCrypto* crypto = SystemSealCrypto();
  s->seal.joinOpen = crypto && BeginSealJoin(&s->seal.join, crypto, SealPurpose::Player,
                                             s->roomPassword.bytes, s->roomPassword.length);
}

// Returns the Hello's length, or 0 when none is to be sent.
int BuildClientHello(NetSession* s, uint8_t out[kSealHelloLength]) {
  if (!s->seal.joinOpen || s->seal.join.state != SealJoinState::Asking ||
      SealJoinGivenUp(s->seal.join))
    return 0;
  const int n = BuildJoinHello(&s->seal.join, out);
  SealDatagram(out, n, s->checksumSeed);
  return n;
}

// SendRequest asks the caller for a join request now that the seal stands; Ended means the lobby
// is already closed.
ClientSealStep HandleClientSeal(NetSession* s, const uint8_t* in, int length, const PeerAddress& host) {
  SealCrypto* crypto = SystemSealCrypto();
  if (!s->seal.joinOpen || !crypto ||
      static_cast<SealType>(DatagramTypeByte(in, length)) != SealType::Offer)
    return ClientSealStep::Nothing;
  SealJoin& join = s->seal.join;
  const SealJoinStep step = TakeSealOffer(&join, crypto, in, length);
  uint8_t confirm[kSealConfirmLength];
  std::memcpy(confirm, join.confirm, sizeof confirm);
  switch (step) {
    case SealJoinStep::Sealed:
      // Made before the Confirm is sent, so the host never hears of a seal this PC failed to set
      // up.
      if (!AddSessionSealedPeer(&s->seal, SealPeerKeyOf(host), join.keys, false)) {
        // No channel could be made: the host is told nothing and, having
        // offered, waits; this PC leaves as refused rather than go plain.
        CloseLobby(s, &s->joinRunning);
        ReportRefusal(s, nullptr, kSealReasonWrongPassword);
        return ClientSealStep::Ended;
      }
      SendHandshake(s, confirm, kSealConfirmLength, host);
      return ClientSealStep::SendRequest;
    case SealJoinStep::Repeat:
      // The same Confirm again, with no second channel added.
      SendHandshake(s, confirm, kSealConfirmLength, host);
      return ClientSealStep::Nothing;
    case SealJoinStep::Refused: {
      // Once, so that the host logs the refusal too.
      SendHandshake(s, confirm, kSealConfirmLength, host);
      const int32_t reason = join.refusal == SealRefusal::NeedsPassword ? kSealReasonNeedsPassword
                                                                         : kSealReasonWrongPassword;
      // Only after the Confirm has gone, as this closes the socket.
      CloseLobby(s, &s->joinRunning);
      ReportRefusal(s, nullptr, reason);
      return ClientSealStep::Ended;
    }
    default:
      return ClientSealStep::Nothing;
  }
}

// False only when the lobby was closed here.
bool ClientSealPass(NetSession* s, const PeerAddress& host, bool accepted) {
  if (!s->seal.joinOpen) return true;
  SealJoin& join = s->seal.join;
  if (join.state == SealJoinState::Sealed) {
    // A Confirm may be lost, so it is repeated on each pass until the host is heard sealed.
    if (!SessionSealedPeerHeard(&s->seal, SealPeerKeyOf(host))) {
      uint8_t confirm[kSealConfirmLength];
      std::memcpy(confirm, join.confirm, sizeof confirm);
      SendHandshake(s, confirm, kSealConfirmLength, host);
    }
    return true;
  }
  if (!accepted || join.state != SealJoinState::Asking || s->seal.plainReported) return true;
  uint8_t hello[kSealHelloLength];
  // The host accepted a plain request. Hellos go on; here 0 can only mean that the join has given
  // up.
  if (const int n = BuildClientHello(s, hello)) {
    SendLocked(s, s->socket, hello, n, &host);
    return true;
  }
  s->seal.plainReported = true;
  if (join.passwordLength > 0) {
    // A password that keeps nobody out is no reason to play: leave.
    uint8_t leave[kBareLength];
    // Sent while the socket is open: the host frees the slot at once instead of after 20000 ms of
    // silence.
    SendLocked(s, s->socket, leave, BuildBare(leave, DatagramType::Leave, s->checksumSeed), &host);
    CloseLobby(s, &s->joinRunning);
    ReportRefusal(s, nullptr, kSealReasonCannotSeal);
    return false;
  }
  NotePlainPeer(&s->seal, host);
  return true;
}
