// host ... --map: the host's router port, as the launcher opens it, with one
// "MAPPING ..." line for the result followed by the launcher's lines, then
// one "PINHOLE ..." line for the router's IPv6 firewall and its lines.
#include <winsock2.h>

#include <cstdio>
#include <string>

#include "NetCheck.h"
#include "launcher/PortMapLauncher.h"

namespace {

// Queued like an event so that the line keeps its place among them; the
// session's loop ignores the code.
constexpr int32_t kMappingReported = 1000;
constexpr int32_t kPinholeReported = 1001;
constexpr DWORD kRemoveWaitMs = 5000;

std::string AddressText(uint32_t address) {
  in_addr parts;
  parts.s_addr = address;
  return inet_ntoa(parts);
}

std::wstring WithoutLineEnds(const wchar_t* lines) {
  std::wstring japanese;
  for (const wchar_t* c = lines; *c; ++c) {
    if (*c != L'\r') japanese += *c;
  }
  while (!japanese.empty() && japanese.back() == L'\n') japanese.pop_back();
  return japanese;
}

// The mapping's result, kept for the pinhole's lines (the mapping thread
// reports both, one after the other).
PortMapResult g_mapping = {};
bool g_mapped = false;

void MappingHandler(const PortMapResult* result, void*) {
  g_mapping = *result;
  g_mapped = true;
  wchar_t lines[kPortMapLineLength];
  FormatPortMapLines(*result, lines, kPortMapLineLength);
  QueueCheckEvent(kMappingReported, MappingLine(*result), WithoutLineEnds(lines));
}

void PinholeReported(const PinholeResult* result, void*) {
  wchar_t lines[kPortMapLineLength];
  FormatPinholeLines(*result, g_mapped ? &g_mapping : nullptr, lines, kPortMapLineLength);
  QueueCheckEvent(kPinholeReported, PinholeLine(*result), WithoutLineEnds(lines));
}

std::string PortsText(uint16_t port, bool watchPort) {
  return std::to_string(port) + (watchPort ? "," + std::to_string(port + 1) : std::string());
}

}  // namespace

std::string MappingLine(const PortMapResult& result) {
  char text[200];
  if (result.outcome == PortMapOutcome::Mapped) {
    // ports= are the router's; local= the host's, when the router chose others.
    const std::string local =
        result.routerChose ? " local=" + PortsText(result.port, result.watchPort != 0) : std::string();
    std::snprintf(text, sizeof text, "MAPPING %s:%u %s ports=%s ms=%lu%s",
                  AddressText(result.externalAddress).c_str(), static_cast<unsigned>(result.externalPort),
                  PortMapMethodName(result.method), PortsText(result.externalPort, result.watchPort != 0).c_str(),
                  static_cast<unsigned long>(result.elapsedMs), local.c_str());
  } else {
    std::snprintf(text, sizeof text, "MAPPING none %s method=%s ports=%s failed=%u code=%d outside=%s ms=%lu",
                  PortMapOutcomeName(result.outcome), PortMapMethodName(result.method),
                  PortsText(result.port, result.watchPort != 0).c_str(), static_cast<unsigned>(result.failedPort),
                  static_cast<int>(result.detail),
                  result.externalAddress ? AddressText(result.externalAddress).c_str() : "unknown",
                  static_cast<unsigned long>(result.elapsedMs));
  }
  return text;
}

std::string PinholeLine(const PinholeResult& result) {
  char address[48];
  FormatIpv6(result.address, address, sizeof address);
  const std::string ports = PortsText(result.port, result.watchPort != 0);
  char text[200];
  if (result.outcome == PinholeOutcome::Opened) {
    std::snprintf(text, sizeof text, "PINHOLE [%s]:%u upnp ports=%s ms=%lu", address,
                  static_cast<unsigned>(result.port), ports.c_str(), static_cast<unsigned long>(result.elapsedMs));
  } else {
    std::snprintf(text, sizeof text, "PINHOLE none %s ports=%s code=%d address=%s ms=%lu",
                  PinholeOutcomeName(result.outcome), ports.c_str(), static_cast<int>(result.detail),
                  result.outcome == PinholeOutcome::NoAddress ? "none" : address,
                  static_cast<unsigned long>(result.elapsedMs));
  }
  return text;
}

void StartCheckPortMapping(uint16_t port, bool watchPort, uint32_t leaseSeconds) {
  PortMapRequest request = {};
  request.leaseSeconds = leaseSeconds;
  request.port = port;
  request.watchPort = watchPort;
  request.pinhole = true;
  request.handler = MappingHandler;
  request.pinholeHandler = PinholeReported;
  StartPortMapping(request);
}

void EndCheckPortMapping() {
  if (!StopPortMapping(kRemoveWaitMs)) std::printf("MAPPING not removed within %lu ms\n", kRemoveWaitMs);
  std::fflush(stdout);
}
