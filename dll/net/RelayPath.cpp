// The relay transform of a socket: peers heard through the relay server
// go through it, the rest straight on the socket.
#include "net/RelayPath.h"

#include <mmsystem.h>

#include <cstring>

#include "net/HostLookup.h"

namespace {

// The cast holds only while transform is the first member of RelayPath, so that both share one
// address.
RelayPath* Of(DatagramTransform* self) { return reinterpret_cast<RelayPath*>(self); }

// Goes out on the plain path: through the socket's full path the server's own traffic would come
// back into RelaySend.
void SendToServer(void* context, const uint8_t* bytes, int length) {
  RelayPath* relay = static_cast<RelayPath*>(context);
  UdpSend(relay->socket, relay->plain, bytes, length, relay->server);
}

// Reports the caller's length on success, not the wrapped size, so that the relay stays invisible
// to whoever compares the two.
int RelaySend(DatagramTransform* self, SOCKET socket, const UdpPath&, const uint8_t* bytes, int length,
              const PeerAddress& to) {
  RelayPath* relay = Of(self);
  const RelayAddress peer = ToRelayAddress(to);
  if (!RelayAllocationCarries(&relay->link, peer)) return UdpSend(socket, relay->plain, bytes, length, to);
  if (RelayAllocationSend(&relay->link, peer, bytes, length, timeGetTime())) return length;
  // A peer the relay carries is never tried directly when the relay cannot send. The error is set
  // by hand because Winsock itself may have reported none.
  WSASetLastError(WSAENETUNREACH);
  return SOCKET_ERROR;
}

int RelayReceive(DatagramTransform* self, uint8_t* bytes, int length, int, PeerAddress* from) {
  RelayPath* relay = Of(self);
  // Only what comes from the server can be wrapped; a datagram from anyone else keeps its bytes,
  // length and sender.
  if (!SamePeerAddress(*from, relay->server)) return length;
  RelayAddress source = ToRelayAddress(*from);
  const int kept = RelayAllocationReceive(&relay->link, bytes, length, &source, timeGetTime());
  // source went in as the server and comes back as the peer behind it. A negative result leaves
  // *from alone, since there is no datagram to attribute.
  if (kept >= 0) *from = FromRelayAddress(source);
  return kept;
}

// The self-test's datagram, from a socket of this PC other than the one
// the relay serves, as a friend's would come.
void SendSelfTest(RelayPath* relay) {
  uint8_t payload[kSelfTestPayloadLength];
  RelayAddress relayed;
  if (!TakeRelaySelfTest(&relay->link, payload, &relayed)) return;
  const PeerAddress to = FromRelayAddress(relayed);
  UdpPath path;
  int error = 0;
  const SOCKET other = OpenClientSocket(&to, 1, &path, &error);
  if (other == INVALID_SOCKET) return;  // the test then fails, as it should: nothing was sent
  UdpSend(other, path, payload, sizeof payload, to);
  closesocket(other);
}

}  // namespace

// An address of neither family keeps family 0 and zero bytes, with only its port copied. The scope
// is not carried, so a scoped IPv6 address does not survive the way there and back.
RelayAddress ToRelayAddress(const PeerAddress& a) {
  RelayAddress r{};
  if (a.family == AddressFamily::V4) {
    r.family = 4;
    std::memcpy(r.ip, a.bytes, 4);
  } else if (a.family == AddressFamily::V6) {
    r.family = 6;
    std::memcpy(r.ip, a.bytes, 16);
  }
  r.port = a.port;
  return r;
}

PeerAddress FromRelayAddress(const RelayAddress& r) {
  if (r.family == 4) return PeerAddressV4(r.ip, r.port);
  if (r.family == 6) return PeerAddressV6(r.ip, 0, r.port);
  return NoPeerAddress();
}

void InitRelayPath(RelayPath* relay) {
  relay->transform.send = RelaySend;
  relay->transform.receive = RelayReceive;
  InitRelayAllocation(&relay->link);
  relay->active = false;
  relay->tried = RelayTry::Pending;
  relay->server = NoPeerAddress();
  relay->socket = INVALID_SOCKET;
  relay->plain = UdpPath{AF_INET, false, nullptr};
}

