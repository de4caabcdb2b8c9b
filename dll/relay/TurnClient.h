// One TURN allocation (RFC 8656) on a socket that someone else owns: bytes
// and the clock go in, bytes for the server come out through a callback.
// No I/O and no thread of its own, no Win32: the session's socket module
// feeds it what arrives from the server and calls TurnTick on its passes.
//
// The allocation's life: Allocate without credentials, the server's 401
// gives realm and nonce, Allocate again with the long-term credential
// (438: a fresh nonce, once more); then Open, refreshed at half its
// lifetime; Refresh with lifetime 0 deletes it. Each request is repeated
// with a doubling wait until kTurnSends have gone unanswered.
//
// Peers: data for a peer goes in a ChannelData message once its channel is
// bound (ChannelBind, renewed every kChannelRefreshMs, which also renews the
// permission that comes with it), in a Send indication until then. Only a
// peer whose ChannelBind the server refuses gets a CreatePermission of its
// own. Data from peers arrives as Data indications or ChannelData, with the
// peer's real address.
//
// A server run with coturn's server-relay does not check permissions, so a
// friend that knows nothing of TURN reaches the host by sending to the
// relayed address. Without it, nothing from a stranger arrives; the
// self-test (TurnSelfTestPayload) tells the two apart right after the
// allocation.
//
// Not thread-safe: its owner keeps it under a lock of its own.
#pragma once

#include <cstdint>

#include "relay/RelayCrypto.h"
#include "relay/StunMessage.h"

// The first wait before a request is repeated; it doubles up to
// kTurnMaxRetransmitMs. A request sent kTurnSends times is given up
// kTurnLastWaitMs after the last: some 4 s without an answer.
constexpr uint32_t kTurnFirstRetransmitMs = 250;
constexpr uint32_t kTurnMaxRetransmitMs = 1000;
constexpr int kTurnSends = 5;
constexpr uint32_t kTurnLastWaitMs = 1000;
// The lifetime asked for; the server may grant less. Refreshed at half.
constexpr uint32_t kTurnLifetimeSeconds = 600;
// Permissions last 5 minutes, bindings 10: both renewed after 4.
constexpr uint32_t kChannelRefreshMs = 240000;
// Stale nonces taken in a row before the server counts as refusing.
constexpr int kTurnStaleNonceLimit = 3;
// A 437 to an Allocate: this PC's address and port still hold an
// allocation. It is deleted once; one deleted a moment ago lasts until the
// server's next second's timer (coturn), so the Allocate is asked again
// after kTurnMismatchWaitMs, kTurnMismatchRetries times at most.
constexpr uint32_t kTurnMismatchWaitMs = 500;
constexpr int kTurnMismatchRetries = 6;
// How long the relayed address has to show the self-test's datagram.
constexpr uint32_t kSelfTestWaitMs = 2000;
constexpr int kTurnMaxPeers = 16;
constexpr int kTurnTextLength = 128;
constexpr int kSelfTestPayloadLength = 24;

enum class TurnState : int32_t {
  Idle = 0,
  Allocating = 1,
  Open = 2,
  Deleting = 3,
  Deleted = 4,  // a delete answered, or given up; the server holds nothing of ours
  Failed = 5,   // see TurnFailure
};

enum class TurnFailure : int32_t {
  None = 0,
  NoAnswer = 1,            // the server never answered
  CredentialsRefused = 2,  // 401 to an Allocate that carried the credential
  Quota = 3,               // 486: this user holds as many allocations as allowed
  Capacity = 4,            // 508: the server has no relayed port left
  Refused = 5,             // any other error (errorCode)
  Lost = 6,                // an open allocation's refresh failed or went unanswered
  SelfTestFailed = 7,      // strangers' datagrams do not reach the relayed address
  BadAnswer = 8,           // a success without a relayed address
};

// What happened since the owner last looked (TurnTakeEvents).
enum TurnEvent : uint32_t {
  kTurnEventAllocated = 1u << 0,  // the relayed address is known: send the self-test now
  kTurnEventOpened = 1u << 1,     // friends can send to the relayed address (self-test passed, or none)
  kTurnEventFailed = 1u << 2,     // state Failed
  kTurnEventDeleted = 1u << 3,    // state Deleted
};

struct TurnConfig {
  RelayAddress server;
  char user[kTurnTextLength];
  char password[kTurnTextLength];
  bool reserveNextPort;    // EVEN-PORT with R: an even port, the next one kept
  bool useReservation;     // RESERVATION-TOKEN: the port an earlier allocation kept
  uint8_t reservationToken[kReservationTokenLength];
  bool selfTest;           // wait for the self-test's datagram after the allocation
};

enum class TurnRequestKind : int32_t { None = 0, Allocate, Refresh, ChannelBind, CreatePermission };

