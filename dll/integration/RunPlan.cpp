#include "integration/RunPlan.h"

#include "integration/GameTexts.h"
#include "replay/ReplayLog.h"

namespace {

void AddNotice(RunPlan* plan, RunNotice notice) {
  for (RunNotice& slot : plan->notices) {
    if (slot == RunNotice::None) {
      slot = notice;
      return;
    }
  }
}

}  // namespace

RunPlan PlanRun(const RunFacts& facts) {
  RunPlan plan = {RunKind::NetworkPlay, SessionMode::NoReplay, "", {}, facts.watchChosen};
  switch (facts.replaySetUp) {
    case kReplayPlayback:
      plan.mode = SessionMode::Playback;
      plan.titleSuffix = texts::kSuffixPlayback;
      break;
    case kReplayRecord:
      plan.mode = SessionMode::Recording;
      plan.titleSuffix = texts::kSuffixRecording;
      break;
    case kReplayNoFolder:
      AddNotice(&plan, RunNotice::ReplayFolderMissing);
      break;
    case kReplayFolderTooLong:
      AddNotice(&plan, RunNotice::ReplayFolderTooLong);
      break;
    case kReplayLoadFailed:
      plan.kind = RunKind::Abandoned;
      AddNotice(&plan, RunNotice::ReplayLoadFailed);
      return plan;
    default:
      break;
  }
  // A watcher's title says so, over whatever the replay set-up chose.
  if (facts.watchChosen) plan.titleSuffix = texts::kSuffixWatching;
  if (plan.mode == SessionMode::Playback) {
    plan.kind = RunKind::Playback;
    return plan;
  }
  // A replay dropped on the launcher closes it without any session: if its
  // path did not come through mlo.ini (a file that cannot be written, an
  // executable's path too long for the file's), there is no online game to
  // play either. The player is told and the game runs offline.
  if (facts.droppedReplayLost) {
    AddNotice(&plan, RunNotice::ReplayNotHandedOver);
    plan.kind = RunKind::Offline;
    plan.mode = SessionMode::NoReplay;
    plan.titleSuffix = "";
    return plan;
  }
  if (facts.watchChosen) plan.kind = RunKind::Watching;
  return plan;
}
