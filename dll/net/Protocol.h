// The UDP wire protocol between host and clients: datagram types, layouts,
// builders and the check byte. Plain functions over bytes; no Win32.
//
// Every datagram but the probe reply: [0] check byte, [1] type, [2..] fields.
// Multi-byte fields are little-endian. The check byte is checksumSeed XOR
// every byte from offset 1 to the end.
#pragma once

#include <cstdint>

#include "core/LittleEndian.h"

// The check-byte seed every participant holds alike. A build with another
// seed never sees the others' datagrams.
constexpr uint8_t checksumSeed = 0x6D;

constexpr int kReceiveBufferSize = 516;  // largest datagram: Data with 512 bytes
constexpr int kMaxPayload = 512;
constexpr int kInputWindow = 16;         // InputWords per Inputs datagram
constexpr int kFrameIndexCount = 64;     // frame indexes 0..63
constexpr int kSequenceCount = 128;      // Data sequence numbers 0..127

enum class DatagramType : uint8_t {
  JoinRequest = 0x40,   // '@'
  JoinAccept = 0x41,    // 'A'
  JoinRefuse = 0x42,    // 'B'
  Leave = 0x43,         // 'C'
  LeaveAck = 0x44,      // 'D'
  StartNotice = 0x45,   // 'E'
  StartAck = 0x46,      // 'F'
  Status = 0x47,        // 'G'
  StatusAck = 0x48,     // 'H'
  Inputs = 0x49,        // 'I'
  InputRequest = 0x4A,  // 'J'
  Data = 0x4B,          // 'K'
  DataAck = 0x4C,       // 'L'
  Echo = 0x80,
  EchoReply = 0x82,
};

// JoinRefuse reasons.
constexpr uint8_t kRefuseVersion = 0;
constexpr uint8_t kRefuseClosed = 1;

// Fixed lengths.
constexpr int kBareLength = 2;            // Leave, LeaveAck, StartAck, StatusAck, DataAck
constexpr int kJoinRequestLength = 4;
constexpr int kJoinAcceptLength = 5;
constexpr int kJoinRefuseVersionLength = 5;
constexpr int kJoinRefuseFullLength = 4;  // lobby: with the count
constexpr int kJoinRefuseClosedLength = 3;  // start and play
constexpr int kStartNoticeLength = 8;
constexpr int kStatusLength = 5;
constexpr int kInputsLength = 36;
constexpr int kInputRequestLength = 4;
constexpr int kDataHeaderLength = 4;      // Data: header, then 1..512 payload bytes
constexpr int kEchoReplyLength = 4;
constexpr int kProbeLength = 4;
constexpr uint8_t kProbeMarker = 0x80;    // byte 2 of a probe

#pragma pack(push, 1)
struct JoinRequestDatagram { uint8_t check, type; uint16_t version; };
struct JoinAcceptDatagram { uint8_t check, type, slot, count, limit; };
struct JoinRefuseVersionDatagram { uint8_t check, type, reason; uint16_t hostVersion; };
struct JoinRefuseFullDatagram { uint8_t check, type, reason, count; };
struct JoinRefuseClosedDatagram { uint8_t check, type, reason; };
struct BareDatagram { uint8_t check, type; };
struct StartNoticeDatagram { uint8_t check, type, slot, count, limit, slotState[3]; };
struct StatusDatagram { uint8_t check, type, slot, count, limit; };
struct InputsDatagram { uint8_t check, type, source, frame; uint16_t words[kInputWindow]; };
struct InputRequestDatagram { uint8_t check, type, slot, frame; };
struct DataDatagram { uint8_t check, type, origin, sequence; uint8_t payload[kMaxPayload]; };
struct EchoReplyDatagram { uint8_t check, type, zero0, zero1; };
#pragma pack(pop)
static_assert(sizeof(JoinRequestDatagram) == kJoinRequestLength, "layout");
static_assert(sizeof(JoinAcceptDatagram) == kJoinAcceptLength, "layout");
static_assert(sizeof(JoinRefuseVersionDatagram) == kJoinRefuseVersionLength, "layout");
static_assert(sizeof(JoinRefuseFullDatagram) == kJoinRefuseFullLength, "layout");
static_assert(sizeof(JoinRefuseClosedDatagram) == kJoinRefuseClosedLength, "layout");
static_assert(sizeof(BareDatagram) == kBareLength, "layout");
static_assert(sizeof(StartNoticeDatagram) == kStartNoticeLength, "layout");
static_assert(sizeof(StatusDatagram) == kStatusLength, "layout");
static_assert(sizeof(InputsDatagram) == kInputsLength, "layout");
static_assert(sizeof(InputRequestDatagram) == kInputRequestLength, "layout");
static_assert(sizeof(DataDatagram) == kDataHeaderLength + kMaxPayload, "layout");
static_assert(sizeof(EchoReplyDatagram) == kEchoReplyLength, "layout");

// Check byte over bytes[1..length) with seed.
uint8_t ComputeCheckByte(const uint8_t* bytes, int length, uint8_t seed = checksumSeed);
// Writes the check byte into bytes[0].
void SealDatagram(uint8_t* bytes, int length, uint8_t seed = checksumSeed);
// seed XOR bytes[1..length) XOR bytes[0] is zero. A length below 1 fails.
bool CheckByteValid(const uint8_t* bytes, int length, uint8_t seed = checksumSeed);

// A probe: exactly 4 bytes with byte 2 = 0x80; answered before any check-byte
// test by the threads that handle probes.
bool IsProbe(const uint8_t* bytes, int length);
// The 4-byte reply 00 00 82 30, without a check byte.
int BuildProbeReply(uint8_t* out);

