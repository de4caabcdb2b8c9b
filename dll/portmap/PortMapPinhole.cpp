// The router's IPv6 firewall through miniupnpc (IGD 2 WANIPv6FirewallControl):
// this PC's global address, the discovery over IPv6, and the pinholes'
// opening, renewal and closing. Mapping thread (discovery: its own thread;
// FindGlobalIpv6: any thread).
//
// A router opens a pinhole only for the address the request comes from
// (miniupnpd answers 606 otherwise), and a PC has several IPv6 addresses, so
// each question goes out on a connection of ours bound to the address being
// opened; miniupnpc sends its SOAP request on a connection it is given.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <upnpreplyparse.h>

#include "portmap/PortMapInternal.h"

namespace {

const char* const kSearchedKinds[] = {
    "urn:schemas-upnp-org:device:InternetGatewayDevice:2",
    "urn:schemas-upnp-org:service:WANIPv6FirewallControl:1",
    "upnp:rootdevice",
    nullptr,
};
constexpr unsigned char kDiscoveryTtl = 2;
constexpr int kSearchAllKinds = 1;
constexpr int kFromIpv6 = 1;
constexpr char kUdpProtocolNumber[] = "17";
constexpr char kAnyRemoteHost[] = "";
constexpr char kAnyRemotePort[] = "0";
// How long a connection to the router and each of its answers may take.
constexpr int kConnectMs = 2000;
constexpr DWORD kAnswerMs = 3000;
// UpdatePinhole's answer for a UniqueID the router does not hold.
constexpr int kNoSuchEntry = 704;
constexpr ULONG kAdapterListBytes = 16 * 1024;
constexpr int kAdapterListAttempts = 3;

// A connection from side->address to the control URL's host, or INVALID_SOCKET.
SOCKET ConnectFromAddress(const PinholeSide* side) {
  char host[64];
  uint16_t port = 0;
  if (!ParseIpv6ControlUrl(side->controlUrl, host, sizeof host, &port)) return INVALID_SOCKET;
  sockaddr_in6 router = {};
  router.sin6_family = AF_INET6;
  router.sin6_port = htons(port);
  if (inet_pton(AF_INET6, host, &router.sin6_addr) != 1) return INVALID_SOCKET;
  SOCKET s = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in6 own = {};
  own.sin6_family = AF_INET6;
  std::memcpy(&own.sin6_addr, side->address, sizeof side->address);
  u_long nonBlocking = 1;
  bool connected = bind(s, reinterpret_cast<sockaddr*>(&own), sizeof own) == 0 &&
                   ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
  if (connected && connect(s, reinterpret_cast<sockaddr*>(&router), sizeof router) != 0) {
    connected = WSAGetLastError() == WSAEWOULDBLOCK;
    if (connected) {
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      timeval wait = {kConnectMs / 1000, (kConnectMs % 1000) * 1000};
      connected = select(0, nullptr, &writable, &failed, &wait) == 1 && FD_ISSET(s, &writable);
    }
  }
  u_long blocking = 0;
  const DWORD answerMs = kAnswerMs;
  connected = connected && ioctlsocket(s, FIONBIO, &blocking) == 0 &&
              setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&answerMs), sizeof answerMs) == 0 &&
              setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&answerMs), sizeof answerMs) == 0;
  if (!connected) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// One action of the firewall control from side->address. Returns 0 or the
// router's UPnP error code (or miniupnpc's code when no answer came); the
// answer's values are left in answer, which the caller clears.
int Ask(PinholeSide* side, const char* action, UPNParg* arguments, NameValueParserData* answer) {
  std::memset(answer, 0, sizeof *answer);
  const SOCKET s = ConnectFromAddress(side);
  if (s == INVALID_SOCKET) return UPNPCOMMAND_HTTP_ERROR;
  int size = 0;
  // miniupnpc closes the connection it is given once the URL has parsed,
  // which ConnectFromAddress made sure of.
  char* buffer = simpleUPnPcommand(static_cast<int>(s), side->controlUrl, side->serviceType, action, arguments, &size);
  if (!buffer) return UPNPCOMMAND_HTTP_ERROR;
  ParseNameValue(buffer, size, answer);
  std::free(buffer);
  const char* error = GetValueFromNameValueList(answer, "errorCode");
  if (!error) return UPNPCOMMAND_SUCCESS;
  int code = UPNPCOMMAND_UNKNOWN_ERROR;
  std::sscanf(error, "%d", &code);
  return code;
}

