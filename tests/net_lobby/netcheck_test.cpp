// mlo_netcheck as players run it: a host and clients, each in its own Wine
// process, complete a lobby and the start over loopback; plus the event and
// Japanese log lines it prints, and the host's own IPv6 address line.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "NetCheck.h"
#include "NetcheckTool.h"
#include "PeerText.h"
#include "net/LocalAddresses.h"

namespace {

using netcheck_tool::ToolPath;

// One child process with its standard output (and error) read into a string.
class Child {
 public:
  // Both pipes are created inheritable, then the parent's two ends are taken out of inheritance,
  // so that the child receives just the ends it uses. A failed start leaves process_ null and
  // Started() false; the reading thread is still created and ends at once, because no write end of
  // the output pipe stays open.
  explicit Child(const std::string& arguments) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, inRead;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&inRead, &stdinWrite_, &inherit, 0);
    // CreateProcessA below inherits every inheritable handle. A child holding the write end of its
    // own input pipe would never see end of file there.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(stdinWrite_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = outWrite;
    // The quotes keep a path with spaces in one piece. The string is not const because
    // CreateProcess takes a writable command line.
    std::string command = "\"" + ToolPath() + "\" " + arguments;
    PROCESS_INFORMATION pi = {};
    started_ = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // The parent must give up its copy of the write end: ReadFile reports the end of the pipe only
    // when the last writer is gone, and otherwise the thread below could never be joined.
    CloseHandle(outWrite);
    CloseHandle(inRead);
    process_ = pi.hProcess;
    if (pi.hThread) CloseHandle(pi.hThread);
    // Reading goes on while the child runs, so a child with much output does not block on a full
    // pipe while the test waits for its exit.
    reader_ = std::thread([this, outRead] {
      char buffer[512];
      DWORD n = 0;
      // The C run-time writes text: CR LF per line.
      while (ReadFile(outRead, buffer, sizeof buffer, &n, nullptr) && n > 0)
        for (DWORD k = 0; k < n; ++k)
          if (buffer[k] != '\r') output_.push_back(buffer[k]);
      CloseHandle(outRead);
    });
  }
  ~Child() {
    // A child still running is ended before the join, since the reading thread finishes only after
    // the child's end of the pipe closes. The other order would hang when a test leaves early on a
    // failed ASSERT.
    if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
    if (reader_.joinable()) reader_.join();
    if (process_) CloseHandle(process_);
    CloseHandle(stdinWrite_);
  }
  bool Started() const { return started_ != 0; }
  // The caller supplies the line end, as in "start\n"; nothing is added here.
  void Say(const std::string& line) {
    DWORD n = 0;
    WriteFile(stdinWrite_, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
  }
  // Exit code, or -1 when it did not end in time (then it is ended).
  int Wait(DWORD timeoutMs) {
    // A process that never started has a null handle, so the wait fails and this branch returns -1
    // as well, a value that none of the tests expects.
    if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) {
      TerminateProcess(process_, 99);
      // TerminateProcess only requests the end, so the process is given up to 5 s to be gone
      // before the output is joined.
      WaitForSingleObject(process_, 5000);
      if (reader_.joinable()) reader_.join();
      return -1;
    }
    // The exit alone does not mean that all output was read; joining lets the thread take what is
    // left in the pipe.
    if (reader_.joinable()) reader_.join();
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
  }
  const std::string& Output() const { return output_; }

 private:
  BOOL started_ = FALSE;
  HANDLE process_ = nullptr;
  HANDLE stdinWrite_ = nullptr;
  std::thread reader_;
  std::string output_;
};

// Counts substrings, not whole lines, and moves on by one character, so overlapping matches count
// too: "aa" occurs twice in "aaa". A part ending in "\n" pins the end of the line.
int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The UTF-8 of a launcher line for a record, as the tool prints it.
std::string Japanese(int32_t code, SessionEvent e, bool isHost) {
  // Starting from 0 for each call keeps the line from being suppressed as a repeat of a count
  // already shown.
  int32_t lastCount = 0;
  return Utf8(LauncherLine(code, &e, isHost, &lastCount));
}

