// The log lines of the router's port: plain formatting of a result.
#include <winsock2.h>

#include <cwchar>

#include "launcher/PortMapLauncher.h"
#include "launcher/PortMapText.h"

namespace {

// Size of each ports buffer here. FormatPorts gets a bare pointer and takes this length on trust,
// so every buffer handed to it must have it.
constexpr size_t kPortsLength = 48;

// The watch port is not passed in but named as the one after port: 10800 with watchPort set gives
// 10800 and 10801.
void FormatPorts(uint16_t port, bool watchPort, wchar_t* out) {
  if (watchPort) {
    std::swprintf(out, kPortsLength, kFormatPortsWithWatch, port, port + 1);
  } else {
    std::swprintf(out, kPortsLength, kFormatPortsOne, port);
  }
}

const wchar_t* MethodText(PortMapMethod method) {
  // Anything other than NatPmp is named UPnP, so a new method needs its own case here.
  return method == PortMapMethod::NatPmp ? L"NAT-PMP" : L"UPnP";
}

// The four parts of an address in network byte order, first to last.
struct Parts {
  int a, b, c, d;
};
Parts PartsOf(uint32_t address) {
  const uint32_t host = ntohl(address);
  return {static_cast<int>(host >> 24), static_cast<int>((host >> 16) & 0xFF),
          static_cast<int>((host >> 8) & 0xFF), static_cast<int>(host & 0xFF)};
}

// Room for the longest plain form: eight groups of four digits and seven colons make 39
// characters, and the terminator one more.
constexpr size_t kIpv6TextLength = 48;

// The pinhole's address as RFC 5952 text.
void Ipv6Text(const PinholeResult& pinhole, wchar_t (&out)[kIpv6TextLength]) {
  char narrow[kIpv6TextLength];
  FormatIpv6(pinhole.address, narrow, sizeof narrow);
  size_t i = 0;
  // The text is plain ASCII, so a cast per character widens it. The bound keeps the last unit free
  // for the terminator written below.
  for (; narrow[i] && i + 1 < kIpv6TextLength; ++i) out[i] = static_cast<wchar_t>(narrow[i]);
  out[i] = L'\0';
}

}  // namespace

void FormatPortMapAsking(uint16_t port, bool watchPort, wchar_t* out, size_t capacity) {
  wchar_t ports[kPortsLength];
  FormatPorts(port, watchPort, ports);
  std::swprintf(out, capacity, kFormatPortMapAsking, ports);
}

// Gives the bare address without a line end, or empty text when no port was mapped, so a caller
// can test out[0]. The port is the router's, which may differ from the one on this PC.
void FormatMappedAddress(const PortMapResult& result, wchar_t* out, size_t capacity) {
  if (capacity == 0) return;
  out[0] = L'\0';
  if (result.outcome != PortMapOutcome::Mapped) return;
  const Parts p = PartsOf(result.externalAddress);
  std::swprintf(out, capacity, L"%d.%d.%d.%d:%d", p.a, p.b, p.c, p.d, result.externalPort);
}

void FormatSharedIpv6(const PeerAddress& address, uint16_t port, wchar_t* out, size_t capacity) {
  // Works on a copy, so the caller's record keeps its own port.
  PeerAddress withPort = address;
  withPort.port = port;
  FormatPeerAddressWithPortWide(withPort, out, capacity);
}

void FormatSharedIpv6Line(const PeerAddress& address, uint16_t port, wchar_t* out, size_t capacity) {
  if (capacity == 0) return;
  wchar_t text[kAddressTextUnits];
  FormatSharedIpv6(address, port, text, kAddressTextUnits);
  std::swprintf(out, capacity, kFormatSharedIpv6, text);
}

