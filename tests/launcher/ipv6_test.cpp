// The connection window with IPv6 peers and what a player types: a client
// joining a host on ::1 (its round-trip line names ::1), a host whose
// client on ::1 leaves, the host's own IPv6 address with the copy button
// (screenshot build/artifacts/launcher_ipv6_host.bmp), and a name that
// does not resolve or a text that is no address, each with its line and
// nothing sent. Names come from the resolver seam; ports 22350-22369.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LauncherHarness.h"
#include "launcher/LauncherControls.h"
#include "net/HostLookup.h"
#include "net/LocalAddresses.h"

namespace {

constexpr int kAddress = 0x4002, kPort = 0x4003, kConnect = 0x4006, kDisconnect = 0x4007;
constexpr int kPortMapBox = 0x400B, kCopy = 0x400C;

const std::wstring kConnecting = L"通信を開始します。\r\n";
const std::wstring kWaiting = L"他の参加者からの接続を待っています...\r\n";
const std::wstring kEnded = L"通信を終了しました。\r\n";

class LauncherIpv6 : public testing::Test {
 protected:
  void SetUp() override {
    RemoveFile(SettingsPath());
    RemoveFile(L"mlo.log");
  }
  void TearDown() override {
    g_nameLookupHook = nullptr;
    g_localAddressSource = nullptr;
  }
};

std::wstring ClipboardText() {
  std::wstring text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const wchar_t* locked = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = locked;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

TEST_F(LauncherIpv6, ClientOnIpv6ShowsItsRoundTripLine) {
  WriteSetting(L"Network", L"IsHost", L"0");
  WriteSetting(L"Network", L"Address", L"::1");
  WriteSetting(L"Network", L"Port", L"22350");
  TestPeer host;
  ASSERT_TRUE(host.host(22350, 3));
  LauncherRun run;
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(L"参加が承認されました。（プレイヤー2）（2/3）\r\n"));
  ASSERT_TRUE(run.waitForLog(L"応答時間 1P ::1: ")) << "the host's round trip, named by its IPv6 address";
  // The host's side holds the client by its IPv6 address.
  EXPECT_EQ(host.session()->peers[1].family, AddressFamily::V6);
  host.end();
  ASSERT_TRUE(run.waitForLog(L"ホストから切断されました。\r\n" + kEnded));
  ASSERT_TRUE(run.waitForIdle());
  EXPECT_EQ(ReadSetting(L"Network", L"Address"), L"::1");
}

TEST_F(LauncherIpv6, HostSeesAnIpv6ClientJoinAndLeave) {
  WriteSetting(L"Network", L"Port", L"22352");
  LauncherRun run;
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kWaiting));
  ASSERT_TRUE(run.waitForCommunicating());
  TestPeer client;
  ASSERT_TRUE(client.join(22352, "::1"));
  ASSERT_TRUE(run.waitForLog(L"参加を受け付けました。（::1）（2/3）\r\n"));
  ASSERT_TRUE(client.waitFor(JoinAccepted));
  client.end();
  ASSERT_TRUE(run.waitForLog(L"参加者から切断されました。（::1）（1/3）\r\n"));
  run.press(kDisconnect);
  ASSERT_TRUE(run.waitForIdle());
}

int HostAddresses(LocalAddress* out, int capacity) {
  const char* texts[] = {"fe80::1%3", "2400:4050:a:b:1c2d:3e4f:5a6b:7c8d", "2400:4050:a:b::5"};
  const bool temporary[] = {false, true, false};
  int n = 0;
  for (int k = 0; k < 3 && n < capacity; ++k) {
    PeerAddress a = NoPeerAddress();
    ParsePeerAddress(texts[k], &a, nullptr);
    out[n++] = LocalAddress{a, temporary[k], false};
  }
  return n;
}

