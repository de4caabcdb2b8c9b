/*
 * Turns field values into sealed wire bytes and received bytes into checked field values. Most
 * builders write their fields from byte 2 on and then go through Finish, which adds the type and,
 * last, the check byte. Parsing runs the other way: the caller tests the check byte first, then
 * calls the parser for the expected type, which tests length and fields before it fills the
 * output. Nothing is kept between calls, so the caller owns every buffer and a failed parse leaves
 * its output as it was.
 */
#include "net/Protocol.h"

#include <cstddef>
#include <cstring>

// Byte 0 is skipped because the result itself is stored there. A Leave has only its type byte to
// cover: 0x6D ^ 0x43 = 0x2E, so it travels as 2E 43.
uint8_t ComputeCheckByte(const uint8_t* bytes, int length, uint8_t seed) {
  uint8_t check = seed;
  for (int i = 1; i < length; ++i) check ^= bytes[i];
  return check;
}

// Has to run after every other byte is in place, since a field changed later no longer agrees with
// byte 0.
void SealDatagram(uint8_t* bytes, int length, uint8_t seed) {
  if (length < 1) return;
  bytes[0] = ComputeCheckByte(bytes, length, seed);
}

bool CheckByteValid(const uint8_t* bytes, int length, uint8_t seed) {
  if (length < 1) return false;
  // XOR of two equal values is zero, so 2E 43 passes with seed 0x6D. A single byte equal to the
  // seed passes too, so the type tests need their own length check.
  return (ComputeCheckByte(bytes, length, seed) ^ bytes[0]) == 0;
}

bool IsProbe(const uint8_t* bytes, int length) {
  // The length is compared first, so byte 2 is read only when it exists.
  return length == kProbeLength && bytes[2] == kProbeMarker;
}

// Does not go through Finish, which would overwrite bytes 0 and 1 with a check byte and a type.
int BuildProbeReply(uint8_t* out) {
  out[0] = 0x00;
  out[1] = 0x00;
  out[2] = 0x82;
  out[3] = 0x30;
  return kProbeLength;
}

// The common last step of the builders. The type is written before sealing because the check byte
// covers it, and length must count the whole datagram, header included.
static int Finish(uint8_t* out, DatagramType type, int length, uint8_t seed) {
  out[1] = static_cast<uint8_t>(type);
  SealDatagram(out, length, seed);
  return length;
}

int BuildJoinRequest(uint8_t* out, uint16_t version, uint8_t seed) {
  WriteU16(out + 2, version);
  return Finish(out, DatagramType::JoinRequest, kJoinRequestLength, seed);
}

int BuildJoinAccept(uint8_t* out, uint8_t slot, uint8_t count, uint8_t limit, uint8_t seed) {
  out[2] = slot;
  out[3] = count;
  out[4] = limit;
  return Finish(out, DatagramType::JoinAccept, kJoinAcceptLength, seed);
}

int BuildJoinRefuseVersion(uint8_t* out, uint16_t hostVersion, uint8_t seed) {
  out[2] = kRefuseVersion;
  // The version starts at odd offset 3, right after the reason: 0x0102 puts 02 in byte 3 and 01 in
  // byte 4.
  WriteU16(out + 3, hostVersion);
  return Finish(out, DatagramType::JoinRefuse, kJoinRefuseVersionLength, seed);
}

int BuildJoinRefuseFull(uint8_t* out, uint8_t count, uint8_t seed) {
  // Same reason value as BuildJoinRefuseClosed; the receiver tells the two apart only by length, 4
  // bytes here against 3 there.
  out[2] = kRefuseClosed;
  out[3] = count;
  return Finish(out, DatagramType::JoinRefuse, kJoinRefuseFullLength, seed);
}

int BuildJoinRefuseClosed(uint8_t* out, uint8_t seed) {
  out[2] = kRefuseClosed;
  return Finish(out, DatagramType::JoinRefuse, kJoinRefuseClosedLength, seed);
}

int BuildBare(uint8_t* out, DatagramType type, uint8_t seed) {
  return Finish(out, type, kBareLength, seed);
}

int BuildStartNotice(uint8_t* out, uint8_t slot, uint8_t count, uint8_t limit,
                     const uint8_t slotState[3], uint8_t seed) {
  out[2] = slot;
  out[3] = count;
  out[4] = limit;
  out[5] = slotState[0];
  out[6] = slotState[1];
  out[7] = slotState[2];
  return Finish(out, DatagramType::StartNotice, kStartNoticeLength, seed);
}

int BuildStatus(uint8_t* out, uint8_t slot, uint8_t count, uint8_t limit, uint8_t seed) {
  out[2] = slot;
  out[3] = count;
  out[4] = limit;
  return Finish(out, DatagramType::Status, kStatusLength, seed);
}

