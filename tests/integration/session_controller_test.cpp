// CreateWindowHook in a test process with the real CreateWindowExA as its
// kept value and the real launcher, driven from a helper thread; plus the
// in-game reporter. The program reruns itself from its working folder, so
// that the mlo.ini beside "the executable" is a file of this test alone.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "MessageBoxes.h"
#include "TestMain.h"
#include "core/GameContext.h"
#include "integration/FileGuards.h"
#include "integration/LoopAgreement.h"
#include "integration/GameWindow.h"
#include "integration/GameEvents.h"
#include "integration/RunEnd.h"
#include "integration/SessionController.h"
#include "launcher/ConnectionWindow.h"
#include "launcher/LauncherControls.h"
#include "launcher/Settings.h"
#include "overlay/Overlay.h"
#include "relay/TurnClient.h"
#include "net/NetSession.h"
#include "net/lobby/Lobby.h"
#include "net/play/EndSession.h"
#include "replay/ReplayLog.h"

namespace {

// HostAndStart types this port into the launcher as the literal text "23301", so the two must
// change together.
constexpr uint16_t kLobbyPort = 23301;
// The title is compared as the raw bytes GetWindowTextA returns. Tests append the playback or
// recording suffix to it, or nothing when the run has no replay.
const char kPlainTitle[] =
    "\x83\x7d\x83\x8d\x81\x5b\x83\x89\x83\x93\x83\x5e\x83\x93\x83\x49\x83\x93\x83\x89\x83\x43"
    "\x83\x93 version 2.02";

// The path has to be absolute for mlo.ini: the private-profile functions look for a bare file name
// in the Windows folder, not in the working folder.
std::wstring Here(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, dir);
  return std::wstring(dir) + L"\\" + name;
}

// A fatal assertion needs a void function and leaves only that function, so after a failed open
// the calling test still runs on.
void WriteFileBytes(const wchar_t* name, const void* bytes, size_t size) {
  FILE* f = _wfopen(name, L"wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes, 1, size, f);
  fclose(f);
}

// Polls up to 500 times with 20 ms between, about 10 s. A window that exists but is not yet
// visible is polled again; on null the callers post nothing.
HWND WaitForLauncher() {
  for (int i = 0; i < 500; ++i) {
    HWND w = FindWindowW(kLauncherClassName, nullptr);
    if (w && IsWindowVisible(w)) return w;
    Sleep(20);
  }
  return nullptr;
}

std::string FileText(const std::wstring& path) {
  std::string text;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return text;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
  fclose(f);
  return text;
}

// Counts whatever matches in the working folder, including the drop.rep and bogus.rep that tests
// here write. Tests therefore compare a count from before with one from after and never expect an
// absolute number.
int CountReplays() {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(L"*.rep", &found);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int n = 0;
  // FindFirstFileW has already delivered the first match, so the count goes up before the next one
  // is asked for.
  do ++n; while (FindNextFileW(h, &found));
  FindClose(h);
  return n;
}

// Plays the game's own window procedure. The playback test expects the hook to replace it with
// GameWindowProc and to keep it in g_context.gameWindowProc.
LRESULT CALLBACK HostGameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return DefWindowProcA(w, m, wp, lp);
}

// The launcher, the hook and the tests share g_context, g_launcherSettings, g_launcherEntry and
// realCreateWindowExA. Tests that loop over cases call SetUp themselves, often after TearDown, so
// both must bear being run more than once in a test.
class Controller : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = HostGameProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "HostGameWindow";
    // Registered once for the whole suite, because a second registration of the same class name in
    // one process fails.
    RegisterClassA(&wc);
  }
  void SetUp() override {
    ResetGameContext();
    realCreateWindowExA = CreateWindowExA;
    g_launcherEntry = RunConnectionWindow;
    // A path left here counts as a dropped replay (see LauncherWithLostDrop), so a drop from an
    // earlier test must not survive into the next.
    std::memset(g_launcherSettings.replayFile, 0, sizeof g_launcherSettings.replayFile);
    // Must come before the WriteSetting below, which creates the file again with that single key.
    // Settings of an earlier case, such as the replay folder, are gone after this.
    DeleteFileW(L"mlo.ini");
    int32_t config[57];
    // Gives 57 values of four bytes, 228 in all: the first nine are 0x10 to 0x18, the other 48 are
    // -1.
    for (int i = 0; i < 57; ++i) config[i] = i < 9 ? 0x10 + i : -1;
    WriteFileBytes(L"keyconfig.dat", config, sizeof config);
    WriteSetting(L"Option", L"Caution", L"0");
  }
  void TearDown() override {
    // Finishing play already ends the session and clears both inPlay and g_context.session, so the
    // DestroyNetSession below is left with sessions that never got into play.
    if (g_context.inPlay) FinishNetworkPlay();
    // The mode leaves Playback before the log is discarded, so at no point does it say Playback
    // with the log already gone.
    if (g_context.mode == SessionMode::Playback) g_context.mode = SessionMode::PlaybackEnded;
    DiscardReplay();
    if (g_context.session) DestroyNetSession(g_context.session);
    // Destroying the window still sends messages to its procedure, and that may be GameWindowProc
    // with the original kept in g_context. ResetGameContext therefore comes last. It also has to
    // be the thread that created the window, which is the one running the test.
    if (g_context.gameWindow) DestroyWindow(g_context.gameWindow);
    ResetGameContext();
  }
  static void WriteSetting(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
    WritePrivateProfileStringW(section, key, value, Here(L"mlo.ini").c_str());
  }
  // Blocks until the launcher has ended, so whatever operates the launcher must already be running
  // on another thread. The title passed in is one that successful runs are expected to replace
  // with kPlainTitle.
  HWND Create() {
    return CreateWindowHook(0, "HostGameWindow", "the game's own title", WS_OVERLAPPEDWINDOW,
                            0, 0, 800, 600, nullptr, nullptr, GetModuleHandleA(nullptr),
                            nullptr);
  }
  std::string Title(HWND w) {
    char title[256] = {};
    GetWindowTextA(w, title, sizeof title);
    return title;
  }
};