SessionEvent Record(int32_t count, int32_t limit, int32_t slot = 0) {
  SessionEvent e = {};
  e.peerAddress = PeerAddressFromIn4(inet_addr("127.0.0.1"), 20600);
  e.count = count;
  e.limit = limit;
  e.slot = slot;
  return e;
}

TEST(NetCheck, HostAndTwoClientsStartTogether) {
  Child host("host 20600 3 --start-after 6");
  ASSERT_TRUE(host.Started()) << ToolPath();
  Sleep(1500);
  Child a("join 127.0.0.1 20600");
  // The pause lets a ask first, which the expected slots rely on: a gets slot 1 with count 2, b
  // gets slot 2 with count 3.
  Sleep(700);
  Child b("join 127.0.0.1 20600");
  const int hostCode = host.Wait(60000), aCode = a.Wait(30000), bCode = b.Wait(30000);
  SCOPED_TRACE("host:\n" + host.Output() + "\nclient a:\n" + a.Output() + "\nclient b:\n" + b.Output());
  EXPECT_EQ(0, hostCode);
  EXPECT_EQ(0, aCode);
  EXPECT_EQ(0, bCode);
  const std::string& h = host.Output();
  EXPECT_EQ(1, Occurrences(h, "EVENT PeerJoined peerAddress=127.0.0.1 count=2 limit=3\n"));
  EXPECT_EQ(1, Occurrences(h, "EVENT PeerJoined peerAddress=127.0.0.1 count=3 limit=3\n"));
  EXPECT_EQ(1, Occurrences(h, Japanese(PeerJoined, Record(3, 3), true) + "\n"));
  EXPECT_EQ(1, Occurrences(h, "EVENT StartAcknowledged peerAddress=127.0.0.1 slot=1\n"));
  EXPECT_EQ(1, Occurrences(h, "EVENT StartAcknowledged peerAddress=127.0.0.1 slot=2\n"));
  EXPECT_EQ(1, Occurrences(h, "EVENT PlayStarts\n"));
  EXPECT_EQ(1, Occurrences(h, "EVENT SessionEnded\n"));
  EXPECT_LT(h.find("EVENT PlayStarts"), h.find("EVENT SessionEnded"));
  EXPECT_EQ(1, Occurrences(a.Output(), "EVENT JoinAccepted count=2 limit=3 slot=1\n"));
  EXPECT_EQ(1, Occurrences(a.Output(), Japanese(JoinAccepted, Record(2, 3, 1), false) + "\n"));
  EXPECT_EQ(1, Occurrences(b.Output(), "EVENT JoinAccepted count=3 limit=3 slot=2\n"));
  // Status repeats while the lobby is open, so how many arrive depends on timing; one with count 3
  // proves that a heard of b.
  EXPECT_GE(Occurrences(a.Output(), "EVENT HostStatus count=3 limit=3\n"), 1);
  for (const Child* c : {&a, &b}) {
    EXPECT_EQ(1, Occurrences(c->Output(), "EVENT PlayStarts\n"));
    EXPECT_EQ(1, Occurrences(c->Output(), "EVENT SessionEnded\n"));
  }
}

TEST(NetCheck, StartFromStandardInputAndAFullLobby) {
  Child host("host 20601 2");
  ASSERT_TRUE(host.Started());
  Sleep(1500);
  Child a("join 127.0.0.1 20601");
  Sleep(2500);
  Child late("join 127.0.0.1 20601");
  EXPECT_EQ(1, late.Wait(30000)) << late.Output();
  // For reason 1 the hostVersion field carries the participant count, here 2, and not a version.
  EXPECT_EQ(1, Occurrences(late.Output(), "EVENT JoinRefused reason=1 hostVersion=0x0002\n")) << late.Output();
  // Sent after the late client has ended, so the refusal comes from an open lobby and not from one
  // already starting.
  host.Say("start\n");
  EXPECT_EQ(0, host.Wait(40000)) << host.Output();
  EXPECT_EQ(0, a.Wait(30000)) << a.Output();
  EXPECT_EQ(1, Occurrences(host.Output(), "EVENT PlayStarts\n")) << host.Output();
  // The part stops before the limit, so a third participant would be found whatever limit was
  // printed with it.
  EXPECT_EQ(0, Occurrences(host.Output(), "EVENT PeerJoined peerAddress=127.0.0.1 count=3")) << host.Output();
}

