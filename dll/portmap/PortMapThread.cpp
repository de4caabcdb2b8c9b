// The mapping thread: asks both protocols at once (NAT-PMP on this thread,
// UPnP discovery on a helper thread, and the discovery over IPv6 on another
// when a pinhole is wanted), keeps the first mapping that succeeds, reports,
// opens and reports the pinholes, renews the leases until told to stop, then
// removes the mappings and pinholes.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>

#include <atomic>
#include <mutex>

#include "core/ThreadStart.h"
#include "portmap/PortMapInternal.h"

namespace {

// How long a start waits for an earlier session's thread that is removing
// its mappings; each removal takes a few ms, a silent router its timeouts.
constexpr DWORD kEarlierThreadWaitMs = 5000;

// The module's one record. lock guards the handles and the parameters;
// the sides belong to the mapping thread while it runs.
struct MappingRecord {
  std::mutex lock;
  HANDLE thread = nullptr;
  HANDLE stopEvent = nullptr;
  uint16_t port = 0;
  bool watchPort = false;
  bool pinhole = false;
  uint32_t leaseSeconds = kPortMapLeaseSeconds;
  PortMapHandler handler = nullptr;
  PinholeHandler pinholeHandler = nullptr;
  void* context = nullptr;
  DWORD startedAt = 0;
  // What the router holds for us right now: None, Upnp or NatPmp, and the
  // outside port it forwards. Set by the mapping thread; read at process
  // end, when that thread may be gone.
  std::atomic<int32_t> held{0};
  std::atomic<int32_t> externalPort{0};
  // Pinholes open (pinholes.count): set by the mapping thread, read at
  // process end.
  std::atomic<int32_t> pinholesHeld{0};
  UpnpSide upnp = {};
  NatPmpSide natPmp = {};
  PinholeSide pinholes = {};
};

MappingRecord g_mapping;

unsigned __stdcall DiscoveryThread(void* side) {
  DiscoverUpnp(static_cast<UpnpSide*>(side));
  return 0;
}

unsigned __stdcall PinholeDiscoveryThread(void* side) {
  DiscoverPinholeControl(static_cast<PinholeSide*>(side));
  return 0;
}

void WaitAndClose(HANDLE thread) {
  if (!thread) return;
  WaitForSingleObject(thread, INFINITE);  // a discovery ends within its own delay
  CloseHandle(thread);
}

bool Stopped(HANDLE stopEvent) { return WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0; }

void Report(MappingRecord* record, PortMapResult result) {
  result.elapsedMs = GetTickCount() - record->startedAt;
  if (!Stopped(record->stopEvent) && record->handler) record->handler(&result, record->context);
}

void Hold(MappingRecord* record, const PortMapResult& result) {
  if (result.outcome != PortMapOutcome::Mapped) return;
  record->externalPort = result.externalPort;
  record->held = static_cast<int32_t>(result.method);
}

// Both protocols at once; the one that maps first is kept and reported at
// once. Sets held. The pinholes' discovery runs meanwhile (pinholeDiscovery).
void FindMapping(MappingRecord* record, HANDLE* pinholeDiscovery) {
  HANDLE discovery = StartRunningThread(DiscoveryThread, &record->upnp);
  if (record->pinhole) *pinholeDiscovery = StartRunningThread(PinholeDiscoveryThread, &record->pinholes);
  const PortMapResult natPmp = MapByNatPmp(&record->natPmp, record->port, record->watchPort, record->leaseSeconds);
  const bool natPmpMapped = natPmp.outcome == PortMapOutcome::Mapped;
  if (natPmpMapped) {
    Hold(record, natPmp);
    Report(record, natPmp);
  }
  WaitAndClose(discovery);
  record->upnp.leaseSeconds = record->leaseSeconds;
  if (natPmpMapped) return;
  PortMapResult upnp = EmptyResult(record->port, record->watchPort);
  if (discovery && !Stopped(record->stopEvent)) upnp = MapByUpnp(&record->upnp, record->port, record->watchPort);
  Hold(record, upnp);
  Report(record, CombineResults(natPmp, upnp));
}

// The pinholes for this PC's global IPv6 address, independent of the
// mapping's outcome; reported after it.
void FindPinholes(MappingRecord* record, HANDLE pinholeDiscovery, bool haveAddress) {
  PinholeResult result = {};
  result.outcome = PinholeOutcome::NoAddress;
  result.port = record->port;
  result.watchPort = record->watchPort ? 1 : 0;
  WaitAndClose(pinholeDiscovery);
  if (haveAddress && !Stopped(record->stopEvent)) {
    result = OpenPinholes(&record->pinholes, record->port, record->watchPort);
    record->pinholesHeld = record->pinholes.count;
  }
  result.elapsedMs = GetTickCount() - record->startedAt;
  if (!Stopped(record->stopEvent) && record->pinholeHandler) record->pinholeHandler(&result, record->context);
}

// held is cleared only once the removal is done: a process that ends in the
// middle of it leaves the rest to ReleasePortMappingsAtExit.
void Unmap(MappingRecord* record) {
  const int32_t held = record->held.load();
  const uint16_t external = static_cast<uint16_t>(record->externalPort.load());
  if (held == static_cast<int32_t>(PortMapMethod::Upnp)) UnmapUpnp(&record->upnp, external, record->watchPort);
  if (held == static_cast<int32_t>(PortMapMethod::NatPmp)) {
    UnmapNatPmp(&record->natPmp, record->port, record->watchPort);
  }
  record->held = 0;
  if (record->pinholesHeld != 0) ClosePinholes(&record->pinholes);
  record->pinholesHeld = 0;
}

// Renews the leases at half their length until the stop event is set.
void KeepLease(MappingRecord* record) {
  DWORD grantedAt = GetTickCount();
  for (;;) {
    const DWORD delay = RenewalDelayMs(record->leaseSeconds, grantedAt, GetTickCount());
    if (WaitForSingleObject(record->stopEvent, delay) != WAIT_TIMEOUT) return;
    const int32_t held = record->held.load();
    const uint16_t external = static_cast<uint16_t>(record->externalPort.load());
    // A failed renewal is tried again at the next turn; the lease asked for
    // last still runs meanwhile.
    bool renewed = true;
    if (held == static_cast<int32_t>(PortMapMethod::Upnp)) {
      renewed = RenewUpnp(&record->upnp, record->port, external, record->watchPort);
    } else if (held == static_cast<int32_t>(PortMapMethod::NatPmp)) {
      renewed = RenewNatPmp(&record->natPmp, record->port, external, record->watchPort);
    }
    if (record->pinholes.count > 0) renewed = RenewPinholes(&record->pinholes) && renewed;
    if (renewed) grantedAt = GetTickCount();
  }
}

unsigned __stdcall MappingThread(void* argument) {
  MappingRecord* record = static_cast<MappingRecord*>(argument);
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  HANDLE pinholeDiscovery = nullptr;
  bool haveAddress = false;
  if (record->pinhole) {
    if (!IsGlobalIpv6(record->pinholes.address)) haveAddress = FindGlobalIpv6(record->pinholes.address);
    else haveAddress = true;
    // Without an address there is nothing to open: no discovery over IPv6.
    record->pinhole = haveAddress;
  }
  FindMapping(record, &pinholeDiscovery);
  if (haveAddress || record->pinholeHandler) FindPinholes(record, pinholeDiscovery, haveAddress);
  if (record->held != 0 || record->pinholesHeld != 0) KeepLease(record);
  Unmap(record);
  FreeUpnp(&record->upnp);
  CloseNatPmp(&record->natPmp);
  WSACleanup();
  return 0;
}

// Caller holds record->lock.
bool ThreadRunning(const MappingRecord& record) {
  return record.thread && WaitForSingleObject(record.thread, 0) == WAIT_TIMEOUT;
}

}  // namespace