TEST_F(Controller, ClosingTheLauncherGivesNoWindowAndNoSession) {
  // Started before Create(), which does not return while the launcher is open. The close is posted
  // rather than sent, so this thread does not wait for the launcher to handle it.
  std::thread driver([] {
    HWND launcher = WaitForLauncher();
    if (launcher) PostMessageW(launcher, WM_CLOSE, 0, 0);
  });
  HWND window = Create();
  driver.join();
  EXPECT_EQ(window, nullptr);
  EXPECT_EQ(g_context.session, nullptr);
  EXPECT_EQ(g_context.gameWindow, nullptr);
  EXPECT_EQ(g_context.inPlay, 0);
}

// Drops `path` on the launcher as the shell does.
void DropFile(HWND launcher, const std::wstring& path) {
  // The two extra characters are the path's terminator and the empty string that ends the list.
  // GHND zeroes the block, so copying the bare characters is enough. A path of 10 characters takes
  // 20 + 12 * 2 = 44 bytes.
  const size_t bytes = sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t);
  HGLOBAL drop = GlobalAlloc(GHND, bytes);
  DROPFILES* files = static_cast<DROPFILES*>(GlobalLock(drop));
  files->pFiles = sizeof(DROPFILES);
  files->fWide = TRUE;
  std::memcpy(reinterpret_cast<uint8_t*>(files) + sizeof(DROPFILES), path.c_str(),
              path.size() * sizeof(wchar_t));
  GlobalUnlock(drop);
  // The block is not freed here: whoever receives WM_DROPFILES releases it with DragFinish.
  PostMessageW(launcher, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
}