TEST(NetCheck, AloneNobodyJoinsAndTheRunFails) {
  Child host("host 20602 --start-after 1");
  ASSERT_TRUE(host.Started());
  EXPECT_EQ(1, host.Wait(30000)) << host.Output();
  EXPECT_EQ(1, Occurrences(host.Output(), "EVENT NobodyJoined\n")) << host.Output();
  EXPECT_EQ(1, Occurrences(host.Output(), "EVENT SessionEnded\n")) << host.Output();
  // This PC's own IPv6 line, from the same system list the tool asked (on
  // loopback-only machines "ADDRESS6 none"), once, before anyone could join.
  const SharedIpv6Lines own = HostIpv6Lines(20602);
  std::string expected = own.line + "\n";
  if (!own.japanese.empty()) expected += Utf8(own.japanese) + "\n";
  EXPECT_EQ(1, Occurrences(host.Output(), "ADDRESS6 ")) << host.Output();
  EXPECT_EQ(1, Occurrences(host.Output(), expected)) << host.Output();
  EXPECT_LT(host.Output().find("ADDRESS6 "), host.Output().find("EVENT NobodyJoined"));
}

// The adapters' list as the seam gives it, in place of the system's.
const std::vector<const char*>* g_ownAddresses = nullptr;

int OwnAddresses(LocalAddress* out, int capacity) {
  int n = 0;
  for (const char* text : *g_ownAddresses) {
    if (n < capacity) out[n++] = LocalAddress{AddressFrom(text), false, false};
  }
  return n;
}

TEST(NetCheck, HostIpv6LineAndTheLaunchersLine) {
  const struct {
    std::vector<const char*> addresses;
    uint16_t port;
    const char* line;
    std::wstring japanese;
  } cases[] = {
      {{"fe80::1%3", "2400:4050:a:b::5"}, 20600, "ADDRESS6 [2400:4050:a:b::5]:20600",
       L"参加者が入力するアドレス（IPv6）：[2400:4050:a:b::5]:20600"},
      {{"2a01:4f8:1:2::3"}, 7500, "ADDRESS6 [2a01:4f8:1:2::3]:7500",
       L"参加者が入力するアドレス（IPv6）：[2a01:4f8:1:2::3]:7500"},
      {{"::1", "fe80::1%3", "fd00::5"}, 20600, "ADDRESS6 none", L""},
      {{}, 20600, "ADDRESS6 none", L""},
  };
  for (const auto& c : cases) {
    g_ownAddresses = &c.addresses;
    g_localAddressSource = OwnAddresses;
    const SharedIpv6Lines lines = HostIpv6Lines(c.port);
    g_localAddressSource = nullptr;
    EXPECT_EQ(lines.line, c.line);
    EXPECT_EQ(lines.japanese, c.japanese) << c.line;
  }
}

TEST(NetCheck, WrongCommandLines) {
  for (const char* arguments : {"", "host", "host 0", "host 20603 4", "join 127.0.0.1", "join example_com 20603",
                                "host 20603 --start-after", "serve 20603"}) {
    Child c(arguments);
    EXPECT_EQ(2, c.Wait(30000)) << arguments;
  }
}

struct LineCase {
  int32_t code;
  bool isHost;
  SessionEvent record;
  // When false, a null record is passed and the record member is ignored. An empty japanese text
  // means that the launcher shows no line for the event.
  bool withRecord;
  const char* eventLine;
  std::wstring japanese;
};

