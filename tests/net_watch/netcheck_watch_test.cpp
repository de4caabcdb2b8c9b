// mlo_netcheck watch: three players and their watchers, each in a Wine
// process of its own, on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "NetcheckTool.h"

namespace {

using netcheck_tool::Tool;

// Runs the netcheck tool as separate host, player and watcher processes and judges them by exit
// code, printed event lines and the digest of the game. In each game the host is started first and
// given 1.5 s before the others connect. Output is searched once a process has been waited for, or
// once the host's events must have happened. Each test that plays or watches has a host port of
// its own.
bool Has(const Tool& t, const std::string& text) { return t.output().find(text) != std::string::npos; }

TEST(NetCheckWatch, TwoWatchersPrintThePlayersDigestAndAKilledOneChangesNothing) {
  const std::string n = " --frames 900";
  Tool host("host 25200 3 --start-after 6" + n);
  ASSERT_TRUE(host.started()) << netcheck_tool::ToolPath();
  Sleep(1500);
  Tool a("join 127.0.0.1 25200" + n);
  Tool b("join 127.0.0.1 25200" + n);
  Tool w1("watch 127.0.0.1 25200" + n);
  Tool w2("watch 127.0.0.1 25200" + n);
  Tool doomed("watch 127.0.0.1 25200" + n);
  // The third watcher goes away in the middle of play (about frame 300).
  Sleep(4500 + 5000);
  // The sleeps add up from the host's start: 1.5 s + 4.5 s reach the start after 6 s, and 5 s more
  // at about 60 frames a second is frame 300.
  doomed.Kill();
  const int hostCode = host.Wait(120000), aCode = a.Wait(60000), bCode = b.Wait(60000);
  const int w1Code = w1.Wait(60000), w2Code = w2.Wait(60000);
  SCOPED_TRACE("host:\n" + host.output() + "\nwatcher 1:\n" + w1.output() + "\nwatcher 2:\n" +
               w2.output());
  EXPECT_EQ(hostCode, 0);
  EXPECT_EQ(aCode, 0);
  EXPECT_EQ(bCode, 0);
  EXPECT_EQ(w1Code, 0);
  EXPECT_EQ(w2Code, 0);
  // Checked first because empty digests would compare equal in the loop below.
  ASSERT_EQ(host.Digest().size(), 16u);
  for (const Tool* t : {&a, &b, &w1, &w2}) EXPECT_EQ(t->Digest(), host.Digest());
  for (const Tool* t : {&host, &a, &b, &w1, &w2}) {
    EXPECT_TRUE(Has(*t, "FRAMES 900 in ")) << t->output();
    EXPECT_FALSE(Has(*t, "EXCHANGE ended"));
  }
  // The host's lobby logged three watchers joining apart from the players'
  // count; the players never heard of them.
  EXPECT_TRUE(Has(host, "EVENT WatcherJoined address=127.0.0.1 watchers=3 watcherLimit=4"));
  EXPECT_TRUE(Has(host, "\xe8\xa6\xb3\xe6\x88\xa6\xe8\x80\x85\xe3\x81\x8c\xe5\x8f\x82\xe5\x8a\xa0"));  // 観戦者が参加
  // The third player still fits a limit of 3 with three watchers in, so watchers take no player's
  // place.
  EXPECT_TRUE(Has(host, "EVENT PeerJoined peerAddress=127.0.0.1 count=3 limit=3"));
  EXPECT_FALSE(Has(a, "Watch"));
  // The newline right after the name means the event is printed without any fields.
  EXPECT_TRUE(Has(w1, "EVENT WatchStarts\n"));
  EXPECT_TRUE(Has(w1, "EVENT WatchClosed\n"));
}

TEST(NetCheckWatch, AFifthWatcherIsRefusedWithItsLine) {
  // The four watchers take 1.5 s + 4 * 0.7 s = 4.3 s to start, leaving over 7 s of open lobby for
  // the fifth to be refused for the full table and not for a closed one.
  Tool host("host 25210 3 --start-after 12");
  ASSERT_TRUE(host.started());
  Sleep(1500);
  // Held to the end of the test, so the four processes still occupy their places when the fifth
  // asks.
  std::vector<std::unique_ptr<Tool>> watchers;
  for (int i = 0; i < 4; ++i) {
    watchers.emplace_back(new Tool("watch 127.0.0.1 25210"));
    Sleep(700);
  }
  Tool fifth("watch 127.0.0.1 25210");
  EXPECT_EQ(fifth.Wait(30000), 1);
  SCOPED_TRACE("host:\n" + host.output() + "\nfifth:\n" + fifth.output());
  EXPECT_TRUE(Has(fifth, "EVENT WatchRefused reason=1 hostVersion=0x0202\n"));
  // 観戦が拒否されました。（観戦者が上限に達しています）
  EXPECT_TRUE(Has(fifth, "\xe8\xa6\xb3\xe6\x88\xa6\xe3\x81\x8c\xe6\x8b\x92\xe5\x90\xa6\xe3\x81\x95\xe3\x82\x8c"
                         "\xe3\x81\xbe\xe3\x81\x97\xe3\x81\x9f\xe3\x80\x82\xef\xbc\x88\xe8\xa6\xb3\xe6\x88\xa6"
                         "\xe8\x80\x85\xe3\x81\x8c\xe4\xb8\x8a\xe9\x99\x90\xe3\x81\xab\xe9\x81\x94\xe3\x81\x97"
                         "\xe3\x81\xa6\xe3\x81\x84\xe3\x81\xbe\xe3\x81\x99\xef\xbc\x89\n"));
  EXPECT_FALSE(Has(fifth, "WatchAccepted"));
  EXPECT_TRUE(Has(host, "EVENT WatcherJoined address=127.0.0.1 watchers=4 watcherLimit=4"));
  EXPECT_TRUE(Has(host, "EVENT WatcherRefused address=127.0.0.1 reason=1"));
  // Nobody plays: the host's lobby ends, and its watchers hear it.
  EXPECT_EQ(host.Wait(60000), 1);
  for (auto& w : watchers) {
    w->Wait(30000);
    EXPECT_TRUE(Has(*w, "EVENT WatchHostLeft\n")) << w->output();
  }
}

TEST(NetCheckWatch, ASpectatorLessGameSendsNoWatchDatagram) {
  const std::string n = " --frames 300";
  Tool host("host 25230 3 --start-after 4" + n);
  ASSERT_TRUE(host.started());
  Sleep(1500);
  Tool a("join 127.0.0.1 25230" + n);
  Tool b("join 127.0.0.1 25230" + n);
  EXPECT_EQ(host.Wait(90000), 0);
  EXPECT_EQ(a.Wait(60000), 0);
  EXPECT_EQ(b.Wait(60000), 0);
  SCOPED_TRACE(host.output());
  EXPECT_EQ(a.Digest(), host.Digest());
  // The watch socket was open the whole session and sent nothing at all.
  EXPECT_TRUE(Has(host, "WATCH sent 0 datagrams, 0 bytes, over 300 frames\n"));
}

TEST(NetCheckWatch, WatchWantsAnAddressAndAPort) {
  for (const char* arguments : {"watch", "watch 127.0.0.1", "watch 127.0.0.1 0", "watch na_me 25220",
                                "watch 127.0.0.1 25220 --frames 0", "host 25220 --watchers 17"}) {
    Tool t(arguments);
    EXPECT_EQ(t.Wait(30000), 2) << arguments;
  }
}

}  // namespace