TEST_F(Controller, ADroppedReplayFileStartsAPlayback) {
  const uint8_t replay[] = {'M', 'L', 'R', 'P', 9, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0,
                            1, 0, 2, 0, 4, 0};
  WriteFileBytes(L"drop.rep", replay, sizeof replay);
  WriteSetting(L"Replay", L"Folder", L"C:\\no\\such\\folder");  // not checked for a replay
  std::thread driver([] {
    HWND launcher = WaitForLauncher();
    if (launcher) DropFile(launcher, Here(L"drop.rep"));
  });
  HWND window = Create();
  driver.join();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(Title(window), std::string(kPlainTitle) + " [\x8d\xc4\x90\xb6\x92\x86]");
  EXPECT_EQ(static_cast<int>(g_context.mode.load()), static_cast<int>(SessionMode::Playback));
  EXPECT_EQ(g_context.inPlay, 0);
  EXPECT_EQ(g_context.session, nullptr) << "no network session, so no network thread";
  ASSERT_NE(g_context.replay, nullptr);
  EXPECT_EQ(g_context.replay->loopNumber, 9u);
  EXPECT_EQ(g_context.gameWindow, window);
  EXPECT_EQ(GetWindowLongPtrA(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(GameWindowProc));
  EXPECT_EQ(g_context.gameWindowProc, HostGameProc);
}

// Covers two points of failure: the key configuration, where no launcher needs operating, and the
// replay, which is known only once the launcher has taken the drop. Both must end with one box, no
// window and nothing left in g_context.
TEST_F(Controller, FailuresBeforeTheWindowShowTheirMessageAndCreateNothing) {
  const std::wstring keyConfigFailed =
      L"keyconfig.dat\u306e\u8aad\u307f\u8fbc\u307f\u306b\u5931\u6557\u3057\u307e\u3057\u305f"
      L"\u3002";
  const std::wstring replayFailed =
      L"\u30ea\u30d7\u30ec\u30a4\u30d5\u30a1\u30a4\u30eb\u306e\u8aad\u307f\u8fbc\u307f\u306b"
      L"\u5931\u6557\u3057\u307e\u3057\u305f\u3002";
  for (bool noKeyConfig : {true, false}) {
    SCOPED_TRACE(noKeyConfig ? "keyconfig.dat missing" : "replay not loadable");
    if (noKeyConfig) DeleteFileW(L"keyconfig.dat");
    // The 12 bytes leave out the terminator. They do not start with "MLRP" as the loadable replays
    // in these tests do.
    WriteFileBytes(L"bogus.rep", "not a replay", 12);
    std::thread driver([noKeyConfig] {
      if (noKeyConfig) return;
      HWND launcher = WaitForLauncher();
      if (launcher) DropFile(launcher, Here(L"bogus.rep"));
    });
    // Starts as a non-null value so that the null check below proves Create() really returned
    // null.
    HWND window = reinterpret_cast<HWND>(1);
    // A message box blocks the thread that shows it, so Create() runs inside AnswerBoxes, which
    // answers with OK and hands back what was shown.
    auto boxes = AnswerBoxes({IDOK}, [&] { window = Create(); }, 15000);
    driver.join();
    EXPECT_EQ(window, nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, noKeyConfig ? keyConfigFailed : replayFailed);
    EXPECT_TRUE(boxes[0].hasOk);
    EXPECT_EQ(boxes[0].owner, nullptr) << "no game window yet";
    EXPECT_EQ(g_context.session, nullptr);
    EXPECT_EQ(g_context.replay, nullptr);
    // Writes keyconfig.dat again, which the first round deleted. Without it the second round would
    // fail on the key configuration and never reach the replay.
    SetUp();
  }
}

// Hosts in the launcher, lets a client session of the test join, starts.
// When the start never becomes possible, disconnects and closes the launcher
// so that the run is abandoned instead of waiting for a player; the log box's
// text is kept in *log.
void HostAndStart(NetSession* client, std::wstring* log) {
  HWND launcher = WaitForLauncher();
  if (!launcher) return;
  // Setting the text of a control on another thread returns only after that thread has handled it,
  // so the port is in place before the posted Connect command is read.
  SetWindowTextW(GetDlgItem(launcher, kIdPort), L"23301");
  PostMessageW(launcher, WM_COMMAND, kIdConnect, 0);
  const char address[16] = "127.0.0.1";
  HWND start = GetDlgItem(launcher, kIdStart);
  // A join may be sent before the host is listening, so it is repeated. One attempt waits 300 ms
  // and then up to 400 * 20 ms = 8 s for the Start button; three take about 25 s at the longest.
  for (int attempt = 0; attempt < 3 && !IsWindowEnabled(start); ++attempt) {
    Sleep(300);
    StartJoin(client, address, kLobbyPort);
    for (int i = 0; i < 400 && !IsWindowEnabled(start); ++i) Sleep(20);
  }
  wchar_t text[2048] = {};
  // Read before either way of ending the launcher, since the log box goes away with its window.
  GetWindowTextW(GetDlgItem(launcher, kIdLog), text, 2048);
  *log = text;
  if (!IsWindowEnabled(start)) {
    PostMessageW(launcher, WM_COMMAND, kIdDisconnect, 0);
    // Gives the disconnect time to finish before the close is posted. Create() then returns null,
    // and the test reports that together with the log text.
    Sleep(6000);
    PostMessageW(launcher, WM_CLOSE, 0, 0);
    return;
  }
  PostMessageW(launcher, WM_COMMAND, kIdStart, 0);
}

TEST_F(Controller, OnlinePlayTitleFollowsTheReplayFolder) {
  const std::wstring folderMissing =
      L"\u6307\u5b9a\u3055\u308c\u305f\u30ea\u30d7\u30ec\u30a4\u30d5\u30a9\u30eb\u30c0\u306f"
      L"\u5b58\u5728\u3057\u307e\u305b\u3093\u3002\r\n\u30ea\u30d7\u30ec\u30a4\u30c7\u30fc\u30bf"
      L"\u306f\u4fdd\u5b58\u3055\u308c\u307e\u305b\u3093\u3002";
  const std::wstring folderTooLong =
      L"\u6307\u5b9a\u3055\u308c\u305f\u30ea\u30d7\u30ec\u30a4\u30d5\u30a9\u30eb\u30c0\u306e"
      L"\u30d1\u30b9\u304c\u9577\u3059\u304e\u307e\u3059\u3002\r\n\u30ea\u30d7\u30ec\u30a4"
      L"\u30c7\u30fc\u30bf\u306f\u4fdd\u5b58\u3055\u308c\u307e\u305b\u3093\u3002";
  wchar_t here[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, here);
  // An existing folder with no room for "\\YYYYMMDD_hhmmss.rep" in 256 units.
  std::wstring longFolder = std::wstring(here) + L"\\";
  while (longFolder.size() < 236) longFolder += L'L';
  CreateDirectoryW(longFolder.c_str(), nullptr);
  ASSERT_NE(GetFileAttributesW(longFolder.c_str()), INVALID_FILE_ATTRIBUTES);
  struct Case {
    const char* name;
    std::wstring folder;
    const char* suffix;
    SessionMode mode;
    std::wstring message;  // shown before the window, or empty
  };
  const Case cases[] = {
      {"missing folder", L"C:\\no\\such\\folder", "", SessionMode::NoReplay, folderMissing},
      {"folder present", here, " [\x8b\x4c\x98\x5e\x92\x86]", SessionMode::Recording, L""},
      {"folder too long for the replay names", longFolder, "", SessionMode::NoReplay, folderTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSetting(L"Replay", L"Folder", c.folder.c_str());
    NetSession* client = CreateNetSession();
    std::wstring log;
    std::thread driver([client, &log] { HostAndStart(client, &log); });
    HWND window = nullptr;
    std::vector<SeenBox> boxes;
    if (!c.message.empty()) {
      boxes = AnswerBoxes({IDOK}, [&] { window = Create(); }, 30000);
    } else {
      window = Create();
    }
    driver.join();
    ASSERT_NE(window, nullptr) << "launcher log: " << std::string(log.begin(), log.end());
    if (!c.message.empty()) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.message);
      EXPECT_EQ(boxes[0].owner, nullptr) << "no game window yet";
    }
    EXPECT_EQ(Title(window), std::string(kPlainTitle) + c.suffix);
    EXPECT_EQ(static_cast<int>(g_context.mode.load()), static_cast<int>(c.mode));
    EXPECT_EQ(g_context.inPlay, 1);
    ASSERT_NE(g_context.session, nullptr);
    EXPECT_EQ(g_context.localSlot, 0);
    EXPECT_EQ(g_context.session->eventHandler, ReportGameEvent);
    EXPECT_EQ(g_context.session->eventContext, window);
    EXPECT_NE(g_context.session->playThread, nullptr) << "in-game receive thread started";

    if (c.mode == SessionMode::NoReplay) {
      const int before = CountReplays();
      FinishNetworkPlay();
      EXPECT_EQ(CountReplays(), before) << "an unrecorded game writes no replay";
      EXPECT_EQ(static_cast<int>(g_context.mode.load()), static_cast<int>(SessionMode::NoReplay));
      EXPECT_EQ(g_context.session, nullptr);
      EXPECT_EQ(g_context.inPlay, 0);
    }
    EndSession(client);
    DestroyNetSession(client);
    TearDown();
    SetUp();
  }
}

