// The TURN allocation: Allocate with the long-term credential, refreshes,
// delete, the server's answers and the datagrams it relays in.
#include "relay/TurnClient.h"

#include <cstring>

#include "relay/TurnClientInternal.h"

namespace {

constexpr int kErrorUnauthorized = 401;
constexpr int kErrorAllocationMismatch = 437;
constexpr int kErrorStaleNonce = 438;
constexpr int kErrorQuotaReached = 486;
constexpr int kErrorInsufficientCapacity = 508;
// A refresh that went unanswered is tried again while the allocation still
// lives this much longer: a server that was away for a few seconds keeps it.
constexpr uint32_t kRefreshRetryMarginMs = 5000;

// Ends the client's life in one place: no path here leaves Failed again short of a new TurnStart.
// Clearing allocation.kind stops its repeats and makes a late answer unmatched, so a caller that
// still wants to send something must do so after this call.
void Fail(TurnClient* c, TurnFailure failure, int code) {
  c->state = TurnState::Failed;
  c->failure = failure;
  c->errorCode = code;
  c->events |= kTurnEventFailed;
  c->selfTestPending = false;
  c->allocation.kind = TurnRequestKind::None;
  ClearTurnPeers(c);
}

// Expects haveCredential. strlen on the user is bounded because TurnStart ends the text itself;
// realm and nonce are raw bytes from the server with no terminator, so their stored lengths are
// used.
void AddCredential(StunWriter* w, const TurnClient& c) {
  StunAddBytes(w, kAttrUsername, c.config.user, static_cast<int>(std::strlen(c.config.user)));
  StunAddBytes(w, kAttrRealm, c.realm, c.realmLength);
  StunAddBytes(w, kAttrNonce, c.nonce, c.nonceLength);
}

// Learns what a 401 or 438 offers and derives the key from it. A nonce is required; a realm may be
// left out only when an earlier answer already gave one. Texts of 128 bytes or more are refused,
// so 127 is the longest that is copied. haveCredential is set last, once the key exists, because
// BeginRequest signs with the key as soon as it is set.
bool TakeRealmAndNonce(TurnClient* c, const StunView& m) {
  if (!m.nonce.value || m.nonce.length == 0 || m.nonce.length >= kTurnTextLength) return false;
  if (m.realm.value) {
    if (m.realm.length >= kTurnTextLength) return false;
    std::memcpy(c->realm, m.realm.value, m.realm.length);
    c->realmLength = m.realm.length;
  } else if (!c->haveCredential) {
    return false;
  }
  std::memcpy(c->nonce, m.nonce.value, m.nonce.length);
  c->nonceLength = m.nonce.length;
  if (!LongTermKey(*c->crypto, c->config.user, c->realm, c->realmLength, c->config.password, c->key)) {
    return false;
  }
  c->haveCredential = true;
  return true;
}

void StartAllocate(TurnClient* c, uint32_t now) {
  // Remembered per Allocate so that a 401 can be read two ways: a plain challenge when nothing was
  // signed, a refusal of the user or password when it was.
  c->sentCredential = c->haveCredential;
  if (!BeginRequest(c, &c->allocation, TurnRequestKind::Allocate, -1, false, now)) {
    Fail(c, TurnFailure::NoAnswer, 0);
  }
}

void OpenAllocation(TurnClient* c, const StunView& m, uint32_t now) {
  RelayAddress relayed;
  // The relayed address is what the allocation is for, so a success without a readable one is a
  // failure.
  if (!ReadXorAddress(m, m.xorRelayed, &relayed)) {
    Fail(c, TurnFailure::BadAnswer, 0);
    return;
  }
  c->relayed = relayed;
  // The result is not checked: a missing mapped address does not keep the allocation from opening.
  ReadXorAddress(m, m.xorMapped, &c->mapped);
  // Starts from the lifetime asked for; the server's LIFETIME, when readable, replaces it.
  uint32_t lifetime = kTurnLifetimeSeconds;
  ReadU32(m.lifetime, &lifetime);
  c->lifetimeSeconds = lifetime;
  // Seconds to milliseconds, halved: a grant of 600 s gives a refresh 300000 ms from now and an
  // expiry at 600000 ms, which leaves the second half for repeats.
  c->refreshAt = now + lifetime * 500u;
  c->expiresAt = now + lifetime * 1000u;
  c->haveReservation = m.reservationToken.value && m.reservationToken.length == kReservationTokenLength;
  if (c->haveReservation) std::memcpy(c->reservation, m.reservationToken.value, kReservationTokenLength);
  c->state = TurnState::Open;
  c->events |= kTurnEventAllocated;
  // With a self-test, kTurnEventOpened is held back until Deliver sees this token come in through
  // the relay; TurnTick fails the client if selfTestUntil passes first.
  if (c->config.selfTest && c->crypto->random(c->selfTestToken, kSelfTestPayloadLength)) {
    c->selfTestPending = true;
    c->selfTestUntil = now + kSelfTestWaitMs;
  } else {
    c->events |= kTurnEventOpened;
  }
}

void OnAllocateAnswer(TurnClient* c, const StunView& m, uint32_t now) {
  // The slot is freed before anything else, since the branches below may start a new request in
  // it; freeing it afterwards would wipe that request out.
  c->allocation.kind = TurnRequestKind::None;
  if (m.cls == kClassSuccess) {
    // The limit is for stale nonces in a row, so a success starts the count again.
    c->staleNonces = 0;
    OpenAllocation(c, m, now);
    return;
  }
  const int code = ReadErrorCode(m.errorCode);
  switch (code) {
    case kErrorUnauthorized:
      // On the first challenge the credential is learned and the Allocate goes out again, now
      // signed. A second 401 finds sentCredential set and ends as CredentialsRefused, which keeps
      // a wrong password from looping.
      if (!c->sentCredential && TakeRealmAndNonce(c, m)) {
        StartAllocate(c, now);
      } else {
        Fail(c, TurnFailure::CredentialsRefused, code);
      }
      return;
    case kErrorStaleNonce:
      if (TakeStaleNonce(c, m)) {
        StartAllocate(c, now);
      } else {
        Fail(c, TurnFailure::Refused, code);
      }
      return;
    case kErrorAllocationMismatch:
      // This PC's address and port still hold an allocation: a game that
      // ended without deleting it, within its lifetime, or ours deleted a
      // moment ago (a lobby ended and the next opened at once), which the
      // server is about to end. Delete it once (coturn answers 437 before
      // any challenge, so the delete's 401 may be what brings the
      // credential), then ask again, waiting out the server's end of it.
      if (!c->clearedStale) {
        // The state stays Allocating during this delete. That is how OnRefreshAnswer and
        // OnAllocationGiveUp know to go on with a new Allocate instead of reporting a deletion.
        c->clearedStale = true;
        if (BeginRequest(c, &c->allocation, TurnRequestKind::Refresh, -1, true, now)) return;
      }
      // Six waits of 500 ms give the server about 3 s in all; the next 437 after them fails the
      // client. TurnTick sends the postponed Allocate.
      if (c->mismatchRetries < kTurnMismatchRetries) {
        ++c->mismatchRetries;
        c->allocateLater = true;
        c->allocateAt = now + kTurnMismatchWaitMs;
        return;
      }
      Fail(c, TurnFailure::Refused, code);
      return;
    case kErrorQuotaReached: Fail(c, TurnFailure::Quota, code); return;
    case kErrorInsufficientCapacity: Fail(c, TurnFailure::Capacity, code); return;
    default: Fail(c, TurnFailure::Refused, code); return;
  }
}

void Deleted(TurnClient* c) {
  c->allocation.kind = TurnRequestKind::None;
  // The delete that follows a failed self-test also ends here, with the state already Failed; it
  // must stay so, and no Deleted event is raised for it.
  if (c->state == TurnState::Deleting) {
    c->state = TurnState::Deleted;
    c->events |= kTurnEventDeleted;
  }
}

// Serves three kinds of Refresh: the clearing of an earlier allocation while Allocating, our own
// delete, and the regular renewal while Open. A 438 is handled first for all of them, by repeating
// the same kind of Refresh with the fresh nonce.
void OnRefreshAnswer(TurnClient* c, const StunView& m, uint32_t now) {
  // Copied now, because BeginRequest rewrites the transaction this flag lives in.
  const bool deleting = c->allocation.deleting;
  const int code = m.cls == kClassSuccess ? 0 : ReadErrorCode(m.errorCode);
  if (code == kErrorStaleNonce && TakeStaleNonce(c, m)) {
    if (BeginRequest(c, &c->allocation, TurnRequestKind::Refresh, -1, deleting, now)) return;
  }
  c->allocation.kind = TurnRequestKind::None;
  if (c->state == TurnState::Allocating) {
    // The earlier run's delete challenged before we had the credential.
    if (code == kErrorUnauthorized && !c->haveCredential && TakeRealmAndNonce(c, m) &&
        BeginRequest(c, &c->allocation, TurnRequestKind::Refresh, -1, true, now)) {
      return;
    }
    // The earlier run's allocation is gone (deleted, or already missing).
    StartAllocate(c, now);
    return;
  }
  // A delete counts as done whatever the answer says; an error is not tried again here.
  if (deleting) {
    Deleted(c);
    return;
  }
  if (c->state != TurnState::Open) return;
  if (m.cls != kClassSuccess) {
    Fail(c, TurnFailure::Lost, code);
    return;
  }
  c->staleNonces = 0;
  uint32_t lifetime = kTurnLifetimeSeconds;
  ReadU32(m.lifetime, &lifetime);
  c->lifetimeSeconds = lifetime;
  c->refreshAt = now + lifetime * 500u;
  c->expiresAt = now + lifetime * 1000u;
}

void OnAllocationGiveUp(TurnClient* c, uint32_t now) {
  const TurnTransaction& tx = c->allocation;
  // Copied before the slot is cleared: tx refers to the same transaction, so its kind would read
  // None afterwards.
  const TurnRequestKind kind = tx.kind;
  const bool deleting = tx.deleting;
  c->allocation.kind = TurnRequestKind::None;
  if (c->state == TurnState::Allocating) {
    if (kind == TurnRequestKind::Refresh) {
      StartAllocate(c, now);  // the earlier allocation's delete went unanswered: try anyway
    } else {
      Fail(c, TurnFailure::NoAnswer, 0);
    }
    return;
  }
  if (deleting) {
    Deleted(c);  // nothing more to do: it ends with its lifetime
    return;
  }
  if (c->state != TurnState::Open) return;
  // An unanswered refresh is begun anew while more than 5 s of the lifetime remain. With a 600 s
  // grant the first refresh starts at 300 s, so many rounds of about 4 s fit before the allocation
  // is called Lost.
  if (!TurnDue(now + kRefreshRetryMarginMs, c->expiresAt)) {
    if (BeginRequest(c, &c->allocation, TurnRequestKind::Refresh, -1, false, now)) return;
  }
  Fail(c, TurnFailure::Lost, 0);
}

bool IsSelfTest(const TurnClient& c, const uint8_t* data, int length) {
  return length == kSelfTestPayloadLength && std::memcmp(data, c.selfTestToken, kSelfTestPayloadLength) == 0;
}

TurnInput Deliver(TurnClient* c, const RelayAddress& from, const uint8_t* data, int length, TurnDelivery* out) {
  if (c->state != TurnState::Open) return TurnInput::Handled;
  // Compared even when no test is pending, so that a second copy of the test's datagram is
  // swallowed too and does not reach the owner as a peer's data.
  if (IsSelfTest(*c, data, length)) {
    if (c->selfTestPending) {
      c->selfTestPending = false;
      c->events |= kTurnEventOpened;
    }
    return TurnInput::Handled;
  }
  out->from = from;
  out->data = data;
  out->length = length;
  return TurnInput::PeerData;
}

}  // namespace

