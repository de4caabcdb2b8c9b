// mlo_netcheck over both families: a host, a client on ::1, one on
// 127.0.0.1 and a watcher on ::1 play one game; clients and a watcher given
// a name ("localhost", from the hosts file) join and watch; a text that is
// no address is refused with the launcher's line. Each tool in a Wine
// process of its own, on loopback.
#include <gtest/gtest.h>

#include "NetcheckTool.h"

namespace {

using netcheck_tool::Tool;

bool Has(const Tool& t, const std::string& text) { return t.output().find(text) != std::string::npos; }

TEST(NetCheckDualStack, PlayersOnBothFamiliesAndAnIpv6WatcherShareOneDigest) {
  const std::string n = " --frames 300";
  Tool host("host 22320 3 --start-after 5" + n);
  ASSERT_TRUE(host.started()) << netcheck_tool::ToolPath();
  Sleep(1500);
  Tool a("join ::1 22320" + n);
  Tool b("join 127.0.0.1 22320" + n);
  Tool w("watch [::1]:22320 1" + n);  // the port in the text wins
  const int hostCode = host.Wait(90000), aCode = a.Wait(60000), bCode = b.Wait(60000), wCode = w.Wait(60000);
  SCOPED_TRACE("host:\n" + host.output() + "\nclient ::1:\n" + a.output() + "\nclient 127.0.0.1:\n" + b.output() +
               "\nwatcher:\n" + w.output());
  EXPECT_EQ(hostCode, 0);
  EXPECT_EQ(aCode, 0);
  EXPECT_EQ(bCode, 0);
  EXPECT_EQ(wCode, 0);
  ASSERT_EQ(host.Digest().size(), 16u);
  for (const Tool* t : {&a, &b, &w}) EXPECT_EQ(t->Digest(), host.Digest());
  EXPECT_TRUE(Has(host, "EVENT PeerJoined peerAddress=::1 count="));
  EXPECT_TRUE(Has(host, "EVENT PeerJoined peerAddress=127.0.0.1 count="));
  EXPECT_TRUE(Has(host, "EVENT WatcherJoined address=::1 watchers=1"));
  EXPECT_TRUE(Has(host, "peer=[::1]:")) << "the round-trip figures name the IPv6 peer";
  EXPECT_TRUE(Has(a, "LINK lobby peer=[::1]:22320 "));
  // 応答時間 1P ::1:
  EXPECT_TRUE(Has(a, "\xe5\xbf\x9c\xe7\xad\x94\xe6\x99\x82\xe9\x96\x93 1P ::1: "));
  EXPECT_TRUE(Has(b, "LINK lobby peer=127.0.0.1:22320 "));
}

TEST(NetCheckDualStack, ANameJoinsAndWatches) {
  const std::string n = " --frames 180";
  Tool host("host 22330 2 --start-after 5" + n);
  ASSERT_TRUE(host.started());
  Sleep(1500);
  Tool a("join localhost 22330" + n);
  Tool w("watch localhost:22330 1" + n);
  const int hostCode = host.Wait(90000), aCode = a.Wait(60000), wCode = w.Wait(60000);
  SCOPED_TRACE("host:\n" + host.output() + "\nclient:\n" + a.output() + "\nwatcher:\n" + w.output());
  EXPECT_EQ(hostCode, 0);
  EXPECT_EQ(aCode, 0);
  EXPECT_EQ(wCode, 0);
  ASSERT_EQ(host.Digest().size(), 16u);
  EXPECT_EQ(a.Digest(), host.Digest());
  EXPECT_EQ(w.Digest(), host.Digest());
  EXPECT_TRUE(Has(host, "EVENT WatcherJoined address="));
}

TEST(NetCheckDualStack, TextThatIsNoAddressIsRefusedWithTheLauncherLine) {
  for (const char* text : {"1.2.3", "2001:db8::g", "my_host", "[::1"}) {
    Tool t(std::string("join ") + text + " 22340");
    EXPECT_EQ(t.Wait(30000), 2) << text;
    // アドレスが正しくありません。（...）
    const std::string line = std::string("\xe3\x82\xa2\xe3\x83\x89\xe3\x83\xac\xe3\x82\xb9\xe3\x81\x8c\xe6\xad\xa3\xe3\x81\x97\xe3"
                                         "\x81\x8f\xe3\x81\x82\xe3\x82\x8a\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93\xe3\x80\x82\xef\xbc\x88") +
                             text + "\xef\xbc\x89";
    EXPECT_TRUE(Has(t, line))
        << t.output();
  }
}

}  // namespace
