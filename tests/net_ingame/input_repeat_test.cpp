// The bookkeeping of second copies: which peers get them, when a copy is
// due, and that a newer window replaces a copy not yet sent.
#include <gtest/gtest.h>

#include <cstring>

#include "net/InputRepeat.h"

namespace {

void Fill(uint8_t* datagram, uint8_t value) { std::memset(datagram, value, kInputsLength); }

TEST(InputRepeat, CopiesGoToAPeerForTwoSecondsAfterItsLastRequest) {
  struct Case {
    uint32_t askedAt, now;
    bool wanted;
  } cases[] = {
      {1000, 1000, true},
      {1000, 1000 + kRepeatWhileAskedMs - 1, true},
      {1000, 1000 + kRepeatWhileAskedMs, false},
      {0xFFFFFF00u, 0x100, true},  // the clock wrapped 512 ms after the request
      {0xFFFFFF00u, 0xFFFFFF00u + kRepeatWhileAskedMs, false},
  };
  for (const Case& c : cases) {
    InputRepeat r;
    ClearInputRepeat(&r);
    EXPECT_FALSE(RepeatWanted(&r, 1, c.now)) << "nobody asked yet";
    NoteInputRequest(&r, 1, c.askedAt);
    EXPECT_EQ(RepeatWanted(&r, 1, c.now), c.wanted) << c.askedAt << " " << c.now;
    EXPECT_FALSE(RepeatWanted(&r, 2, c.now)) << "only the peer that asked";
  }
  InputRepeat r;
  ClearInputRepeat(&r);
  NoteInputRequest(&r, 3, 0);
  NoteInputRequest(&r, -1, 0);
  EXPECT_FALSE(RepeatWanted(&r, 3, 0));
  EXPECT_FALSE(RepeatWanted(&r, -1, 0));
}

TEST(InputRepeat, ACopyIsDueAfterTheDelayOnceAndANewerWindowReplacesIt) {
  InputRepeat r;
  ClearInputRepeat(&r);
  uint8_t a[kInputsLength], b[kInputsLength], out[kInputsLength];
  Fill(a, 0xA1);
  Fill(b, 0xB2);
  const uint32_t t = 0xFFFFFFFEu;  // due times wrap past zero
  QueueRepeat(&r, 0, 1, a, t);
  EXPECT_EQ(TakeDueRepeat(&r, t + kRepeatDelayMs - 1, out), -1);
  EXPECT_EQ(TakeDueRepeat(&r, t + kRepeatDelayMs, out), 1);
  EXPECT_EQ(std::memcmp(out, a, kInputsLength), 0);
  EXPECT_EQ(TakeDueRepeat(&r, t + 100, out), -1) << "each copy goes out once";

  // The next frame's datagram before the copy of this one: only the newer
  // one is copied, at its own time.
  QueueRepeat(&r, 0, 1, a, 100);
  QueueRepeat(&r, 0, 1, b, 103);
  EXPECT_EQ(TakeDueRepeat(&r, 100 + kRepeatDelayMs, out), -1);
  EXPECT_EQ(TakeDueRepeat(&r, 103 + kRepeatDelayMs, out), 1);
  EXPECT_EQ(std::memcmp(out, b, kInputsLength), 0);

  // Copies of different sources or to different peers are kept apart.
  QueueRepeat(&r, 0, 2, a, 200);
  QueueRepeat(&r, 1, 2, b, 200);
  QueueRepeat(&r, 2, 1, b, 200);
  int seen[3] = {0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    const int d = TakeDueRepeat(&r, 300, out);
    if (d >= 0) ++seen[d];
  }
  EXPECT_EQ(seen[1], 1);
  EXPECT_EQ(seen[2], 2);
  QueueRepeat(&r, 3, 1, a, 300);
  QueueRepeat(&r, 0, -1, a, 300);
  EXPECT_EQ(TakeDueRepeat(&r, 400, out), -1) << "slots outside 0..2 are ignored";
}

}  // namespace