// Builds, signs and sends one request, and fills tx for RepeatOrGiveUp and for the id match in
// TurnReceive. Whatever tx held is dropped. On false, kind stays None and the slot is free. peer
// must be a valid index for ChannelBind and CreatePermission; the other kinds do not use it and
// pass -1.
bool BeginRequest(TurnClient* c, TurnTransaction* tx, TurnRequestKind kind, int peer, bool deleting,
                  uint32_t now) {
  tx->kind = TurnRequestKind::None;
  if (!c->crypto->random(tx->id, kStunTransactionIdLength)) return false;
  uint16_t method = kMethodAllocate;
  switch (kind) {
    case TurnRequestKind::Refresh: method = kMethodRefresh; break;
    case TurnRequestKind::ChannelBind: method = kMethodChannelBind; break;
    case TurnRequestKind::CreatePermission: method = kMethodCreatePermission; break;
    default: break;
  }
  StunWriter w;
  StunBegin(&w, tx->bytes, kStunMaxMessage, method, kClassRequest, tx->id);
  if (kind == TurnRequestKind::Allocate) {
    // The protocol number takes the first byte; the other three are reserved and sent as zero.
    const uint8_t transport[4] = {kTransportUdp, 0, 0, 0};
    StunAddBytes(&w, kAttrRequestedTransport, transport, 4);
    StunAddU32(&w, kAttrLifetime, kTurnLifetimeSeconds);
    if (c->config.useReservation) {
      StunAddBytes(&w, kAttrReservationToken, c->config.reservationToken, kReservationTokenLength);
    } else if (c->config.reserveNextPort) {
      const uint8_t evenPort = kEvenPortReserveNext;
      StunAddBytes(&w, kAttrEvenPort, &evenPort, 1);
    }
  } else if (kind == TurnRequestKind::Refresh) {
    StunAddU32(&w, kAttrLifetime, deleting ? 0 : kTurnLifetimeSeconds);
  } else {
    const TurnPeer& p = c->peers[peer];
    // The channel number fills the upper half of the 4-byte value and the lower half is reserved:
    // 0x4000 is sent as 0x40000000.
    if (kind == TurnRequestKind::ChannelBind) StunAddU32(&w, kAttrChannelNumber, static_cast<uint32_t>(p.channel) << 16);
    StunAddXorAddress(&w, kAttrXorPeerAddress, p.address);
  }
  if (c->haveCredential) {
    AddCredential(&w, *c);
    // The order matters: the integrity covers the attributes before it, so it comes after all of
    // them, and the FINGERPRINT must be last.
    if (!StunAddIntegrity(&w, *c->crypto, c->key, 16)) return false;
  }
  StunAddFingerprint(&w);
  tx->length = StunFinish(w);
  if (tx->length == 0) return false;
  tx->kind = kind;
  tx->peer = peer;
  tx->deleting = deleting;
  // Kept with the request, as the client may learn its credential later; TurnReceive demands
  // integrity on a success only if this request was signed.
  tx->keyed = c->haveCredential;
  tx->sends = 1;
  tx->wait = kTurnFirstRetransmitMs;
  tx->nextAt = now + tx->wait;
  c->send(c->sendContext, tx->bytes, tx->length);
  return true;
}

