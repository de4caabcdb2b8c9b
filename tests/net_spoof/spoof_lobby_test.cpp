// The lobby against forged senders: a forged echo reply moves neither the
// host's nor the client's start delay; a joiner built to the common protocol
// (it repeats its request every 500 ms) is still admitted and kept, and a
// refusal that waits for enough bytes still reaches it, while a single
// request in someone's name takes no slot and draws nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "PlaySupport.h"
#include "net/link/LinkExchange.h"
#include "net/SpoofRules.h"

namespace {

struct Rules {
  explicit Rules(bool on) { g_spoofRules = on; }
  ~Rules() { g_spoofRules = true; }
};

constexpr DWORD kRequestEveryMs = 500;  // a common-protocol client's pace

// A client that speaks only the common protocol: asks every 500 ms until it
// is answered, then answers every Status. Returns the first answer's type.
struct PlainClient {
  RawPeer raw;
  PeerAddress host;
  uint16_t version;
  int requests = 0;
  PlainClient(uint16_t port, uint16_t hostPort, uint16_t v = kProtocolVersion)
      : raw(port), host(LoopbackPeer(hostPort)), version(v) {}
  // Requests until answered (at most ten, as a client does); the answer's
  // type byte and length.
  int Join(uint8_t* answer, int* length) {
    uint8_t out[kReceiveBufferSize];
    for (requests = 0; requests < 10;) {
      raw.Send(out, BuildJoinRequest(out, version), host);
      ++requests;
      const DWORD t0 = timeGetTime();
      while (timeGetTime() - t0 < kRequestEveryMs) {
        const int n = raw.Receive(answer, kReceiveBufferSize, 20);
        if (n >= 2 && (answer[1] == 0x41 || answer[1] == 0x42 || answer[1] == 0x47)) {
          *length = n;
          return answer[1];
        }
      }
    }
    return -1;
  }
  // Answers the host's Statuses for ms; returns how many came.
  int KeepUp(DWORD ms, bool forgeEchoReplies = false) {
    uint8_t in[kReceiveBufferSize], out[kReceiveBufferSize];
    int statuses = 0;
    const DWORD t0 = timeGetTime();
    DWORD lastForged = t0;
    while (timeGetTime() - t0 < ms) {
      const int n = raw.Receive(in, sizeof in, 10);
      if (n >= 2 && in[1] == static_cast<uint8_t>(DatagramType::Status)) {
        ++statuses;
        raw.Send(out, BuildBare(out, DatagramType::StatusAck), host);
      }
      if (forgeEchoReplies && timeGetTime() - lastForged >= 200) {
        // In this client's name toward the host: an answer to an echo the
        // host never sent, claiming 4.9 s.
        lastForged = timeGetTime();
        raw.Send(out, BuildLinkEcho(out, LinkType::EchoReply, 0, 0x81, timeGetTime() - 4900), host);
      }
    }
    return statuses;
  }
};

TEST(SpoofedLobby, AForgedEchoReplyDoesNotMoveTheHostsStartDelay) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "rules on" : "rules off");
    Rules rules(on);
    const uint16_t port = static_cast<uint16_t>(on ? 23550 : 23560);
    PlayPeer host;
    ASSERT_EQ(StartHost(&host.session, port, 3), 1);
    PlainClient client(static_cast<uint16_t>(port + 2), port);
    uint8_t answer[kReceiveBufferSize];
    int length = 0;
    ASSERT_EQ(client.Join(answer, &length), 0x41);
    EXPECT_GE(client.KeepUp(4000, true), 5);
    uint32_t slowest = 0;
    const int delay = SessionSuggestedDelay(&host.session, &slowest);
    std::printf("rules %s: the host's start delay %d (slowest median %u ms)\n", on ? "on" : "off",
                delay, slowest);
    // The forged 4.9 s would give the largest delay; loopback's own round
    // trips, with a loaded machine's jitter, give less.
    if (on) {
      EXPECT_GE(delay, 0);
      EXPECT_LT(delay, kMaxSuggestedDelay);
      EXPECT_LT(slowest, 1000u);
      EXPECT_GE(UnmatchedEchoReplies(&host.session.link), 10u);
    } else {
      EXPECT_EQ(delay, kMaxSuggestedDelay);
    }
    EndSession(&host.session);
    EXPECT_TRUE(host.events.WaitFor(SessionEnded, 1, 10000));
  }
}