TEST_F(LauncherIpv6, HostNamesItsStableIpv6AddressWithTheCopyButton) {
  g_localAddressSource = HostAddresses;
  WriteSetting(L"Network", L"Port", L"22354");
  LauncherRun run;
  EXPECT_FALSE(run.visible(kCopy));
  run.press(kConnect);
  const std::wstring line = L"参加者が入力するアドレス（IPv6）：[2400:4050:a:b::5]:22354\r\n";
  ASSERT_TRUE(run.waitForLog(kWaiting + line)) << "the stable address, not the temporary one";
  EXPECT_TRUE(WaitUntil([&] { return run.visible(kCopy); }, 5000));
  EXPECT_FALSE(run.visible(kPortMapBox)) << "the button stands in the check box's place";
  Sleep(300);
  CreateDirectoryW(L"..\\..\\artifacts", nullptr);
  EXPECT_TRUE(SaveScreenshot(L"..\\..\\artifacts\\launcher_ipv6_host.bmp"));
  run.press(kCopy);
  ASSERT_TRUE(run.waitForLog(L"参加者が入力するアドレスをコピーしました。（[2400:4050:a:b::5]:22354）\r\n"));
  EXPECT_EQ(ClipboardText(), L"[2400:4050:a:b::5]:22354");
  // Pasted into a friend's address box, it fills address and port.
  run.press(kDisconnect);
  ASSERT_TRUE(run.waitForIdle());
  EXPECT_FALSE(run.visible(kCopy));
  EXPECT_TRUE(run.visible(kPortMapBox));
}

TEST_F(LauncherIpv6, NoGlobalAddressNoLine) {
  WriteSetting(L"Network", L"Port", L"22356");
  g_localAddressSource = [](LocalAddress* out, int capacity) {
    if (capacity < 1) return 0;
    PeerAddress a = NoPeerAddress();
    ParsePeerAddress("fd00::5", &a, nullptr);
    out[0] = LocalAddress{a, false, false};
    return 1;
  };
  LauncherRun run;
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kWaiting));
  Sleep(500);
  EXPECT_EQ(run.log().find(L"（IPv6）"), std::wstring::npos);
  EXPECT_FALSE(run.visible(kCopy));
  run.press(kDisconnect);
  ASSERT_TRUE(run.waitForIdle());
}

int NoName(const char*, PeerAddress*, int) { return 0; }

TEST_F(LauncherIpv6, UnknownNameAndBrokenTextEachGetTheirLine) {
  g_nameLookupHook = NoName;
  WriteSetting(L"Network", L"IsHost", L"0");
  WriteSetting(L"Network", L"Address", L"nowhere.example");
  WriteSetting(L"Network", L"Port", L"22358");
  TestPeer host;  // would hear any request
  ASSERT_TRUE(host.host(22358, 3));
  LauncherRun run;
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(kConnecting + L"ホスト名が見つかりません。（nowhere.example）\r\n" + kEnded));
  ASSERT_TRUE(run.waitForIdle());

  // Text that is no address: its line, and the window stays Idle.
  SetWindowTextW(run.control(kAddress), L"192.168.0.256");
  const size_t before = run.log().size();
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(L"アドレスが正しくありません。（192.168.0.256）\r\n"));
  Sleep(300);
  EXPECT_EQ(run.log().substr(before), L"アドレスが正しくありません。（192.168.0.256）\r\n");
  EXPECT_TRUE(run.enabled(kConnect));
  EXPECT_TRUE(run.enabled(kAddress));
  Sleep(700);
  EXPECT_EQ(host.seen(PeerJoined), 0) << "nothing reached the host";
}

// "[2001:db8::5]:7500" pasted fills address and port; a port typed in the
// address box stands for the port box.
TEST_F(LauncherIpv6, PastedIpv6WithPortAndAPortInTheAddressBox) {
  WriteSetting(L"Network", L"IsHost", L"0");
  LauncherRun run;
  ASSERT_TRUE(PutClipboardText("[::1]:22360"));
  SendMessageW(run.control(kAddress), WM_PASTE, 0, 0);
  EXPECT_EQ(run.text(kAddress), L"::1");
  EXPECT_EQ(run.text(kPort), L"22360");
  TestPeer host;
  ASSERT_TRUE(host.host(22360, 3));
  SetWindowTextW(run.control(kPort), L"");
  SetWindowTextW(run.control(kAddress), L"[::1]:22360");
  run.press(kConnect);
  ASSERT_TRUE(run.waitForLog(L"参加が承認されました。（プレイヤー2）（2/3）\r\n"));
  host.end();
  ASSERT_TRUE(run.waitForIdle());
}

}  // namespace
