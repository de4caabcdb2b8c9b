// The launcher reporter on a real connection window: events reported from a
// thread other than the launcher's, as the session's worker threads do, with
// a real session behind the window for the disconnects they post.
#include <windows.h>
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "LauncherHarness.h"
#include "ThreadStop.h"
#include "launcher/ConnectionWindow.h"
#include "launcher/LauncherControls.h"
#include "launcher/LauncherLog.h"
#include "launcher/LauncherReporter.h"
#include "launcher/LauncherSound.h"
#include "launcher/Settings.h"
#include "launcher/WatchLauncher.h"

namespace {

// Each window test starts a real connection window through LauncherRun, feeds event codes to
// ReportLauncherEvent from a short-lived thread and compares the log text, the control states and
// the requested sounds. The settings a test needs are written before its LauncherRun is
// constructed. Reports that end an attempt only post a disconnect, and the session's own
// SessionEnded finishes the work later, so those tests wait for the closing line and for Idle
// before they compare. Sound requests and window snapshots are collected in globals under one
// mutex because they arrive from other threads. The last test leaves the window out and checks
// what PlayLauncherSound asks of the system.
constexpr int kHost = 0x4000, kClient = 0x4001, kAddress = 0x4002, kPort = 0x4003, kOne = 0x4004,
              kTwo = 0x4005, kConnect = 0x4006, kDisconnect = 0x4007, kStart = 0x4009;

// The log box is compared as one whole string, so each expected line carries its own \r\n and the
// pieces can simply be joined. A host's connect writes this line and kWaiting; a client's writes
// this one alone.
const std::wstring kConnecting = L"通信を開始します。\r\n";
const std::wstring kWaiting = L"他の参加者からの接続を待っています...\r\n";
const std::wstring kEnded = L"通信を終了しました。\r\n";
const std::wstring kJoin = L"sound\\join.wav", kLeave = L"sound\\leave.wav", kStartSound = L"sound\\start.wav";

// Guards sounds and also atSound and atLine further down: hooks append to them while the test
// thread may be reading.
std::mutex soundMutex;
std::vector<std::wstring> sounds;

void RecordSound(const wchar_t* path) {
  std::lock_guard<std::mutex> lock(soundMutex);
  sounds.push_back(path);
}

// Swapping under the lock hands over the list and empties it in one step, so each call returns
// just the sounds since the call before. The row-by-row test depends on that, and SetUp uses it to
// drop leftovers.
std::vector<std::wstring> TakeSounds() {
  std::lock_guard<std::mutex> lock(soundMutex);
  std::vector<std::wstring> taken;
  taken.swap(sounds);
  return taken;
}

SessionEvent Peer(int count, int limit) {
  SessionEvent e = {};
  const uint8_t address[4] = {127, 0, 0, 2};
  e.peerAddress = PeerAddressV4(address, 7500);
  e.count = count;
  e.limit = limit;
  return e;
}

const std::wstring kCautionNotice =
    L"タイトル画面のExitからマローランタンを終了する場合は必ず、\n"
    L"終了前に通信終了操作を行ってください。（→[F12キー]）\n\n"
    L"通信終了操作を行わずにマローランタンを終了した場合の\n"
    L"動作の保証は致しません。\n\n"
    L"クライアント利用時、ホストが先に切断した場合は\n"
    L"自動的に通信を終了します。\n\n"
    L"※このメッセージは初回実行時のみ表示されます。";

// The longest static text of a message box and the ids of its visible buttons.
struct BoxContents {
  std::wstring text;
  std::vector<int> buttons;
};

// Returns TRUE for hidden children too, because FALSE would end the enumeration before the
// remaining controls were seen.
BOOL CALLBACK CollectBoxChild(HWND child, LPARAM context) {
  auto* contents = reinterpret_cast<BoxContents*>(context);
  wchar_t className[32] = {};
  GetClassNameW(child, className, 32);
  // Looks at the child's own style bit; IsWindowVisible would also depend on whether its parents
  // are shown.
  if (!(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE)) return TRUE;
  if (_wcsicmp(className, L"Button") == 0) {
    contents->buttons.push_back(GetDlgCtrlID(child));
  } else if (_wcsicmp(className, L"Static") == 0) {
    DWORD_PTR length = 0;
    // The box belongs to another thread, so its text is asked for with a limit of 2 seconds; a
    // plain SendMessage could hang the test if that thread stopped handling messages.
    SendMessageTimeoutW(child, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 2000, &length);
    // WM_GETTEXT counts the terminator in the buffer size but not in its result, hence one
    // character more here and the resize to copied afterwards.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(child, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(&text[0]), SMTO_NORMAL, 2000,
                        &copied);
    text.resize(copied);
    // A message box can hold more than one static control, such as the one for an icon; the
    // longest text is taken as the message.
    if (text.size() > contents->text.size()) contents->text = text;
  }
  return TRUE;
}

