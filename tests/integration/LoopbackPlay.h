// Sessions already in play over loopback, without the lobby: a socket bound
// to 127.0.0.1, the peer table and slot states filled in as after a start.
#pragma once
#include "net/NetSession.h"

PeerAddress LoopbackAddress(uint16_t port);

// A heap session (CreateNetSession) bound to 127.0.0.1:ownPort, in play as
// `localSlot` with the given peers (host: peers 1 and 2; client: peer 0) and
// slot states. Null when the socket cannot be opened.
NetSession* MakePlayingSession(uint16_t ownPort, int32_t localSlot, const PeerAddress peers[3],
                               const uint8_t slotState[3]);

// A host on hostPort with one client on clientPort in slot 1 (slot 2 empty);
// both StartInGame'd. False when either could not be made.
bool MakeHostAndClient(uint16_t hostPort, uint16_t clientPort, NetSession** host,
                       NetSession** client);