// A host built to the common protocol's lobby, scripted: accepts the
// client's request, sends a Status every 500 ms, answers echoes as every
// build of ours does, and forges replies claiming 4.9 s in between.
TEST(SpoofedLobby, AForgedEchoReplyDoesNotMoveTheClientsStartDelay) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "rules on" : "rules off");
    Rules rules(on);
    const uint16_t port = static_cast<uint16_t>(on ? 23570 : 23575);
    RawPeer host(port);
    PlayPeer client;
    ASSERT_EQ(StartJoin(&client.session, "127.0.0.1", port), 1);
    uint8_t in[kReceiveBufferSize], out[kReceiveBufferSize];
    PeerAddress from;
    int n = -1;
    for (int k = 0; k < 100 && n < 0; ++k) {
      n = host.Receive(in, sizeof in, 50, &from);
      if (n >= 2 && in[1] != static_cast<uint8_t>(DatagramType::JoinRequest)) n = -1;
    }
    ASSERT_GE(n, 2);
    host.Send(out, BuildJoinAccept(out, 1, 2, 3), from);
    ASSERT_TRUE(client.events.WaitFor(JoinAccepted, 1, 5000));
    const DWORD t0 = timeGetTime();
    DWORD lastStatus = 0, lastForged = 0;
    while (timeGetTime() - t0 < 4000) {
      const DWORD now = timeGetTime();
      if (now - lastStatus >= 500) {
        lastStatus = now;
        host.Send(out, BuildStatus(out, 1, 2, 3), from);
      }
      if (now - lastForged >= 200) {
        lastForged = now;
        host.Send(out, BuildLinkEcho(out, LinkType::EchoReply, 1, 0x81, now - 4900), from);
      }
      n = host.Receive(in, sizeof in, 5);
      LinkEchoDatagram echo;
      if (n >= 2 && in[1] == static_cast<uint8_t>(LinkType::Echo) && ReadLinkEcho(in, n, &echo))
        host.Send(out, BuildLinkEcho(out, LinkType::EchoReply, echo.slot, echo.sequence, echo.sentAt),
                  from);
    }
    uint32_t slowest = 0;
    const int delay = SessionSuggestedDelay(&client.session, &slowest);
    std::printf("rules %s: the client's start delay %d (median %u ms)\n", on ? "on" : "off", delay,
                slowest);
    if (on) {
      EXPECT_GE(delay, 0);
      EXPECT_LT(delay, kMaxSuggestedDelay);
      EXPECT_LT(slowest, 1000u);
    } else {
      EXPECT_EQ(delay, kMaxSuggestedDelay);
    }
    EndSession(&client.session);
    EXPECT_TRUE(client.events.WaitFor(SessionEnded, 1, 10000));
  }
}

// The common protocol's client against the rules: admitted at its fourth
// request (what it sent then covers its JoinAccept and two Statuses), kept
// by Status and StatusAck, even when its first answer is lost, started; a version refusal reaches it after
// requests enough for the refusal's bytes; and one request in someone's
// name takes no slot.
TEST(SpoofedLobby, ACommonProtocolClientStillJoinsAndIsRefusedAndAForgedRequestTakesNoSlot) {
  const uint16_t port = 23580;
  PlayPeer host;
  ASSERT_EQ(StartHost(&host.session, port, 3), 1);
  uint8_t answer[kReceiveBufferSize];
  int length = 0;

  // In a victim's name: a single request, never repeated, never answered.
  RawPeer victim(port + 2);
  uint8_t out[kReceiveBufferSize];
  victim.Send(out, BuildJoinRequest(out, kProtocolVersion), LoopbackPeer(port));
  EXPECT_EQ(victim.Receive(answer, sizeof answer, 1500), -1);
  EXPECT_EQ(host.session.participantCount, 1);

  PlainClient joiner(port + 3, port);
  const DWORD t0 = timeGetTime();
  ASSERT_EQ(joiner.Join(answer, &length), 0x41);
  std::printf("admitted at request %d after %lu ms\n", joiner.requests,
              static_cast<unsigned long>(timeGetTime() - t0));
  EXPECT_LE(joiner.requests, 4);
  // Its answer to the first Status is lost; it answers the next ones.
  uint8_t in[kReceiveBufferSize];
  ASSERT_EQ(joiner.raw.ReceiveType(DatagramType::Status, in, 2000), kStatusLength);
  EXPECT_GE(joiner.KeepUp(3000), 5) << "kept by its Statuses";
  EXPECT_TRUE(host.events.WaitFor(PeerJoined, 1, 1000));

  PlainClient older(port + 4, port, 0x0201);
  ASSERT_EQ(older.Join(answer, &length), 0x42);
  EXPECT_EQ(length, kJoinRefuseVersionLength);
  EXPECT_EQ(answer[2], kRefuseVersion);
  EXPECT_EQ(older.requests, 2) << "two 4-byte requests cover the 5-byte refusal";

  // Play starts with the joiner.
  ASSERT_EQ(StartPlay(&host.session), 1);
  int n = joiner.raw.ReceiveType(DatagramType::StartNotice, in, 5000);
  ASSERT_EQ(n, kStartNoticeLength);
  joiner.raw.Send(out, BuildBare(out, DatagramType::StartAck), LoopbackPeer(port));
  EXPECT_TRUE(host.events.WaitFor(PlayStarts, 1, 5000));
  EndSession(&host.session);
  EXPECT_TRUE(host.events.WaitFor(SessionEnded, 1, 15000));
}

}  // namespace
