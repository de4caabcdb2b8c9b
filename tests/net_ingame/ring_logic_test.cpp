// The rings, the delay and the substitutes on one session without peers:
// nothing is sent, so what the exchange stores is all there is to see.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "PlaySupport.h"

namespace {

struct SoloSession {
  NetSession s;
  explicit SoloSession(const uint8_t (&state)[3], int localSlot = 0) {
    ConstructNetSession(&s);
    s.localSlot = localSlot;
    s.peers[0] = HostMarker();
    std::memcpy(s.slotState, state, 3);
    PrepareInGameState(&s);
  }
  ~SoloSession() { DestructNetSession(&s); }
};

TEST(InGameRings, StartStateHasThreeSilentFramesThenUnknownCells) {
  SoloSession solo({kSlotPlaying, kSlotGone, kSlotNoPlayer});
  NetSession& s = solo.s;
  for (int slot = 0; slot < 2; ++slot) {
    for (int c = 0; c < kRingSize; ++c) {
      InputWord expected = (c >= 3 && c <= 31) ? kInputUnknown : 0;
      EXPECT_EQ(s.inputRing[slot][c], expected) << "slot " << slot << " cell " << c;
    }
  }
  for (int c = 0; c < kRingSize; ++c) EXPECT_EQ(s.inputRing[2][c], 0) << "cell " << c;
  for (int slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(s.ringHead[slot], 2);
    EXPECT_EQ(s.messageAcked[slot], 1);
  }
  EXPECT_EQ(s.inputDelay, 3);
  EXPECT_EQ(s.messageSequence, 0);
}

TEST(InGameRings, FramesZeroToTwoAreSilentAndFrameZerosInputLandsAtThree) {
  SoloSession solo({kSlotPlaying, kSlotPlaying, kSlotPlaying});
  NetSession& s = solo.s;
  InputWord input = 0x155;
  RecordInput(&s, -1, 0, &input);
  EXPECT_EQ(s.inputRing[0][3], 0x155);
  EXPECT_EQ(s.ringHead[0], 3);
  for (int f = 0; f < 3; ++f) {
    for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(WaitInput(&s, slot, f), 0);
  }
}

// The two ways a delay change goes, on the host alone: inputs n + 1 polled at
// frame n, the delay changed from 3 just before frame 10's input is recorded.
struct DelayCase {
  const char* name;
  int newDelay;
  std::vector<std::pair<int, int>> frameToPolledFrame;  // frame, frame whose input it plays
};

class InputDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(InputDelay, RepeatsOrDropsAsScheduled) {
  const DelayCase& c = GetParam();
  SoloSession solo({kSlotPlaying, kSlotNoPlayer, kSlotNoPlayer});
  NetSession& s = solo.s;
  const int frames = 40;
  std::vector<uint16_t> polled;
  std::vector<int> seen;
  for (int n = 0; n < frames; ++n) {
    if (n == 10) ApplyInputDelay(&s, c.newDelay);
    InputWord input = static_cast<InputWord>(n + 1);
    polled.push_back(input);
    RecordInput(&s, -1, n % kRingSize, &input);
    seen.push_back(WaitInput(&s, 0, n % kRingSize));
    EXPECT_EQ(WaitInput(&s, 1, n % kRingSize), 0);
  }
  for (const auto& fp : c.frameToPolledFrame) {
    EXPECT_EQ(seen[fp.first], fp.second + 1) << "frame " << fp.first;
  }
  std::vector<int> expected = ExpectedSchedule(polled, {{10, c.newDelay}}, frames);
  for (int n = 0; n < frames; ++n) EXPECT_EQ(seen[n], expected[n]) << "frame " << n;
}

INSTANTIATE_TEST_SUITE_P(
    DelayChanges, InputDelay,
    ::testing::Values(
        // 3 -> 5: frame 9's input (at 12) is repeated at 13 and 14; frame 10's goes to 15.
        DelayCase{"Raise3To5", 5, {{12, 9}, {13, 9}, {14, 9}, {15, 10}, {16, 11}}},
        // 3 -> 1: the inputs of frames 10 and 11 are dropped; frame 12's goes to 13.
        DelayCase{"Lower3To1", 1, {{11, 8}, {12, 9}, {13, 12}, {14, 13}}},
        DelayCase{"Clamped9To5", 9, {{12, 9}, {13, 9}, {14, 9}, {15, 10}}},
        DelayCase{"LowerTo0", 0, {{12, 9}, {13, 13}}}),
    [](const ::testing::TestParamInfo<DelayCase>& info) { return std::string(info.param.name); });

TEST(InGameRings, DelayIsLeftAloneOutsidePlay) {
  NetSession s;
  ConstructNetSession(&s);
  ApplyInputDelay(&s, 4);
  EXPECT_EQ(s.inputDelay, -1);
  InputWord input = 7;
  RecordInput(&s, -1, 0, &input);  // nothing recorded outside play
  for (int c = 0; c < kRingSize; ++c) EXPECT_EQ(s.inputRing[0][c], 0);
  DestructNetSession(&s);
}

TEST(InGameRings, ReceivedWindowFillsOnlyUnknownCellsAndIsIgnoredWhenItsNewestIsKnown) {
  SoloSession solo({kSlotPlaying, kSlotPlaying, kSlotPlaying});
  NetSession& s = solo.s;
  InputWord window[kInputWindow];
  for (int k = 0; k < kInputWindow; ++k) window[k] = static_cast<InputWord>(0x100 + k);
  // Newest index 5: cells 54..63 and 0..2 are known (0) and keep their value.
  RecordInput(&s, 1, 5, window);
  for (int k = 0; k < kInputWindow; ++k) {
    int c = RingIndex(5 - 15 + k);
    InputWord expected = (c >= 3 && c <= 5) ? window[k] : 0;
    EXPECT_EQ(s.inputRing[1][c], expected) << "cell " << c;
  }
  EXPECT_EQ(s.ringHead[1], 5);
  // A later window whose newest cell (5) is known is ignored as a whole, even
  // though its cells 6.. would be unknown.
  InputWord other[kInputWindow];
  for (int k = 0; k < kInputWindow; ++k) other[k] = 0x1EE;
  s.inputRing[1][4] = kInputUnknown;
  RecordInput(&s, 1, 5, other);
  EXPECT_EQ(s.inputRing[1][4], kInputUnknown);
  EXPECT_EQ(s.inputRing[1][5], window[15]);
  // Out-of-range indexes change nothing.
  RecordInput(&s, 1, 64, other);
  RecordInput(&s, 3, 6, other);
  EXPECT_EQ(s.inputRing[1][6], kInputUnknown);
}

TEST(InGameRings, ConsumingAFrameFreesTheCellThirtyTwoBehind) {
  SoloSession solo({kSlotPlaying, kSlotNoPlayer, kSlotNoPlayer});
  NetSession& s = solo.s;
  s.inputRing[0][40] = 0x42;
  EXPECT_EQ(WaitInput(&s, 0, 40), 0x42);
  EXPECT_EQ(s.inputRing[0][8], kInputUnknown);
  // A slot without a player is never freed.
  EXPECT_EQ(WaitInput(&s, 1, 40), 0);
  EXPECT_EQ(s.inputRing[1][8], 0);
}

struct SubstituteCase {
  const char* name;
  int follows;
};

class Substitutes : public ::testing::TestWithParam<SubstituteCase> {};

TEST_P(Substitutes, GoneSlotTakesTheHostsWindow) {
  SoloSession solo({kSlotPlaying, kSlotPlaying, kSlotGone});
  NetSession& s = solo.s;
  s.absentFollowsHost[1] = GetParam().follows;
  for (int n = 0; n < 8; ++n) {
    InputWord input = static_cast<InputWord>(0x10 + n);
    RecordInput(&s, -1, n, &input);
  }
  // Frames 3..10 hold the host's inputs 0x10..0x17 in slot 0.
  for (int f = 3; f <= 10; ++f) {
    InputWord expected = GetParam().follows ? s.inputRing[0][f] : 0;
    EXPECT_EQ(s.inputRing[2][f], expected) << "frame " << f;
  }
  // Slot 1 is still playing: no substitute.
  EXPECT_EQ(s.inputRing[1][5], kInputUnknown);
}

INSTANTIATE_TEST_SUITE_P(AbsentFollowsHost, Substitutes,
                         ::testing::Values(SubstituteCase{"HostsInputs", 1},
                                           SubstituteCase{"NoInput", 0}),
                         [](const ::testing::TestParamInfo<SubstituteCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(InGameRings, WaitLeavesWhenTheExchangeIsClearedUnderIt) {
  SoloSession solo({kSlotPlaying, kSlotPlaying, kSlotPlaying}, 1);
  NetSession& s = solo.s;
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = WaitInput(&s, 2, 20); });
  Sleep(50);
  EXPECT_EQ(result.load(), -1) << "the input of frame 20 is not known yet";
  // As the end thread and a departed host leave it; a cell freed after the
  // clearing must not hold the wait.
  for (int k = 0; k < 3; ++k) s.slotState[k] = kSlotNoPlayer;
  waiter.join();
  EXPECT_EQ(result.load(), 0);
}

// The host has left after playing frame 4: a client still behind it plays
// the frames whose inputs had arrived with those inputs, as the host did,
// and every later frame with none; its own input is no longer recorded.
TEST(InGameRings, ClientPlaysTheInputsThatArrivedBeforeTheHostLeft) {
  SoloSession solo({kSlotPlaying, kSlotPlaying, kSlotPlaying}, 1);
  NetSession& s = solo.s;
  InputWord window[kInputWindow] = {};
  for (int k = 0; k < kInputWindow; ++k) window[k] = static_cast<InputWord>(0x10 + k);
  RecordInput(&s, 0, 4, window);
  RecordInput(&s, 2, 4, window);
  InputWord own = 0x21;
  RecordInput(&s, -1, 1, &own);  // frame 1 + delay 3
  EndExchangeKeepingArrivedInputs(&s);
  own = 0x33;
  RecordInput(&s, -1, 2, &own);
  EXPECT_EQ(s.inputRing[1][5], kInputUnknown) << "no input recorded after the host left";
  struct Expected {
    int frame;
    InputWord slot[3];
  };
  const Expected table[] = {
      {3, {0x1E, 0, 0x1E}},
      {4, {0x1F, 0x21, 0x1F}},
      {5, {0, 0, 0}},
      {6, {0, 0, 0}},
  };
  for (const Expected& e : table) {
    for (int slot = 0; slot < 3; ++slot) {
      EXPECT_EQ(WaitInput(&s, slot, e.frame), e.slot[slot]) << "frame " << e.frame << " slot "
                                                            << slot;
    }
  }
}

TEST(InGameRings, ReliableSendRefusesBadLengthsAndReturnsWithoutPlayingPeers) {
  SoloSession solo({kSlotPlaying, kSlotNoPlayer, kSlotNoPlayer});
  NetSession& s = solo.s;
  s.socket = OpenLoopbackSocket(21990);
  ASSERT_NE(s.socket, INVALID_SOCKET);
  uint8_t payload[kMaxPayload + 1] = {1, 6, 0, 0};
  for (int length : {0, -1, kMaxPayload + 1}) {
    SendReliable(&s, length, payload, 0);
    EXPECT_EQ(s.messageSequence, 0) << "length " << length;
  }
  SendReliable(&s, 4, nullptr, 0);
  EXPECT_EQ(s.messageSequence, 0);
  DWORD t0 = timeGetTime();
  SendReliable(&s, kMaxPayload, payload, 0);
  EXPECT_LT(timeGetTime() - t0, 400u) << "no peer plays: the first check returns";
  EXPECT_EQ(s.messageSequence, 1);
}

}  // namespace
