// Builders and readers of the echo pair, the digest report and the desync
// notice.
#include "net/LinkProtocol.h"

#include <cstring>

namespace {

// Packs the link datagrams into bytes and takes them apart again. The builders fill a packed
// struct with a check byte of 0 and hand it to Seal, which copies it out and has SealDatagram
// finish it with the seed. The readers test the length, copy the bytes into the struct and then
// check field ranges; they do not examine the check byte or the type.
constexpr int kMaxSlot = 2;

template <typename T>
int Seal(uint8_t* out, const T& datagram, uint8_t seed) {
  // The structs are packed, so their memory is the wire layout. The copy comes first because
  // SealDatagram works on the bytes in out.
  std::memcpy(out, &datagram, sizeof datagram);
  SealDatagram(out, static_cast<int>(sizeof datagram), seed);
  return static_cast<int>(sizeof datagram);
}

}  // namespace

// The whole range counts, so a type with no name yet, such as 0x56, is a link type too.
bool IsLinkType(uint8_t type) { return type >= kLinkTypeFirst && type <= kLinkTypeLast; }

int BuildLinkEcho(uint8_t* out, LinkType type, uint8_t slot, uint8_t sequence, uint32_t sentAt,
                  uint8_t seed) {
  LinkEchoDatagram d = {0, static_cast<uint8_t>(type), slot, sequence, sentAt};
  return Seal(out, d, seed);
}

int BuildDigestReport(uint8_t* out, uint8_t slot, uint32_t newestFrame,
                      const uint32_t digests[kDigestsPerReport], uint8_t count, uint8_t seed) {
  DigestReportDatagram d = {};
  d.type = static_cast<uint8_t>(LinkType::Digest);
  d.slot = slot;
  d.count = count;
  d.newestFrame = newestFrame;
  // Entries from count on are sent as 0 and not read from digests: with count 2, only digests[0]
  // and digests[1] are touched.
  for (int k = 0; k < kDigestsPerReport; ++k) d.digests[k] = k < count ? digests[k] : 0;
  return Seal(out, d, seed);
}

int BuildDesyncNotice(uint8_t* out, LinkType type, uint8_t oddSlot, uint32_t frame, uint8_t seed) {
  DesyncNoticeDatagram d = {0, static_cast<uint8_t>(type), oddSlot, 0, frame};
  return Seal(out, d, seed);
}

int BuildDesyncEvidence(uint8_t* out, uint8_t oddSlot, uint8_t present, uint32_t frame,
                        const uint32_t digests[3], uint8_t seed) {
  DesyncEvidenceDatagram d = {0, static_cast<uint8_t>(LinkType::DesyncEvidence), oddSlot, present,
                              frame, {digests[0], digests[1], digests[2]}};
  return Seal(out, d, seed);
}

bool ReadLinkEcho(const uint8_t* bytes, int length, LinkEchoDatagram* out) {
  if (length != kLinkEchoLength) return false;
  // The copy precedes the range check, so out is overwritten even when the result is false.
  std::memcpy(out, bytes, sizeof *out);
  return out->slot <= kMaxSlot;
}

bool ReadDigestReport(const uint8_t* bytes, int length, DigestReportDatagram* out) {
  if (length != kDigestReportLength) return false;
  std::memcpy(out, bytes, sizeof *out);
  return out->slot <= kMaxSlot && out->count >= 1 && out->count <= kDigestsPerReport;
}

bool ReadDesyncNotice(const uint8_t* bytes, int length, DesyncNoticeDatagram* out) {
  if (length != kDesyncNoticeLength) return false;
  std::memcpy(out, bytes, sizeof *out);
  return out->oddSlot <= kMaxSlot || out->oddSlot == kNoOddSlot;
}

bool ReadDesyncEvidence(const uint8_t* bytes, int length, DesyncEvidenceDatagram* out) {
  if (length != kDesyncEvidenceLength) return false;
  std::memcpy(out, bytes, sizeof *out);
  // Clearing bits 0 to 2 must leave nothing: 0x05 (slots 0 and 2) passes, 0x08 does not.
  return (out->present & ~0x07u) == 0 && (out->oddSlot <= kMaxSlot || out->oddSlot == kNoOddSlot);
}
