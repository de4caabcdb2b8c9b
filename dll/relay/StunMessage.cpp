// The STUN/TURN message codec: header, attributes, XOR-coded addresses,
// MESSAGE-INTEGRITY, FINGERPRINT, ChannelData. Numbers are big-endian here,
// as STUN has them.
#include "relay/StunMessage.h"

#include <cstdio>
#include <cstring>

namespace {

// FINGERPRINT is the CRC-32 XOR-ed with this ("STUN").
constexpr uint32_t kFingerprintXor = 0x5354554E;
constexpr uint8_t kFamilyV4 = 0x01;
constexpr uint8_t kFamilyV6 = 0x02;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v >> 16));
  Put16(p + 2, static_cast<uint16_t>(v));
}
int Padded(int length) { return (length + 3) & ~3; }

// The message type: the method's 12 bits around the two class bits (C0 at
// bit 4, C1 at bit 8).
uint16_t TypeOf(uint16_t method, uint16_t cls) {
  return static_cast<uint16_t>((method & 0x000F) | (method & 0x0070) << 1 | (method & 0x0F80) << 2 | cls);
}
uint16_t MethodOf(uint16_t type) {
  return static_cast<uint16_t>((type & 0x000F) | (type & 0x00E0) >> 1 | (type & 0x3E00) >> 2);
}

// Reserves an attribute of length value bytes; its value's place, or null.
uint8_t* Reserve(StunWriter* w, uint16_t type, int length) {
  const int room = 4 + Padded(length);
  if (w->overflow || length > 0xFFFF || w->length + room > w->capacity) {
    w->overflow = true;
    return nullptr;
  }
  uint8_t* at = w->buffer + w->length;
  Put16(at, type);
  Put16(at + 2, static_cast<uint16_t>(length));
  std::memset(at + 4 + length, w->padding, static_cast<size_t>(room - 4 - length));
  w->length += room;
  Put16(w->buffer + 2, static_cast<uint16_t>(w->length - kStunHeaderLength));
  return at + 4;
}

// The XOR pad of an address: the cookie, then (IPv6) the transaction id.
void XorPad(const uint8_t* transactionId, uint8_t pad[16]) {
  Put32(pad, kStunMagicCookie);
  std::memcpy(pad + 4, transactionId, kStunTransactionIdLength);
}

void Note(StunAttributeView* slot, uint16_t type, uint16_t length, const uint8_t* value) {
  if (slot->value) return;  // the first of a type counts
  slot->type = type;
  slot->length = length;
  slot->value = value;
}

// Comprehension-required attributes (below 0x8000) this client reads or may
// meet in a server's answer without harm.
bool Understood(uint16_t type) {
  switch (type) {
    case kAttrMappedAddress: case kAttrUsername: case kAttrMessageIntegrity: case kAttrErrorCode:
    case kAttrUnknownAttributes: case kAttrChannelNumber: case kAttrLifetime: case kAttrXorPeerAddress:
    case kAttrData: case kAttrRealm: case kAttrNonce: case kAttrXorRelayedAddress: case kAttrEvenPort:
    case kAttrRequestedTransport: case kAttrDontFragment: case kAttrXorMappedAddress:
    case kAttrReservationToken:
      return true;
    default:
      return type >= 0x8000;
  }
}

}  // namespace

RelayAddress MakeRelayAddressV4(uint32_t ipHostOrder, uint16_t port) {
  RelayAddress a{};
  a.family = 4;
  a.port = port;
  Put32(a.ip, ipHostOrder);
  return a;
}

bool SameRelayAddress(const RelayAddress& a, const RelayAddress& b) {
  if (a.family != b.family || a.port != b.port) return false;
  return std::memcmp(a.ip, b.ip, a.family == 6 ? 16 : 4) == 0;
}

void FormatRelayAddress(const RelayAddress& a, char* out, size_t capacity) {
  if (capacity == 0) return;
  if (a.family == 4) {
    std::snprintf(out, capacity, "%u.%u.%u.%u:%u", a.ip[0], a.ip[1], a.ip[2], a.ip[3], a.port);
  } else if (a.family == 6) {
    std::snprintf(out, capacity, "[%x:%x:%x:%x:%x:%x:%x:%x]:%u", Get16(a.ip), Get16(a.ip + 2), Get16(a.ip + 4),
                  Get16(a.ip + 6), Get16(a.ip + 8), Get16(a.ip + 10), Get16(a.ip + 12), Get16(a.ip + 14),
                  a.port);
  } else {
    out[0] = '\0';
  }
}