// A replay dropped in one run, then an mlo.ini that cannot be written: the
// next run's launcher cannot clear Replay/File, and the online game the
// player hosts must start all the same, not the old replay.
TEST_F(Controller, AReplayLeftInAReadOnlySettingsFileIsNotPlayedAtTheNextStart) {
  const uint8_t replay[] = {'M', 'L', 'R', 'P', 9, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0,
                            1, 0, 2, 0, 4, 0};
  WriteFileBytes(L"drop.rep", replay, sizeof replay);
  std::thread dropper([] {
    HWND launcher = WaitForLauncher();
    if (launcher) DropFile(launcher, Here(L"drop.rep"));
  });
  HWND played = Create();
  dropper.join();
  ASSERT_NE(played, nullptr);
  ASSERT_EQ(static_cast<int>(g_context.mode.load()), static_cast<int>(SessionMode::Playback));
  TearDown();

  // The next run, as a new process starts it: nothing dropped yet.
  std::memset(g_launcherSettings.replayFile, 0, sizeof g_launcherSettings.replayFile);
  const std::wstring ini = Here(L"mlo.ini");
  wchar_t left[MAX_PATH] = {};
  GetPrivateProfileStringW(L"Replay", L"File", L"", left, MAX_PATH, ini.c_str());
  ASSERT_EQ(std::wstring(left), Here(L"drop.rep"));
  // Held open for reading by another handle that shares no writing: every
  // write fails, as on a read-only file (which the test's root user could
  // still write).
  struct Holder {
    HANDLE file;
    ~Holder() { CloseHandle(file); }
  } holder{CreateFileW(ini.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr)};
  ASSERT_NE(holder.file, INVALID_HANDLE_VALUE);
  const std::string before = FileText(ini);
  WritePrivateProfileStringW(L"Replay", L"File", L"", ini.c_str());
  ASSERT_EQ(FileText(ini), before) << "the settings file must refuse writes for this test";

  NetSession* client = CreateNetSession();
  std::wstring log;
  std::thread driver([client, &log] { HostAndStart(client, &log); });
  HWND window = Create();
  driver.join();
  ASSERT_NE(window, nullptr) << "launcher log: " << std::string(log.begin(), log.end());
  EXPECT_EQ(FileText(ini), before) << "the old value could not be cleared";
  EXPECT_EQ(Title(window), kPlainTitle) << "no playback mark";
  EXPECT_EQ(static_cast<int>(g_context.mode.load()), static_cast<int>(SessionMode::NoReplay));
  EXPECT_EQ(g_context.inPlay, 1) << "the online game the player started";
  EXPECT_EQ(g_context.replay, nullptr);
  ASSERT_NE(g_context.session, nullptr);
  EXPECT_NE(g_context.session->playThread, nullptr);
  FinishNetworkPlay();
  EndSession(client);
  DestroyNetSession(client);
}

