// A host's end of the relay in the lab, without the game: allocates on the
// server for one socket of its own and echoes every peer's datagram back
// through the relay, printing what it sees, one line each:
//   RELAY A.B.C.D:PORT MAPPED A.B.C.D:PORT   or   RELAY none REASON CODE
//   FROM A.B.C.D:PORT LENGTH channel|indication
//   DIRECT A.B.C.D:PORT LENGTH        (a datagram that did not come through the server)
//   DELETED
//
//   relay_probe SERVER_IP SERVER_PORT LOCAL_PORT USER PASSWORD SECONDS [--self-test]
// Ends after SECONDS, or when a peer sends "end".
#include <winsock2.h>
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "relay/RelayCrypto.h"
#include "relay/StunMessage.h"
#include "relay/TurnClient.h"

namespace {

// Runs one non-blocking UDP socket as a TURN client for a limited time. Each pass of the main loop
// drains the datagrams waiting on the socket, gives those from the server's address to
// TurnReceive, echoes peer data back, then calls TurnTick and acts on the events it takes. The
// client sends through SendToServer, which uses the global socket and server address, so both must
// be set before TurnStart. After the loop, an open allocation is deleted before the socket closes.
SOCKET g_socket = INVALID_SOCKET;
sockaddr_in g_server{};

void SendToServer(void*, const uint8_t* bytes, int length) {
  sendto(g_socket, reinterpret_cast<const char*>(bytes), length, 0, reinterpret_cast<sockaddr*>(&g_server),
         sizeof g_server);
}

RelayAddress FromSockaddr(const sockaddr_in& s) {
  RelayAddress a{};
  a.family = 4;
  a.port = ntohs(s.sin_port);
  std::memcpy(a.ip, &s.sin_addr, 4);
  return a;
}

void Print(const char* prefix, const RelayAddress& a, const char* rest) {
  char text[64];
  FormatRelayAddress(a, text, sizeof text);
  std::printf("%s %s%s\n", prefix, text, rest);
  // Piped output is held back in a buffer, so without the flush a program reading the lines would
  // get them late.
  std::fflush(stdout);
}

// The self-test: the probe datagram from another socket of this PC.
void SendSelfTest(const TurnClient& client) {
  // The socket is never bound, so sendto gives it a free port and the probe reaches the relayed
  // address from a source other than g_socket.
  SOCKET other = socket(AF_INET, SOCK_DGRAM, 0);
  uint8_t probe[kSelfTestPayloadLength];
  TurnSelfTestPayload(client, probe);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(client.relayed.port);
  std::memcpy(&to.sin_addr, client.relayed.ip, 4);
  sendto(other, reinterpret_cast<const char*>(probe), sizeof probe, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  closesocket(other);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::printf("usage: relay_probe SERVER_IP SERVER_PORT LOCAL_PORT USER PASSWORD SECONDS [--self-test]\n");
    return 2;
  }
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  // At the default timer resolution Sleep(2) can last around 15 ms, which would delay every echo.
  timeBeginPeriod(1);
  g_socket = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<u_short>(std::atoi(argv[3])));
  if (bind(g_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::printf("RELAY none bind %d\n", WSAGetLastError());
    return 1;
  }
  u_long on = 1;
  ioctlsocket(g_socket, FIONBIO, &on);
  g_server.sin_family = AF_INET;
  g_server.sin_port = htons(static_cast<u_short>(std::atoi(argv[2])));
  g_server.sin_addr.s_addr = inet_addr(argv[1]);
  const RelayAddress server = FromSockaddr(g_server);

  TurnConfig config{};
  config.server = server;
  // strncpy writes no terminator when the text fills the limit; the zeroed config supplies it.
  std::strncpy(config.user, argv[4], kTurnTextLength - 1);
  std::strncpy(config.password, argv[5], kTurnTextLength - 1);
  config.selfTest = argc > 7 && std::strcmp(argv[7], "--self-test") == 0;
  static TurnClient client;
  const uint32_t start = timeGetTime();
  const uint32_t limit = static_cast<uint32_t>(std::atoi(argv[6])) * 1000u;
  TurnStart(&client, config, SystemRelayCrypto(), SendToServer, nullptr, start);

  bool open = false, done = false;
  // Unsigned subtraction keeps the elapsed time right when timeGetTime wraps. The pass count is a
  // second bound: at about 2 ms a pass, a million passes take some 2000 seconds, so a larger
  // SECONDS can be cut short by it.
  for (int pass = 0; pass < 1000000 && !done && timeGetTime() - start < limit; ++pass) {
    uint8_t buffer[2048];
    for (int i = 0; i < 64; ++i) {
      sockaddr_in source{};
      int sourceLength = sizeof source;
      const int n = recvfrom(g_socket, reinterpret_cast<char*>(buffer), sizeof buffer, 0,
                             reinterpret_cast<sockaddr*>(&source), &sourceLength);
      // On a non-blocking socket an empty queue also gives a negative result, which ends the
      // drain; the cap of 64 lets TurnTick run even under steady traffic.
      if (n < 0) break;
      const RelayAddress from = FromSockaddr(source);
      char rest[64];
      if (!SameRelayAddress(from, server)) {
        std::snprintf(rest, sizeof rest, " %d", n);
        Print("DIRECT", from, rest);
        continue;
      }
      TurnDelivery d;
      if (TurnReceive(&client, buffer, n, timeGetTime(), &d) != TurnInput::PeerData) continue;
      std::snprintf(rest, sizeof rest, " %d %s", d.length, LooksLikeChannelData(buffer, n) ? "channel" : "indication");
      Print("FROM", d.from, rest);
      // This ends only the outer loop: the "end" datagram is still echoed and the rest of this
      // drain is still handled.
      if (d.length == 3 && std::memcmp(d.data, "end", 3) == 0) done = true;
      TurnSendToPeer(&client, d.from, d.data, d.length, timeGetTime());
    }
    TurnTick(&client, timeGetTime());
    const uint32_t events = TurnTakeEvents(&client);
    if (events & kTurnEventAllocated) {
      if (config.selfTest) SendSelfTest(client);
    }
    if (events & kTurnEventOpened) {
      char mapped[64], rest[96];
      FormatRelayAddress(client.mapped, mapped, sizeof mapped);
      std::snprintf(rest, sizeof rest, " MAPPED %s", mapped);
      Print("RELAY", client.relayed, rest);
      open = true;
    }
    if (events & kTurnEventFailed) {
      std::printf("RELAY none %s %d\n", TurnFailureName(client.failure), client.errorCode);
      std::fflush(stdout);
      // A failure before opening ends the run with exit code 1. After opening, the loop goes on,
      // still reports direct datagrams, and the exit code stays 0.
      if (!open) break;
    }
    Sleep(2);
  }
  if (client.state == TurnState::Open) {
    TurnDelete(&client, timeGetTime());
    // The client still needs its datagrams and ticks to leave Deleting; 2000 passes of about 2 ms
    // bound the wait to some four seconds.
    for (int pass = 0; pass < 2000 && client.state == TurnState::Deleting; ++pass) {
      uint8_t buffer[2048];
      sockaddr_in source{};
      int sourceLength = sizeof source;
      const int n = recvfrom(g_socket, reinterpret_cast<char*>(buffer), sizeof buffer, 0,
                             reinterpret_cast<sockaddr*>(&source), &sourceLength);
      TurnDelivery d;
      if (n > 0 && SameRelayAddress(FromSockaddr(source), server)) TurnReceive(&client, buffer, n, timeGetTime(), &d);
      TurnTick(&client, timeGetTime());
      Sleep(2);
    }
    std::printf("DELETED\n");
  }
  closesocket(g_socket);
  return open ? 0 : 1;
}