BoxContents ReadBox(HWND box) {
  BoxContents contents;
  EnumChildWindows(box, CollectBoxChild, reinterpret_cast<LPARAM>(&contents));
  return contents;
}

class LauncherReporter : public testing::Test {
 protected:
  void SetUp() override {
    RemoveFile(SettingsPath());
    RemoveFile(L"mlo.log");
    // Must follow the removal of the settings file, which would take this value with it. With
    // Caution at 0 a PlayStarts report returns by itself instead of waiting for somebody to close
    // the box.
    WriteSetting(L"Option", L"Caution", L"0");
    TakeSounds();
    g_launcherSoundPlayer = RecordSound;
  }
  // The player is a global that outlives the fixture, so the real one is put back for whatever
  // test runs next.
  void TearDown() override { g_launcherSoundPlayer = PlayLauncherSound; }

  // Reports as a worker thread would: from a thread that is not the launcher's.
  static void Report(LauncherRun& run, int32_t code, SessionEvent* event) {
    // The join makes ReportLauncherEvent return before the test goes on, so its direct effects can
    // be checked at once and the captured references stay valid. A disconnect it posted may still
    // be under way.
    std::thread worker([&] { ReportLauncherEvent(code, event, run.window()); });
    worker.join();
  }
};

TEST_F(LauncherReporter, TheRelaysOpeningGivesTheAddressAndItsFailuresSayWhy) {
  WriteSetting(L"Network", L"Port", L"22100");
  WriteSetting(L"Relay", L"Server", L"relay.example.net");
  LauncherRun run;
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kWaiting));
  ASSERT_TRUE(run.waitForCommunicating());
  const std::wstring before = run.log();
  const uint8_t relayed[4] = {203, 0, 113, 10};
  SessionEvent e = {};
  e.peerAddress = PeerAddressV4(relayed, 49152);
  Report(run, RelayOpened, &e);
  ASSERT_TRUE(run.waitForLog(L"203.0.113.10:49152"));
  EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(run.control(0x400C)) != 0; }, 5000)) << "the copy button";
  // What the host sees: the relay's lines and the copy button (once drawn).
  Sleep(300);
  CreateDirectoryW(L"..\\..\\artifacts", nullptr);
  EXPECT_TRUE(SaveScreenshot(L"..\\..\\artifacts\\launcher_relay_host.bmp"));
  const struct {
    int32_t failure;
    int errorCode;
    const wchar_t* line;
  } failures[] = {
      {kRelayNameNotFound, 0, L"中継サーバーが見つかりませんでした。（relay.example.net）\r\n"},
      {static_cast<int32_t>(TurnFailure::NoAnswer), 0, L"中継サーバーが応答しませんでした。（relay.example.net）\r\n"},
      {static_cast<int32_t>(TurnFailure::CredentialsRefused), 401,
       L"中継サーバーにユーザー名かパスワードを拒否されました。mlo.ini の [Relay] を確かめてください。\r\n"},
      {static_cast<int32_t>(TurnFailure::Capacity), 508, L"中継サーバーに空きがありません。\r\n"},
      {static_cast<int32_t>(TurnFailure::Refused), 403, L"中継サーバーが拒否しました。[403]\r\n"},
  };
  std::wstring expected = L"中継サーバーで参加を受け付けます。（relay.example.net）\r\n"
                          L"参加者が入力するアドレス：203.0.113.10:49152\r\n";
  for (const auto& f : failures) {
    e.relayFailure = f.failure;
    e.errorCode = f.errorCode;
    Report(run, RelayFailed, &e);
    expected += f.line;
    ASSERT_TRUE(run.waitForLog(f.line));
  }
  EXPECT_EQ(run.log().substr(before.size()), expected);
  run.press(kDisconnect);
  ASSERT_TRUE(run.waitForLog(kEnded));
}

