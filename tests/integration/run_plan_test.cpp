// The plan of a run: kind, mode, title suffix and the notices shown before
// the game window, for each outcome of the launcher and the replay set-up.
#include <gtest/gtest.h>

#include <cstring>

#include "integration/GameTexts.h"
#include "integration/RunPlan.h"
#include "replay/ReplayLog.h"

namespace {

using K = RunKind;
using M = SessionMode;
using N = RunNotice;

// One row of the table: the facts handed to PlanRun and the plan expected back. For an Abandoned
// row the mode and suffix are mere fillers that the test does not compare.
struct Case {
  const char* name;
  RunFacts facts;  // replaySetUp, watchChosen, droppedReplayLost
  RunKind kind;
  SessionMode mode;
  const char* suffix;
  RunNotice first, second;
};

const char* const kNone = "";
const char* const kRecording = texts::kSuffixRecording;
const char* const kPlayback = texts::kSuffixPlayback;
const char* const kWatching = texts::kSuffixWatching;

// Rows that combine facts pin down which one wins. A lost dropped replay turns a recorded run into
// Offline with NoReplay, yet the playback and failed-load rows expect no notice for it. With the
// folder missing as well, {kReplayNoFolder, false, true} expects ReplayFolderMissing first and
// ReplayNotHandedOver second. A chosen watch with a playback gives kind and mode Playback but
// keeps the watching suffix.
const Case kCases[] = {
    {"online, no replay folder", {kReplayNone, false, false}, K::NetworkPlay, M::NoReplay, kNone,
     N::None, N::None},
    {"online, recorded", {kReplayRecord, false, false}, K::NetworkPlay, M::Recording, kRecording,
     N::None, N::None},
    {"online, folder missing", {kReplayNoFolder, false, false}, K::NetworkPlay, M::NoReplay, kNone,
     N::ReplayFolderMissing, N::None},
    {"online, folder too long", {kReplayFolderTooLong, false, false}, K::NetworkPlay, M::NoReplay,
     kNone, N::ReplayFolderTooLong, N::None},
    {"replay played back", {kReplayPlayback, false, false}, K::Playback, M::Playback, kPlayback,
     N::None, N::None},
    {"replay that cannot be loaded", {kReplayLoadFailed, false, true}, K::Abandoned, M::NoReplay,
     kNone, N::ReplayLoadFailed, N::None},
    {"dropped replay lost", {kReplayNone, false, true}, K::Offline, M::NoReplay, kNone,
     N::ReplayNotHandedOver, N::None},
    {"dropped replay lost while recording is set up", {kReplayRecord, false, true}, K::Offline,
     M::NoReplay, kNone, N::ReplayNotHandedOver, N::None},
    {"dropped replay lost, folder missing too", {kReplayNoFolder, false, true}, K::Offline,
     M::NoReplay, kNone, N::ReplayFolderMissing, N::ReplayNotHandedOver},
    {"a played-back replay was not lost", {kReplayPlayback, false, true}, K::Playback,
     M::Playback, kPlayback, N::None, N::None},
    {"watching", {kReplayNone, true, false}, K::Watching, M::NoReplay, kWatching, N::None,
     N::None},
    {"watching, recorded", {kReplayRecord, true, false}, K::Watching, M::Recording, kWatching,
     N::None, N::None},
    {"watching, folder missing", {kReplayNoFolder, true, false}, K::Watching, M::NoReplay,
     kWatching, N::ReplayFolderMissing, N::None},
    {"watching chosen, replay played back", {kReplayPlayback, true, false}, K::Playback,
     M::Playback, kWatching, N::None, N::None},
    {"watching chosen, dropped replay lost", {kReplayNone, true, true}, K::Offline, M::NoReplay,
     kNone, N::ReplayNotHandedOver, N::None},
};

TEST(RunPlan, EachOutcomeOfLauncherAndReplaySetUpHasItsKindModeTitleAndNotices) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const RunPlan plan = PlanRun(c.facts);
    // Enums are compared as int so that a failed check prints their numbers.
    EXPECT_EQ(static_cast<int>(plan.kind), static_cast<int>(c.kind));
    if (c.kind != K::Abandoned) {
      EXPECT_EQ(static_cast<int>(plan.mode), static_cast<int>(c.mode));
      // A null suffix ends the whole test here, leaving later rows unchecked; a failed EXPECT lets
      // the loop go on.
      ASSERT_NE(plan.titleSuffix, nullptr);
      EXPECT_STREQ(plan.titleSuffix, c.suffix);
    }
    // Notices are checked by position, with N::None for an unused place: a plan that put its only
    // notice second would fail.
    EXPECT_EQ(static_cast<int>(plan.notices[0]), static_cast<int>(c.first));
    EXPECT_EQ(static_cast<int>(plan.notices[1]), static_cast<int>(c.second));
    // The choice is expected back unchanged, even when the run becomes Playback or Offline.
    EXPECT_EQ(plan.watchChosen, c.facts.watchChosen) << "a watch lobby is left without a window";
  }
}

}  // namespace