// Has the signature of CreateWindowExA so that it can take the place of realCreateWindowExA, and
// fails as a refused creation does, with null.
HWND WINAPI NoWindow(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                     LPVOID) {
  return nullptr;
}

TEST_F(Controller, AGameWindowThatCannotBeMadeLeavesNoSessionReplayOrMode) {
  const uint8_t replay[] = {'M', 'L', 'R', 'P', 9, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0,
                            1, 0, 2, 0, 4, 0};
  WriteFileBytes(L"drop.rep", replay, sizeof replay);
  realCreateWindowExA = NoWindow;
  std::thread driver([] {
    HWND launcher = WaitForLauncher();
    if (launcher) DropFile(launcher, Here(L"drop.rep"));
  });
  HWND window = Create();
  driver.join();
  EXPECT_EQ(window, nullptr);
  EXPECT_EQ(g_context.gameWindow, nullptr);
  EXPECT_EQ(g_context.session, nullptr);
  EXPECT_EQ(g_context.replay, nullptr);
  EXPECT_EQ(static_cast<int>(g_context.mode.load()), static_cast<int>(SessionMode::NoReplay))
      << "the save-data guards of a playback stay off";
  EXPECT_EQ(g_context.inPlay, 0);
}

// The launcher closing for a dropped replay whose path never reached
// mlo.ini (a file that cannot be written, an executable's path too long for
// the file's): the drop is known, the settings file does not name it.
unsigned __stdcall LauncherWithLostDrop(void*) {
  // Fills only the field in memory and leaves mlo.ini alone; that difference is what the hook has
  // to notice.
  wcscpy(g_launcherSettings.replayFile, L"C:\\replays\\lost.rep");
  return kLauncherGoOn;
}

TEST_F(Controller, ADroppedReplayThatNeverArrivesIsToldAndTheGameRunsOffline) {
  const std::wstring notHandedOver =
      L"\u30ea\u30d7\u30ec\u30a4\u30d5\u30a1\u30a4\u30eb\u306e\u6307\u5b9a\u3092\u53d7\u3051"
      L"\u53d6\u308c\u307e\u305b\u3093\u3067\u3057\u305f\u3002\r\n\u30aa\u30d5\u30e9\u30a4"
      L"\u30f3\u3067\u8d77\u52d5\u3057\u307e\u3059\u3002";
  wchar_t here[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, here);
  // A folder that would make the run a recording: an offline game records nothing.
  const std::wstring folders[] = {L"", here};
  for (const std::wstring& folder : folders) {
    SCOPED_TRACE(folder.empty() ? "no replay folder" : "a replay folder");
    WriteSetting(L"Replay", L"Folder", folder.c_str());
    g_launcherEntry = LauncherWithLostDrop;
    HWND window = nullptr;
    auto boxes = AnswerBoxes({IDOK}, [&] { window = Create(); }, 15000);
    ASSERT_NE(window, nullptr) << "the game runs";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, notHandedOver);
    EXPECT_TRUE(boxes[0].hasOk);
    EXPECT_EQ(boxes[0].owner, nullptr) << "no game window yet";
    EXPECT_EQ(Title(window), kPlainTitle);
    EXPECT_EQ(static_cast<int>(g_context.mode.load()), static_cast<int>(SessionMode::NoReplay));
    EXPECT_EQ(g_context.inPlay, 0) << "offline: no online game on a session never opened";
    EXPECT_EQ(g_context.session, nullptr);
    EXPECT_EQ(g_context.replay, nullptr);
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(GameWindowProc));
    TearDown();
    SetUp();
  }
}

