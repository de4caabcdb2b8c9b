/*
 * Pairs two sessions over real UDP sockets within one process. MakeHostAndClient builds the two
 * peer tables, MakePlayingSession binds a socket and copies its table into a new session, and
 * StartInGame then runs on the host before the client. A session taken from MakePlayingSession
 * alone has not been through StartInGame.
 */
#include "LoopbackPlay.h"

#include "net/play/InGameReceive.h"

#include <cstring>

PeerAddress LoopbackAddress(uint16_t port) {
  const uint8_t parts[4] = {127, 0, 0, 1};
  return PeerAddressV4(parts, port);
}

NetSession* MakePlayingSession(uint16_t ownPort, int32_t localSlot, const PeerAddress peers[3],
                               const uint8_t slotState[3]) {
  NetSession* session = CreateNetSession();
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_storage self;
  const int selfLength = ToSockaddr(LoopbackAddress(ownPort), AF_INET, &self);
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<const sockaddr*>(&self), selfLength) != 0) {
    // The session does not hold the socket yet, so a failed bind must close it here.
    if (s != INVALID_SOCKET) closesocket(s);
    DestroyNetSession(session);
    return nullptr;
  }
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  session->socket = s;
  session->localSlot = localSlot;
  for (int i = 0; i < kSlotCount; ++i) session->peers[i] = peers[i];
  SetSlotStates(session, slotState);
  return session;
}

bool MakeHostAndClient(uint16_t hostPort, uint16_t clientPort, NetSession** host,
                       NetSession** client) {
  const uint8_t states[3] = {kSlotPlaying, kSlotPlaying, kSlotNoPlayer};
  PeerAddress hostPeers[3] = {};
  // The host's own entry carries only the marker port, its address left zero.
  hostPeers[0].port = kHostMarkerPort;
  hostPeers[1] = LoopbackAddress(clientPort);
  PeerAddress clientPeers[3] = {};
  clientPeers[0] = LoopbackAddress(hostPort);
  *host = MakePlayingSession(hostPort, 0, hostPeers, states);
  *client = MakePlayingSession(clientPort, 1, clientPeers, states);
  if (!*host || !*client) return false;
  return StartInGame(*host) == 1 && StartInGame(*client) == 1;
}