PortMapResult EmptyResult(uint16_t port, bool watchPort) {
  PortMapResult result = {};
  result.outcome = PortMapOutcome::NoRouter;
  result.method = PortMapMethod::None;
  result.port = port;
  result.watchPort = watchPort ? 1 : 0;
  return result;
}

int StartPortMapping(const PortMapRequest& request) {
  StopPortMapping(kEarlierThreadWaitMs);
  std::lock_guard<std::mutex> guard(g_mapping.lock);
  if (ThreadRunning(g_mapping)) return 0;
  if (g_mapping.thread) CloseHandle(g_mapping.thread);
  g_mapping.thread = nullptr;
  if (!g_mapping.stopEvent) g_mapping.stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_mapping.stopEvent) return 0;
  ResetEvent(g_mapping.stopEvent);
  g_mapping.port = request.port;
  g_mapping.watchPort = request.watchPort;
  g_mapping.pinhole = request.pinhole;
  g_mapping.handler = request.handler;
  g_mapping.pinholeHandler = request.pinhole ? request.pinholeHandler : nullptr;
  g_mapping.context = request.context;
  g_mapping.externalPort = 0;
  g_mapping.leaseSeconds = request.leaseSeconds ? request.leaseSeconds : kPortMapLeaseSeconds;
  g_mapping.pinholes = {};
  g_mapping.pinholes.leaseSeconds = g_mapping.leaseSeconds;
  std::memcpy(g_mapping.pinholes.address, request.ipv6, sizeof request.ipv6);
  g_mapping.startedAt = GetTickCount();
  g_mapping.thread = StartRunningThread(MappingThread, &g_mapping);
  return g_mapping.thread ? 1 : 0;
}

int StartPortMapping(uint16_t port, bool watchPort, PortMapHandler handler, void* context) {
  PortMapRequest request = {};
  request.port = port;
  request.watchPort = watchPort;
  request.handler = handler;
  request.context = context;
  return StartPortMapping(request);
}

bool SetRequestIpv6(PortMapRequest* request, const char* text) {
  in6_addr address;
  if (!text || inet_pton(AF_INET6, text, &address) != 1) return false;
  std::memcpy(request->ipv6, &address, sizeof request->ipv6);
  return true;
}

int StopPortMapping(uint32_t waitMs) {
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_mapping.lock);
    if (!g_mapping.thread) return 1;
    SetEvent(g_mapping.stopEvent);
    if (!DuplicateHandle(GetCurrentProcess(), g_mapping.thread, GetCurrentProcess(), &thread, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      return 0;
    }
  }
  const bool ended = WaitForSingleObject(thread, waitMs) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return ended ? 1 : 0;
}

void ReleasePortMappingsAtExit() {
  if (!g_mapping.lock.try_lock()) return;
  // At process end the mapping thread has been ended wherever it was; what
  // it still holds is given back from here, once.
  if ((g_mapping.held != 0 || g_mapping.pinholesHeld != 0) && !ThreadRunning(g_mapping)) Unmap(&g_mapping);
  g_mapping.lock.unlock();
}
