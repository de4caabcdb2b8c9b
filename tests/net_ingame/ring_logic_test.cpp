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
    SetSlotStates(&s, state);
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
      EXPECT_EQ(s.slots[slot].ring[c], expected) << "slot " << slot << " cell " << c;
    }
  }
  for (int c = 0; c < kRingSize; ++c) EXPECT_EQ(s.slots[2].ring[c], 0) << "cell " << c;
  for (int slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(s.slots[slot].ringHead, 2);
    EXPECT_EQ(s.slots[slot].messageAcked, 1);
  }
  EXPECT_EQ(s.inputDelay, 3);
  EXPECT_EQ(s.messageSequence, 0);
}

TEST(InGameRings, FramesZeroToTwoAreSilentAndFrameZerosInputLandsAtThree) {
  SoloSession solo({kSlotPlaying, kSlotPlaying, kSlotPlaying});
  NetSession& s = solo.s;
  InputWord input = 0x155;
  RecordInput(&s, -1, 0, &input);
  EXPECT_EQ(s.slots[0].ring[3], 0x155);
  EXPECT_EQ(s.slots[0].ringHead, 3);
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
  for (int c = 0; c < kRingSize; ++c) EXPECT_EQ(s.slots[0].ring[c], 0);
  DestructNetSession(&s);
}

// A window as a peer sends it: its inputs for the sixteen frames ending at
// newest, frame f's input being input(f) (0 for frames 0..2 and before).
template <typename Input>
void WindowOf(int newest, Input input, InputWord out[kInputWindow]) {
  for (int k = 0; k < kInputWindow; ++k) {
    const int f = newest - (kInputWindow - 1) + k;
    out[k] = f < kFirstUnknownCell ? 0 : input(f);
  }
}

TEST(InGameRings, ReceivedWindowFillsOnlyUnknownCells) {
  SoloSession solo({kSlotPlaying, kSlotPlaying, kSlotPlaying});
  NetSession& s = solo.s;
  auto input = [](int f) { return static_cast<InputWord>(0x100 + f); };
  InputWord window[kInputWindow];
  WindowOf(5, input, window);
  RecordInput(&s, 1, 5, window);
  for (int f = -10; f <= 8; ++f) {
    InputWord expected = f < 3 ? 0 : (f <= 5 ? input(f) : kInputUnknown);
    EXPECT_EQ(s.slots[1].ring[RingIndex(f)], expected) << "frame " << f;
  }
  EXPECT_EQ(s.slots[1].ringHead, 5);
  // Out-of-range indexes and slots change nothing.
  InputWord other[kInputWindow];
  WindowOf(6, input, other);
  RecordInput(&s, 1, 64, other);
  RecordInput(&s, 3, 6, other);
  EXPECT_EQ(s.slots[1].ring[6], kInputUnknown);
}

// The band of a received window around this PC's own head H: from H - 5 to
// H + 6, read across the wrap of the 64-frame index.
TEST(InGameRings, WindowBandAroundTheOwnHead) {
  struct Case {
    int ownHead, newest;
    bool inBand;
  };
  const Case cases[] = {
      {2, 8, true},     // the start: a peer at frame 3 with delay 5
      {2, 9, false},    // beyond any peer's lead
      {2, 61, true},    // five behind, across the wrap
      {2, 60, false},
      {62, 4, true},    // six ahead, across the wrap
      {62, 5, false},
      {40, 0, false},   // 40 frames late: the index has not wrapped, but too old
      {40, 20, false},  // 20 frames late
      {40, 44, true},
      {40, 35, true},
      {40, 34, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowInBand(c.ownHead, c.newest), c.inBand) << c.ownHead << " / " << c.newest;
  }
}

// A request the network held back asks for a frame nobody waits for any
// more: from 11 behind the own head to 6 ahead of it, across the wrap.
TEST(InGameRings, RequestBandAroundTheOwnHead) {
  struct Case {
    int ownHead, frame;
    bool inBand;
  };
  const Case cases[] = {
      {20, 9, true},    // the host five ahead of a client with delay 5
      {20, 8, false},
      {20, 26, true},
      {20, 27, false},
      {5, 58, true},    // across the wrap
      {5, 57, false},
      {60, 2, true},
      {60, 3, false},
      {40, 10, false},  // 30 late
      {40, 60, false},  // 44 late: the index has wrapped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RequestInBand(c.ownHead, c.frame), c.inBand) << c.ownHead << " / " << c.frame;
  }
}

