// The TURN client's peers: channel bindings and their renewal, the
// permission a peer gets when its binding is refused, and data out.
#include <cstring>

#include "relay/TurnClient.h"
#include "relay/TurnClientInternal.h"

namespace {

constexpr int kErrorStaleNonce = 438;
// A binding or permission that went unanswered or was refused is asked
// for again this much later; data meanwhile goes in Send indications.
constexpr uint32_t kPeerRetryMs = 5000;
constexpr uint32_t kPermissionRetryMs = 30000;

int FindPeer(const TurnClient& c, const RelayAddress& address) {
  for (int i = 0; i < kTurnMaxPeers; ++i) {
    if (c.peers[i].state != TurnPeerState::Free && SameRelayAddress(c.peers[i].address, address)) return i;
  }
  return -1;
}

bool ChannelInUse(const TurnClient& c, uint16_t channel) { return FindPeerByChannel(c, channel) >= 0; }

uint16_t NextChannel(TurnClient* c) {
  // A number once bound stays the server's for its peer until the binding
  // ends, so numbers are handed out in turn, never straight back.
  for (int tries = 0; tries <= kLastChannel - kFirstChannel; ++tries) {
    const uint16_t channel = c->nextChannel;
    c->nextChannel = channel == kLastChannel ? kFirstChannel : static_cast<uint16_t>(channel + 1);
    if (!ChannelInUse(*c, channel)) return channel;
  }
  return kFirstChannel;
}

// A free entry, or the one unused longest.
int TakeEntry(TurnClient* c) {
  int oldest = 0;
  for (int i = 0; i < kTurnMaxPeers; ++i) {
    if (c->peers[i].state == TurnPeerState::Free) return i;
    if (static_cast<int32_t>(c->peers[i].lastUsed - c->peers[oldest].lastUsed) < 0) oldest = i;
  }
  return oldest;
}

void Ask(TurnClient* c, int index, uint32_t now) {
  TurnPeer& p = c->peers[index];
  const bool bind = p.state == TurnPeerState::Binding || p.state == TurnPeerState::Bound;
  if (!BeginRequest(c, &c->peerRequest[index], bind ? TurnRequestKind::ChannelBind : TurnRequestKind::CreatePermission,
                    index, false, now)) {
    p.renewAt = now + kPeerRetryMs;
  }
}

}  // namespace

void ClearTurnPeers(TurnClient* c) {
  std::memset(c->peers, 0, sizeof c->peers);
  for (TurnTransaction& tx : c->peerRequest) tx.kind = TurnRequestKind::None;
}

int FindPeerByChannel(const TurnClient& c, uint16_t channel) {
  for (int i = 0; i < kTurnMaxPeers; ++i) {
    const TurnPeerState s = c.peers[i].state;
    if ((s == TurnPeerState::Binding || s == TurnPeerState::Bound) && c.peers[i].channel == channel) return i;
  }
  return -1;
}

void OnPeerAnswer(TurnClient* c, int index, const StunView& m, uint32_t now) {
  TurnTransaction& tx = c->peerRequest[index];
  TurnPeer& p = c->peers[index];
  const TurnRequestKind kind = tx.kind;
  tx.kind = TurnRequestKind::None;
  if (m.cls == kClassSuccess) {
    c->staleNonces = 0;
    p.state = kind == TurnRequestKind::ChannelBind ? TurnPeerState::Bound : TurnPeerState::Permitted;
    p.renewAt = now + kChannelRefreshMs;
    return;
  }
  if (ReadErrorCode(m.errorCode) == kErrorStaleNonce && TakeStaleNonce(c, m)) {
    Ask(c, index, now);
    return;
  }
  if (kind == TurnRequestKind::ChannelBind) {
    // The server will not bind this peer: a permission of its own lets the
    // Send indications through a server that checks permissions.
    p.state = TurnPeerState::PermitPending;
    p.channel = 0;
    Ask(c, index, now);
    return;
  }
  p.renewAt = now + kPermissionRetryMs;
}

void OnPeerGiveUp(TurnClient* c, int index, uint32_t now) {
  c->peerRequest[index].kind = TurnRequestKind::None;
  c->peers[index].renewAt = now + kPeerRetryMs;
}

void TickTurnPeers(TurnClient* c, uint32_t now) {
  for (int i = 0; i < kTurnMaxPeers; ++i) {
    if (c->peers[i].state == TurnPeerState::Free) continue;
    if (RepeatOrGiveUp(c, &c->peerRequest[i], now)) OnPeerGiveUp(c, i, now);
    if (c->peerRequest[i].kind == TurnRequestKind::None && TurnDue(now, c->peers[i].renewAt)) Ask(c, i, now);
  }
}

bool TurnSendToPeer(TurnClient* c, const RelayAddress& peer, const uint8_t* data, int length, uint32_t now) {
  if (c->state != TurnState::Open || length < 0) return false;
  int index = FindPeer(*c, peer);
  if (index < 0) {
    index = TakeEntry(c);
    c->peerRequest[index].kind = TurnRequestKind::None;
    TurnPeer& p = c->peers[index];
    p.address = peer;
    p.state = TurnPeerState::Binding;
    p.channel = NextChannel(c);
    p.lastUsed = now;
    Ask(c, index, now);
  }
  TurnPeer& p = c->peers[index];
  p.lastUsed = now;
  uint8_t out[kStunMaxMessage];
  int outLength;
  if (p.state == TurnPeerState::Bound) {
    outLength = BuildChannelData(out, sizeof out, p.channel, data, length);
  } else {
    // Until the binding is confirmed: a Send indication, which needs no
    // credential.
    uint8_t id[kStunTransactionIdLength] = {};
    c->crypto->random(id, sizeof id);
    StunWriter w;
    StunBegin(&w, out, sizeof out, kMethodSend, kClassIndication, id);
    StunAddXorAddress(&w, kAttrXorPeerAddress, peer);
    StunAddBytes(&w, kAttrData, data, length);
    outLength = StunFinish(w);
  }
  if (outLength == 0) return false;
  c->send(c->sendContext, out, outLength);
  return true;
}

bool TurnPeerBound(const TurnClient& c, const RelayAddress& peer) {
  const int index = FindPeer(c, peer);
  return index >= 0 && c.peers[index].state == TurnPeerState::Bound;
}