// The watchers' relay reports from the host's watch thread. Its allocation
// follows the players', so its line waits for the players' relay line.
TEST_F(LauncherReporter, TheWatchersRelayFailureFollowsThePlayersRelayLine) {
  WriteSetting(L"Network", L"Port", L"26601");
  WriteSetting(L"Relay", L"Server", L"relay.example.net");
  LauncherRun run;
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kWaiting));
  ASSERT_TRUE(run.waitForCommunicating());
  const std::wstring before = run.log();
  auto reportWatch = [&](int32_t code, int32_t reason) {
    WatchEvent e = {};
    e.reason = reason;
    std::thread worker([&] { ReportWatchLauncherEvent(code, &e, run.window()); });
    worker.join();
  };
  const std::wstring failed = L"中継サーバーで観戦用のアドレスを用意できませんでした。観戦者は中継を通して観戦できません。\r\n";
  const std::wstring lost = L"中継サーバーとの観戦の中継が切れました。中継を通した観戦者は接続できなくなります。\r\n";
  reportWatch(WatchRelayFailed, kWatchRelayNoReservation);
  Sleep(300);
  EXPECT_EQ(run.log(), before) << "held until the players' relay has spoken";

  const uint8_t relayed[4] = {203, 0, 113, 10};
  SessionEvent e = {};
  e.peerAddress = PeerAddressV4(relayed, 49152);
  Report(run, RelayOpened, &e);
  ASSERT_TRUE(run.waitForLog(failed));
  // Every failure of the watchers' relay says the same; its loss says so;
  // its opening adds nothing to what friends are told.
  for (const auto& f : {std::make_pair(static_cast<int32_t>(TurnFailure::SelfTestFailed), failed),
                        std::make_pair(static_cast<int32_t>(TurnFailure::Quota), failed),
                        std::make_pair(kRelayNameNotFound, failed),
                        std::make_pair(static_cast<int32_t>(TurnFailure::Lost), lost)}) {
    const size_t shown = run.log().size();
    reportWatch(WatchRelayOpened, 0);
    reportWatch(WatchRelayFailed, f.first);
    ASSERT_TRUE(WaitUntil([&] { return run.log().size() > shown; }, 5000)) << f.first;
    ASSERT_EQ(run.log().substr(shown), f.second) << f.first;
  }
  EXPECT_EQ(run.log().substr(before.size()),
            L"中継サーバーで参加を受け付けます。（relay.example.net）\r\n"
            L"参加者が入力するアドレス：203.0.113.10:49152\r\n" +
                failed + failed + failed + failed + lost);
  run.press(kDisconnect);
  ASSERT_TRUE(run.waitForLog(kEnded));
}