uint32_t StunCrc32(const uint8_t* bytes, size_t length) {
  // The reflected CRC-32 of IEEE 802.3 (polynomial 0xEDB88320), bit by bit:
  // a message is a few hundred bytes at most, a few a second.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

void StunBegin(StunWriter* w, uint8_t* buffer, int capacity, uint16_t method, uint16_t cls,
               const uint8_t* transactionId) {
  w->buffer = buffer;
  w->capacity = capacity;
  w->length = 0;
  w->padding = 0;
  w->overflow = capacity < kStunHeaderLength;
  if (w->overflow) return;
  Put16(buffer, TypeOf(method, cls));
  Put16(buffer + 2, 0);
  Put32(buffer + 4, kStunMagicCookie);
  std::memcpy(buffer + 8, transactionId, kStunTransactionIdLength);
  w->length = kStunHeaderLength;
}

void StunAddBytes(StunWriter* w, uint16_t type, const void* value, int length) {
  uint8_t* at = Reserve(w, type, length);
  if (at && length > 0) std::memcpy(at, value, static_cast<size_t>(length));
}

void StunAddU32(StunWriter* w, uint16_t type, uint32_t value) {
  uint8_t* at = Reserve(w, type, 4);
  if (at) Put32(at, value);
}

void StunAddXorAddress(StunWriter* w, uint16_t type, const RelayAddress& address) {
  const bool v6 = address.family == 6;
  uint8_t* at = Reserve(w, type, v6 ? 20 : 8);
  if (!at) return;
  uint8_t pad[16];
  XorPad(w->buffer + 8, pad);
  at[0] = 0;
  at[1] = v6 ? kFamilyV6 : kFamilyV4;
  Put16(at + 2, static_cast<uint16_t>(address.port ^ (kStunMagicCookie >> 16)));
  for (int i = 0; i < (v6 ? 16 : 4); ++i) at[4 + i] = static_cast<uint8_t>(address.ip[i] ^ pad[i]);
}

void StunAddErrorCode(StunWriter* w, int code, const char* reason) {
  const int reasonLength = static_cast<int>(std::strlen(reason));
  uint8_t* at = Reserve(w, kAttrErrorCode, 4 + reasonLength);
  if (!at) return;
  at[0] = at[1] = 0;
  at[2] = static_cast<uint8_t>(code / 100);
  at[3] = static_cast<uint8_t>(code % 100);
  std::memcpy(at + 4, reason, static_cast<size_t>(reasonLength));
}

bool StunAddIntegrity(StunWriter* w, const RelayCrypto& crypto, const uint8_t* key, int keyLength) {
  const int covered = w->length;
  uint8_t* at = Reserve(w, kAttrMessageIntegrity, kStunHmacLength);
  if (!at) return false;
  // The header's length already counts the integrity attribute, as the
  // hash must see it.
  if (!crypto.hmacSha1(key, static_cast<size_t>(keyLength), w->buffer, static_cast<size_t>(covered), at)) {
    w->overflow = true;
    return false;
  }
  return true;
}

void StunAddFingerprint(StunWriter* w) {
  const int covered = w->length;
  uint8_t* at = Reserve(w, kAttrFingerprint, 4);
  if (at) Put32(at, StunCrc32(w->buffer, static_cast<size_t>(covered)) ^ kFingerprintXor);
}

int StunFinish(const StunWriter& w) { return w.overflow ? 0 : w.length; }

bool ParseStun(const uint8_t* bytes, int length, StunView* out) {
  std::memset(out, 0, sizeof *out);
  out->integrityOffset = -1;
  out->fingerprintOffset = -1;
  if (length < kStunHeaderLength || length > kStunMaxMessage) return false;
  if ((bytes[0] & 0xC0) != 0 || Get32(bytes + 4) != kStunMagicCookie) return false;
  const int declared = Get16(bytes + 2);
  if (declared % 4 != 0 || declared != length - kStunHeaderLength) return false;
  const uint16_t type = Get16(bytes);
  out->bytes = bytes;
  out->length = length;
  out->method = MethodOf(type);
  out->cls = static_cast<uint16_t>(type & 0x0110);
  out->transactionId = bytes + 8;
  int at = kStunHeaderLength;
  while (at < length) {
    if (length - at < 4) return false;
    const uint16_t attrType = Get16(bytes + at);
    const uint16_t attrLength = Get16(bytes + at + 2);
    if (4 + Padded(attrLength) > length - at) return false;
    if (out->fingerprintOffset >= 0) return false;  // FINGERPRINT comes last
    if (out->integrityOffset >= 0 && attrType != kAttrFingerprint) return false;
    const uint8_t* value = bytes + at + 4;
    switch (attrType) {
      case kAttrUsername: Note(&out->username, attrType, attrLength, value); break;
      case kAttrErrorCode: Note(&out->errorCode, attrType, attrLength, value); break;
      case kAttrChannelNumber: Note(&out->channelNumber, attrType, attrLength, value); break;
      case kAttrLifetime: Note(&out->lifetime, attrType, attrLength, value); break;
      case kAttrXorPeerAddress: Note(&out->xorPeer, attrType, attrLength, value); break;
      case kAttrData: Note(&out->data, attrType, attrLength, value); break;
      case kAttrRealm: Note(&out->realm, attrType, attrLength, value); break;
      case kAttrNonce: Note(&out->nonce, attrType, attrLength, value); break;
      case kAttrXorRelayedAddress: Note(&out->xorRelayed, attrType, attrLength, value); break;
      case kAttrXorMappedAddress: Note(&out->xorMapped, attrType, attrLength, value); break;
      case kAttrReservationToken: Note(&out->reservationToken, attrType, attrLength, value); break;
      case kAttrEvenPort: Note(&out->evenPort, attrType, attrLength, value); break;
      case kAttrSoftware: Note(&out->software, attrType, attrLength, value); break;
      case kAttrMessageIntegrity:
        if (attrLength != kStunHmacLength) return false;
        out->integrityOffset = at;
        break;
      case kAttrFingerprint: {
        if (attrLength != 4) return false;
        out->fingerprintOffset = at;
        uint8_t copy[kStunMaxMessage];
        std::memcpy(copy, bytes, static_cast<size_t>(at));
        Put16(copy + 2, static_cast<uint16_t>(at + 8 - kStunHeaderLength));
        if ((StunCrc32(copy, static_cast<size_t>(at)) ^ kFingerprintXor) != Get32(value)) return false;
        break;
      }
      default:
        if (!Understood(attrType) && out->unknownRequiredCount < 4) {
          out->unknownRequired[out->unknownRequiredCount++] = attrType;
        }
        break;
    }
    at += 4 + Padded(attrLength);
  }
  return true;
}

bool StunIntegrityMatches(const StunView& m, const RelayCrypto& crypto, const uint8_t* key, int keyLength) {
  if (m.integrityOffset < 0) return false;
  uint8_t copy[kStunMaxMessage];
  const int covered = m.integrityOffset;
  std::memcpy(copy, m.bytes, static_cast<size_t>(covered));
  Put16(copy + 2, static_cast<uint16_t>(covered + 4 + kStunHmacLength - kStunHeaderLength));
  uint8_t expected[kStunHmacLength];
  if (!crypto.hmacSha1(key, static_cast<size_t>(keyLength), copy, static_cast<size_t>(covered), expected)) {
    return false;
  }
  // Not a secret the server can time: the answer is the server's own.
  return std::memcmp(expected, m.bytes + covered + 4, kStunHmacLength) == 0;
}

bool ReadXorAddress(const StunView& m, const StunAttributeView& a, RelayAddress* out) {
  *out = RelayAddress{};
  if (!a.value || a.length < 8) return false;
  const uint8_t family = a.value[1];
  const int ipLength = family == kFamilyV4 ? 4 : family == kFamilyV6 ? 16 : 0;
  if (ipLength == 0 || a.length != 4 + ipLength) return false;
  uint8_t pad[16];
  XorPad(m.transactionId, pad);
  out->family = family == kFamilyV4 ? 4 : 6;
  out->port = static_cast<uint16_t>(Get16(a.value + 2) ^ (kStunMagicCookie >> 16));
  for (int i = 0; i < ipLength; ++i) out->ip[i] = static_cast<uint8_t>(a.value[4 + i] ^ pad[i]);
  return true;
}

int ReadErrorCode(const StunAttributeView& a) {
  if (!a.value || a.length < 4) return 0;
  const int hundreds = a.value[2] & 0x07;
  const int rest = a.value[3];
  if (hundreds < 3 || hundreds > 6 || rest > 99) return 0;
  return hundreds * 100 + rest;
}

bool ReadU32(const StunAttributeView& a, uint32_t* out) {
  if (!a.value || a.length != 4) return false;
  *out = Get32(a.value);
  return true;
}

bool LooksLikeChannelData(const uint8_t* bytes, int length) {
  return length >= kChannelDataHeaderLength && (bytes[0] & 0xC0) == 0x40;
}

int BuildChannelData(uint8_t* out, int capacity, uint16_t channel, const uint8_t* data, int length) {
  if (length < 0 || length > 0xFFFF || kChannelDataHeaderLength + length > capacity) return 0;
  Put16(out, channel);
  Put16(out + 2, static_cast<uint16_t>(length));
  if (length > 0) std::memcpy(out + kChannelDataHeaderLength, data, static_cast<size_t>(length));
  // Over UDP a ChannelData message needs no padding (RFC 8656, 12.5).
  return kChannelDataHeaderLength + length;
}

bool ParseChannelData(const uint8_t* bytes, int length, uint16_t* channel, const uint8_t** data,
                      int* dataLength) {
  if (!LooksLikeChannelData(bytes, length)) return false;
  const uint16_t number = Get16(bytes);
  const int declared = Get16(bytes + 2);
  if (number < kFirstChannel || number > kLastChannel) return false;
  if (declared > length - kChannelDataHeaderLength) return false;
  *channel = number;
  *data = bytes + kChannelDataHeaderLength;
  *dataLength = declared;
  return true;
}

bool LongTermKey(const RelayCrypto& crypto, const char* user, const char* realm, int realmLength,
                 const char* password, uint8_t key[16]) {
  char text[512];
  const int length = std::snprintf(text, sizeof text, "%s:%.*s:%s", user, realmLength, realm, password);
  if (length < 0 || length >= static_cast<int>(sizeof text)) return false;
  return crypto.md5(reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(length), key);
}