int launcherRuns = 0;
// Only the first run opens the real launcher. A further one would find no driver left to operate
// it and would hang the test; abandoning at once lets the count of runs report it instead.
unsigned __stdcall CountedLauncher(void* version) {
  return ++launcherRuns == 1 ? RunConnectionWindow(version) : kLauncherAbandon;
}
HWND innerWindow = nullptr;
// The game creating a window of its own from inside the creation of its main
// window (as from its WM_CREATE).
HWND WINAPI CreateWithInnerWindow(DWORD exStyle, LPCSTR className, LPCSTR name, DWORD style,
                                  int x, int y, int w, int h, HWND parent, HMENU menu,
                                  HINSTANCE instance, LPVOID parameter) {
  // Put back before the nested hook call: that call creates its window through this pointer and
  // would otherwise enter this function again without end.
  realCreateWindowExA = CreateWindowExA;
  innerWindow = CreateWindowHook(0, "HostGameWindow", "inner window", WS_POPUP, 0, 0, 10, 10,
                                 nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  return CreateWindowExA(exStyle, className, name, style, x, y, w, h, parent, menu, instance,
                         parameter);
}

TEST_F(Controller, AWindowMadeWhileTheGameWindowIsCreatedPassesStraightThrough) {
  const uint8_t replay[] = {'M', 'L', 'R', 'P', 9, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0,
                            1, 0, 2, 0, 4, 0};
  WriteFileBytes(L"drop.rep", replay, sizeof replay);
  launcherRuns = 0;
  innerWindow = nullptr;
  g_launcherEntry = CountedLauncher;
  realCreateWindowExA = CreateWithInnerWindow;
  std::thread driver([] {
    HWND launcher = WaitForLauncher();
    if (launcher) DropFile(launcher, Here(L"drop.rep"));
  });
  HWND window = Create();
  driver.join();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(launcherRuns, 1) << "the run is decided once";
  ASSERT_NE(innerWindow, nullptr);
  EXPECT_EQ(Title(innerWindow), "inner window");
  EXPECT_EQ(g_context.gameWindow, window);
  EXPECT_EQ(static_cast<int>(g_context.mode.load()), static_cast<int>(SessionMode::Playback));
  EXPECT_NE(g_context.replay, nullptr);
  DestroyWindow(innerWindow);
}

unsigned __stdcall LauncherThatMustNotRun(void*) {
  // The failure is recorded without stopping the test, and the abandon below lets the hook return.
  ADD_FAILURE() << "the launcher ran for a second window";
  return kLauncherAbandon;
}

TEST_F(Controller, WindowsAfterTheGameWindowAreCreatedUnchanged) {
  // Made with the real function, past the hook, so that a set g_context.gameWindow is all that
  // marks the game window as existing. TearDown destroys it through that field.
  HWND game = CreateWindowExA(0, "HostGameWindow", "game", WS_POPUP, 0, 0, 10, 10, nullptr,
                              nullptr, GetModuleHandleA(nullptr), nullptr);
  g_context.gameWindow = game;
  g_launcherEntry = LauncherThatMustNotRun;
  HWND second = CreateWindowHook(0, "HostGameWindow", "second window", WS_POPUP, 0, 0, 10, 10,
                                 nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Title(second), "second window");
  EXPECT_EQ(g_context.gameWindow, game);
  EXPECT_EQ(g_context.session, nullptr);
  DestroyWindow(second);
}

// Launchers that end as if play had started, leaving a session on which
// StartInGame must refuse: no socket open, or the host's lobby still running.
unsigned __stdcall GoOnWithoutSocket(void*) { return kLauncherGoOn; }
unsigned __stdcall GoOnWithLobbyRunning(void*) {
  // Uses the session in g_context, which must therefore exist before the launcher entry is called.
  // If the port cannot be opened, abandoning makes the test fail on its missing window rather than
  // pass on another cause.
  return StartHost(g_context.session, kLobbyPort, 3) ? kLauncherGoOn : kLauncherAbandon;
}

TEST_F(Controller, AStartOfPlayThatFailsTellsThePlayerAndRunsOffline) {
  wchar_t here[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, here);
  const std::wstring ended = L"\u901a\u4fe1\u3092\u7d42\u4e86\u3057\u307e\u3057\u305f\u3002";
  struct Case {
    const char* name;
    LauncherEntry launcher;
  };
  const Case cases[] = {{"no socket", GoOnWithoutSocket},
                        {"lobby still running", GoOnWithLobbyRunning}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSetting(L"Replay", L"Folder", here);  // would record
    const int replaysBefore = CountReplays();
    g_launcherEntry = c.launcher;
    HWND window = nullptr;
    std::vector<SeenBox> boxes = AnswerBoxes({IDOK}, [&] { window = Create(); }, 30000);
    ASSERT_NE(window, nullptr) << "the game gets its window and runs on";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, ended);
    EXPECT_EQ(boxes[0].owner, window);
    EXPECT_EQ(g_context.inPlay, 0) << "no online run without an exchange";
    EXPECT_EQ(g_context.session, nullptr);
    EXPECT_EQ(g_context.replay, nullptr);
    EXPECT_EQ(static_cast<int>(g_context.mode.load()), static_cast<int>(SessionMode::NoReplay));
    EXPECT_EQ(Title(window), kPlainTitle) << "nothing is recorded";
    EXPECT_EQ(CountReplays(), replaysBefore);
    TearDown();
    SetUp();
  }
  // The lobby's port was closed with the session: a new host can bind it.
  NetSession* again = CreateNetSession();
  EXPECT_EQ(StartHost(again, kLobbyPort, 3), 1);
  EndSession(again);
  DestroyNetSession(again);
}