// Writes one line for the outcome and then appends a second at out + used. Mapped and
// BehindAnotherNat return from inside the switch; the other outcomes break out of it to get the
// by-hand line.
void FormatPortMapLines(const PortMapResult& result, wchar_t* out, size_t capacity) {
  if (capacity == 0) return;
  out[0] = L'\0';
  wchar_t ports[kPortsLength];
  // This PC's own ports, used by the lines that say what was asked for or what to open by hand.
  FormatPorts(result.port, result.watchPort != 0, ports);
  const Parts p = PartsOf(result.externalAddress);
  int used = 0;
  switch (result.outcome) {
    case PortMapOutcome::Mapped: {
      // The ports named are the router's, which friends and watchers reach.
      wchar_t outside[kPortsLength];
      FormatPorts(result.externalPort, result.watchPort != 0, outside);
      used = std::swprintf(out, capacity, kFormatPortMapMapped, MethodText(result.method), outside, p.a, p.b, p.c,
                           p.d, result.externalPort);
      // swprintf returns a negative number when the text does not fit. Without this test, out +
      // used would point before the buffer and capacity - used would be wrong.
      if (result.routerChose && used > 0 && static_cast<size_t>(used) < capacity) {
        std::swprintf(out + used, capacity - used, kFormatPortMapChosen, ports);
      }
      return;
    }
    case PortMapOutcome::BehindAnotherNat:
      // Zero means no outside address is known; the line without numbers is used rather than
      // showing 0.0.0.0.
      if (result.externalAddress == 0) {
        // Passed through %ls, so that a percent sign in the text could not be taken for a format.
        std::swprintf(out, capacity, L"%ls", kLinePortMapBehindNatUnknown);
      } else {
        std::swprintf(out, capacity, kFormatPortMapBehindNat, p.a, p.b, p.c, p.d);
      }
      return;
    case PortMapOutcome::NoRouter:
      used = std::swprintf(out, capacity, L"%ls", kLinePortMapNoRouter);
      break;
    case PortMapOutcome::Refused:
      used = std::swprintf(out, capacity, kFormatPortMapRefused, result.detail);
      break;
    case PortMapOutcome::Taken:
      used = std::swprintf(out, capacity, kFormatPortMapTaken, result.failedPort);
      break;
  }
  // Every failure that the player can mend names the ports to open by hand.
  if (used > 0 && static_cast<size_t>(used) < capacity) {
    std::swprintf(out + used, capacity - used, kFormatPortMapByHand, ports);
  }
}

void FormatPinholeAddress(const PinholeResult& pinhole, wchar_t* out, size_t capacity) {
  if (capacity == 0) return;
  out[0] = L'\0';
  if (pinhole.outcome != PinholeOutcome::Opened && pinhole.outcome != PinholeOutcome::AlreadyOpen) return;
  wchar_t address[kIpv6TextLength];
  Ipv6Text(pinhole, address);
  // The brackets keep the port apart from the address's own colons, as in [2001:db8::1]:10800.
  std::swprintf(out, capacity, L"[%ls]:%d", address, pinhole.port);
}

// mapping may be null, when there is no IPv4 result to compare with; an opened pinhole then gets
// its first line alone.
void FormatPinholeLines(const PinholeResult& pinhole, const PortMapResult* mapping, wchar_t* out, size_t capacity) {
  if (capacity == 0) return;
  out[0] = L'\0';
  wchar_t ports[kPortsLength];
  FormatPorts(pinhole.port, pinhole.watchPort != 0, ports);
  wchar_t address[kIpv6TextLength];
  Ipv6Text(pinhole, address);
  int used = 0;
  switch (pinhole.outcome) {
    case PinholeOutcome::NoAddress:
      return;  // a PC without IPv6 is not bothered with it
    case PinholeOutcome::Opened:
      used = std::swprintf(out, capacity, kFormatPinholeOpened, ports, address, pinhole.port);
      break;
    case PinholeOutcome::AlreadyOpen:
      used = std::swprintf(out, capacity, kFormatPinholeAlreadyOpen, address, pinhole.port);
      break;
    case PinholeOutcome::NoControl:
      used = std::swprintf(out, capacity, L"%ls", kLinePinholeNoControl);
      break;
    case PinholeOutcome::Refused:
      used = std::swprintf(out, capacity, kFormatPinholeRefused, pinhole.detail);
      break;
  }
  // The second line is added only behind a first one that fitted whole.
  if (used <= 0 || static_cast<size_t>(used) >= capacity) return;
  const bool ipv6Works = pinhole.outcome == PinholeOutcome::Opened || pinhole.outcome == PinholeOutcome::AlreadyOpen;
  if (!ipv6Works) {
    std::swprintf(out + used, capacity - used, kFormatPinholeByHand, ports);
    return;
  }
  // Which address is whose, when the two differ.
  if (mapping && mapping->outcome == PortMapOutcome::Mapped) {
    const Parts p = PartsOf(mapping->externalAddress);
    std::swprintf(out + used, capacity - used, kFormatWhoEntersWhat, p.a, p.b, p.c, p.d, mapping->externalPort,
                  address, pinhole.port);
  } else if (mapping) {
    std::swprintf(out + used, capacity - used, L"%ls", kLineIpv4CannotJoin);
  }
}