// True means the request has used up its sends and its last wait; the caller must then clear or
// replace it. Repeats reuse the same bytes and id, so an answer to any copy matches. Sends fall at
// 0, 250, 750, 1750 and 2750 ms, and the give-up at 3750 ms, give or take the tick's spacing.
bool RepeatOrGiveUp(TurnClient* c, TurnTransaction* tx, uint32_t now) {
  if (tx->kind == TurnRequestKind::None || !TurnDue(now, tx->nextAt)) return false;
  if (tx->sends >= kTurnSends) return true;
  c->send(c->sendContext, tx->bytes, tx->length);
  ++tx->sends;
  tx->wait = tx->wait * 2 > kTurnMaxRetransmitMs ? kTurnMaxRetransmitMs : tx->wait * 2;
  tx->nextAt = now + (tx->sends >= kTurnSends ? kTurnLastWaitMs : tx->wait);
  return false;
}

bool TakeStaleNonce(TurnClient* c, const StunView& m) {
  if (c->staleNonces >= kTurnStaleNonceLimit) return false;
  ++c->staleNonces;
  return TakeRealmAndNonce(c, m);
}

bool TurnStart(TurnClient* c, const TurnConfig& config, const RelayCrypto& crypto, TurnSendFunction send,
               void* sendContext, uint32_t now) {
  // Zero is a meaningful start for the enums here: state Idle, requests None, peers Free. config
  // is copied, but crypto is kept by address and must outlive the client.
  std::memset(c, 0, sizeof *c);
  c->config = config;
  c->config.user[kTurnTextLength - 1] = '\0';
  c->config.password[kTurnTextLength - 1] = '\0';
  c->crypto = &crypto;
  c->send = send;
  c->sendContext = sendContext;
  c->nextChannel = kFirstChannel;
  c->state = TurnState::Allocating;
  StartAllocate(c, now);
  return c->state == TurnState::Allocating;
}