TEST_F(LauncherReporter, HostRowsDriveTheStartButtonAndTheLog) {
  WriteSetting(L"Network", L"Port", L"22100");
  LauncherRun run;
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kWaiting));
  ASSERT_TRUE(run.waitForCommunicating());
  const std::wstring before = run.log();

  SessionEvent e = Peer(2, 3);
  Report(run, PeerJoined, &e);
  EXPECT_TRUE(run.enabled(kStart));
  e = Peer(3, 3);
  Report(run, PeerJoined, &e);
  e = Peer(2, 3);
  Report(run, PeerLeft, &e);
  EXPECT_TRUE(run.enabled(kStart)) << "two participants remain";
  e = Peer(1, 3);
  Report(run, PeerLeft, &e);
  EXPECT_FALSE(run.enabled(kStart)) << "the host is alone again";
  e = Peer(2, 3);
  Report(run, PeerJoined, &e);
  EXPECT_TRUE(run.enabled(kStart));
  e = Peer(1, 3);
  Report(run, PeerTimedOut, &e);
  EXPECT_FALSE(run.enabled(kStart));
  e = Peer(0, 0);
  e.slot = 1;
  Report(run, StartAcknowledged, &e);
  for (int32_t ignored : {int32_t(DataReceived), 8, 40, 100}) Report(run, ignored, &e);
  EXPECT_EQ(LauncherPhase(g_launcher.launcherPhase), LauncherPhase::Communicating);
  EXPECT_TRUE(run.enabled(kDisconnect));

  e.errorCode = 10054;
  Report(run, SocketError, &e);
  ASSERT_TRUE(run.waitForLog(kEnded));
  ASSERT_TRUE(run.waitForIdle());
  EXPECT_EQ(run.log().substr(before.size()),
            L"参加を受け付けました。（127.0.0.2）（2/3）\r\n"
            L"参加を受け付けました。（127.0.0.2）（3/3）\r\n"
            L"参加者から切断されました。（127.0.0.2）（2/3）\r\n"
            L"参加者から切断されました。（127.0.0.2）（1/3）\r\n"
            L"参加を受け付けました。（127.0.0.2）（2/3）\r\n"
            L"参加者から応答がありませんでした。（127.0.0.2）（1/3）\r\n"
            L"開始OK。（127.0.0.2）\r\n"
            L"通信中にエラーが発生しました。（10054）\r\n"
            L"通信を終了しました。\r\n");
  EXPECT_EQ(TakeSounds(), (std::vector<std::wstring>{kJoin, kJoin, kLeave, kLeave, kJoin, kLeave}));
  // The Idle controls of host mode.
  for (int id : {kHost, kClient, kPort, kOne, kTwo, kConnect}) EXPECT_TRUE(run.enabled(id)) << std::hex << id;
  EXPECT_FALSE(run.enabled(kAddress));
  EXPECT_TRUE(run.visible(kConnect));
  EXPECT_FALSE(run.visible(kDisconnect));
  EXPECT_EQ(run.session()->socket, INVALID_SOCKET);
}

TEST_F(LauncherReporter, HostNobodyJoinedEndsTheSession) {
  WriteSetting(L"Network", L"Port", L"22101");
  LauncherRun run;
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kWaiting));
  ASSERT_TRUE(run.waitForCommunicating());
  Report(run, NobodyJoined, nullptr);
  ASSERT_TRUE(run.waitForLog(kEnded));
  EXPECT_EQ(run.log(), kConnecting + kWaiting + L"参加者がいません。\r\n" + kEnded);
  EXPECT_TRUE(TakeSounds().empty());
}

