// A relay allocation shared by the threads of one socket: the TURN client
// under the link's lock, the book of peers heard through the relay.
#include "relay/RelayAllocation.h"

#include <cstring>

namespace {

class Hold {
 public:
  explicit Hold(const RelayAllocation* link) : lock_(&link->lock) { AcquireSRWLockExclusive(lock_); }
  ~Hold() { ReleaseSRWLockExclusive(lock_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  SRWLOCK* lock_;
};

int FindHeard(const RelayAllocation& link, const RelayAddress& peer) {
  for (int i = 0; i < kRelayHeardPeers; ++i) {
    if (link.heard[i].family != 0 && SameRelayAddress(link.heard[i], peer)) return i;
  }
  return -1;
}

void NoteHeard(RelayAllocation* link, const RelayAddress& peer, uint32_t now) {
  int at = FindHeard(*link, peer);
  if (at < 0) {
    at = 0;
    for (int i = 0; i < kRelayHeardPeers; ++i) {
      if (link->heard[i].family == 0) {
        at = i;
        break;
      }
      if (static_cast<int32_t>(link->heardAt[i] - link->heardAt[at]) < 0) at = i;
    }
    link->heard[at] = peer;
  }
  link->heardAt[at] = now;
}

// The client's events into the link's: an allocation makes the self-test
// due, an opening is remembered for the status.
void Collect(RelayAllocation* link) {
  const uint32_t events = TurnTakeEvents(&link->client);
  if (events & kTurnEventAllocated) link->selfTestDue = link->client.selfTestPending;
  if (events & kTurnEventOpened) link->opened = true;
  if (events & (kTurnEventFailed | kTurnEventDeleted)) {
    link->opened = false;
    link->selfTestDue = false;
  }
  link->events |= events;
}

}  // namespace

void InitRelayAllocation(RelayAllocation* link) {
  std::memset(link, 0, sizeof *link);
  InitializeSRWLock(&link->lock);
}

bool StartRelayAllocation(RelayAllocation* link, const TurnConfig& config, const RelayCrypto& crypto, TurnSendFunction send,
                    void* sendContext, uint32_t now) {
  Hold hold(link);
  link->started = true;
  link->opened = false;
  link->selfTestDue = false;
  link->events = 0;
  std::memset(link->heard, 0, sizeof link->heard);
  const bool started = TurnStart(&link->client, config, crypto, send, sendContext, now);
  Collect(link);
  return started;
}

int RelayAllocationReceive(RelayAllocation* link, uint8_t* bytes, int length, RelayAddress* from, uint32_t now) {
  Hold hold(link);
  if (!link->started || !SameRelayAddress(*from, link->client.config.server)) return length;
  TurnDelivery delivery;
  const TurnInput input = TurnReceive(&link->client, bytes, length, now, &delivery);
  Collect(link);
  if (input != TurnInput::PeerData) return -1;
  NoteHeard(link, delivery.from, now);
  std::memmove(bytes, delivery.data, static_cast<size_t>(delivery.length));
  *from = delivery.from;
  return delivery.length;
}

bool RelayAllocationCarries(RelayAllocation* link, const RelayAddress& to) {
  Hold hold(link);
  return link->started && FindHeard(*link, to) >= 0;
}

bool RelayAllocationSend(RelayAllocation* link, const RelayAddress& to, const uint8_t* data, int length, uint32_t now) {
  Hold hold(link);
  if (!link->started) return false;
  const bool sent = TurnSendToPeer(&link->client, to, data, length, now);
  Collect(link);
  return sent;
}

void RelayAllocationTick(RelayAllocation* link, uint32_t now) {
  Hold hold(link);
  if (!link->started) return;
  TurnTick(&link->client, now);
  Collect(link);
}

bool TakeRelaySelfTest(RelayAllocation* link, uint8_t payload[kSelfTestPayloadLength], RelayAddress* relayed) {
  Hold hold(link);
  if (!link->selfTestDue || link->client.state != TurnState::Open) return false;
  link->selfTestDue = false;
  TurnSelfTestPayload(link->client, payload);
  *relayed = link->client.relayed;
  return true;
}

void StopRelayAllocation(RelayAllocation* link, uint32_t now) {
  Hold hold(link);
  if (!link->started) return;
  TurnDelete(&link->client, now);
  Collect(link);
}

RelayStatus RelayAllocationStatus(const RelayAllocation* link) {
  Hold hold(link);
  RelayStatus s{};
  const TurnClient& c = link->client;
  s.state = link->started ? c.state : TurnState::Idle;
  s.failure = c.failure;
  s.errorCode = c.errorCode;
  s.opened = link->opened && c.state == TurnState::Open;
  if (c.state == TurnState::Open || c.state == TurnState::Deleting) {
    s.relayed = c.relayed;
    s.mapped = c.mapped;
  }
  s.haveReservation = c.haveReservation;
  std::memcpy(s.reservation, c.reservation, kReservationTokenLength);
  return s;
}

uint32_t TakeRelayAllocationEvents(RelayAllocation* link) {
  Hold hold(link);
  const uint32_t events = link->events;
  link->events = 0;
  return events;
}