TurnInput TurnReceive(TurnClient* c, const uint8_t* bytes, int length, uint32_t now, TurnDelivery* out) {
  uint16_t channel;
  const uint8_t* data;
  int dataLength;
  // ChannelData is tried first; its leading bits 01 cannot be those of a STUN message, which are
  // 00.
  if (ParseChannelData(bytes, length, &channel, &data, &dataLength)) {
    const int index = FindPeerByChannel(*c, channel);
    if (index < 0) return TurnInput::Handled;
    // Marks the peer as recently used, since the table gives up its oldest entry when full.
    c->peers[index].lastUsed = now;
    return Deliver(c, c->peers[index].address, data, dataLength, out);
  }
  StunView m;
  if (!ParseStun(bytes, length, &m)) return TurnInput::Ignored;
  if (m.cls == kClassIndication) {
    RelayAddress from;
    if (m.method != kMethodData || !m.data.value || !ReadXorAddress(m, m.xorPeer, &from)) return TurnInput::Handled;
    return Deliver(c, from, m.data.value, m.data.length, out);
  }
  if (m.cls != kClassSuccess && m.cls != kClassError) return TurnInput::Ignored;
  TurnTransaction* tx = nullptr;
  int peer = -1;
  // A finished request leaves its id behind in the slot, so kind is checked as well. A second
  // answer to a repeated request therefore finds no match and is ignored.
  if (c->allocation.kind != TurnRequestKind::None &&
      std::memcmp(c->allocation.id, m.transactionId, kStunTransactionIdLength) == 0) {
    tx = &c->allocation;
  }
  for (int i = 0; !tx && i < kTurnMaxPeers; ++i) {
    if (c->peerRequest[i].kind != TurnRequestKind::None &&
        std::memcmp(c->peerRequest[i].id, m.transactionId, kStunTransactionIdLength) == 0) {
      tx = &c->peerRequest[i];
      peer = i;
    }
  }
  if (!tx) return TurnInput::Ignored;
  // A success to a request that carried the credential must carry the
  // server's integrity; errors (401, 438) come before the server knows us.
  if (m.cls == kClassSuccess && tx->keyed && !StunIntegrityMatches(m, *c->crypto, c->key, 16)) return TurnInput::Ignored;
  // Dropped without ending the transaction, which goes on repeating until another answer comes or
  // it is given up.
  if (m.cls == kClassSuccess && m.unknownRequiredCount > 0) return TurnInput::Ignored;
  switch (tx->kind) {
    case TurnRequestKind::Allocate: OnAllocateAnswer(c, m, now); break;
    case TurnRequestKind::Refresh: OnRefreshAnswer(c, m, now); break;
    default: OnPeerAnswer(c, peer, m, now); break;
  }
  return TurnInput::Handled;
}