// A client plays on; copies of a peer's window from earlier frames arrive
// late. Whatever they claim, the slot's inputs stay the peer's own: too old
// or wrapped into the band, they are dropped. So is an old answer, made by
// a ring that had freed its older cells, held back until its index wrapped
// into the band where its known words fall on cells not known here yet.
TEST(InGameRings, LateCopiesOfAWindowChangeNoInput) {
  SoloSession solo({kSlotPlaying, kSlotPlaying, kSlotPlaying}, 2);
  NetSession& s = solo.s;
  auto peer = [](int f) { return static_cast<InputWord>((f * 37 + 11) & 0x1FF); };
  std::vector<std::vector<InputWord>> sent;  // the window each frame's peers sent
  const int frames = 400;
  for (int n = 0; n < frames; ++n) {
    InputWord own = 0;
    RecordInput(&s, -1, n % kRingSize, &own);
    const int newest = n + kStartInputDelay;
    std::vector<InputWord> w(kInputWindow);
    WindowOf(newest, peer, w.data());
    sent.push_back(w);
    for (int slot = 0; slot < 2; ++slot) RecordInput(&s, slot, newest % kRingSize, w.data());
    // A copy held back 20 .. 70 frames arrives now, one per frame (late
    // copies are single datagrams among the peers' current ones).
    const int lates[] = {20, 33, 40, 45, 53, 58, 60, 62, 64, 70, 75};
    const int late = lates[n % 11];
    if (n >= late) {
      const int then = n - late;
      for (int slot = 0; slot < 2; ++slot) {
        RecordInput(&s, slot, (then + kStartInputDelay) % kRingSize, sent[then].data());
      }
    }
    // The old answer: frames end - 15 .. end, those before end - 5 freed.
    // Read 64 frames on, its newest is the top of the band (own head + 6),
    // and its six known words fall on the cells after the peers' head.
    const int end = n + kStartInputDelay + kWindowLeadLimit - kRingSize;
    if (end - (kInputWindow - 1) >= kFirstUnknownCell) {
      std::vector<InputWord> answer(kInputWindow);
      WindowOf(end, peer, answer.data());
      for (int k = 0; k < kInputWindow - kWindowLeadLimit; ++k) answer[k] = kInputUnknown;
      for (int slot = 0; slot < 2; ++slot) RecordInput(&s, slot, end % kRingSize, answer.data());
    }
    for (int slot = 0; slot < 2; ++slot) {
      const InputWord expected = n < 3 ? 0 : peer(n);
      ASSERT_EQ(WaitInput(&s, slot, n % kRingSize), expected) << "frame " << n << " slot " << slot;
    }
    WaitInput(&s, 2, n % kRingSize);
  }
}

// What a peer's address can do to a ring lasts no longer than the datagrams:
// a window with unknown words in it, newest known, leaves holes that the
// peer's next window fills; a forged input that the peer's windows
// contradict does not make them all be dropped; a window that moved the
// head ahead does not stop a request for an earlier frame from being
// answered with that frame.
TEST(InGameRings, AForgedWindowLeavesNoHoleAndNoHeadThatOutlastsIt) {
  SoloSession solo({kSlotPlaying, kSlotPlaying, kSlotPlaying});
  NetSession& s = solo.s;
  for (int n = 0; n < 5; ++n) {
    InputWord own = 0x5;
    RecordInput(&s, -1, n, &own);  // own head 7 at the end
  }
  InputWord forged[kInputWindow];
  for (int k = 0; k < kInputWindow; ++k) forged[k] = kInputUnknown;
  forged[kInputWindow - 1] = 0x77;  // frame 9
  RecordInput(&s, 1, 9, forged);
  EXPECT_EQ(s.slots[1].ring[9], kInputUnknown) << "nothing in it can be checked";
  forged[kInputWindow - 8] = 0;  // frame 2, silent in every game
  RecordInput(&s, 1, 9, forged);
  EXPECT_EQ(s.slots[1].ring[9], 0x77) << "taken: a peer's address speaks for its slot";
  EXPECT_EQ(s.slots[1].ringHead, 9);
  // The peer's real windows, newest 9 too: every hole is filled.
  auto real = [](int f) { return static_cast<InputWord>(f); };
  InputWord window[kInputWindow];
  WindowOf(9, real, window);
  window[kInputWindow - 1] = 0x77;  // the one forged input, as it now stands
  RecordInput(&s, 1, 9, window);
  for (int f = 3; f <= 8; ++f) EXPECT_EQ(s.slots[1].ring[f], f) << "frame " << f;
  // A window that contradicts a known cell is not of this game.
  InputWord contradicting[kInputWindow];
  WindowOf(10, real, contradicting);
  contradicting[kInputWindow - 2] = 0x1;  // frame 9 is 0x77 here
  RecordInput(&s, 1, 10, contradicting);
  EXPECT_EQ(s.slots[1].ring[10], kInputUnknown) << "a single contradicting window is a late copy";
  // The peer's own windows contradict the forged frame 9 from now on; the
  // third of them in a row is taken, so the forged cell cannot hold the game.
  RecordInput(&s, 1, 10, contradicting);
  EXPECT_EQ(s.slots[1].ring[10], kInputUnknown);
  RecordInput(&s, 1, 10, contradicting);
  EXPECT_EQ(s.slots[1].ring[10], 10);
  EXPECT_EQ(s.slots[1].ring[9], 0x77) << "a known cell keeps its value";
  // An agreeing window in between starts the count again.
  InputWord later[kInputWindow];
  WindowOf(11, real, later);
  later[kInputWindow - 3] = 0x1;
  RecordInput(&s, 1, 11, later);
  RecordInput(&s, 1, 11, later);
  WindowOf(11, real, later);
  later[kInputWindow - 3] = 0x77;
  later[kInputWindow - 1] = kInputUnknown;
  RecordInput(&s, 1, 11, later);  // agrees, brings nothing new
  WindowOf(11, real, later);
  later[kInputWindow - 3] = 0x1;
  RecordInput(&s, 1, 11, later);
  EXPECT_EQ(s.slots[1].ring[11], kInputUnknown);
  // Resends answer the frame asked for, whatever the head says.
  EXPECT_EQ(ResendWindowEnd(s.slots[1].ring, 3), 9) << "at most 6 past the frame asked for";
  EXPECT_EQ(ResendWindowEnd(s.slots[1].ring, 8), 10);
  EXPECT_EQ(ResendWindowEnd(s.slots[1].ring, 10), 10);
  EXPECT_EQ(ResendWindowEnd(s.slots[1].ring, 11), -1) << "not known here either";
  EXPECT_EQ(ResendWindowEnd(s.slots[0].ring, 2), 7) << "own ring: up to its head";
  for (int f = 0; f < kRingSize; ++f) s.slots[2].ring[f] = 0;
  EXPECT_EQ(ResendWindowEnd(s.slots[2].ring, 10), 10 + kWindowLeadLimit) << "at most 6 past";
}

