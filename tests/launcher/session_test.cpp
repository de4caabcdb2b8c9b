// The connection window with real sessions on loopback: a host window with
// client sessions, a client window with a host session, from connect to the
// start of play, with the log box, mlo.log, mlo.ini and screenshots.
#include <gtest/gtest.h>

#include <string>

#include "LauncherHarness.h"
#include "launcher/ConnectionWindow.h"
#include "launcher/LauncherControls.h"
#include "launcher/LauncherLog.h"
#include "launcher/LauncherReporter.h"
#include "launcher/LauncherSound.h"
#include "launcher/Settings.h"

namespace {

constexpr int kHost = 0x4000, kClient = 0x4001, kAddress = 0x4002, kPort = 0x4003, kOne = 0x4004,
              kTwo = 0x4005, kConnect = 0x4006, kDisconnect = 0x4007, kStart = 0x4009;

const std::wstring kConnecting = L"通信を開始します。\r\n";
const std::wstring kWaiting = L"他の参加者からの接続を待っています...\r\n";
const std::wstring kEnded = L"通信を終了しました。\r\n";
const std::wstring kAccepted =
    L"参加が承認されました。（プレイヤー2）（2/3）\r\n開始されるまでしばらくお待ちください...\r\n";

class LauncherSession : public testing::Test {
 protected:
  void SetUp() override {
    RemoveFile(SettingsPath());
    RemoveFile(L"mlo.log");
  }
  static void Screenshot(const wchar_t* name) {
    Sleep(300);  // let the window paint what the test just changed
    EXPECT_TRUE(SaveScreenshot(name)) << "screenshot";
  }
};

std::wstring LogFileText() {
  const std::string bytes = ReadFileBytes(L"mlo.log");
  if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) return L"<no byte-order mark>";
  std::wstring text((bytes.size() - 2) / 2, L'\0');
  memcpy(&text[0], bytes.data() + 2, text.size() * 2);
  return text;
}

// The log without the round-trip lines and the start delay line, which come
// when the answers do (their own tests are the net link tests and the
// end-to-end runs); every other line is compared exactly.
std::wstring WithoutRoundTrips(const std::wstring& log) {
  std::wstring kept;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find(L"\r\n", at);
    end = end == std::wstring::npos ? log.size() : end + 2;
    const std::wstring line = log.substr(at, end - at);
    if (line.rfind(L"応答時間 ", 0) != 0 && line.rfind(L"推奨入力遅延", 0) != 0) kept += line;
    at = end;
  }
  return kept;
}

TEST_F(LauncherSession, HostWindowWithAClientFromConnectToStart) {
  WriteSetting(L"Network", L"Port", L"22200");  // Caution stays at its default, 1
  LauncherRun run;
  Screenshot(L"launcher_idle.bmp");
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kWaiting));
  ASSERT_TRUE(run.waitForCommunicating());
  EXPECT_TRUE(run.enabled(kDisconnect));
  EXPECT_FALSE(run.enabled(kStart));

  TestPeer client;
  ASSERT_TRUE(client.join(22200));
  ASSERT_TRUE(run.waitForLog(L"参加を受け付けました。（127.0.0.1）（2/3）\r\n"));
  ASSERT_TRUE(client.waitFor(JoinAccepted));
  EXPECT_TRUE(WaitUntil([&] { return run.enabled(kStart); }, 5000));
  Screenshot(L"launcher_host_communicating.bmp");

  // Neither a close request nor a drop ends a session in progress.
  PostMessageW(run.window(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(run.waitForLog(L"通信中は終了できません。\r\n"));
  DropFile(run.window(), L"C:\\replay.rep");
  ASSERT_TRUE(run.waitForLog(L"通信中はリプレイ再生を開始できません。\r\n"));

  run.press(kStart);
  ASSERT_TRUE(WaitUntil(CautionShown, 15000)) << "the caution notice at the first start";
  Screenshot(L"launcher_caution.bmp");
  ASSERT_TRUE(DismissCaution(5000));
  EXPECT_EQ(run.waitForExit(), 0u);
  EXPECT_TRUE(client.waitFor(PlayStarts));

  const std::wstring expected = kConnecting + kWaiting + L"参加を受け付けました。（127.0.0.1）（2/3）\r\n" +
                                L"通信中は終了できません。\r\n" + L"通信中はリプレイ再生を開始できません。\r\n" +
                                L"参加者に開始を通知しています...\r\n" + L"開始OK。（127.0.0.1）\r\n";
  EXPECT_EQ(g_launcher.logBox, nullptr) << "the window is gone";
  const std::wstring file = LogFileText();
  const size_t stampEnd = file.find(L" ]\r\n");
  ASSERT_NE(stampEnd, std::wstring::npos);
  EXPECT_EQ(WithoutRoundTrips(file.substr(stampEnd + 4)), expected);

  EXPECT_EQ(ReadSetting(L"Option", L"Caution"), L"0");
  EXPECT_EQ(ReadSetting(L"Network", L"IsHost"), L"1");
  EXPECT_EQ(ReadSetting(L"Network", L"Port"), L"22200");
  EXPECT_EQ(ReadSetting(L"Replay", L"File"), L"");
  EndSession(run.session());  // as the controller's end of play would
}

TEST_F(LauncherSession, HostSeesParticipantsLeaveOneByOne) {
  WriteSetting(L"Network", L"Port", L"22201");
  WriteSetting(L"Option", L"Caution", L"0");
  LauncherRun run;
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kWaiting));
  ASSERT_TRUE(run.waitForCommunicating());
  TestPeer first, second;
  ASSERT_TRUE(first.join(22201));
  ASSERT_TRUE(run.waitForLog(L"（2/3）\r\n"));
  ASSERT_TRUE(second.join(22201));
  ASSERT_TRUE(run.waitForLog(L"（3/3）\r\n"));
  ASSERT_TRUE(first.waitFor(JoinAccepted));  // only an accepted client says goodbye
  ASSERT_TRUE(second.waitFor(JoinAccepted));
  EXPECT_TRUE(run.enabled(kStart));

  first.end();
  ASSERT_TRUE(run.waitForLog(L"参加者から切断されました。（127.0.0.1）（2/3）\r\n"));
  EXPECT_TRUE(run.enabled(kStart));
  second.end();
  ASSERT_TRUE(run.waitForLog(L"参加者から切断されました。（127.0.0.1）（1/3）\r\n"));
  EXPECT_TRUE(WaitUntil([&] { return !run.enabled(kStart); }, 5000));

  // Start with nobody left: the session closes and the window is idle again.
  EnableWindow(run.control(kStart), TRUE);
  run.press(kStart);
  ASSERT_TRUE(run.waitForLog(L"参加者がいません。\r\n" + kEnded));
  ASSERT_TRUE(run.waitForIdle());
  EXPECT_TRUE(run.visible(kConnect));
  EXPECT_FALSE(run.enabled(kStart));
}

