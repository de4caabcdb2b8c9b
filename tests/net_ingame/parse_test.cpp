// The in-game datagrams as the receive and end threads read them: each
// parse function against built datagrams, cut or stretched ones, and every
// slot, frame and sequence just inside and just outside its range. No
// sockets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/Protocol.h"

namespace {

// Checks that what the build functions write, the parse functions read back, and that each parser
// holds its limits. Built turns a build call into a byte vector of exactly the length the call
// returned, and Resized makes cut or stretched copies of it. The first test compares fields one by
// one; the second runs a table of datagrams through one dispatching lambda and looks only at
// accepted or refused. The tests share no state, so their order does not matter.
typedef std::vector<uint8_t> Bytes;

// The build function returns the length it wrote, and only that many bytes are kept, so the
// vector's size is the datagram's length as a receiver would get it.
Bytes Built(const std::function<int(uint8_t*)>& build) {
  uint8_t out[kReceiveBufferSize] = {};
  int n = build(out);
  return Bytes(out, out + n);
}

// Takes its bytes by value, so the caller's datagram stays whole for the next case; growth is
// padded with zeros.
Bytes Resized(Bytes b, size_t n) {
  b.resize(n, 0);
  return b;
}

TEST(InGameParse, FieldsReadBackAsBuilt) {
  uint16_t words[kInputWindow];
  // Both bytes differ from word to word (0x01F0, 0x02F1, up to 0x10FF for k = 15), so swapped
  // bytes or a window shifted by one cell would show.
  for (int k = 0; k < kInputWindow; ++k) words[k] = static_cast<uint16_t>(0x1F0 + k * 0x101);
  Bytes inputs = Built([&](uint8_t* o) { return BuildInputs(o, 2, 63, words); });
  InputsDatagram in;
  ASSERT_TRUE(ParseInputs(inputs.data(), static_cast<int>(inputs.size()), &in));
  EXPECT_EQ(in.source, 2);
  EXPECT_EQ(in.frame, 63);
  for (int k = 0; k < kInputWindow; ++k) EXPECT_EQ(in.words[k], words[k]) << k;

  Bytes request = Built([](uint8_t* o) { return BuildInputRequest(o, 1, 40); });
  InputRequestDatagram rq;
  ASSERT_TRUE(ParseInputRequest(request.data(), static_cast<int>(request.size()), &rq));
  EXPECT_EQ(rq.slot, 1);
  EXPECT_EQ(rq.frame, 40);

  uint8_t payload[kMaxPayload];
  // Cut to a byte, multiples of 7 repeat only after 256 steps (i = 37 gives 259, stored as 3), so
  // a misplaced payload start shows.
  for (int i = 0; i < kMaxPayload; ++i) payload[i] = static_cast<uint8_t>(i * 7);
  Bytes data = Built([&](uint8_t* o) { return BuildData(o, 0, 127, payload, kMaxPayload); });
  DataDatagram d;
  int payloadLength = 0;
  ASSERT_TRUE(ParseData(data.data(), static_cast<int>(data.size()), &d, &payloadLength));
  EXPECT_EQ(d.origin, 0);
  EXPECT_EQ(d.sequence, 127);
  EXPECT_EQ(payloadLength, kMaxPayload);
  EXPECT_EQ(Bytes(d.payload, d.payload + payloadLength), Bytes(payload, payload + kMaxPayload));

  DataAckDatagram ack;
  // Starts as true so that the bare acknowledgement passes only if the parser itself writes false.
  bool named = true;
  Bytes bare = Built([](uint8_t* o) { return BuildBare(o, DatagramType::DataAck); });
  ASSERT_TRUE(ParseDataAck(bare.data(), 2, &ack, &named));
  EXPECT_FALSE(named);
  const uint8_t withSequence[3] = {0, 0x4C, 0x55};
  ASSERT_TRUE(ParseDataAck(withSequence, 3, &ack, &named));
  EXPECT_TRUE(named);
  EXPECT_EQ(ack.sequence, 0x55);
}

// What each parse function refuses: the range rule of the protocol (slot
// 0..2, frame 0..63, Data of 5 bytes or more) and exact lengths where a
// missing word would read as a zero input.
TEST(InGameParse, RangesAndLengths) {
  uint16_t words[kInputWindow] = {};
  uint8_t payload[4] = {1, 2, 3, 4};
  const uint8_t states[3] = {1, 1, 1};
  struct Case {
    std::string name;
    Bytes bytes;
    bool accepted;
  };
  // Well-formed datagrams from which the wrong-length cases are cut or stretched, so that length
  // is the only thing wrong with them.
  const Bytes inputs = Built([&](uint8_t* o) { return BuildInputs(o, 1, 1, words); });
  const Bytes request = Built([](uint8_t* o) { return BuildInputRequest(o, 0, 0); });
  const Bytes notice = Built([&](uint8_t* o) { return BuildStartNotice(o, 1, 3, 3, states); });
  // Picks the parser by the type in byte 1 and discards the parsed fields.
  auto parse = [](const Bytes& b) {
    const int n = static_cast<int>(b.size());
    InputsDatagram in;
    InputRequestDatagram rq;
    DataDatagram d;
    DataAckDatagram a;
    int length = 0;
    bool named = false;
    // The length test comes first because a one-byte datagram has no b[1]; it counts as type 0 and
    // reaches ParseBare, which must refuse it.
    switch (n >= 2 ? b[1] : 0) {
      case 0x49: return ParseInputs(b.data(), n, &in);
      case 0x4A: return ParseInputRequest(b.data(), n, &rq);
      case 0x4B: return ParseData(b.data(), n, &d, &length);
      case 0x4C: return ParseDataAck(b.data(), n, &a, &named);
      case 0x45: {
        StartNoticeDatagram notice;
        return ParseStartNotice(b.data(), n, &notice);
      }
      // LeaveAck lands here too and must be refused for its type, its length being right.
      default: return ParseBare(b.data(), n, DatagramType::Leave);
    }
  };
  // Limits come in pairs where possible: frame 63 passes and 64 fails, sequence 127 passes and 128
  // fails, four header bytes alone fail as Data and one payload byte more passes.
  const std::vector<Case> cases = {
      {"Inputs slot 2 frame 63", Built([&](uint8_t* o) { return BuildInputs(o, 2, 63, words); }), true},
      {"Inputs slot 3", Built([&](uint8_t* o) { return BuildInputs(o, 3, 0, words); }), false},
      {"Inputs frame 64", Built([&](uint8_t* o) { return BuildInputs(o, 0, 64, words); }), false},
      {"Inputs cut to 35 bytes", Resized(inputs, 35), false},
      {"Inputs of 37 bytes", Resized(inputs, 37), false},
      {"InputRequest slot 0 frame 0", request, true},
      {"InputRequest slot 255", Built([](uint8_t* o) { return BuildInputRequest(o, 255, 0); }), false},
      {"InputRequest frame 200", Built([](uint8_t* o) { return BuildInputRequest(o, 1, 200); }), false},
      {"InputRequest of 3 bytes", Resized(request, 3), false},
      {"Data origin 2", Built([&](uint8_t* o) { return BuildData(o, 2, 127, payload, 4); }), true},
      {"Data origin 3", Built([&](uint8_t* o) { return BuildData(o, 3, 1, payload, 4); }), false},
      {"Data sequence 128", Built([&](uint8_t* o) { return BuildData(o, 1, 128, payload, 4); }), false},
      {"Data of 4 bytes", {0x00, 0x4B, 0x01, 0x01}, false},
      {"Data of 5 bytes", {0x00, 0x4B, 0x01, 0x01, 0x07}, true},
      {"StartNotice of 8 bytes", notice, true},
      {"StartNotice of 7 bytes", Resized(notice, 7), false},
      {"Leave", Built([](uint8_t* o) { return BuildBare(o, DatagramType::Leave); }), true},
      {"Leave of 1 byte", {0x00}, false},
      {"Leave of 3 bytes", Resized(Built([](uint8_t* o) { return BuildBare(o, DatagramType::Leave); }), 3), false},
      {"LeaveAck is not a Leave", Built([](uint8_t* o) { return BuildBare(o, DatagramType::LeaveAck); }), false},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a failure.
  for (const auto& c : cases) EXPECT_EQ(c.accepted, parse(c.bytes)) << c.name;
}

}  // namespace
