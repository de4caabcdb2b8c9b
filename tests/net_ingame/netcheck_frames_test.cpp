// mlo_netcheck --frames: a host and two clients, each in its own Wine
// process, play the same frames and print equal digests.
#include <gtest/gtest.h>

#include <string>

#include "NetcheckTool.h"

namespace {

using netcheck_tool::Tool;
using netcheck_tool::ToolPath;

TEST(NetCheckFrames, HostAndTwoClientsPrintEqualDigests) {
  const int frames = 600;  // ten seconds at 60 frames per second
  const std::string n = " --frames " + std::to_string(frames);
  Tool host("host 21700 3 --start-after 5" + n);
  ASSERT_TRUE(host.started()) << ToolPath();
  Sleep(1500);
  Tool a("join 127.0.0.1 21700" + n);
  Sleep(500);
  Tool b("join 127.0.0.1 21700" + n);
  const int hostCode = host.Wait(90000), aCode = a.Wait(60000), bCode = b.Wait(60000);
  SCOPED_TRACE("host:\n" + host.output() + "\nclient a:\n" + a.output() + "\nclient b:\n" +
               b.output());
  EXPECT_EQ(hostCode, 0);
  EXPECT_EQ(aCode, 0);
  EXPECT_EQ(bCode, 0);
  ASSERT_EQ(host.Digest().size(), 16u);
  EXPECT_EQ(a.Digest(), host.Digest());
  EXPECT_EQ(b.Digest(), host.Digest());
  for (const Tool* t : {&host, &a, &b}) {
    EXPECT_NE(t->output().find("FRAMES 600 in "), std::string::npos);
    EXPECT_EQ(t->output().find("EXCHANGE ended"), std::string::npos);
    EXPECT_NE(t->output().find("EVENT SessionEnded\n"), std::string::npos);
  }
  // The clients heard the host leave; the host heard nobody leave.
  EXPECT_NE(a.output().find("EVENT PeerLeft peerAddress=127.0.0.1\n"), std::string::npos);
  EXPECT_NE(b.output().find("EVENT PeerLeft peerAddress=127.0.0.1\n"), std::string::npos);
}

TEST(NetCheckFrames, FramesWantsANumber) {
  for (const char* arguments : {"host 21701 --frames", "host 21701 --frames 0",
                                "join 127.0.0.1 21701 --frames x"}) {
    Tool t(arguments);
    EXPECT_EQ(t.Wait(30000), 2) << arguments;
  }
}

}  // namespace