// A client that asks a port where nobody answers keeps asking for about 5 s;
// the reports below arrive well within that time.
TEST_F(LauncherReporter, ClientStatusLinesOnlyWhenTheCountChangesThenRefusal) {
  WriteSetting(L"Network", L"IsHost", L"0");
  WriteSetting(L"Network", L"Address", L"127.0.0.1");
  WriteSetting(L"Network", L"Port", L"22102");
  LauncherRun run;
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kConnecting));
  ASSERT_TRUE(run.waitForCommunicating());
  EXPECT_TRUE(run.visible(kDisconnect));
  EXPECT_FALSE(run.enabled(kDisconnect)) << "a pending join cannot be cancelled";

  SessionEvent e = Peer(2, 3);
  // Slots count from 0 and the log counts players from 1, so slot 1 is reported as プレイヤー2.
  e.slot = 1;
  Report(run, JoinAccepted, &e);
  EXPECT_TRUE(run.enabled(kDisconnect));
  EXPECT_EQ(g_lastCount, 2);
  // The acceptance has already stored 2, so the first two reports write nothing, the first 3
  // writes a line, the second 3 nothing and the last 2 a line again: two status lines from five
  // reports.
  for (int count : {2, 2, 3, 3, 2}) {
    e = Peer(count, 3);
    Report(run, HostStatus, &e);
    EXPECT_EQ(g_lastCount, count);
  }
  e = {};
  e.reason = 0;
  e.hostVersion = 0x0201;
  Report(run, JoinRefused, &e);
  ASSERT_TRUE(run.waitForLog(kEnded));
  ASSERT_TRUE(run.waitForIdle());
  EXPECT_EQ(run.log(), kConnecting +
                           L"参加が承認されました。（プレイヤー2）（2/3）\r\n"
                           L"開始されるまでしばらくお待ちください...\r\n"
                           L"...参加状況（3/3）\r\n"
                           L"...参加状況（2/3）\r\n"
                           L"参加が拒否されました。（バージョンが違います [2.01]）\r\n" +
                           kEnded);
  // The Idle controls of client mode.
  EXPECT_TRUE(run.enabled(kAddress));
  EXPECT_FALSE(run.enabled(kOne));
  EXPECT_FALSE(run.enabled(kTwo));
  EXPECT_TRUE(run.visible(kConnect));
  EXPECT_FALSE(run.visible(kDisconnect));
  EXPECT_TRUE(TakeSounds().empty());
}

TEST_F(LauncherReporter, ClientRowsThatEndTheAttempt) {
  WriteSetting(L"Network", L"IsHost", L"0");
  WriteSetting(L"Network", L"Address", L"127.0.0.1");
  WriteSetting(L"Network", L"Port", L"22103");
  const struct {
    int32_t code;
    int reason;
    const wchar_t* line;
    const wchar_t* sound;
  } rows[] = {
      {PeerLeft, 0, L"ホストから切断されました。\r\n", L"sound\\leave.wav"},
      {JoinRefused, 1, L"参加が拒否されました。（受付は終了しました）\r\n", nullptr},
      {HostUnreachable, 0, L"ホストに接続できませんでした。アドレスとポート番号を確認してください。\r\n", nullptr},
      {HostSilent, 0, L"20秒間、ホストから通信がありませんでした。\r\n", L"sound\\leave.wav"},
      {PeerTimedOut, 0, L"ホストから応答がありませんでした。\r\n", nullptr},
  };
  // One window serves all rows, so each row after the first also proves that the row before it
  // left the window able to connect again.
  LauncherRun run;
  for (const auto& row : rows) {
    const std::wstring before = run.log();
    run.press(kConnect);
    ASSERT_TRUE(run.waitForCommunicating());
    SessionEvent e = {};
    e.reason = row.reason;
    e.hostVersion = 2;
    // Only the refusal needs a record, for its reason; the other rows must work for a client with
    // a null record.
    Report(run, row.code, row.code == JoinRefused ? &e : nullptr);
    ASSERT_TRUE(WaitUntil([&] { return run.log().size() > before.size() + kConnecting.size() + kEnded.size(); },
                          15000));
    // The length wait above can end when only the connect line and the row's own line are in:
    // "ホストから切断されました。" is 15 characters with its line end, kEnded just 12. Idle comes after kEnded,
    // so this wait is what makes the full comparison valid.
    ASSERT_TRUE(run.waitForIdle()) << row.code;
    EXPECT_EQ(run.log().substr(before.size()), kConnecting + row.line + kEnded) << row.code;
    const std::vector<std::wstring> played = TakeSounds();
    if (row.sound) {
      EXPECT_EQ(played, std::vector<std::wstring>{row.sound}) << row.code;
    } else {
      EXPECT_TRUE(played.empty()) << row.code;
    }
  }
}