int AddOne(PinholeSide* side, uint16_t port, char (&uniqueId)[8]) {
  char address[48], portText[8], lease[16];
  FormatIpv6(side->address, address, sizeof address);
  std::snprintf(portText, sizeof portText, "%u", static_cast<unsigned>(port));
  std::snprintf(lease, sizeof lease, "%u", static_cast<unsigned>(side->leaseSeconds));
  UPNParg arguments[] = {{"RemoteHost", kAnyRemoteHost}, {"RemotePort", kAnyRemotePort},
                         {"Protocol", kUdpProtocolNumber}, {"InternalPort", portText},
                         {"InternalClient", address},      {"LeaseTime", lease},
                         {nullptr, nullptr}};
  NameValueParserData answer;
  int code = Ask(side, "AddPinhole", arguments, &answer);
  const char* id = GetValueFromNameValueList(&answer, "UniqueID");
  if (code == UPNPCOMMAND_SUCCESS && (!id || !id[0] || std::strlen(id) >= sizeof uniqueId)) {
    code = UPNPCOMMAND_INVALID_RESPONSE;
  }
  if (code == UPNPCOMMAND_SUCCESS) std::snprintf(uniqueId, sizeof uniqueId, "%s", id);
  ClearNameValueList(&answer);
  return code;
}

int WithId(PinholeSide* side, const char* action, const char* uniqueId, const char* lease) {
  UPNParg arguments[] = {{"UniqueID", uniqueId}, {lease ? "NewLeaseTime" : nullptr, lease}, {nullptr, nullptr}};
  NameValueParserData answer;
  const int code = Ask(side, action, arguments, &answer);
  ClearNameValueList(&answer);
  return code;
}

// Rank of an address for the pinhole: a fixed one before a temporary one
// (which the system replaces within hours), a preferred one before one
// being retired. 0: not usable.
int Rank(const IP_ADAPTER_UNICAST_ADDRESS& unicast, uint8_t (&address)[16]) {
  const sockaddr* raw = unicast.Address.lpSockaddr;
  if (!raw || raw->sa_family != AF_INET6) return 0;
  std::memcpy(address, &reinterpret_cast<const sockaddr_in6*>(raw)->sin6_addr, sizeof address);
  if (!IsGlobalIpv6(address)) return 0;
  if (unicast.DadState != IpDadStatePreferred && unicast.DadState != IpDadStateDeprecated) return 0;
  int rank = 1;
  if (unicast.SuffixOrigin != IpSuffixOriginRandom) rank += 2;
  if (unicast.DadState == IpDadStatePreferred) rank += 1;
  return rank;
}

}  // namespace

bool FindGlobalIpv6(uint8_t (&address)[16]) {
  ULONG bytes = kAdapterListBytes;
  IP_ADAPTER_ADDRESSES* adapters = nullptr;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < kAdapterListAttempts && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    std::free(adapters);
    adapters = static_cast<IP_ADAPTER_ADDRESSES*>(std::malloc(bytes));
    if (!adapters) return false;
    status = GetAdaptersAddresses(AF_INET6, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, adapters, &bytes);
  }
  int best = 0;
  if (status == NO_ERROR) {
    for (const IP_ADAPTER_ADDRESSES* adapter = adapters; adapter; adapter = adapter->Next) {
      if (adapter->OperStatus != IfOperStatusUp) continue;
      for (const IP_ADAPTER_UNICAST_ADDRESS* u = adapter->FirstUnicastAddress; u; u = u->Next) {
        uint8_t candidate[16];
        const int rank = Rank(*u, candidate);
        if (rank > best) {
          best = rank;
          std::memcpy(address, candidate, sizeof candidate);
        }
      }
    }
  }
  std::free(adapters);
  return best > 0;
}

