// host: this PC's own global IPv6 address, the one the launcher gives
// friends beside the router's, as one "ADDRESS6 ..." line.
#include <cstdio>

#include "NetCheck.h"
#include "launcher/PortMapLauncher.h"
#include "net/LocalAddresses.h"

SharedIpv6Lines HostIpv6Lines(uint16_t port) {
  SharedIpv6Lines lines;
  PeerAddress own = NoPeerAddress();
  if (!FindSharedIpv6(&own)) {
    lines.line = "ADDRESS6 none";
    return lines;
  }
  own.port = port;
  char text[kAddressTextUnits + 8];
  FormatPeerAddressWithPort(own, text, sizeof text);
  lines.line = std::string("ADDRESS6 ") + text;
  wchar_t japanese[kPortMapLineLength];
  FormatSharedIpv6Line(own, port, japanese, kPortMapLineLength);
  for (const wchar_t* c = japanese; *c; ++c) {
    if (*c != L'\r' && *c != L'\n') lines.japanese += *c;
  }
  return lines;
}

void PrintHostIpv6(uint16_t port) {
  const SharedIpv6Lines lines = HostIpv6Lines(port);
  if (lines.japanese.empty()) {
    std::printf("%s\n", lines.line.c_str());
  } else {
    std::printf("%s\n%s\n", lines.line.c_str(), Utf8(lines.japanese).c_str());
  }
  std::fflush(stdout);
}
