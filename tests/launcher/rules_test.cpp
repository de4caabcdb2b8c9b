// The launcher's plain logic: the boxes' character filter and paste rule, the
// window title, and the plan for every row of the event reporting table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/EditRules.h"
#include "launcher/ReportPlan.h"

namespace {

// ---------------------------------------------------------------------------
// Character filter

struct CharCase {
  wchar_t ch;
  bool inAddress;
  bool inPort;
};

// The address box takes what an IPv6 address or a host name is written with.
TEST(BoxCharFilter, LetsThroughDigitsEditingKeysAndAddressCharactersInAddressOnly) {
  const CharCase cases[] = {
      {L'0', true, true},  {L'5', true, true},   {L'9', true, true},
      {L'.', true, false}, {L':', true, false}, {L'a', true, false},
      {L'Z', true, false}, {L' ', false, false}, {L'-', true, false},
      {L'%', true, false}, {L'[', true, false}, {L']', true, false},
      {L'_', false, false}, {L'/', false, false}, {L'@', false, false},
      {L'\x3042', false, false},  // あ
      {8, true, true},     // backspace
      {22, true, true},    // Ctrl+V
      {24, true, true},    // Ctrl+X
      {3, false, false},   // Ctrl+C
      {1, false, false},   // Ctrl+A
      {26, false, false},  // Ctrl+Z
      {13, false, false},  // Enter
      {L'\xff11', false, false},  // full-width digit one
  };
  for (const CharCase& c : cases) {
    EXPECT_EQ(IsBoxCharAllowed(c.ch, true), c.inAddress) << "char " << int(c.ch) << " in address box";
    EXPECT_EQ(IsBoxCharAllowed(c.ch, false), c.inPort) << "char " << int(c.ch) << " in port box";
  }
}

// ---------------------------------------------------------------------------
// Paste rule

bool FakeLeadByte(unsigned char byte) { return byte == 0x81; }

// setAddress and setPort tell which boxes the paste changes; a text is compared only where its
// flag is set, so "" beside false is just a filler. intoAddress is the box that receives the paste
// and decides the outcome only when the text has no colon.
struct PasteCase {
  const char* name;
  std::string text;
  bool intoAddress;
  bool setAddress;
  const char* address;
  bool setPort;
  const char* port;
};

TEST(PasteRule, FillsTheBoxesAsTheClipboardTextSays) {
  const PasteCase cases[] = {
      {"digits only into port", "abc 12.34", false, false, "", true, "1234"},
      {"address characters into address", "abc 12.34", true, true, "abc12.34", false, ""},
      {"address and port into port box", "192.168.0.10:7500", false, true, "192.168.0.10", true, "7500"},
      {"address and port into address box", "192.168.0.10:7500", true, true, "192.168.0.10", true, "7500"},
      {"no colon is not cut to the limit", "1234567", false, false, "", true, "1234567"},
      {"no colon into address is not cut", "1.2.3.4.5.6.7.8.9", true, true, "1.2.3.4.5.6.7.8.9", false, ""},
      {"the port cut to its limit", "1234567890.1234567:1234567", false, true, "1234567890.1234567", true, "12345"},
      {"two colons are IPv6 without a port", "2001:db8::5", false, true, "2001:db8::5", false, ""},
      {"IPv6 in brackets with a port", "[2001:db8::5]:7500", false, true, "2001:db8::5", true, "7500"},
      {"IPv6 in brackets, port cut", "[::1]:1234567", true, true, "::1", true, "12345"},
      {"IPv6 in brackets without a port", "[fe80::1%3]", false, true, "fe80::1%3", false, ""},
      {"text around the brackets", "to: [2001:db8::5]:7500.", true, true, "2001:db8::5", true, "7500"},
      {"a host name and its port", "myhome.example.net:7500", false, true, "myhome.example.net", true, "7500"},
      {"colon first gives an empty address", ":80", false, true, "", true, "80"},
      {"colon last gives an empty port", "10.0.0.1:", false, true, "10.0.0.1", true, ""},
      {"nothing usable still sets the target", "abc", false, false, "", true, ""},
      {"empty text changes nothing", "", false, false, "", false, ""},
      {"a double-byte character never counts", "1\x81" "9" "2", false, false, "", true, "12"},
      {"a double-byte colon is no colon", "1\x81:2", true, true, "12", false, ""},
  };
  for (const PasteCase& c : cases) {
    const PasteResult r = ApplyPasteRule(c.text, c.intoAddress, FakeLeadByte);
    EXPECT_EQ(r.setAddress, c.setAddress) << c.name;
    EXPECT_EQ(r.setPort, c.setPort) << c.name;
    if (c.setAddress) {
      EXPECT_EQ(r.address, c.address) << c.name;
    }
    if (c.setPort) {
      EXPECT_EQ(r.port, c.port) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------
// Title

// The port text converts as the C run-time's automatic base converts it (a
// peer converts the same text alike), but only a whole conversion to 1..65535
// names a port.
TEST(PortText, NamesAPortOnlyWhenItConvertsWholeTo1Through65535) {
  // Blanks are accepted in front but not behind, because the conversion skips leading ones and a
  // trailing one is left unconverted. The range is judged on the full value before it is narrowed
  // to 16 bits, and a number too long for the conversion is refused as well.
  const struct {
    const wchar_t* text;
    bool accepted;
    unsigned short port;
  } cases[] = {
      {L"7500", true, 7500},
      {L"1", true, 1},
      {L"65535", true, 65535},
      {L"010", true, 8},          // a leading 0 is octal
      {L"0x1F90", true, 8080},    // and 0x hexadecimal
      {L"  7500", true, 7500},    // leading blanks belong to the conversion
      {L"", false, 0},
      {L"0", false, 0},
      {L"00", false, 0},
      {L"65536", false, 0},
      {L"70000", false, 0},       // cast to 16 bits this was 4464
      {L"08080", false, 0},       // octal ends at the 8: this was 0
      {L"0x", false, 0},
      {L"-1", false, 0},
      {L"7500 ", false, 0},
      {L"75a", false, 0},
      {L"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    // A recognisable starting value: a refused text that wrote to the port, even a 0, would show
    // up in the comparison below.
    unsigned short port = 12345;
    // Prints the length of the text to identify the case, as a narrow stream does not print wide
    // strings.
    EXPECT_EQ(ParsePortText(c.text, &port), c.accepted) << std::wstring(c.text).size();
    const unsigned short expected = c.accepted ? c.port : 12345;  // a refused text leaves it alone
    EXPECT_EQ(port, expected);
  }
  unsigned short port = 0;
  // A null text is refused like an unusable one and must not be read.
  EXPECT_FALSE(ParsePortText(nullptr, &port));
}

TEST(LauncherTitle, ShowsTheVersionAsMajorDotTwoDigits) {
  // The version is read as hexadecimal: the high byte is the major number without a leading zero,
  // the low byte always takes two digits. 0x0A13 becomes A.13 and 0x0202 becomes 2.02.
  const struct {
    uint32_t version;
    const wchar_t* title;
  } cases[] = {
      {0x0202, L"マローランタンオンライン version 2.02"},
      {0x0201, L"マローランタンオンライン version 2.01"},
      {0x0A13, L"マローランタンオンライン version A.13"},
  };
  for (const auto& c : cases) {
    wchar_t title[256];
    FormatLauncherTitle(title, 256, c.version);
    EXPECT_STREQ(title, c.title) << std::hex << c.version;
  }
}

// ---------------------------------------------------------------------------
// Reporting plan, one row per line of the table

SessionEvent Record(uint8_t a, uint8_t b, uint8_t c, uint8_t d, int count, int limit) {
  SessionEvent e = {};
  const uint8_t bytes[4] = {a, b, c, d};
  e.peerAddress = PeerAddressV4(bytes, 7500);
  e.count = count;
  e.limit = limit;
  return e;
}

enum Side { Host, Client };
// Short names keep each row of the table below readable; N means that the report leaves the button
// as it is.
constexpr ButtonChange N = ButtonChange::None;
constexpr ButtonChange On = ButtonChange::Enable;
constexpr ButtonChange Off = ButtonChange::Disable;

// One report and the whole plan expected for it. withRecord decides whether the planner gets a
// pointer to record or null. lastCount is the participant count shown before, and newLastCount is
// the one to remember afterwards, with -1 where the report brings no new count.
struct PlanCase {
  const char* name;
  int32_t code;
  SessionEvent record;
  bool withRecord;
  Side side;
  int32_t lastCount;
  const wchar_t* sound;
  ButtonChange start;
  ButtonChange disconnect;
  const wchar_t* line;
  bool postDisconnect;
  int32_t newLastCount;
};

SessionEvent Joined() { return Record(127, 0, 0, 1, 2, 3); }
SessionEvent Left(int count) { return Record(192, 168, 10, 20, count, 3); }
SessionEvent Accepted() {
  SessionEvent e = Record(0, 0, 0, 0, 2, 3);
  e.slot = 1;
  return e;
}
SessionEvent Refused(int reason, uint32_t version) {
  SessionEvent e = {};
  e.reason = reason;
  e.hostVersion = version;
  return e;
}
SessionEvent Status(int count) { return Record(0, 0, 0, 0, count, 3); }
SessionEvent NotFound(const char* name) {
  SessionEvent e = {};
  e.hostText = name;
  return e;
}
SessionEvent Joined6() {
  SessionEvent e = Record(0, 0, 0, 0, 2, 3);
  uint16_t port = 0;
  ParsePeerAddress("[2001:db8::5]:7500", &e.peerAddress, &port);
  return e;
}
SessionEvent Acked() {
  SessionEvent e = Record(10, 1, 2, 3, 0, 0);
  e.slot = 2;
  return e;
}
SessionEvent Error(int code) {
  SessionEvent e = {};
  e.errorCode = code;
  return e;
}
SessionEvent None() { return SessionEvent{}; }

// No sound is a null pointer, while no line is an empty string. EXPECT_STREQ tells the two apart,
// so a plan must not swap them.
const wchar_t* const kNoSound = nullptr;
const wchar_t* const kNoLine = L"";

TEST(ReportPlan, EveryRowOfTheTable) {
  const PlanCase cases[] = {
      {"host PeerJoined", PeerJoined, Joined(), true, Host, 0, L"sound\\join.wav", On, N,
       L"参加を受け付けました。（127.0.0.1）（2/3）\r\n", false, -1},
      {"host PeerLeft to 2", PeerLeft, Left(2), true, Host, 0, L"sound\\leave.wav", N, N,
       L"参加者から切断されました。（192.168.10.20）（2/3）\r\n", false, -1},
      {"host PeerLeft to 1", PeerLeft, Left(1), true, Host, 0, L"sound\\leave.wav", Off, N,
       L"参加者から切断されました。（192.168.10.20）（1/3）\r\n", false, -1},
      {"client PeerLeft", PeerLeft, None(), false, Client, 2, L"sound\\leave.wav", N, Off,
       L"ホストから切断されました。\r\n", true, -1},
      {"client JoinAccepted", JoinAccepted, Accepted(), true, Client, 0, kNoSound, N, On,
       L"参加が承認されました。（プレイヤー2）（2/3）\r\n開始されるまでしばらくお待ちください...\r\n", false, 2},
      {"JoinRefused closed", JoinRefused, Refused(1, 2), true, Client, 0, kNoSound, N, N,
       L"参加が拒否されました。（受付は終了しました）\r\n", true, -1},
      {"JoinRefused version 0x0201", JoinRefused, Refused(0, 0x0201), true, Client, 0, kNoSound, N, N,
       L"参加が拒否されました。（バージョンが違います [2.01]）\r\n", true, -1},
      {"JoinRefused version high bits ignored", JoinRefused, Refused(0, 0xFFFF0A1B), true, Client, 0,
       kNoSound, N, N, L"参加が拒否されました。（バージョンが違います [10.111]）\r\n", true, -1},
      {"HostStatus same count", HostStatus, Status(2), true, Client, 2, kNoSound, N, N, kNoLine, false, 2},
      {"HostStatus new count", HostStatus, Status(3), true, Client, 2, kNoSound, N, N,
       L"...参加状況（3/3）\r\n", false, 3},
      {"host StartAcknowledged", StartAcknowledged, Acked(), true, Host, 0, kNoSound, N, N,
       L"開始OK。（10.1.2.3）\r\n", false, -1},
      {"SessionEnded", SessionEnded, None(), false, Host, 0, kNoSound, N, N,
       L"通信を終了しました。\r\n", false, -1},
      {"HostUnreachable", HostUnreachable, None(), false, Client, 0, kNoSound, N, N,
       L"ホストに接続できませんでした。アドレスとポート番号を確認してください。\r\n", true, -1},
      {"HostSilent", HostSilent, None(), false, Client, 0, L"sound\\leave.wav", N, N,
       L"20秒間、ホストから通信がありませんでした。\r\n", true, -1},
      {"host PeerTimedOut to 2", PeerTimedOut, Left(2), true, Host, 0, L"sound\\leave.wav", N, N,
       L"参加者から応答がありませんでした。（192.168.10.20）（2/3）\r\n", false, -1},
      {"host PeerTimedOut to 1", PeerTimedOut, Left(1), true, Host, 0, L"sound\\leave.wav", Off, N,
       L"参加者から応答がありませんでした。（192.168.10.20）（1/3）\r\n", false, -1},
      {"client PeerTimedOut is silent", PeerTimedOut, None(), false, Client, 0, kNoSound, N, N,
       L"ホストから応答がありませんでした。\r\n", true, -1},
      {"NobodyJoined", NobodyJoined, None(), false, Host, 0, kNoSound, N, N, L"参加者がいません。\r\n",
       true, -1},
      {"SocketError", SocketError, Error(10048), true, Host, 0, kNoSound, N, N,
       L"通信中にエラーが発生しました。（10048）\r\n", true, -1},
      {"DataReceived ignored", DataReceived, None(), false, Host, 0, kNoSound, N, N, kNoLine, false, -1},
      {"code 8 ignored", 8, None(), false, Client, 0, kNoSound, N, N, kNoLine, false, -1},
      {"HostNotFound names the name", HostNotFound, NotFound("myhome.example.net"), true, Client, 0, kNoSound,
       N, N, L"ホスト名が見つかりません。（myhome.example.net）\r\n", true, -1},
      {"host PeerJoined over IPv6", PeerJoined, Joined6(), true, Host, 0, L"sound\\join.wav", On, N,
       L"参加を受け付けました。（2001:db8::5）（2/3）\r\n", false, -1},
      {"host PeerLeft over IPv6", PeerLeft, Joined6(), true, Host, 0, L"sound\\leave.wav", N, N,
       L"参加者から切断されました。（2001:db8::5）（2/3）\r\n", false, -1},
      {"code 16 ignored", 16, None(), false, Client, 0, kNoSound, N, N, kNoLine, false, -1},
      {"negative code ignored", -1, None(), false, Host, 0, kNoSound, N, N, kNoLine, false, -1},
  };
  for (const PlanCase& c : cases) {
    const ReportPlan p = PlanLauncherReport(c.code, c.withRecord ? &c.record : nullptr, c.side == Host,
                                            c.lastCount);
    if (c.sound) {
      ASSERT_NE(p.sound, nullptr) << c.name;
      EXPECT_STREQ(p.sound, c.sound) << c.name;
    } else {
      EXPECT_EQ(p.sound, nullptr) << c.name;
    }
    EXPECT_EQ(p.start, c.start) << c.name;
    EXPECT_EQ(p.disconnect, c.disconnect) << c.name;
    EXPECT_STREQ(p.line, c.line) << c.name;
    EXPECT_EQ(p.postDisconnect, c.postDisconnect) << c.name;
    EXPECT_EQ(p.newLastCount, c.newLastCount) << c.name;
    EXPECT_EQ(p.restoreIdle, c.code == SessionEnded) << c.name;
    EXPECT_EQ(p.lineFirst, c.code == SessionEnded) << c.name;
    EXPECT_FALSE(p.playStarts) << c.name;
  }
}

TEST(ReportPlan, PlayStartsDisablesDisconnectPlaysStartAndCloses) {
  // The start of play is planned the same way for host and client, and needs no record.
  for (bool isHost : {true, false}) {
    const ReportPlan p = PlanLauncherReport(PlayStarts, nullptr, isHost, 0);
    EXPECT_TRUE(p.playStarts);
    EXPECT_EQ(p.disconnect, ButtonChange::Disable);
    EXPECT_EQ(p.start, ButtonChange::None);
    ASSERT_NE(p.sound, nullptr);
    EXPECT_STREQ(p.sound, L"sound\\start.wav");
    EXPECT_STREQ(p.line, L"");
    EXPECT_FALSE(p.postDisconnect);
  }
}

TEST(ReportPlan, RecordlessReportsOfRecordRowsTouchNothing) {
  // A thread that reports without a record must not make the reporter read
  // one, nor leave half a row done (a sound without its line).
  const struct {
    int32_t code;
    bool isHost;
  } cases[] = {
      {PeerJoined, true},   {PeerLeft, true},          {JoinAccepted, false},
      {HostStatus, false},  {StartAcknowledged, true}, {PeerTimedOut, true},
  };
  for (const auto& c : cases) {
    // The remembered count of 5 would matter only to HostStatus; without a record there is no new
    // count to compare it with.
    const ReportPlan p = PlanLauncherReport(c.code, nullptr, c.isHost, 5);
    EXPECT_EQ(p.sound, nullptr) << c.code;
    EXPECT_EQ(p.start, ButtonChange::None) << c.code;
    EXPECT_EQ(p.disconnect, ButtonChange::None) << c.code;
    EXPECT_STREQ(p.line, L"") << c.code;
    EXPECT_FALSE(p.postDisconnect) << c.code;
    EXPECT_FALSE(p.restoreIdle) << c.code;
    // -1 leaves the remembered count alone, so a later report with a record is still compared with
    // the last real one.
    EXPECT_EQ(p.newLastCount, -1) << c.code;
  }
}

TEST(ReportPlan, RecordlessEndsOfTheAttemptStillPostTheDisconnect) {
  // The reporting thread has closed the socket; only the posted disconnect
  // and its SessionEnded bring the window back to Idle.
  for (int32_t code : {JoinRefused, SocketError}) {
    // The third argument makes SocketError come from a host and JoinRefused from a client, the
    // side that can be refused.
    const ReportPlan p = PlanLauncherReport(code, nullptr, code == SocketError, 0);
    EXPECT_TRUE(p.postDisconnect) << code;
    // The player still gets a line although the details, the reason or the error number, are
    // missing.
    EXPECT_STRNE(p.line, L"") << code;
  }
}

TEST(ReportPlan, LongestLinesFitTheBuffer) {
  SessionEvent e = Record(255, 255, 255, 255, -2147483647 - 1, -2147483647 - 1);
  const ReportPlan p = PlanLauncherReport(PeerTimedOut, &e, true, 0);
  // The whole text is compared, so a line cut short by its buffer would fail here, if only by its
  // missing \r\n.
  EXPECT_EQ(std::wstring(p.line),
            L"参加者から応答がありませんでした。（255.255.255.255）（-2147483648/-2147483648）\r\n");
}

}  // namespace