// Two threads race to end the same play, and the later one must find nothing left to end, or the
// session would be destroyed twice. A round needs a new session and inPlay at 1 because the end
// before it cleared both.
TEST_F(Controller, TwoEndsAtOnceEndOnce) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    g_context.session = CreateNetSession();
    g_context.inPlay = 1;
    std::thread other([] { FinishNetworkPlay(); });
    FinishNetworkPlay();
    other.join();
    EXPECT_EQ(g_context.session, nullptr);
    EXPECT_EQ(g_context.inPlay, 0);
  }
}

TEST_F(Controller, TheInGameReporterPostsOnlyFourEvents) {
  // Posted messages go to the queue of the thread that created the window, so this thread can read
  // them back below without a message loop.
  HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                nullptr, nullptr);
  SessionEvent event{};
  // The value 42 stands at offset 4 in little-endian order. The first two bytes differ from the
  // chat lines of the next test in the second one, 0x05 against 0x06.
  uint8_t loop[8] = {0x01, 0x05, 0, 0, 42, 0, 0, 0};
  event.slot = 2;
  event.data = loop;
  event.length = 8;
  // Reports sixteen codes with one and the same record, so whether something is posted depends on
  // the code alone.
  for (int32_t code = 0; code <= 15; ++code) ReportGameEvent(code, &event, window);
  struct Posted {
    UINT message;
    LPARAM lParam;
  };
  std::vector<Posted> posted;
  MSG msg;
  // The filter takes only 0xC000 to 0xC0FF and leaves the window's other messages in the queue.
  while (PeekMessageW(&msg, window, 0xC000, 0xC0FF, PM_REMOVE)) {
    posted.push_back({msg.message, msg.lParam});
    EXPECT_EQ(msg.wParam, 0u);
  }
  ASSERT_EQ(posted.size(), 4u);
  // Listed in the order the loop reported them, since posted messages keep their order.
  const UINT expected[4] = {MsgPeerLeft, MsgDataReceived, MsgPeerTimedOut, MsgNetworkError};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(posted[i].message, expected[i]);
    // Each message carries its own copy of the record and payload: the
    // session's record is overwritten by the next report.
    const auto* copy = reinterpret_cast<const SessionEvent*>(posted[i].lParam);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &event);
    EXPECT_EQ(copy->slot, 2);
    ASSERT_EQ(copy->length, 8);
    EXPECT_NE(copy->data, loop);
    EXPECT_EQ(std::memcmp(copy->data, loop, sizeof loop), 0);
    if (i > 0) {
      EXPECT_NE(posted[i].lParam, posted[i - 1].lParam);
    }
  }
  // Overwriting the session's record afterwards changes none of the copies.
  loop[4] = 99;
  // Entry 1 is the MsgDataReceived message; its copy still holds the old 42 after the buffer was
  // changed to 99.
  EXPECT_EQ(reinterpret_cast<const SessionEvent*>(posted[1].lParam)->data[4], 42);
  uint32_t value = 0;
  EXPECT_TRUE(TakeLoopNumberRecord(&g_loopNumberRecords, 2, &value))
      << "the loop-number record was kept apart on the network thread";
  EXPECT_EQ(value, 42u);
  DestroyWindow(window);
}

