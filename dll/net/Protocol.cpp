#include "net/Protocol.h"

#include <cstring>

uint8_t ComputeCheckByte(const uint8_t* bytes, int length, uint8_t seed) {
  uint8_t check = seed;
  for (int i = 1; i < length; ++i) check ^= bytes[i];
  return check;
}

void SealDatagram(uint8_t* bytes, int length, uint8_t seed) {
  if (length < 1) return;
  bytes[0] = ComputeCheckByte(bytes, length, seed);
}

bool CheckByteValid(const uint8_t* bytes, int length, uint8_t seed) {
  if (length < 1) return false;
  return (ComputeCheckByte(bytes, length, seed) ^ bytes[0]) == 0;
}

bool IsProbe(const uint8_t* bytes, int length) {
  return length == kProbeLength && bytes[2] == kProbeMarker;
}

int BuildProbeReply(uint8_t* out) {
  out[0] = 0x00;
  out[1] = 0x00;
  out[2] = 0x82;
  out[3] = 0x30;
  return kProbeLength;
}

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
  WriteU16(out + 3, hostVersion);
  return Finish(out, DatagramType::JoinRefuse, kJoinRefuseVersionLength, seed);
}

int BuildJoinRefuseFull(uint8_t* out, uint8_t count, uint8_t seed) {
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
  if (payload == nullptr || length < 1 || length > kMaxPayload) return 0;
  out[2] = origin;
  out[3] = sequence;
  std::memcpy(out + kDataHeaderLength, payload, static_cast<size_t>(length));
  return Finish(out, DatagramType::Data, kDataHeaderLength + length, seed);
}

int BuildEchoReply(uint8_t* out, uint8_t seed) {
  out[2] = 0;
  out[3] = 0;
  return Finish(out, DatagramType::EchoReply, kEchoReplyLength, seed);
}

uint8_t DatagramTypeByte(const uint8_t* bytes, int length) { return length >= 2 ? bytes[1] : 0; }

bool IsType(const uint8_t* bytes, int length, DatagramType type) {
  return length >= 2 && bytes[1] == static_cast<uint8_t>(type);
}

bool PassesRangeRule(const uint8_t* bytes, int length) {
  const uint8_t type = DatagramTypeByte(bytes, length);
  const bool framed = type == static_cast<uint8_t>(DatagramType::Inputs) ||
                      type == static_cast<uint8_t>(DatagramType::InputRequest);
  const bool data = type == static_cast<uint8_t>(DatagramType::Data);
  if (!framed && !data) return true;
  if (type == static_cast<uint8_t>(DatagramType::Inputs) && length != kInputsLength) return false;
  if (type == static_cast<uint8_t>(DatagramType::InputRequest) && length != kInputRequestLength)
    return false;
  if (data && length < kDataHeaderLength + 1) return false;
  if (bytes[2] > 2) return false;
  if (framed && bytes[3] >= kFrameIndexCount) return false;
  return true;
}
