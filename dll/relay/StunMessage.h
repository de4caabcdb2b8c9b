// STUN and TURN messages (RFC 8489, RFC 8656) as bytes: the 20-byte header,
// the attributes this system uses, the XOR-coded addresses (IPv4 and IPv6),
// MESSAGE-INTEGRITY (HMAC-SHA1), FINGERPRINT (CRC-32) and ChannelData.
// Plain functions over byte buffers; no Win32, no I/O. The keyed hashes come
// through RelayCrypto (relay/RelayCrypto.h), so a test can hand in its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "relay/RelayCrypto.h"

constexpr uint32_t kStunMagicCookie = 0x2112A442;
constexpr int kStunHeaderLength = 20;
constexpr int kStunTransactionIdLength = 12;
// The largest message built or taken: a DATA of the protocol's largest
// datagram (516 bytes) with its address and header fits with room to spare,
// and so does a server's answer with its SOFTWARE text.
constexpr int kStunMaxMessage = 1280;
constexpr int kChannelDataHeaderLength = 4;
// Channel numbers a client may bind (RFC 8656, 12).
constexpr uint16_t kFirstChannel = 0x4000;
constexpr uint16_t kLastChannel = 0x4FFF;
constexpr int kReservationTokenLength = 8;
constexpr int kStunHmacLength = 20;

// Methods (the 12 bits of the type without its class bits).
enum StunMethod : uint16_t {
  kMethodBinding = 0x001,
  kMethodAllocate = 0x003,
  kMethodRefresh = 0x004,
  kMethodSend = 0x006,
  kMethodData = 0x007,
  kMethodCreatePermission = 0x008,
  kMethodChannelBind = 0x009,
};

enum StunClass : uint16_t {
  kClassRequest = 0x000,
  kClassIndication = 0x010,
  kClassSuccess = 0x100,
  kClassError = 0x110,
};

enum StunAttribute : uint16_t {
  kAttrMappedAddress = 0x0001,
  kAttrUsername = 0x0006,
  kAttrMessageIntegrity = 0x0008,
  kAttrErrorCode = 0x0009,
  kAttrUnknownAttributes = 0x000A,
  kAttrChannelNumber = 0x000C,
  kAttrLifetime = 0x000D,
  kAttrXorPeerAddress = 0x0012,
  kAttrData = 0x0013,
  kAttrRealm = 0x0014,
  kAttrNonce = 0x0015,
  kAttrXorRelayedAddress = 0x0016,
  kAttrEvenPort = 0x0018,
  kAttrRequestedTransport = 0x0019,
  kAttrDontFragment = 0x001A,
  kAttrXorMappedAddress = 0x0020,
  kAttrReservationToken = 0x0022,
  kAttrSoftware = 0x8022,
  kAttrFingerprint = 0x8028,
};

// REQUESTED-TRANSPORT's protocol number for UDP.
constexpr uint8_t kTransportUdp = 17;
// EVEN-PORT's R bit: keep the next port for a second allocation.
constexpr uint8_t kEvenPortReserveNext = 0x80;

// An IPv4 or IPv6 transport address. port in host byte order; ip in network
// order (4 bytes used for IPv4).
struct RelayAddress {
  uint8_t family;  // 0 none, 4 IPv4, 6 IPv6
  uint16_t port;
  uint8_t ip[16];
};

RelayAddress MakeRelayAddressV4(uint32_t ipHostOrder, uint16_t port);
bool SameRelayAddress(const RelayAddress& a, const RelayAddress& b);
// "A.B.C.D:PORT" or "[v6]:PORT" (hex groups, no shortening); "" for none.
void FormatRelayAddress(const RelayAddress& address, char* out, size_t capacity);

uint32_t StunCrc32(const uint8_t* bytes, size_t length);

// --- building ---

struct StunWriter {
  uint8_t* buffer;
  int capacity;
  int length;      // bytes written so far, header included
  bool overflow;   // an attribute did not fit: the message is unusable
  uint8_t padding; // the byte that fills attributes to 4 (0 unless a test says otherwise)
};

// Starts a message of method | class with the transaction id (12 bytes).
void StunBegin(StunWriter* w, uint8_t* buffer, int capacity, uint16_t method, uint16_t cls,
               const uint8_t* transactionId);
void StunAddBytes(StunWriter* w, uint16_t type, const void* value, int length);
void StunAddU32(StunWriter* w, uint16_t type, uint32_t value);
// The XOR-coded forms (XOR-MAPPED, XOR-PEER, XOR-RELAYED).
void StunAddXorAddress(StunWriter* w, uint16_t type, const RelayAddress& address);
void StunAddErrorCode(StunWriter* w, int code, const char* reason);
// MESSAGE-INTEGRITY over everything so far, keyed with key; then only a
// FINGERPRINT may follow. False when the hash failed.
bool StunAddIntegrity(StunWriter* w, const RelayCrypto& crypto, const uint8_t* key, int keyLength);
void StunAddFingerprint(StunWriter* w);
// The message's length, or 0 when it overflowed.
int StunFinish(const StunWriter& w);

// --- reading ---

struct StunAttributeView {
  uint16_t type;
  uint16_t length;
  const uint8_t* value;  // inside the message; null when absent
};

// A parsed message: the known attributes (first of each type, as RFC 8489
// asks), the places of the integrity and fingerprint attributes.
struct StunView {
  const uint8_t* bytes;
  int length;
  uint16_t method;
  uint16_t cls;
  const uint8_t* transactionId;
  StunAttributeView username, errorCode, channelNumber, lifetime, xorPeer, data, realm, nonce,
      xorRelayed, xorMapped, reservationToken, evenPort, software;
  int integrityOffset;    // offset of MESSAGE-INTEGRITY's header; -1 none
  int fingerprintOffset;  // offset of FINGERPRINT's header; -1 none
  uint16_t unknownRequired[4];  // comprehension-required types not understood
  int unknownRequiredCount;
};

// True for a well-formed STUN message: the two top bits zero, the magic
// cookie, a length that is the datagram's less the header and a multiple of
// 4, attributes that fit; a FINGERPRINT, when present, last and right;
// nothing but a FINGERPRINT after MESSAGE-INTEGRITY.
bool ParseStun(const uint8_t* bytes, int length, StunView* out);
// True when the message's MESSAGE-INTEGRITY is present and right for key.
bool StunIntegrityMatches(const StunView& m, const RelayCrypto& crypto, const uint8_t* key, int keyLength);
bool ReadXorAddress(const StunView& m, const StunAttributeView& a, RelayAddress* out);
// The error's code (300..699) and its reason text; 0 when absent or malformed.
int ReadErrorCode(const StunAttributeView& a);
bool ReadU32(const StunAttributeView& a, uint32_t* out);

// --- ChannelData ---

// True when the datagram's first two bits are 01 (a STUN message's are 00)
// and it holds at least the 4-byte header.
bool LooksLikeChannelData(const uint8_t* bytes, int length);
// The 4-byte header and the data; 0 when out is too small.
int BuildChannelData(uint8_t* out, int capacity, uint16_t channel, const uint8_t* data, int length);
// The channel and the data of a ChannelData message; false when its length
// field exceeds the datagram or the channel is outside the client range.
bool ParseChannelData(const uint8_t* bytes, int length, uint16_t* channel, const uint8_t** data,
                      int* dataLength);

// The long-term credential's key: MD5 of "user:realm:password" (texts as
// given; the system's users and passwords are plain ASCII, which SASLprep
// leaves alone).
bool LongTermKey(const RelayCrypto& crypto, const char* user, const char* realm, int realmLength,
                 const char* password, uint8_t key[16]);