void TurnTick(TurnClient* c, uint32_t now) {
  // Runs in every state, so a delete under way in Deleting or Failed is still repeated and finally
  // given up.
  if (RepeatOrGiveUp(c, &c->allocation, now)) OnAllocationGiveUp(c, now);
  if (c->state == TurnState::Allocating && c->allocateLater && TurnDue(now, c->allocateAt)) {
    c->allocateLater = false;
    StartAllocate(c, now);
  }
  if (c->state == TurnState::Open && c->selfTestPending && TurnDue(now, c->selfTestUntil)) {
    // Fail must come before the delete: it clears the allocation's slot, and in the other order
    // the delete would never be repeated.
    Fail(c, TurnFailure::SelfTestFailed, 0);
    // Of no use to friends: give it back at once.
    BeginRequest(c, &c->allocation, TurnRequestKind::Refresh, -1, true, now);
    return;
  }
  if (c->state != TurnState::Open) return;
  // refreshAt stays in the past while the refresh is under way; the check for a free slot keeps
  // each tick from starting it again.
  if (c->allocation.kind == TurnRequestKind::None && TurnDue(now, c->refreshAt)) {
    if (!BeginRequest(c, &c->allocation, TurnRequestKind::Refresh, -1, false, now)) Fail(c, TurnFailure::Lost, 0);
  }
  TickTurnPeers(c, now);
}

