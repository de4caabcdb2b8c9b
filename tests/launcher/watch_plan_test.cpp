// The launcher's plan for every watch event: the line, the sound and what
// happens to the window, on the host's side and on the watcher's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/WatchLauncher.h"

namespace {

// Passes one filled-in event through PlanWatchReport for a table of event codes and compares the
// whole returned plan: the log line, the sound, the start and idle flags and the change to the
// disconnect button. The rows share the event and only its reason is set anew for each, so every
// line has to pick out the fields it needs. Nothing is shown or played, as the plan is plain data.
struct Row {
  int32_t code;
  int reason;
  const wchar_t* line;  // expected line, exactly
  const wchar_t* sound;
  bool starts, idle;
  ButtonChange disconnect;
};

TEST(WatchPlan, EveryEventHasItsLineAndItsStep) {
  WatchEvent e = {};
  const uint8_t address[4] = {192, 168, 0, 7};
  e.address = PeerAddressV4(address, 7501);
  e.watchers = 2;
  e.watcherLimit = 4;
  e.players = 3;
  e.playerLimit = 3;
  e.hostVersion = 0x0201;
  e.errorCode = 10048;
  e.port = 7501;
  const Row rows[] = {
      {WatcherJoined, 0, L"\u89b3\u6226\u8005\u304c\u53c2\u52a0\u3057\u307e\u3057\u305f\u3002\uff08192.168.0.7\uff09\uff08\u89b3\u6226\u8005 2/4\uff09\r\n",
       kSoundJoin, false, false, ButtonChange::None},
      {WatcherLeft, 0, L"\u89b3\u6226\u8005\u304c\u9000\u51fa\u3057\u307e\u3057\u305f\u3002\uff08192.168.0.7\uff09\uff08\u89b3\u6226\u8005 2/4\uff09\r\n",
       kSoundLeave, false, false, ButtonChange::None},
      {WatcherRefused, kWatchRefuseFull,
       L"\u89b3\u6226\u306e\u7533\u3057\u8fbc\u307f\u3092\u65ad\u308a\u307e\u3057\u305f\u3002\uff08192.168.0.7\uff09\uff08\u89b3\u6226\u8005\u304c\u4e0a\u9650\u306b\u9054\u3057\u3066\u3044\u307e\u3059\uff09\r\n",
       nullptr, false, false, ButtonChange::None},
      {WatchPortFailed, 0, L"\u89b3\u6226\u7528\u306e\u30dd\u30fc\u30c8\uff087501\uff09\u3092\u958b\u3051\u307e\u305b\u3093\u3067\u3057\u305f\u3002\u89b3\u6226\u306f\u53d7\u3051\u4ed8\u3051\u307e\u305b\u3093\u3002\uff0810048\uff09\r\n",
       nullptr, false, false, ButtonChange::None},
      {WatchAccepted, 0, L"\u89b3\u6226\u304c\u627f\u8a8d\u3055\u308c\u307e\u3057\u305f\u3002\uff08\u89b3\u6226\u8005 2/4\uff09\r\n\u958b\u59cb\u3055\u308c\u308b\u307e\u3067\u3057\u3070\u3089\u304f\u304a\u5f85\u3061\u304f\u3060\u3055\u3044...\r\n",
       nullptr, false, false, ButtonChange::Enable},
      {WatchRefused, kWatchRefuseVersion,
       L"\u89b3\u6226\u304c\u62d2\u5426\u3055\u308c\u307e\u3057\u305f\u3002\uff08\u30d0\u30fc\u30b8\u30e7\u30f3\u304c\u9055\u3044\u307e\u3059 [2.01]\uff09\r\n",
       nullptr, false, false, ButtonChange::None},
      {WatchRefused, kWatchRefuseClosed,
       L"\u89b3\u6226\u304c\u62d2\u5426\u3055\u308c\u307e\u3057\u305f\u3002\uff08\u53d7\u4ed8\u306f\u7d42\u4e86\u3057\u307e\u3057\u305f\uff09\r\n",
       nullptr, false, false, ButtonChange::None},
      {WatchCountChanged, 0, L"...\u53c2\u52a0\u72b6\u6cc1\uff083/3\uff09\uff08\u89b3\u6226\u8005 2/4\uff09\r\n", nullptr,
       false, false, ButtonChange::None},
      {WatchStarts, 0, L"", kSoundStart, true, false, ButtonChange::Disable},
      {WatchHostLeft, 0, L"\u30db\u30b9\u30c8\u304b\u3089\u5207\u65ad\u3055\u308c\u307e\u3057\u305f\u3002\r\n", kSoundLeave,
       false, false, ButtonChange::Disable},
      {WatchClosed, 0, L"\u901a\u4fe1\u3092\u7d42\u4e86\u3057\u307e\u3057\u305f\u3002\r\n", nullptr, false, true,
       ButtonChange::None},
  };
  for (const Row& r : rows) {
    e.reason = r.reason;
    const WatchReportPlan plan = PlanWatchReport(r.code, &e);
    SCOPED_TRACE(WatchEventName(r.code));
    EXPECT_EQ(std::wstring(plan.line), std::wstring(r.line));
    EXPECT_EQ(std::wstring(plan.sound ? plan.sound : L"-"), std::wstring(r.sound ? r.sound : L"-"));
    EXPECT_EQ(plan.watchStarts, r.starts);
    EXPECT_EQ(plan.restoreIdle, r.idle);
    EXPECT_EQ(plan.disconnect, r.disconnect);
  }
  EXPECT_EQ(PlanWatchReport(WatcherJoined, nullptr).line[0], 0);
  EXPECT_EQ(PlanWatchReport(9999, &e).line[0], 0);
}

}  // namespace