int BuildInputs(uint8_t* out, uint8_t source, uint8_t frame, const uint16_t words[kInputWindow],
                uint8_t seed) {
  out[2] = source;
  out[3] = frame;
  // Word k sits at offset 4 + 2k, so the last one, k = 15, fills bytes 34 and 35 and ends the
  // 36-byte datagram. For frame 20, words[0] belongs to frame 5 and words[15] to frame 20.
  for (int k = 0; k < kInputWindow; ++k) WriteU16(out + 4 + 2 * k, words[k]);
  return Finish(out, DatagramType::Inputs, kInputsLength, seed);
}

int BuildInputRequest(uint8_t* out, uint8_t slot, uint8_t frame, uint8_t seed) {
  out[2] = slot;
  out[3] = frame;
  return Finish(out, DatagramType::InputRequest, kInputRequestLength, seed);
}

int BuildData(uint8_t* out, uint8_t origin, uint8_t sequence, const void* payload, int length,
              uint8_t seed) {
  // Tested before anything is written, so a refused call leaves out untouched. The largest payload
  // gives 4 + 512 = 516 bytes, exactly kReceiveBufferSize.
  if (payload == nullptr || length < 1 || length > kMaxPayload) return 0;
  out[2] = origin;
  out[3] = sequence;
  std::memcpy(out + kDataHeaderLength, payload, static_cast<size_t>(length));
  return Finish(out, DatagramType::Data, kDataHeaderLength + length, seed);
}

int BuildEchoReply(uint8_t* out, uint8_t seed) {
  // Both bytes are set because the check byte covers them and out may still hold an earlier
  // datagram.
  out[2] = 0;
  out[3] = 0;
  return Finish(out, DatagramType::EchoReply, kEchoReplyLength, seed);
}

// 0 is not a DatagramType value, so a datagram too short to have a type matches none of them.
uint8_t DatagramTypeByte(const uint8_t* bytes, int length) { return length >= 2 ? bytes[1] : 0; }

bool IsType(const uint8_t* bytes, int length, DatagramType type) {
  return length >= 2 && bytes[1] == static_cast<uint8_t>(type);
}

// ---------------------------------------------------------------------------
// In-game datagrams as received.

namespace {

// Slot 0 is allowed here, unlike in IsClientSlot, which the lobby parsers use.
bool SlotInRange(uint8_t slot) { return slot <= 2; }
bool FrameInRange(uint8_t frame) { return frame < kFrameIndexCount; }

}  // namespace

bool ParseInputs(const uint8_t* in, int length, InputsDatagram* out) {
  // The exact length also guarantees that every read below stays inside the received bytes.
  if (length != static_cast<int>(sizeof *out) || !IsType(in, length, DatagramType::Inputs))
    return false;
  const uint8_t source = in[offsetof(InputsDatagram, source)];
  const uint8_t frame = in[offsetof(InputsDatagram, frame)];
  // Both values are tested before the first write to out, so the caller never sees a half-filled
  // result.
  if (!SlotInRange(source) || !FrameInRange(frame)) return false;
  out->check = in[0];
  out->type = in[1];
  out->source = source;
  out->frame = frame;
  for (int k = 0; k < kInputWindow; ++k) {
    out->words[k] = ReadU16(in + offsetof(InputsDatagram, words) + 2 * k);
  }
  return true;
}

bool ParseInputRequest(const uint8_t* in, int length, InputRequestDatagram* out) {
  if (length != static_cast<int>(sizeof *out) || !IsType(in, length, DatagramType::InputRequest))
    return false;
  const uint8_t slot = in[offsetof(InputRequestDatagram, slot)];
  const uint8_t frame = in[offsetof(InputRequestDatagram, frame)];
  if (!SlotInRange(slot) || !FrameInRange(frame)) return false;
  out->check = in[0];
  out->type = in[1];
  out->slot = slot;
  out->frame = frame;
  return true;
}

bool ParseData(const uint8_t* in, int length, DataDatagram* out, int* payloadLength) {
  if (!IsType(in, length, DatagramType::Data)) return false;
  const int n = length - static_cast<int>(offsetof(DataDatagram, payload));
  // This bound keeps the copy below inside out->payload. A bare 4-byte header gives n = 0 and is
  // refused; 516 bytes give n = 512, the full array.
  if (n < 1 || n > kMaxPayload) return false;
  const uint8_t origin = in[offsetof(DataDatagram, origin)];
  const uint8_t sequence = in[offsetof(DataDatagram, sequence)];
  if (!SlotInRange(origin) || sequence >= kSequenceCount) return false;
  out->check = in[0];
  out->type = in[1];
  out->origin = origin;
  out->sequence = sequence;
  // Only n bytes are replaced; the rest of out->payload keeps its old contents, so readers must
  // stop at *payloadLength.
  std::memcpy(out->payload, in + offsetof(DataDatagram, payload), static_cast<size_t>(n));
  *payloadLength = n;
  return true;
}

