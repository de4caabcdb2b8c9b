// The payloads of reliable messages. A payload's first 32-bit word
// (little-endian) names its kind; a receiver passes over kinds it does not
// handle. Every kind the DLL sends is listed here.
#pragma once

#include <cstdint>

#include "core/LittleEndian.h"

constexpr std::uint32_t kLoopNumberRecordKind = 0x501;  // the loop-number agreement
constexpr std::uint32_t kChatRecordKind = 0x601;        // one chat line
constexpr std::int32_t kPayloadKindBytes = 4;

// The kind of a payload of `length` bytes; 0 (no kind) when it is too
// short to hold the kind word.
inline std::uint32_t PayloadKind(const std::uint8_t* payload, std::int32_t length) {
  if (payload == nullptr || length < kPayloadKindBytes) return 0;
  return ReadU32(payload);
}