// Each failure return goes through SkipRelayPath first, because InitRelayPath has just set tried
// to Pending and a reader would otherwise wait for a relay that never comes.
RelayStart StartRelayPath(RelayPath* relay, SOCKET socket, UdpPath* path, const RelaySettings& settings,
                          bool reserveNext, const uint8_t* reservation, uint32_t now) {
  InitRelayPath(relay);
  HostCandidates candidates;
  if (LookUpHost(settings.server, kRelayDefaultPort, &candidates) != HostLookup::Found) {
    SkipRelayPath(relay);
    return RelayStart::NotFound;
  }
  int chosen = -1;
  // An IPv4 server first: the relayed address is then IPv4, which every
  // friend's program can send to.
  for (int i = candidates.count - 1; i >= 0; --i) {
    // Walking backwards, the first reachable address is taken whatever its family, then each
    // reachable IPv4 one replaces it. With V6, V4, V4 at 0 to 2, chosen goes 2, then 1, and stays
    // 1: the earliest IPv4 wins.
    if (PathReaches(*path, candidates.address[i]) && (chosen < 0 || candidates.address[i].family == AddressFamily::V4)) {
      chosen = i;
    }
  }
  if (chosen < 0) {
    SkipRelayPath(relay);
    return RelayStart::NoRoute;
  }
  // SendToServer reads server, socket and plain, so all three are set before StartRelayAllocation
  // receives it as its callback.
  relay->server = candidates.address[chosen];
  relay->socket = socket;
  relay->plain = *path;
  relay->plain.transform = nullptr;
  TurnConfig config{};
  config.server = ToRelayAddress(relay->server);
  std::memcpy(config.user, settings.user, kTurnTextLength);
  std::memcpy(config.password, settings.password, kTurnTextLength);
  // The copies take the whole field, so a text that fills it would arrive without its terminator.
  config.user[kTurnTextLength - 1] = '\0';
  config.password[kTurnTextLength - 1] = '\0';
  // A reservation overrides reserveNext: TURN does not allow one request both to ask for an even
  // port and to redeem a token.
  config.reserveNextPort = reserveNext && reservation == nullptr;
  config.useReservation = reservation != nullptr;
  if (reservation) std::memcpy(config.reservationToken, reservation, kReservationTokenLength);
  config.selfTest = true;
  StartRelayAllocation(&relay->link, config, SystemRelayCrypto(), SendToServer, relay, now);
  relay->active = true;
  // Replaces whatever transform the path had. InstallSealTransform keeps the one it finds, so
  // sealing has to be installed after this call.
  path->transform = &relay->transform;
  relay->tried = RelayTry::Started;  // last: a reader that sees it finds the allocation under way
  return RelayStart::Started;
}

void ExpectRelayPath(RelayPath* relay) { relay->tried = RelayTry::Pending; }

void SkipRelayPath(RelayPath* relay) { relay->tried = RelayTry::NotStarted; }

RelayTry RelayPathTried(const RelayPath* relay) { return relay->tried; }

void TickRelayPath(RelayPath* relay, uint32_t now) {
  if (!relay->active) return;
  RelayAllocationTick(&relay->link, now);
  SendSelfTest(relay);
}

// A second call does nothing. tried stays Started, so the status and a failure can still be read
// after the stop.
void StopRelayPath(RelayPath* relay, uint32_t now) {
  if (!relay->active) return;
  StopRelayAllocation(&relay->link, now);
  relay->active = false;
}

RelayStatus RelayPathStatus(const RelayPath* relay) { return RelayAllocationStatus(&relay->link); }

uint32_t TakeRelayPathEvents(RelayPath* relay) { return TakeRelayAllocationEvents(&relay->link); }

bool TakeRelayPathFailure(RelayPath* relay, int32_t* failure, int32_t* errorCode) {
  if (relay->tried != RelayTry::Started) return false;  // no lock taken on a session without the relay
  // Taking the events clears them, so one failure is reported once, and other event bits taken
  // here are gone for later callers too.
  if ((TakeRelayPathEvents(relay) & kTurnEventFailed) == 0) return false;
  const RelayStatus status = RelayPathStatus(relay);
  *failure = static_cast<int32_t>(status.failure);
  *errorCode = status.errorCode;
  return true;
}