// The host's relays lost during play: the players' reported by the in-game
// receive thread, the watchers' by the watch thread, each carried to the
// game window, which writes the lobby's line for it to mlo.log and the chat
// history (the launcher is gone by then). Other watch events post nothing.
TEST_F(Controller, TheRelaysLostInPlayGoToTheLogAndTheHistory) {
  const struct {
    const char* name;
    bool watchers;
    UINT message;
    const wchar_t* line;
    const wchar_t* chat;  // a line past the chat's 80 columns gives its first sentence
  } cases[] = {
      {"players' relay", false, MsgRelayLost,
       L"中継サーバーとの中継が切れました。中継を通した参加者は接続できなくなります。",
       L"[4] 中継サーバーとの中継が切れました。中継を通した参加者は接続できなくなります。"},
      {"watchers' relay", true, MsgWatchRelayLost,
       L"中継サーバーとの観戦の中継が切れました。中継を通した観戦者は接続できなくなります。",
       L"[4] 中継サーバーとの観戦の中継が切れました。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  nullptr, nullptr);
    DeleteFileW(L"mlo.log");
    g_launcherSettings.logToFile = 1;
    StoreChatOverlay(CreateChatOverlay(nullptr));
    ASSERT_NE(g_context.chatOverlay, nullptr);
    if (c.watchers) {
      WatchEvent joined{};
      ReportGameWatchEvent(WatcherJoined, &joined, window);
      WatchEvent lost{};
      lost.reason = static_cast<int32_t>(TurnFailure::Lost);
      ReportGameWatchEvent(WatchRelayFailed, &lost, window);
    } else {
      SessionEvent event{};
      event.relayFailure = static_cast<int32_t>(TurnFailure::Lost);
      ReportGameEvent(RelayFailed, &event, window);
      event.relayFailure = 0;  // the session's record is overwritten; the message keeps its copy
    }
    MSG msg;
    int posted = 0;
    while (PeekMessageW(&msg, window, 0xC000, 0xC0FF, PM_REMOVE)) {
      ++posted;
      EXPECT_EQ(msg.message, c.message);
      GameWindowProc(window, msg.message, msg.wParam, msg.lParam);
    }
    EXPECT_EQ(posted, 1);
    const std::wstring line = c.line;
    const std::wstring inFile = L"\xFEFF" + line + L"\r\n";
    EXPECT_EQ(FileText(L"mlo.log"),
              std::string(reinterpret_cast<const char*>(inFile.data()), inFile.size() * sizeof(wchar_t)));
    bool inHistory = false;
    for (const auto& h : g_context.chatOverlay->historyLines) inHistory |= std::wstring(h) == c.chat;
    EXPECT_TRUE(inHistory) << "in the chat history";
    DestroyChatOverlay();
    DeleteFileW(L"mlo.log");
    DestroyWindow(window);
  }
}

TEST_F(Controller, TwoChatLinesReportedBeforeTheWindowLooksStayApart) {
  HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                nullptr, nullptr);
  // The session reports both lines through its one record and buffer.
  SessionEvent record{};
  uint8_t buffer[16] = {};
  record.slot = 1;
  record.data = buffer;
  record.length = 8;
  const uint8_t first[8] = {0x01, 0x06, 0, 0, 'a', 0, 0, 0};
  const uint8_t second[8] = {0x01, 0x06, 0, 0, 'b', 0, 0, 0};
  std::memcpy(buffer, first, 8);
  ReportGameEvent(DataReceived, &record, window);
  std::memcpy(buffer, second, 8);
  ReportGameEvent(DataReceived, &record, window);
  // A report without a record still gives the window one to read.
  ReportGameEvent(PeerLeft, nullptr, window);
  std::vector<const SessionEvent*> seen;
  MSG msg;
  while (PeekMessageW(&msg, window, 0xC000, 0xC0FF, PM_REMOVE))
    seen.push_back(reinterpret_cast<const SessionEvent*>(msg.lParam));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(std::memcmp(seen[0]->data, first, 8), 0);
  EXPECT_EQ(std::memcmp(seen[1]->data, second, 8), 0);
  ASSERT_NE(seen[2], nullptr);
  EXPECT_TRUE(PeerAddressEmpty(seen[2]->peerAddress));
  EXPECT_EQ(seen[2]->data, nullptr);
  DestroyWindow(window);
}

}  // namespace

// Reruns this program from a copy in the working folder (see the top).
int main(int argc, char** argv) {
  if (GetEnvironmentVariableW(L"MLO_CONTROLLER_COPY", nullptr, 0) == 0) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring copy = Here(L"controller_copy.exe");
    if (!CopyFileW(self, copy.c_str(), FALSE)) return 3;
    SetEnvironmentVariableW(L"MLO_CONTROLLER_COPY", L"1");
    std::wstring line = L"\"" + copy + L"\"";
    for (int i = 1; i < argc; ++i) {
      line += L" ";
      for (const char* c = argv[i]; *c; ++c) line += static_cast<wchar_t>(*c);
    }
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(copy.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &start, &process)) {
      return 4;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(code);
  }
  return RunTests(argc, argv);
}