TEST_F(LauncherReporter, CautionOnceThenSavedAsZero) {
  WriteSetting(L"Network", L"Port", L"22104");
  WriteSetting(L"Option", L"Caution", L"1");
  {
    LauncherRun run;
    run.press(kConnect);
    ASSERT_TRUE(run.waitForLog(kWaiting));
    ASSERT_TRUE(run.waitForCommunicating());
    std::thread worker([&] { ReportLauncherEvent(PlayStarts, nullptr, run.window()); });
    // The worker waits for the box: a test that leaves early closes it.
    StopAndJoin stop([] { DismissCaution(10000); }, {&worker});
    ASSERT_TRUE(WaitUntil(CautionShown, 10000));
    HWND box = FindWindowW(nullptr, L"ご利用上の注意");
    EXPECT_EQ(GetWindow(box, GW_OWNER), run.window());
    const BoxContents contents = ReadBox(box);
    EXPECT_EQ(contents.text, kCautionNotice);
    EXPECT_EQ(contents.buttons, std::vector<int>{IDOK});
    // The window waits for the player: no close request before the box is closed.
    EXPECT_FALSE(run.enabled(kDisconnect));
    EXPECT_EQ(LauncherPhase(g_launcher.launcherPhase), LauncherPhase::Communicating) << run.log();
    EXPECT_FALSE(run.exited());
    EXPECT_EQ(TakeSounds(), std::vector<std::wstring>{kStartSound});
    ASSERT_TRUE(DismissCaution(5000));
    worker.join();
    EXPECT_EQ(run.waitForExit(), 0u);
  }
  EXPECT_EQ(ReadSetting(L"Option", L"Caution"), L"0");
  {
    LauncherRun run;
    run.press(kConnect);
    ASSERT_TRUE(run.waitForLog(kWaiting));
    ASSERT_TRUE(run.waitForCommunicating());
    std::thread worker([&] { ReportLauncherEvent(PlayStarts, nullptr, run.window()); });
    worker.join();  // returns without waiting for anybody
    EXPECT_EQ(run.waitForExit(), 0u);
    EXPECT_FALSE(CautionShown());
  }
  EXPECT_EQ(ReadSetting(L"Option", L"Caution"), L"0");
}

// --- order of the actions within one report ----------------------------------

// What the window showed at one moment of a report.
struct Snapshot {
  bool start;           // "ゲーム開始" enabled
  bool disconnect;      // "切断" enabled
  bool connectVisible;  // "接続" shown
  LauncherPhase phase;
  bool operator==(const Snapshot& o) const {
    return start == o.start && disconnect == o.disconnect && connectVisible == o.connectVisible &&
           phase == o.phase;
  }
};

// Lets a failed EXPECT_EQ print the snapshot in words instead of raw bytes. The phase is a scoped
// enum and needs the cast to be printed.
std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
  return out << "{start " << s.start << ", disconnect " << s.disconnect << ", connect shown "
             << s.connectVisible << ", phase " << int(s.phase) << "}";
}

// The sound hook and the window procedure receive no context pointer, so what they need lives in
// globals that the test sets before its first report.
HWND spiedWindow = nullptr;
WNDPROC logBoxProcedure = nullptr;
std::vector<Snapshot> atSound, atLine;  // guarded by soundMutex

// Called from the reporting thread as well as the launcher's. It only queries window state and
// sends no messages, so it cannot block on a launcher thread that is busy.
Snapshot TakeSnapshot() {
  auto on = [](int id) { return IsWindowEnabled(GetDlgItem(spiedWindow, id)) != 0; };
  const bool shown = (GetWindowLongW(GetDlgItem(spiedWindow, kConnect), GWL_STYLE) & WS_VISIBLE) != 0;
  return Snapshot{on(kStart), on(kDisconnect), shown, LauncherPhase(g_launcher.launcherPhase)};
}

void SnapshotAtSound(const wchar_t*) {
  std::lock_guard<std::mutex> lock(soundMutex);
  atSound.push_back(TakeSnapshot());
}

// The log box's procedure with a look at the window whenever a line goes in
// (launcher thread).
LRESULT CALLBACK SnapshotAtLine(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  // The snapshot is taken before the message is passed on, so it shows the controls as they stand
  // just before the line appears.
  if (message == EM_REPLACESEL) {
    std::lock_guard<std::mutex> lock(soundMutex);
    atLine.push_back(TakeSnapshot());
  }
  return CallWindowProcW(logBoxProcedure, box, message, wParam, lParam);
}