bool ParseDataAck(const uint8_t* in, int length, DataAckDatagram* out, bool* named) {
  if (!IsType(in, length, DatagramType::DataAck)) return false;
  *named = length >= static_cast<int>(sizeof *out);
  out->check = in[0];
  out->type = in[1];
  // The 0 for a bare acknowledgement is only a filler. 0 is also a real sequence number, so the
  // caller must look at *named before using it.
  out->sequence = *named ? in[offsetof(DataAckDatagram, sequence)] : 0;
  return true;
}

// ---------------------------------------------------------------------------
// Lobby and start datagrams as received.

namespace {

bool IsClientSlot(uint8_t slot) { return slot >= kFirstClientSlot && slot <= kLastClientSlot; }

bool IsAnnouncedCount(uint8_t count, uint8_t limit) {
  return count >= kMinAnnouncedCount && count <= kMaxAnnouncedCount &&
         limit >= kMinAnnouncedLimit && limit <= kMaxAnnouncedLimit;
}

// The type byte is `type` and the length is exactly `size`.
bool Fixed(const uint8_t* in, int length, DatagramType type, size_t size) {
  // Once this holds, a parser may read any offset below size without a further length test.
  return length == static_cast<int>(size) && IsType(in, length, type);
}

}  // namespace

bool ParseJoinRequest(const uint8_t* in, int length, JoinRequestDatagram* out) {
  if (!IsType(in, length, DatagramType::JoinRequest) || length > static_cast<int>(sizeof *out))
    return false;
  out->check = in[0];
  out->type = in[1];
  // Each byte is read only if it arrived. Three bytes ending in 05 give version 5; four ending in
  // 05 01 give 0x0105, which is 261.
  out->version = static_cast<uint16_t>((length > 2 ? in[2] : 0) | (length > 3 ? in[3] << 8 : 0));
  return true;
}

namespace {

// JoinAccept and Status share one layout: slot, count, limit.
template <typename Datagram>
bool ParseSlotCountLimit(const uint8_t* in, int length, DatagramType type, Datagram* out) {
  if (!Fixed(in, length, type, sizeof *out)) return false;
  // The literal offsets 2, 3 and 4 fit both layouts, so only the type byte separates a JoinAccept
  // from a Status. A Datagram with its fields in another order would be filled wrongly.
  if (!IsClientSlot(in[2]) || !IsAnnouncedCount(in[3], in[4])) return false;
  out->check = in[0];
  out->type = in[1];
  out->slot = in[2];
  out->count = in[3];
  out->limit = in[4];
  return true;
}

}  // namespace

bool ParseJoinAccept(const uint8_t* in, int length, JoinAcceptDatagram* out) {
  return ParseSlotCountLimit(in, length, DatagramType::JoinAccept, out);
}

bool ParseJoinRefuse(const uint8_t* in, int length, JoinRefuseVersionDatagram* out) {
  // The minimum of 3 bytes makes the reason readable; the exact length depends on that reason and
  // is tested next.
  if (!IsType(in, length, DatagramType::JoinRefuse) ||
      length < static_cast<int>(sizeof(JoinRefuseClosedDatagram)))
    return false;
  const uint8_t reason = in[2];
  const bool version = reason == kRefuseVersion && length == static_cast<int>(sizeof *out);
  const bool closed = reason == kRefuseClosed &&
                      (length == static_cast<int>(sizeof(JoinRefuseFullDatagram)) ||
                       length == static_cast<int>(sizeof(JoinRefuseClosedDatagram)));
  if (!version && !closed) return false;
  out->check = in[0];
  out->type = in[1];
  out->reason = reason;
  // hostVersion has two meanings, so the caller must check reason first: a 4-byte refusal with
  // count 2 leaves 2 here, which is not a version.
  out->hostVersion = version ? ReadU16(in + 3) : static_cast<uint16_t>(length > 3 ? in[3] : 0);
  return true;
}

bool ParseStatus(const uint8_t* in, int length, StatusDatagram* out) {
  return ParseSlotCountLimit(in, length, DatagramType::Status, out);
}

bool ParseStartNotice(const uint8_t* in, int length, StartNoticeDatagram* out) {
  if (!Fixed(in, length, DatagramType::StartNotice, sizeof *out)) return false;
  if (!IsClientSlot(in[2]) || !IsAnnouncedCount(in[3], in[4])) return false;
  // All three states are tested before out is written, so one bad state rejects the whole notice.
  for (int k = 0; k < 3; ++k)
    if (in[5 + k] > kLastSlotState) return false;
  out->check = in[0];
  out->type = in[1];
  out->slot = in[2];
  out->count = in[3];
  out->limit = in[4];
  for (int k = 0; k < 3; ++k) out->slotState[k] = in[5 + k];
  return true;
}

// There are no fields to hand back, so the result is the whole answer. DataAck has its own parser
// because its optional third byte would fail the exact length here.
bool ParseBare(const uint8_t* in, int length, DatagramType type) {
  return Fixed(in, length, type, sizeof(BareDatagram));
}
