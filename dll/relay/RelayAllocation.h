// One relay allocation on a socket of the session or of watching, for the
// socket module's transform: the TURN client under a lock of its own, the
// peers heard through the relay (whose datagrams go back through it), the
// self-test handed to the owner, and what the launcher shows.
//
// The owner (the socket module) gives the client its plain path to the
// server (the send function) and calls in on the threads that use the
// socket: RelayAllocationReceive and RelayAllocationSend under its socket lock, as each
// single receive or send; RelayAllocationTick from the same threads' passes, also
// under the socket lock, since a tick may send. The launcher and the check
// tool read RelayAllocationStatus from their own threads. Lock order: the socket
// lock, then the link's; the link's is never held while another is taken.
#pragma once

#include <windows.h>

#include <cstdint>

#include "relay/RelayCrypto.h"
#include "relay/StunMessage.h"
#include "relay/TurnClient.h"

// Peers heard through the relay that are remembered; the one heard from
// longest ago gives way. A session has at most two players and a watching
// socket sixteen watchers, with room for strangers.
constexpr int kRelayHeardPeers = 48;

struct RelayStatus {
  TurnState state;  // Idle before a start
  TurnFailure failure;
  int errorCode;
  bool opened;           // friends can send to relayed (the self-test passed, or none was asked)
  RelayAddress relayed;  // once allocated
  RelayAddress mapped;   // this PC as the server saw it
  bool haveReservation;  // the next port is kept: reservation holds its token
  uint8_t reservation[kReservationTokenLength];
};

struct RelayAllocation {
  mutable SRWLOCK lock;
  TurnClient client;
  bool started;
  bool opened;
  bool selfTestDue;  // allocated, the owner has not yet taken the self-test
  uint32_t events;   // TurnEvent bits since the owner last took them
  RelayAddress heard[kRelayHeardPeers];
  uint32_t heardAt[kRelayHeardPeers];
};

// Any thread, before the link is shared: an idle link.
void InitRelayAllocation(RelayAllocation* link);

// Owner's thread, under its socket lock: starts the allocation (sends the
// first Allocate through send). False when it could not start.
bool StartRelayAllocation(RelayAllocation* link, const TurnConfig& config, const RelayCrypto& crypto, TurnSendFunction send,
                    void* sendContext, uint32_t nowMs);

// Socket's thread, under its socket lock: a received datagram of length
// bytes from *from. Returns length unchanged for one that did not come
// from the server (a peer straight on the socket); for a peer's datagram
// through the relay its length, the data moved to the front of bytes and
// *from set to the peer's real address; -1 for the relay's own traffic.
int RelayAllocationReceive(RelayAllocation* link, uint8_t* bytes, int length, RelayAddress* from, uint32_t nowMs);

// Socket's thread, under its socket lock: whether to must be reached
// through the relay (it was heard through it).
bool RelayAllocationCarries(RelayAllocation* link, const RelayAddress& to);

// Socket's thread, under its socket lock: data for a peer heard through the
// relay. False when the relay is not open or the data does not fit.
bool RelayAllocationSend(RelayAllocation* link, const RelayAddress& to, const uint8_t* data, int length, uint32_t nowMs);

// Socket's threads, under the socket lock: repeats, refreshes, renewals.
void RelayAllocationTick(RelayAllocation* link, uint32_t nowMs);

// Owner's thread: once per allocation, right after it, the datagram to
// send from another socket of this PC to *relayed; false when none is due.
bool TakeRelaySelfTest(RelayAllocation* link, uint8_t payload[kSelfTestPayloadLength], RelayAddress* relayed);

// Owner's thread, under its socket lock: gives the allocation back (the
// delete is sent; keep receiving and ticking until the state is Deleted or
// Failed, or just close the socket: the server drops it at its lifetime).
void StopRelayAllocation(RelayAllocation* link, uint32_t nowMs);

// Any thread: what the launcher shows. Takes the link's lock briefly.
RelayStatus RelayAllocationStatus(const RelayAllocation* link);

// Any thread: the TurnEvent bits since the last call. Takes the link's lock.
uint32_t TakeRelayAllocationEvents(RelayAllocation* link);
