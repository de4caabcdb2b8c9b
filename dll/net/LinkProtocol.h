// The link datagrams: the echo pair that times the round trip, and the
// digest report and desync notice of the desync check. Same frame as every
// datagram ([0] check byte, [1] type, little-endian fields); types 0x50 to
// 0x54, apart from the players' exchange. A peer that does not know them
// drops them as unknown types, and our threads drop every type of the range
// they do not handle, so they never disturb the players' exchange.
#pragma once

#include <cstdint>

#include "net/Protocol.h"

constexpr uint8_t kLinkTypeFirst = 0x50;
constexpr uint8_t kLinkTypeLast = 0x5F;

enum class LinkType : uint8_t {
  Echo = 0x50,         // any PC to a peer: "answer me"
  EchoReply = 0x51,    // the answer, carrying the echo's fields back
  Digest = 0x52,       // client to host: its newest period digests
  DesyncNotice = 0x53, // host to client: the digests differ
  DesyncAck = 0x54,    // client to host: notice taken
  DesyncEvidence = 0x55,  // host to client: the notice with the digests it rests on
};

constexpr int kLinkEchoLength = 8;
constexpr int kDigestsPerReport = 4;  // the newest four periods, newest first
constexpr int kDigestReportLength = 8 + 4 * kDigestsPerReport;
constexpr int kDesyncNoticeLength = 8;
constexpr int kDesyncEvidenceLength = 20;
constexpr uint8_t kNoOddSlot = 0xFF;  // notice: no single PC differs from the rest

#pragma pack(push, 1)
// Echo and EchoReply: the reply copies slot, sequence and sentAt.
struct LinkEchoDatagram {
  uint8_t check, type;
  uint8_t slot;      // the asking PC's slot
  uint8_t sequence;  // per asking PC and peer
  uint32_t sentAt;   // the asking PC's timeGetTime when it sent the echo
};
// Digest: digests[k] is the digest of the period ending at frame
// newestFrame - 60 k (0 when that period is not known).
struct DigestReportDatagram {
  uint8_t check, type;
  uint8_t slot;   // the reporting client's slot
  uint8_t count;  // digests that are known, 1..4
  uint32_t newestFrame;
  uint32_t digests[kDigestsPerReport];
};
// DesyncNotice and DesyncAck.
struct DesyncNoticeDatagram {
  uint8_t check, type;
  uint8_t oddSlot;  // 0..2, or kNoOddSlot
  uint8_t zero;
  uint32_t frame;   // the frame at the end of the first period found to differ
};
// DesyncEvidence: the notice and the period's digests that were compared.
// A client takes a notice only in this form, and only when the digest it
// gives for the client's own slot is the client's own.
struct DesyncEvidenceDatagram {
  uint8_t check, type;
  uint8_t oddSlot;  // 0..2, or kNoOddSlot
  uint8_t present;  // bit s: slot s's digest was compared (bits 0..2 only)
  uint32_t frame;
  uint32_t digests[3];
};
#pragma pack(pop)
static_assert(sizeof(DesyncEvidenceDatagram) == kDesyncEvidenceLength, "layout");
static_assert(sizeof(LinkEchoDatagram) == kLinkEchoLength, "layout");
static_assert(sizeof(DigestReportDatagram) == kDigestReportLength, "layout");
static_assert(sizeof(DesyncNoticeDatagram) == kDesyncNoticeLength, "layout");

// A type byte of this range.
bool IsLinkType(uint8_t type);

// Builders: a sealed datagram in out (room for kReceiveBufferSize); return
// the length.
int BuildLinkEcho(uint8_t* out, LinkType type, uint8_t slot, uint8_t sequence, uint32_t sentAt,
                  uint8_t seed = checksumSeed);
int BuildDigestReport(uint8_t* out, uint8_t slot, uint32_t newestFrame,
                      const uint32_t digests[kDigestsPerReport], uint8_t count,
                      uint8_t seed = checksumSeed);
int BuildDesyncNotice(uint8_t* out, LinkType type, uint8_t oddSlot, uint32_t frame,
                      uint8_t seed = checksumSeed);
int BuildDesyncEvidence(uint8_t* out, uint8_t oddSlot, uint8_t present, uint32_t frame,
                        const uint32_t digests[3], uint8_t seed = checksumSeed);

// Readers: false unless the length is exactly the type's and every field is
// in range (slots 0..2, count 1..4, odd slot 0..2 or kNoOddSlot).
bool ReadLinkEcho(const uint8_t* bytes, int length, LinkEchoDatagram* out);
bool ReadDigestReport(const uint8_t* bytes, int length, DigestReportDatagram* out);
bool ReadDesyncNotice(const uint8_t* bytes, int length, DesyncNoticeDatagram* out);
// Present bits 0..2 only, odd slot 0..2 or kNoOddSlot.
bool ReadDesyncEvidence(const uint8_t* bytes, int length, DesyncEvidenceDatagram* out);