void DiscoverPinholeControl(PinholeSide* side) {
  int error = 0;
  UPNPDev* devices = upnpDiscoverDevices(kSearchedKinds, kUpnpDiscoveryMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY,
                                         kFromIpv6, kDiscoveryTtl, &error, kSearchAllKinds);
  if (!devices) return;
  UPNPUrls urls = {};
  IGDdatas data = {};
  char lanAddress[64];
  const int state = UPNP_GetValidIGD(devices, &urls, &data, lanAddress, sizeof lanAddress);
  freeUPNPDevlist(devices);
  if (state == 0) return;
  if (urls.controlURL_6FC && data.IPv6FC.servicetype[0] &&
      std::strlen(urls.controlURL_6FC) < sizeof side->controlUrl) {
    std::snprintf(side->controlUrl, sizeof side->controlUrl, "%s", urls.controlURL_6FC);
    std::snprintf(side->serviceType, sizeof side->serviceType, "%s", data.IPv6FC.servicetype);
    side->found = 1;
  }
  FreeUPNPUrls(&urls);
}

PinholeResult OpenPinholes(PinholeSide* side, uint16_t port, bool watchPort) {
  PinholeResult result = {};
  std::memcpy(result.address, side->address, sizeof result.address);
  result.port = port;
  result.watchPort = watchPort ? 1 : 0;
  result.outcome = PinholeOutcome::NoControl;
  if (!side->found) return result;
  NameValueParserData answer;
  const int status = Ask(side, "GetFirewallStatus", nullptr, &answer);
  const char* enabled = GetValueFromNameValueList(&answer, "FirewallEnabled");
  const bool firewallOff = status == UPNPCOMMAND_SUCCESS && enabled && std::atoi(enabled) == 0;
  ClearNameValueList(&answer);
  if (status == UPNPCOMMAND_HTTP_ERROR) return result;  // the control does not answer over IPv6
  if (firewallOff) {
    result.outcome = PinholeOutcome::AlreadyOpen;
    return result;
  }
  // A router that says pinholes are not allowed is still asked: its answer
  // gives the code the host is told.
  side->port = port;
  const int count = watchPort ? 2 : 1;
  for (int i = 0; i < count; ++i) {
    const int code = AddOne(side, static_cast<uint16_t>(port + i), side->uniqueId[i]);
    if (code != UPNPCOMMAND_SUCCESS) {
      ClosePinholes(side);  // all or nothing, as for the mappings
      result.outcome = PinholeOutcome::Refused;
      result.detail = code;
      return result;
    }
    side->count = i + 1;
  }
  result.outcome = PinholeOutcome::Opened;
  return result;
}

bool RenewPinholes(PinholeSide* side) {
  char lease[16];
  std::snprintf(lease, sizeof lease, "%u", static_cast<unsigned>(side->leaseSeconds));
  bool renewed = true;
  for (int i = 0; i < side->count; ++i) {
    const int code = WithId(side, "UpdatePinhole", side->uniqueId[i], lease);
    if (code == UPNPCOMMAND_SUCCESS) continue;
    // No such pinhole (a router that restarted forgets them): opened again
    // under a new name. A router that does not answer keeps the old one.
    if (code == kNoSuchEntry && AddOne(side, static_cast<uint16_t>(side->port + i), side->uniqueId[i]) ==
                                     UPNPCOMMAND_SUCCESS) {
      continue;
    }
    renewed = false;
  }
  return renewed;
}

void ClosePinholes(PinholeSide* side) {
  for (int i = side->count - 1; i >= 0; --i) WithId(side, "DeletePinhole", side->uniqueId[i], nullptr);
  side->count = 0;
}