TEST(NetCheck, EventAndLauncherLines) {
  SessionEvent refusedVersion = {};
  // The same field is printed in two ways: 0x0201 in the event line and [2.01] in the launcher
  // line.
  refusedVersion.hostVersion = 0x0201;
  SessionEvent refusedFull = {};
  refusedFull.reason = 1;
  refusedFull.hostVersion = 2;
  SessionEvent error = {};
  error.errorCode = 10048;
  const std::vector<LineCase> cases = {
      {PeerLeft, true, Record(1, 3), true, "EVENT PeerLeft peerAddress=127.0.0.1 count=1 limit=3",
       L"\x53c2\x52a0\x8005\x304b\x3089\x5207\x65ad\x3055\x308c\x307e\x3057\x305f\x3002\xff08" L"127.0.0.1\xff09\xff08" L"1/3\xff09"},
      {PeerLeft, false, {}, false, "EVENT PeerLeft",
       L"\x30db\x30b9\x30c8\x304b\x3089\x5207\x65ad\x3055\x308c\x307e\x3057\x305f\x3002"},
      {JoinRefused, false, refusedVersion, true, "EVENT JoinRefused reason=0 hostVersion=0x0201",
       L"\x53c2\x52a0\x304c\x62d2\x5426\x3055\x308c\x307e\x3057\x305f\x3002\xff08\x30d0\x30fc\x30b8\x30e7\x30f3\x304c\x9055\x3044\x307e\x3059 [2.01]\xff09"},
      {JoinRefused, false, refusedFull, true, "EVENT JoinRefused reason=1 hostVersion=0x0002",
       L"\x53c2\x52a0\x304c\x62d2\x5426\x3055\x308c\x307e\x3057\x305f\x3002\xff08\x53d7\x4ed8\x306f\x7d42\x4e86\x3057\x307e\x3057\x305f\xff09"},
      {PeerTimedOut, false, {}, false, "EVENT PeerTimedOut",
       L"\x30db\x30b9\x30c8\x304b\x3089\x5fdc\x7b54\x304c\x3042\x308a\x307e\x305b\x3093\x3067\x3057\x305f\x3002"},
      {SocketError, true, error, true, "EVENT SocketError errorCode=10048",
       L"\x901a\x4fe1\x4e2d\x306b\x30a8\x30e9\x30fc\x304c\x767a\x751f\x3057\x307e\x3057\x305f\x3002\xff08" L"10048\xff09"},
      {PlayStarts, true, {}, false, "EVENT PlayStarts", L""},
      {HostSilent, false, {}, false, "EVENT HostSilent",
       L"20\x79d2\x9593\x3001\x30db\x30b9\x30c8\x304b\x3089\x901a\x4fe1\x304c\x3042\x308a\x307e\x305b\x3093\x3067\x3057\x305f\x3002"},
  };
  for (const auto& c : cases) {
    const SessionEvent* e = c.withRecord ? &c.record : nullptr;
    int32_t lastCount = 0;
    EXPECT_EQ(c.eventLine, EventLine(c.code, e, c.isHost, false));
    EXPECT_EQ(c.japanese, LauncherLine(c.code, e, c.isHost, &lastCount)) << c.eventLine;
  }
  // A client's status line only when the count changes.
  int32_t lastCount = 0;
  // One lastCount runs through these four calls: the accepted join shows 2 and stores it, a status
  // of 2 is silent, a status of 3 is shown, and the second 3 is silent again.
  SessionEvent two = Record(2, 3), three = Record(3, 3);
  EXPECT_FALSE(LauncherLine(JoinAccepted, &two, false, &lastCount).empty());
  EXPECT_TRUE(LauncherLine(HostStatus, &two, false, &lastCount).empty());
  EXPECT_EQ(L"...\x53c2\x52a0\x72b6\x6cc1\xff08" L"3/3\xff09", LauncherLine(HostStatus, &three, false, &lastCount));
  EXPECT_TRUE(LauncherLine(HostStatus, &three, false, &lastCount).empty());
  // In play a host's PeerLeft carries the address only.
  EXPECT_EQ("EVENT PeerLeft peerAddress=127.0.0.1", EventLine(PeerLeft, &two, true, true));
}

}  // namespace
