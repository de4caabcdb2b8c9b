// The pace of online frames on one PC: the steady release clock with the
// balance's correction (net/FrameBalance.h), the frame advantages measured
// from the arrival stamps of the rings, and the in-play delay adaptation
// (net/DelayAdapt.h). Whatever drives the lockstep frame by frame (the
// game's frame driver, mlo_netcheck, tests) calls HoldPacedFrame before it
// records the local input and EndPacedFrame once the frame's inputs are all
// known. Nothing goes on the wire: every figure is this PC's own or already
// carried (the round trips of the echo pair).
//
// All of it runs on the game's input thread; the stamps are read under the
// slot's ring lock, one lock at a time.
#pragma once

#include <cstdint>

#include "net/DelayAdapt.h"
#include "net/FrameBalance.h"
#include "net/NetSession.h"

constexpr int32_t kPaceMeasureFrom = 8;     // frames before this are the start's
constexpr int32_t kPaceFiguresFrom = 60;    // the session's means leave out its first second
constexpr int32_t kAdaptFromFrame = 180;    // the adaptation starts after the first 3 s
constexpr int32_t kPaceRoundTripEvery = 30;  // frames between two readings of the round trips
constexpr int kPaceRoundTripSamples = 32;    // the newest round trips they are read from

struct FramePace {
  NetSession* session;
  FrameBalance balance;       // filtered advantages (all frames from kPaceMeasureFrom)
  FrameBalance figures;       // the same from kPaceFiguresFrom, for the session's means
  ReleaseClock clock;
  DelayAdapt adapt;
  bool adaptWanted;           // [Option] AutoDelay for this session
  bool adapting;              // adaptation running (off once the delay was set by hand)
  uint32_t releasedMicros;    // when the current frame was released
  double releasedMs;
  int32_t frames;             // frames paced in this session
  double heldMs;              // time spent holding frames back
  float correctionMs;         // the last correction applied
  int32_t delay;              // the delay in force at the last frame
  float roundTripMs[kSlotCount];  // per peer, -1 unknown; read again every kPaceRoundTripEvery
};

// The clock of the arrival stamps and the release clock: wrapping
// microseconds of the performance counter. Any thread.
uint32_t PaceMicros();

// Game's input thread: a new session's first frame (or a reset). No lock.
void StartFramePace(FramePace* pace, NetSession* session, bool adaptWanted);
// Game's input thread, before the local input is recorded: holds the frame
// until the release clock lets it go. Takes the link state's lock now and
// then to read the round trips.
void HoldPacedFrame(FramePace* pace);
// Game's input thread, after the frame's inputs are all known: notes each
// playing peer's advantage (ringLock of each peer, one at a time) and runs
// the adaptation. frame: the frame just played (counted from the session's
// first). Returns the delay the adaptation asks for from the next frame, or -1.
int32_t EndPacedFrame(FramePace* pace, int32_t frame);
// The adaptation stops for the rest of the session (the delay was set by hand).
void StopDelayAdapt(FramePace* pace);

// The session's figures so far: each slot's mean advantage (ms, from the
// second second on; measured[k] false for slots without one), the share of
// time this PC held its frames back (percent).
struct PaceFigures {
  bool measured[kSlotCount];
  float meanAdvantageMs[kSlotCount];
  float heldPercent;
  int32_t delay;
};
PaceFigures ReadPaceFigures(const FramePace& pace);