struct TurnTransaction {
  TurnRequestKind kind;
  int peer;       // ChannelBind, CreatePermission: the peer's index
  bool deleting;  // Refresh: lifetime 0
  bool keyed;     // carries the credential: its success must carry the server's integrity
  uint8_t id[kStunTransactionIdLength];
  uint8_t bytes[kStunMaxMessage];
  int length;
  int sends;
  uint32_t nextAt;  // the next repeat, or the give-up when sends == kTurnSends
  uint32_t wait;    // the wait before the next repeat
};

enum class TurnPeerState : int32_t { Free = 0, Binding, Bound, Permitted, PermitPending };

struct TurnPeer {
  TurnPeerState state;
  RelayAddress address;
  uint16_t channel;
  uint32_t renewAt;   // Bound or Permitted: when to renew
  uint32_t lastUsed;  // the oldest is replaced when the table is full
};

// The bytes for the server go out through this; the owner sends them on its
// socket to config.server.
typedef void (*TurnSendFunction)(void* context, const uint8_t* bytes, int length);

struct TurnClient {
  TurnConfig config;
  const RelayCrypto* crypto;
  TurnSendFunction send;
  void* sendContext;

  TurnState state;
  TurnFailure failure;
  int errorCode;  // the server's code behind Refused, Quota, Capacity, CredentialsRefused
  uint32_t events;

  // The long-term credential once the server named its realm.
  bool haveCredential;
  char realm[kTurnTextLength];
  int realmLength;
  uint8_t nonce[kTurnTextLength];
  int nonceLength;
  uint8_t key[16];
  int staleNonces;
  bool sentCredential;  // the current Allocate carries the credential

  RelayAddress relayed;  // the relayed address friends send to
  RelayAddress mapped;   // this PC as the server sees it
  bool haveReservation;  // the server kept the next port: reservation holds its token
  uint8_t reservation[kReservationTokenLength];
  uint32_t lifetimeSeconds;
  uint32_t refreshAt;
  uint32_t expiresAt;
  bool clearedStale;  // a 437 to Allocate made us delete an earlier run's allocation once
  int mismatchRetries;   // 437s to an Allocate after the delete, each waited out
  bool allocateLater;    // the next Allocate goes at allocateAt
  uint32_t allocateAt;

  bool selfTestPending;
  uint32_t selfTestUntil;
  uint8_t selfTestToken[kSelfTestPayloadLength];

  TurnTransaction allocation;  // Allocate or Refresh, one at a time
  TurnTransaction peerRequest[kTurnMaxPeers];
  TurnPeer peers[kTurnMaxPeers];
  uint16_t nextChannel;
};

// Owner's thread: sets the client up for config and sends the first
// Allocate. False (state Failed, NoAnswer) only when no id could be drawn.
bool TurnStart(TurnClient* client, const TurnConfig& config, const RelayCrypto& crypto, TurnSendFunction send,
               void* sendContext, uint32_t nowMs);

// What a datagram from the server was.
enum class TurnInput : int32_t {
  Ignored = 0,   // not for this client (not STUN nor ChannelData, an unknown id, a bad integrity)
  Handled = 1,   // an answer, the self-test's datagram, or a peer's datagram of no use
  PeerData = 2,  // a peer's datagram: from and data are set
};

struct TurnDelivery {
  RelayAddress from;
  const uint8_t* data;  // inside the datagram given to TurnReceive
  int length;
};

// Owner's thread: a datagram that came from the server's address.
TurnInput TurnReceive(TurnClient* client, const uint8_t* bytes, int length, uint32_t nowMs, TurnDelivery* out);

// Owner's thread: repeats, refreshes, renewals, give-ups and the
// self-test's end, as due at nowMs. Call it at least every 250 ms.
void TurnTick(TurnClient* client, uint32_t nowMs);

// Owner's thread: data for peer through the relay: ChannelData when bound,
// else a Send indication (and a ChannelBind started for the peer). False
// when there is no open allocation or the data does not fit.
bool TurnSendToPeer(TurnClient* client, const RelayAddress& peer, const uint8_t* data, int length,
                    uint32_t nowMs);

// Owner's thread: asks the server to delete the allocation (Refresh with
// lifetime 0). The state goes to Deleting, then Deleted; an allocation not
// yet open is just dropped (Deleted at once).
void TurnDelete(TurnClient* client, uint32_t nowMs);

// Owner's thread: the datagram (kSelfTestPayloadLength bytes) that the
// owner sends from another socket of its own to the relayed address right
// after kTurnEventAllocated. When it has not come back through the relay within
// kSelfTestWaitMs, the client fails with SelfTestFailed and deletes the
// allocation.
void TurnSelfTestPayload(const TurnClient& client, uint8_t out[kSelfTestPayloadLength]);

uint32_t TurnTakeEvents(TurnClient* client);

// Owner's thread: the peer's channel is bound (ChannelData both ways).
bool TurnPeerBound(const TurnClient& client, const RelayAddress& peer);

// "no-answer", "credentials", "quota", "capacity", "refused", "lost",
// "self-test", "bad-answer"; "none".
const char* TurnFailureName(TurnFailure failure);