TEST_F(LauncherReporter, ActionsOfARowRunInTheTableOrder) {
  // Sound, buttons, line; for SessionEnded the line first; for PlayStarts
  // "切断" disabled before the sound.
  constexpr LauncherPhase Comm = LauncherPhase::Communicating;
  // A row tells the order by its two snapshots: for the host's PeerJoined, Start is still disabled
  // at the sound and enabled at the line, so the button changes between them. Host rows come first
  // because the loop only ever switches to client mode, and PlayStarts comes last because it
  // closes the window.
  const struct {
    const char* name;
    int32_t code;
    bool client;      // the window in client mode
    int count;        // record with this count (0: no record)
    Snapshot before;  // set up before the report
    bool sound;
    Snapshot whenSound;
    bool line;
    Snapshot whenLine;
  } rows[] = {
      {"host PeerJoined", PeerJoined, false, 2, {false, true, false, Comm},
       true, {false, true, false, Comm}, true, {true, true, false, Comm}},
      {"host PeerLeft to 1", PeerLeft, false, 1, {true, true, false, Comm},
       true, {true, true, false, Comm}, true, {false, true, false, Comm}},
      {"host PeerTimedOut to 1", PeerTimedOut, false, 1, {true, true, false, Comm},
       true, {true, true, false, Comm}, true, {false, true, false, Comm}},
      {"SessionEnded", SessionEnded, false, 0, {false, false, false, Comm},
       false, {}, true, {false, false, false, Comm}},
      {"client JoinAccepted", JoinAccepted, true, 2, {false, false, false, Comm},
       false, {}, true, {false, true, false, Comm}},
      {"client PeerLeft", PeerLeft, true, 0, {false, true, false, Comm},
       true, {false, true, false, Comm}, true, {false, false, false, Comm}},
      {"PlayStarts", PlayStarts, true, 0, {false, true, false, Comm},
       true, {false, false, false, Comm}, false, {}},
  };
  LauncherRun run;
  spiedWindow = run.window();
  g_launcherSoundPlayer = SnapshotAtSound;
  // The old procedure is known only once this call returns, so no line may be on its way into the
  // log at this moment; no report has been made yet.
  logBoxProcedure = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(run.control(0x4008), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SnapshotAtLine)));
  ASSERT_NE(logBoxProcedure, nullptr);

  for (const auto& row : rows) {
    if (row.client && !run.checked(kClient)) {
      run.press(kClient);
      // The click is only posted; the disabled port-count choice shows that the launcher thread
      // has switched to client mode.
      ASSERT_TRUE(WaitUntil([&] { return !run.enabled(kOne); }, 5000));
    }
    EnableWindow(run.control(kStart), row.before.start);
    EnableWindow(run.control(kDisconnect), row.before.disconnect);
    ShowWindow(run.control(kConnect), row.before.connectVisible ? SW_SHOW : SW_HIDE);
    ShowWindow(run.control(kDisconnect), row.before.connectVisible ? SW_HIDE : SW_SHOW);
    // No connection is made for these rows. The phase and the controls are set by hand so that
    // each report finds the state its row describes.
    g_launcher.launcherPhase = row.before.phase;
    {
      std::lock_guard<std::mutex> lock(soundMutex);
      atSound.clear();
      atLine.clear();
    }
    SessionEvent e = Peer(row.count, 3);
    e.slot = 1;
    Report(run, row.code, row.count ? &e : nullptr);

    // Copied under the lock and compared outside it, since a posted disconnect may still be adding
    // to atLine.
    std::vector<Snapshot> sounds, lines;
    {
      std::lock_guard<std::mutex> lock(soundMutex);
      sounds = atSound;
      lines = atLine;
    }
    ASSERT_EQ(sounds.size(), row.sound ? 1u : 0u) << row.name;
    if (row.sound) {
      EXPECT_EQ(sounds[0], row.whenSound) << row.name << " when the sound plays";
    }
    // A posted disconnect adds its own SessionEnded line later.
    ASSERT_EQ(!lines.empty(), row.line) << row.name;
    if (row.line) {
      EXPECT_EQ(lines[0], row.whenLine) << row.name << " when the line goes in";
    }
    if (row.code == SessionEnded) {
      EXPECT_TRUE(run.visible(kConnect)) << "Idle controls after the line";
      EXPECT_EQ(LauncherPhase(g_launcher.launcherPhase), LauncherPhase::Idle);
    }
    if (row.code == PeerLeft && row.client) {
      // The disconnect must be over before the next row sets its controls, or its SessionEnded
      // would restore Idle in the middle of that row.
      ASSERT_TRUE(run.waitForIdle()) << "the posted disconnect";
    }
  }
  EXPECT_EQ(run.waitForExit(), 0u) << "PlayStarts closed the window";
}