// Builders: write a sealed datagram into out (room for kReceiveBufferSize)
// and return its length.
int BuildJoinRequest(uint8_t* out, uint16_t version, uint8_t seed = checksumSeed);
int BuildJoinAccept(uint8_t* out, uint8_t slot, uint8_t count, uint8_t limit,
                    uint8_t seed = checksumSeed);
int BuildJoinRefuseVersion(uint8_t* out, uint16_t hostVersion, uint8_t seed = checksumSeed);
int BuildJoinRefuseFull(uint8_t* out, uint8_t count, uint8_t seed = checksumSeed);
int BuildJoinRefuseClosed(uint8_t* out, uint8_t seed = checksumSeed);
// Leave, LeaveAck, StartAck, StatusAck, DataAck.
int BuildBare(uint8_t* out, DatagramType type, uint8_t seed = checksumSeed);
int BuildStartNotice(uint8_t* out, uint8_t slot, uint8_t count, uint8_t limit,
                     const uint8_t slotState[3], uint8_t seed = checksumSeed);
int BuildStatus(uint8_t* out, uint8_t slot, uint8_t count, uint8_t limit,
                uint8_t seed = checksumSeed);
// words: the 16 InputWords for frame indexes frame-15 .. frame, oldest first.
int BuildInputs(uint8_t* out, uint8_t source, uint8_t frame, const uint16_t words[kInputWindow],
                uint8_t seed = checksumSeed);
int BuildInputRequest(uint8_t* out, uint8_t slot, uint8_t frame, uint8_t seed = checksumSeed);
// Returns 0 (nothing built) unless length is 1..512.
int BuildData(uint8_t* out, uint8_t origin, uint8_t sequence, const void* payload, int length,
              uint8_t seed = checksumSeed);
int BuildEchoReply(uint8_t* out, uint8_t seed = checksumSeed);

// Type byte of a received datagram (0 when shorter than 2 bytes, which reads
// as 0 from the cleared receive buffer anyway).
uint8_t DatagramTypeByte(const uint8_t* bytes, int length);
bool IsType(const uint8_t* bytes, int length, DatagramType type);


// ---------------------------------------------------------------------------
// In-game datagrams as received: the in-game receive thread and the end
// thread read every field through these (Leave and LeaveAck through
// ParseBare below). Each parser takes a datagram whose check byte has
// passed, checks its type, its length and every slot, frame and sequence
// field (the protocol's range rule: slot 0..2, frame index 0..63, sequence
// 0..127), and returns false for one that fails; on true *out holds its
// fields, read little-endian, in the packed layouts above.

// Exactly 36 bytes: a window cut short would read its missing words as
// inputs of 0.
bool ParseInputs(const uint8_t* in, int length, InputsDatagram* out);
// Exactly 4 bytes.
bool ParseInputRequest(const uint8_t* in, int length, InputRequestDatagram* out);
// 5 to 516 bytes: a payload of 1 to 512 bytes, copied into out->payload,
// its length in *payloadLength.
bool ParseData(const uint8_t* in, int length, DataDatagram* out, int* payloadLength);

// The DataAck this PC sends: the bare acknowledgement plus byte 2, the
// sequence number of the Data it answers. A peer may send the bare 2 bytes.
struct DataAckDatagram { uint8_t check, type, sequence; };
static_assert(sizeof(DataAckDatagram) == 3, "layout");
// 2 bytes (*named false: the bare acknowledgement) or 3 and more (*named
// true, out->sequence the number it answers).
bool ParseDataAck(const uint8_t* in, int length, DataAckDatagram* out, bool* named);

// ---------------------------------------------------------------------------
// Lobby and start datagrams as received. Each parser takes a datagram whose
// check byte has passed and returns false, so that the caller drops it like
// any other malformed datagram, unless its type, length and every field are
// what a host or client of this protocol sends; on true *out holds its
// fields (check byte and type included), read little-endian. The layouts
// above are the decoded forms, and their sizes are the lengths checked.

// What a host can announce: it counts itself among at most three players,
// so a count of 1 to 3, and it admits one or two clients, so a limit of 2 or
// 3. A client slot is 1 or 2; a slot state is no player, playing or gone.
constexpr uint8_t kMinAnnouncedCount = 1;
constexpr uint8_t kMaxAnnouncedCount = 3;
constexpr uint8_t kMinAnnouncedLimit = 2;
constexpr uint8_t kMaxAnnouncedLimit = 3;
constexpr uint8_t kFirstClientSlot = 1;
constexpr uint8_t kLastClientSlot = 2;
constexpr uint8_t kLastSlotState = 2;

// 2 to 4 bytes: bytes missing at the end read as 0 (a 2-byte request
// carries version 0 and is refused for its version).
bool ParseJoinRequest(const uint8_t* in, int length, JoinRequestDatagram* out);
// Exactly 5 bytes; a client slot, an announced count and limit.
bool ParseJoinAccept(const uint8_t* in, int length, JoinAcceptDatagram* out);
// Reason 0 in 5 bytes with the host's version; reason 1 in 4 bytes (lobby,
// with the count, left in the low byte of hostVersion) or 3 bytes (start
// and play, hostVersion 0). Other reasons and lengths fail.
bool ParseJoinRefuse(const uint8_t* in, int length, JoinRefuseVersionDatagram* out);
// Exactly 5 bytes; a client slot, an announced count and limit.
bool ParseStatus(const uint8_t* in, int length, StatusDatagram* out);
// Exactly 8 bytes; a client slot, an announced count and limit, and three
// slot states.
bool ParseStartNotice(const uint8_t* in, int length, StartNoticeDatagram* out);
// Leave, LeaveAck, StartAck, StatusAck: exactly 2 bytes of that type.
bool ParseBare(const uint8_t* in, int length, DatagramType type);
