// host ... --map: the host's router port, as the launcher opens it, with one
// "MAPPING ..." line for the result followed by the launcher's lines.
#include <winsock2.h>

#include <cstdio>
#include <string>

#include "NetCheck.h"
#include "launcher/PortMapLauncher.h"

namespace {

// Queued like an event so that the line keeps its place among them; the
// session's loop ignores the code.
constexpr int32_t kMappingReported = 1000;
constexpr DWORD kRemoveWaitMs = 5000;

std::string AddressText(uint32_t address) {
  in_addr parts;
  parts.s_addr = address;
  return inet_ntoa(parts);
}

void MappingHandler(const PortMapResult* result, void*) {
  const std::string line = MappingLine(*result);
  wchar_t lines[kPortMapLineLength];
  FormatPortMapLines(*result, lines, kPortMapLineLength);
  std::wstring japanese;
  for (const wchar_t* c = lines; *c; ++c) {
    if (*c != L'\r') japanese += *c;
  }
  while (!japanese.empty() && japanese.back() == L'\n') japanese.pop_back();
  QueueCheckEvent(kMappingReported, line, japanese);
}

}  // namespace

std::string MappingLine(const PortMapResult& result) {
  char text[160];
  const std::string ports = std::to_string(result.port) +
                            (result.watchPort ? "," + std::to_string(result.port + 1) : std::string());
  if (result.outcome == PortMapOutcome::Mapped) {
    std::snprintf(text, sizeof text, "MAPPING %s:%u %s ports=%s ms=%lu", AddressText(result.externalAddress).c_str(),
                  static_cast<unsigned>(result.port), PortMapMethodName(result.method), ports.c_str(),
                  static_cast<unsigned long>(result.elapsedMs));
  } else {
    std::snprintf(text, sizeof text, "MAPPING none %s method=%s ports=%s failed=%u code=%d outside=%s ms=%lu",
                  PortMapOutcomeName(result.outcome), PortMapMethodName(result.method), ports.c_str(),
                  static_cast<unsigned>(result.failedPort), static_cast<int>(result.detail),
                  result.externalAddress ? AddressText(result.externalAddress).c_str() : "unknown",
                  static_cast<unsigned long>(result.elapsedMs));
  }
  return text;
}

void StartCheckPortMapping(uint16_t port, bool watchPort) {
  StartPortMapping(port, watchPort, MappingHandler, nullptr);
}

void EndCheckPortMapping() {
  if (!StopPortMapping(kRemoveWaitMs)) std::printf("MAPPING not removed within %lu ms\n", kRemoveWaitMs);
  std::fflush(stdout);
}