TEST(InGameRings, ContradictingWindowsOfASealedSenderAreNeverTaken) {
  // A ring that knows frames 0..9 as f; windows ending at 10 that say frame 9
  // was 0x1. Plain, the third in a row is taken; sealed, none ever is.
  uint16_t ring[kFrameIndexCount];
  for (int f = 0; f < kFrameIndexCount; ++f) ring[f] = f <= 9 ? f : kRingCellUnknown;
  uint16_t window[kInputWindow];
  for (int k = 0; k < kInputWindow; ++k) window[k] = static_cast<uint16_t>(RingIndex(10 - 15 + k));
  window[kInputWindow - 2] = 0x1;
  for (bool sealed : {false, true}) {
    int inARow = 0;
    for (int n = 1; n <= 3 * kDisagreementsBeforeTaken; ++n) {
      const WindowVerdict v = JudgeWindow(9, ring, 10, window, &inARow, !sealed);
      const bool taken = !sealed && n % kDisagreementsBeforeTaken == 0;
      EXPECT_EQ(v, taken ? WindowVerdict::Take : WindowVerdict::Stale)
          << (sealed ? "sealed" : "plain") << ", window " << n;
    }
  }
}

TEST(InGameRings, HeadOfAReceivedSlotMovesOnlyForwardInTheBand) {
  struct Case {
    int ownHead, head, newest;
    bool advances;
  };
  const Case cases[] = {
      {10, 12, 14, true},
      {10, 14, 12, false},  // an older window, reordered
      {10, 14, 14, false},
      {10, 50, 8, true},    // a head left from long ago is replaced
      {62, 1, 63, false},   // across the wrap: 63 is before 1
      {62, 63, 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HeadAdvances(c.ownHead, c.head, c.newest), c.advances)
        << c.ownHead << " " << c.head << " " << c.newest;
  }
}

TEST(InGameRings, ConsumingAFrameFreesTheCellThirtyTwoBehind) {
  SoloSession solo({kSlotPlaying, kSlotNoPlayer, kSlotNoPlayer});
  NetSession& s = solo.s;
  s.slots[0].ring[40] = 0x42;
  EXPECT_EQ(WaitInput(&s, 0, 40), 0x42);
  EXPECT_EQ(s.slots[0].ring[8], kInputUnknown);
  // A slot without a player is never freed.
  EXPECT_EQ(WaitInput(&s, 1, 40), 0);
  EXPECT_EQ(s.slots[1].ring[8], 0);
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
    InputWord expected = GetParam().follows ? s.slots[0].ring[f] : 0;
    EXPECT_EQ(s.slots[2].ring[f], expected) << "frame " << f;
  }
  // Slot 1 is still playing: no substitute.
  EXPECT_EQ(s.slots[1].ring[5], kInputUnknown);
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
  // Frames 3 and 4 hold 0x1E and 0x1F; the frames before 3 are 0 for all.
  InputWord window[kInputWindow] = {};
  window[kInputWindow - 2] = 0x1E;
  window[kInputWindow - 1] = 0x1F;
  RecordInput(&s, 0, 4, window);
  RecordInput(&s, 2, 4, window);
  InputWord own = 0x21;
  RecordInput(&s, -1, 1, &own);  // frame 1 + delay 3
  EndExchangeKeepingArrivedInputs(&s);
  own = 0x33;
  RecordInput(&s, -1, 2, &own);
  EXPECT_EQ(s.slots[1].ring[5], kInputUnknown) << "no input recorded after the host left";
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
