// The wire format as bytes: every builder against its datagram's layout
// with the check byte of seed 0x6D, the check-byte test and probes. No
// sockets. (The in-game parse functions and their ranges:
// tests/net_ingame/parse_test.cpp.)
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/Protocol.h"

namespace {

// Checks the datagram code as plain functions on byte buffers. Builder output is compared with
// literal bytes, while the parsers get datagrams made by Sealed and are wrapped by Takes into one
// signature so that a table can hold them; builder output is then fed to the parsers to show that
// both sides agree on the fields. Byte 0 of a sealed datagram is the seed XORed with the bytes
// after it, so an expected check byte has to be worked out again when a field changes. The tests
// share no state and need no order.
typedef std::vector<uint8_t> Bytes;

// Keeps just the n bytes the builder reports, so a wrong length shows up as a mismatch as well as
// a wrong byte. A return of 0 gives an empty vector.
Bytes Built(const std::function<int(uint8_t*)>& build) {
  uint8_t out[kReceiveBufferSize] = {};
  int n = build(out);
  return Bytes(out, out + n);
}

struct BuilderCase {
  const char* name;
  std::function<int(uint8_t*)> build;
  Bytes expected;
};

TEST(Protocol, SeedIsTheFixedByte) { EXPECT_EQ(0x6D, checksumSeed); }

// Byte 1 is the type and the fields follow, the version low byte first: 0x0201 becomes 01 02, with
// the check byte 0x6D ^ 0x40 ^ 0x01 ^ 0x02 = 0x2E. ProbeReply is the exception: its first byte is
// a fixed 0 and not a check byte.
TEST(Protocol, BuildersWriteTheDatagramLayouts) {
  const uint8_t states[3] = {1, 2, 1};
  const uint8_t chat[4] = {0x01, 0x06, 0x00, 0x00};
  // The [&] lambdas refer to states and chat, so the table must not outlive this test body.
  const std::vector<BuilderCase> cases = {
      {"JoinRequest 2.02", [](uint8_t* o) { return BuildJoinRequest(o, 0x0202); }, {0x2D, 0x40, 0x02, 0x02}},
      {"JoinRequest 2.01", [](uint8_t* o) { return BuildJoinRequest(o, 0x0201); }, {0x2E, 0x40, 0x01, 0x02}},
      {"JoinAccept", [](uint8_t* o) { return BuildJoinAccept(o, 1, 2, 2); }, {0x2D, 0x41, 0x01, 0x02, 0x02}},
      {"JoinRefuse version", [](uint8_t* o) { return BuildJoinRefuseVersion(o, 0x0202); }, {0x2F, 0x42, 0x00, 0x02, 0x02}},
      {"JoinRefuse full", [](uint8_t* o) { return BuildJoinRefuseFull(o, 2); }, {0x2C, 0x42, 0x01, 0x02}},
      {"JoinRefuse closed", [](uint8_t* o) { return BuildJoinRefuseClosed(o); }, {0x2E, 0x42, 0x01}},
      {"Leave", [](uint8_t* o) { return BuildBare(o, DatagramType::Leave); }, {0x2E, 0x43}},
      {"LeaveAck", [](uint8_t* o) { return BuildBare(o, DatagramType::LeaveAck); }, {0x29, 0x44}},
      {"StartAck", [](uint8_t* o) { return BuildBare(o, DatagramType::StartAck); }, {0x2B, 0x46}},
      {"StatusAck", [](uint8_t* o) { return BuildBare(o, DatagramType::StatusAck); }, {0x25, 0x48}},
      {"DataAck", [](uint8_t* o) { return BuildBare(o, DatagramType::DataAck); }, {0x21, 0x4C}},
      {"StartNotice", [&](uint8_t* o) { return BuildStartNotice(o, 2, 3, 3, states); },
       {0x28, 0x45, 0x02, 0x03, 0x03, 0x01, 0x02, 0x01}},
      {"Status", [](uint8_t* o) { return BuildStatus(o, 1, 3, 3); }, {0x2B, 0x47, 0x01, 0x03, 0x03}},
      {"InputRequest", [](uint8_t* o) { return BuildInputRequest(o, 2, 63); }, {0x1A, 0x4A, 0x02, 0x3F}},
      {"EchoReply", [](uint8_t* o) { return BuildEchoReply(o); }, {0xEF, 0x82, 0x00, 0x00}},
      {"Data", [&](uint8_t* o) { return BuildData(o, 1, 5, chat, 4); },
       {0x25, 0x4B, 0x01, 0x05, 0x01, 0x06, 0x00, 0x00}},
      {"ProbeReply", [](uint8_t* o) { return BuildProbeReply(o); }, {0x00, 0x00, 0x82, 0x30}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, Built(c.build)) << c.name;
}

// Word k holds k in both of its bytes: word 3 is 0x0303 and must be found at offsets 4 + 2 * 3 =
// 10 and 11. The array's order is kept, so the caller has to pass the oldest word first.
TEST(Protocol, InputsCarrySixteenLittleEndianWordsOldestFirst) {
  uint16_t words[kInputWindow];
  for (int k = 0; k < kInputWindow; ++k) words[k] = static_cast<uint16_t>(0x0100 * k + k);
  Bytes b = Built([&](uint8_t* o) { return BuildInputs(o, 2, 5, words); });
  // Four leading bytes and 16 words of two bytes make 36. A shorter result must stop the test
  // here, since the loop below reads up to b[35].
  ASSERT_EQ(36u, b.size());
  EXPECT_EQ(0x49, b[1]);
  EXPECT_EQ(2, b[2]);
  EXPECT_EQ(5, b[3]);
  for (int k = 0; k < kInputWindow; ++k) {
    EXPECT_EQ(k, b[4 + 2 * k]) << k;
    EXPECT_EQ(k, b[5 + 2 * k]) << k;
  }
  EXPECT_TRUE(CheckByteValid(b.data(), 36));
}

// A payload of 1 to 512 bytes gets 4 bytes in front, so 512 gives 516. A length of 0 or 513 and a
// null payload return 0, meaning that there is no datagram.
TEST(Protocol, DataPayloadBounds) {
  uint8_t payload[kMaxPayload + 1] = {};
  uint8_t out[kReceiveBufferSize + 8];
  EXPECT_EQ(0, BuildData(out, 0, 1, payload, 0));
  EXPECT_EQ(5, BuildData(out, 0, 1, payload, 1));
  EXPECT_EQ(516, BuildData(out, 0, 1, payload, 512));
  EXPECT_EQ(0, BuildData(out, 0, 1, payload, 513));
  EXPECT_EQ(0, BuildData(out, 0, 1, nullptr, 4));
}

// The datagram is 0x2A 0x47 1 2 3: as 1 ^ 2 ^ 3 is 0, the check byte is 0x6D ^ 0x47 = 0x2A.
// Flipping bits in a single byte changes the XOR wherever that byte stands. Without the last byte
// the sum is 0x29, which no longer matches.
TEST(Protocol, CheckByteTest) {
  uint8_t d[8];
  int n = BuildStatus(d, 1, 2, 3);
  EXPECT_TRUE(CheckByteValid(d, n));
  struct Case { const char* name; int index; uint8_t flip; };
  const Case flips[] = {{"check byte", 0, 0x01}, {"type", 1, 0x80}, {"last byte", 4, 0x10}};
  for (const auto& c : flips) {
    uint8_t m[8];
    std::copy(d, d + n, m);
    m[c.index] ^= c.flip;
    EXPECT_FALSE(CheckByteValid(m, n)) << c.name;
  }
  EXPECT_FALSE(CheckByteValid(d, n, 0x6C)) << "another seed";
  EXPECT_FALSE(CheckByteValid(d, 0)) << "empty datagram";
  // Length is part of the test: the same bytes cut short fail.
  EXPECT_FALSE(CheckByteValid(d, n - 1));
  // Builder and receiver must use the same seed: 0x11 gives the check byte 0x56 where the default
  // seed expects 0x2A.
  uint8_t other[8];
  int m = BuildStatus(other, 1, 2, 3, 0x11);
  EXPECT_TRUE(CheckByteValid(other, m, 0x11));
  EXPECT_FALSE(CheckByteValid(other, m));
}

// The marker is 0x80 at index 2. A check byte for these four bytes would be 0x8F, not 0x12, so a
// receiver has to look for a probe before it tests the check byte.
TEST(Protocol, ProbeIsExactlyFourBytesWithMarker) {
  const uint8_t probe[5] = {0x12, 0x34, 0x80, 0x56, 0x00};
  EXPECT_TRUE(IsProbe(probe, 4));
  EXPECT_FALSE(IsProbe(probe, 5));
  EXPECT_FALSE(IsProbe(probe, 3));
  const uint8_t notProbe[4] = {0x12, 0x34, 0x81, 0x56};
  EXPECT_FALSE(IsProbe(notProbe, 4));
}

// A lobby or start datagram as a host or client may receive it: sealed,
// of the given type, with these bytes after the type byte.
Bytes Sealed(DatagramType type, const Bytes& fields) {
  Bytes b = {0, static_cast<uint8_t>(type)};
  for (uint8_t field : fields) b.push_back(field);
  // Sealing comes last because the check byte that replaces the leading 0 covers the type and the
  // fields.
  SealDatagram(b.data(), static_cast<int>(b.size()));
  return b;
}

// Whether a parser takes the datagram.
template <typename Layout, bool (*Parse)(const uint8_t*, int, Layout*)>
bool Takes(const uint8_t* in, int n) {
  Layout fields;
  return Parse(in, n, &fields);
}

// Each datagram is sealed, so a refusal comes from the length, the type or a field. The rows hold
// slot to 1 or 2, count to 1 to 3, limit to 2 or 3 and slot states to 0 to 2. Lengths are exact
// for most types, but JoinRefuse takes 5 bytes for reason 0 and 3 or 4 for reason 1, and
// JoinRequest may be cut down to 2.
TEST(LobbyParsers, TakeWhatAPeerSendsAndDropTheRest) {
  typedef DatagramType T;
  typedef std::function<bool(const uint8_t*, int)> Parser;
  const Parser accept = Takes<JoinAcceptDatagram, ParseJoinAccept>;
  const Parser status = Takes<StatusDatagram, ParseStatus>;
  const Parser notice = Takes<StartNoticeDatagram, ParseStartNotice>;
  const Parser refuse = Takes<JoinRefuseVersionDatagram, ParseJoinRefuse>;
  const Parser request = Takes<JoinRequestDatagram, ParseJoinRequest>;
  // Captures type by value because the returned Parser outlives the call.
  auto bare = [](T type) {
    return Parser([type](const uint8_t* in, int n) { return ParseBare(in, n, type); });
  };
  struct Case {
    const char* name;
    Parser parse;
    Bytes bytes;
    bool taken;
  };
  // The braces hold what follows the type byte, so {1, 2} makes a 4-byte datagram. In the last row
  // the fields would do for a JoinAccept and the type byte alone is wrong.
  const std::vector<Case> cases = {
      {"JoinAccept slot 1, 2 of 2", accept, Sealed(T::JoinAccept, {1, 2, 2}), true},
      {"JoinAccept slot 2, 3 of 3", accept, Sealed(T::JoinAccept, {2, 3, 3}), true},
      {"JoinAccept slot 0", accept, Sealed(T::JoinAccept, {0, 2, 3}), false},
      {"JoinAccept slot 3", accept, Sealed(T::JoinAccept, {3, 2, 3}), false},
      {"JoinAccept count 207 limit 74", accept, Sealed(T::JoinAccept, {1, 207, 74}), false},
      {"JoinAccept count 0", accept, Sealed(T::JoinAccept, {1, 0, 3}), false},
      {"JoinAccept count 4", accept, Sealed(T::JoinAccept, {1, 4, 3}), false},
      {"JoinAccept limit 1", accept, Sealed(T::JoinAccept, {1, 1, 1}), false},
      {"JoinAccept limit 4", accept, Sealed(T::JoinAccept, {1, 2, 4}), false},
      {"JoinAccept cut to 4 bytes", accept, Sealed(T::JoinAccept, {1, 2}), false},
      {"JoinAccept of 6 bytes", accept, Sealed(T::JoinAccept, {1, 2, 3, 0}), false},
      {"Status slot 2, 1 of 3", status, Sealed(T::Status, {2, 1, 3}), true},
      {"Status count 207 limit 74", status, Sealed(T::Status, {1, 207, 74}), false},
      {"Status count 0", status, Sealed(T::Status, {1, 0, 2}), false},
      {"Status limit 0", status, Sealed(T::Status, {1, 2, 0}), false},
      {"Status slot 255", status, Sealed(T::Status, {255, 2, 3}), false},
      {"Status of 6 bytes", status, Sealed(T::Status, {1, 2, 3, 9}), false},
      {"StartNotice 1, 2 of 3, states 1 2 0", notice, Sealed(T::StartNotice, {1, 2, 3, 1, 2, 0}),
       true},
      {"StartNotice state 3", notice, Sealed(T::StartNotice, {1, 2, 3, 1, 3, 0}), false},
      {"StartNotice count 9", notice, Sealed(T::StartNotice, {1, 9, 3, 1, 1, 0}), false},
      {"StartNotice limit 5", notice, Sealed(T::StartNotice, {1, 2, 5, 1, 1, 0}), false},
      {"StartNotice slot 0", notice, Sealed(T::StartNotice, {0, 2, 3, 1, 1, 0}), false},
      {"StartNotice of 7 bytes", notice, Sealed(T::StartNotice, {1, 2, 3, 1, 1}), false},
      {"JoinRefuse version, 5 bytes", refuse, Sealed(T::JoinRefuse, {0, 0x01, 0x02}), true},
      {"JoinRefuse version, 4 bytes", refuse, Sealed(T::JoinRefuse, {0, 0x01}), false},
      {"JoinRefuse full, 4 bytes", refuse, Sealed(T::JoinRefuse, {1, 2}), true},
      {"JoinRefuse closed, 3 bytes", refuse, Sealed(T::JoinRefuse, {1}), true},
      {"JoinRefuse closed, 5 bytes", refuse, Sealed(T::JoinRefuse, {1, 2, 0}), false},
      {"JoinRefuse reason 2", refuse, Sealed(T::JoinRefuse, {2, 2}), false},
      {"JoinRefuse of 2 bytes", refuse, Sealed(T::JoinRefuse, {}), false},
      {"JoinRequest 4 bytes", request, Sealed(T::JoinRequest, {0x02, 0x02}), true},
      {"JoinRequest 2 bytes (version 0)", request, Sealed(T::JoinRequest, {}), true},
      {"JoinRequest 5 bytes", request, Sealed(T::JoinRequest, {0x02, 0x02, 0}), false},
      {"Leave", bare(T::Leave), Sealed(T::Leave, {}), true},
      {"Leave of 3 bytes", bare(T::Leave), Sealed(T::Leave, {0}), false},
      {"StartAck", bare(T::StartAck), Sealed(T::StartAck, {}), true},
      {"StatusAck of 5 bytes", bare(T::StatusAck), Sealed(T::StatusAck, {1, 2, 3}), false},
      {"a Status read as a JoinAccept", accept, Sealed(T::Status, {1, 2, 3}), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.taken, c.parse(c.bytes.data(), static_cast<int>(c.bytes.size()))) << c.name;
}

TEST(LobbyParsers, FieldsAreReadAsBuilt) {
  uint8_t b[kReceiveBufferSize] = {};
  JoinAcceptDatagram accept;
  // The builder runs while the arguments are evaluated, so b already holds the datagram when the
  // parser reads it.
  ASSERT_TRUE(ParseJoinAccept(b, BuildJoinAccept(b, 2, 3, 3), &accept));
  EXPECT_EQ(2, accept.slot);
  EXPECT_EQ(3, accept.count);
  EXPECT_EQ(3, accept.limit);

  StatusDatagram status;
  ASSERT_TRUE(ParseStatus(b, BuildStatus(b, 1, 2, 2), &status));
  EXPECT_EQ(1, status.slot);
  EXPECT_EQ(2, status.count);
  EXPECT_EQ(2, status.limit);

  const uint8_t states[3] = {1, 2, 1};
  StartNoticeDatagram notice;
  ASSERT_TRUE(ParseStartNotice(b, BuildStartNotice(b, 2, 2, 3, states), &notice));
  EXPECT_EQ(2, notice.slot);
  EXPECT_EQ((Bytes{1, 2, 1}), Bytes(notice.slotState, notice.slotState + 3));

  JoinRefuseVersionDatagram refuse;
  ASSERT_TRUE(ParseJoinRefuse(b, BuildJoinRefuseVersion(b, 0x0201), &refuse));
  EXPECT_EQ(kRefuseVersion, refuse.reason);
  EXPECT_EQ(0x0201, refuse.hostVersion);
  ASSERT_TRUE(ParseJoinRefuse(b, BuildJoinRefuseFull(b, 2), &refuse));
  // Full and closed share this reason and differ in length: 4 bytes carry a count, 3 bytes do not.
  EXPECT_EQ(kRefuseClosed, refuse.reason);
  EXPECT_EQ(2, refuse.hostVersion) << "the count in the low byte";
  std::memset(b, 0xEE, sizeof b);  // bytes beyond the length are never read
  ASSERT_TRUE(ParseJoinRefuse(b, BuildJoinRefuseClosed(b), &refuse));
  // The 3-byte form ends before this field, which must read 0 and not the 0xEE bytes behind it.
  EXPECT_EQ(0, refuse.hostVersion);

  JoinRequestDatagram request;
  ASSERT_TRUE(ParseJoinRequest(b, BuildJoinRequest(b, 0x0202), &request));
  EXPECT_EQ(0x0202, request.version);
  // The datagram is not sealed again and is still taken: the check byte is a separate test that
  // this parser does not make. b[3] still holds 0x02, so reading past length 3 would give 0x0234.
  b[2] = 0x34;
  ASSERT_TRUE(ParseJoinRequest(b, 3, &request));
  EXPECT_EQ(0x0034, request.version) << "the missing high byte reads 0";
}

}  // namespace