// Safe to repeat: once Deleting, Deleted or Failed, a call changes nothing and raises no event, so
// an owner should not wait for kTurnEventDeleted after a failure.
void TurnDelete(TurnClient* c, uint32_t now) {
  switch (c->state) {
    case TurnState::Open:
    case TurnState::Allocating:
      ClearTurnPeers(c);
      c->selfTestPending = false;
      c->allocateLater = false;
      // Set before the request, because Deleted acts only on this state. The delete takes over the
      // slot of an Allocate still in flight, whose late answer is then ignored.
      c->state = TurnState::Deleting;
      // An Allocate still under way may have been granted: with the
      // credential known, ask for the delete all the same.
      if (c->haveCredential && BeginRequest(c, &c->allocation, TurnRequestKind::Refresh, -1, true, now)) return;
      Deleted(c);
      return;
    case TurnState::Idle:
      c->state = TurnState::Deleted;
      c->events |= kTurnEventDeleted;
      return;
    default:
      return;
  }
}

// Meaningful from kTurnEventAllocated on, when config.selfTest is set; the token is drawn anew as
// the allocation opens.
void TurnSelfTestPayload(const TurnClient& c, uint8_t out[kSelfTestPayloadLength]) {
  std::memcpy(out, c.selfTestToken, kSelfTestPayloadLength);
}

// Reading clears the bits, so each event is handed over once; several may have gathered since the
// last call.
uint32_t TurnTakeEvents(TurnClient* c) {
  const uint32_t events = c->events;
  c->events = 0;
  return events;
}

const char* TurnFailureName(TurnFailure failure) {
  switch (failure) {
    case TurnFailure::NoAnswer: return "no-answer";
    case TurnFailure::CredentialsRefused: return "credentials";
    case TurnFailure::Quota: return "quota";
    case TurnFailure::Capacity: return "capacity";
    case TurnFailure::Refused: return "refused";
    case TurnFailure::Lost: return "lost";
    case TurnFailure::SelfTestFailed: return "self-test";
    case TurnFailure::BadAnswer: return "bad-answer";
    default: return "none";
  }
}