struct SoundCall {
  std::wstring path;
  DWORD flags;
};
std::vector<SoundCall> g_soundCalls;
BOOL WINAPI RecordSoundCall(LPCWSTR sound, HMODULE, DWORD flags) {
  g_soundCalls.push_back({sound ? sound : L"", flags});
  return TRUE;
}

TEST(LauncherSound, MissingOrPresentFilesNeverBlockTheReporter) {
  CreateDirectoryW(L"sound", nullptr);
  // A valid 8-bit mono wave of 100 samples of silence.
  const unsigned char header[44] = {'R', 'I', 'F', 'F', 136, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                    16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0,
                                    1, 0, 8, 0, 'd', 'a', 't', 'a', 100, 0, 0, 0};
  FILE* file = _wfopen(L"sound\\join.wav", L"wb");
  ASSERT_NE(file, nullptr);
  fwrite(header, 1, sizeof header, file);
  // 128 is the midpoint of unsigned 8-bit samples and therefore silence. The number of bytes must
  // agree with the 100 in the header.
  for (int i = 0; i < 100; ++i) fputc(128, file);
  fclose(file);
  // Makes this file surely absent. The test neither writes nor deletes start.wav, so the working
  // folder must not contain one.
  DeleteFileW(L"sound\\leave.wav");
  // The real calls, as the reporter makes them (this machine has no sound
  // device, so they return at once whatever they ask for).
  for (int i = 0; i < 3; ++i) {
    PlayLauncherSound(L"sound\\join.wav");
    PlayLauncherSound(L"sound\\leave.wav");
    PlayLauncherSound(L"sound\\start.wav");
  }
  // What they ask for: a present file is played from its name, asynchronously
  // (the worker thread never waits for the sound) and without the default
  // sound in its place; a missing file asks for nothing, so no default beep.
  g_soundCalls.clear();
  const PlaySoundCall real = g_playSoundCall;
  g_playSoundCall = RecordSoundCall;
  PlayLauncherSound(L"sound\\join.wav");
  PlayLauncherSound(L"sound\\leave.wav");
  PlayLauncherSound(L"sound\\start.wav");
  // Put back before the first assertion, because a failing ASSERT leaves the function and would
  // keep the recorder installed for later tests.
  g_playSoundCall = real;
  ASSERT_EQ(g_soundCalls.size(), 1u) << "only the present file";
  EXPECT_EQ(g_soundCalls[0].path, L"sound\\join.wav");
  const DWORD flags = g_soundCalls[0].flags;
  EXPECT_TRUE(flags & SND_ASYNC) << "played without waiting";
  EXPECT_TRUE(flags & SND_NODEFAULT) << "never the default sound";
  EXPECT_TRUE(flags & SND_FILENAME);
  // Without SND_NOSTOP a new sound may cut off one that is still playing instead of being dropped.
  EXPECT_FALSE(flags & (SND_LOOP | SND_NOSTOP | SND_ALIAS | SND_RESOURCE | SND_MEMORY));
}

}  // namespace