TEST_F(LauncherSession, ClientWindowJoinsFollowsTheCountIsDroppedAndStarts) {
  WriteSetting(L"Network", L"IsHost", L"0");
  WriteSetting(L"Network", L"Address", L"127.0.0.1");
  WriteSetting(L"Network", L"Port", L"22202");
  WriteSetting(L"Option", L"Caution", L"0");
  TestPeer host;
  ASSERT_TRUE(host.host(22202, 3));
  LauncherRun run;
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kConnecting));
  // Until the host's answer "切断" stays disabled. The join thread takes an
  // answer within its idle poll, so the answer may already be in.
  EXPECT_TRUE(run.visible(kDisconnect));
  if (run.enabled(kDisconnect)) {
    EXPECT_TRUE(run.waitForLog(kAccepted, 1000)) << "切断 enabled before the answer";
  }
  ASSERT_TRUE(run.waitForLog(kAccepted));
  EXPECT_TRUE(WaitUntil([&] { return run.enabled(kDisconnect); }, 5000));
  for (int id : {kHost, kClient, kAddress, kPort, kOne, kTwo}) EXPECT_FALSE(run.enabled(id)) << std::hex << id;
  Screenshot(L"launcher_client_joined.bmp");

  {
    TestPeer other;
    ASSERT_TRUE(other.join(22202));
    ASSERT_TRUE(run.waitForLog(L"...参加状況（3/3）\r\n"));
    ASSERT_TRUE(other.waitFor(JoinAccepted));  // only an accepted client says goodbye
    other.end();
    ASSERT_TRUE(run.waitForLog(L"...参加状況（2/3）\r\n")) << "host count " << host.session()->participantCount
        << " ended " << other.seen(SessionEnded) << " left " << host.seen(PeerLeft);
  }
  Sleep(1200);  // a few more Status rounds with the same count
  EXPECT_EQ(WithoutRoundTrips(run.log()),
            kConnecting + kAccepted + L"...参加状況（3/3）\r\n" + L"...参加状況（2/3）\r\n");

  // The host leaves: the client is told and comes back to Idle.
  host.end();
  ASSERT_TRUE(run.waitForLog(L"ホストから切断されました。\r\n" + kEnded));
  ASSERT_TRUE(run.waitForIdle());
  EXPECT_TRUE(run.enabled(kAddress));
  EXPECT_TRUE(run.visible(kConnect));

  // Again, this time to the start of play.
  ASSERT_TRUE(host.host(22202, 3));
  const size_t before = run.log().size();
  run.press(kConnect);
  ASSERT_TRUE(WaitUntil([&] { return run.log().find(kAccepted, before) != std::wstring::npos; }, 15000));
  ASSERT_TRUE(host.waitFor(PeerJoined, 3));
  ASSERT_TRUE(host.start());
  EXPECT_EQ(run.waitForExit(), 0u);
  EXPECT_TRUE(host.waitFor(PlayStarts));
  EXPECT_EQ(ReadSetting(L"Network", L"IsHost"), L"0");
  EXPECT_EQ(ReadSetting(L"Network", L"Address"), L"127.0.0.1");
  EndSession(run.session());
}

TEST_F(LauncherSession, ClientRefusedByAnOlderHostShowsItsVersion) {
  WriteSetting(L"Network", L"IsHost", L"0");
  WriteSetting(L"Network", L"Address", L"127.0.0.1");
  WriteSetting(L"Network", L"Port", L"22203");
  TestPeer host;
  host.session()->version = 0x0201;
  ASSERT_TRUE(host.host(22203, 3));
  LauncherRun run;
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kEnded));
  ASSERT_TRUE(run.waitForIdle());
  EXPECT_EQ(WithoutRoundTrips(run.log()),
            kConnecting + L"参加が拒否されました。（バージョンが違います [2.01]）\r\n" + kEnded);
}

TEST_F(LauncherSession, ClientRefusedWhenTheEntryIsFull) {
  WriteSetting(L"Network", L"IsHost", L"0");
  WriteSetting(L"Network", L"Address", L"127.0.0.1");
  WriteSetting(L"Network", L"Port", L"22204");
  TestPeer host, first;
  ASSERT_TRUE(host.host(22204, 2));
  ASSERT_TRUE(first.join(22204));
  ASSERT_TRUE(first.waitFor(JoinAccepted));
  LauncherRun run;
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kEnded));
  EXPECT_EQ(WithoutRoundTrips(run.log()),
            kConnecting + L"参加が拒否されました。（受付は終了しました）\r\n" + kEnded);
}

}  // namespace
