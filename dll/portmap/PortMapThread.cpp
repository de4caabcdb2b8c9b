// The mapping thread: asks both protocols at once (NAT-PMP on this thread,
// UPnP discovery on a helper thread), keeps the first mapping that succeeds,
// reports, renews the lease until told to stop, then removes the mappings.
#include <windows.h>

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
  PortMapHandler handler = nullptr;
  void* context = nullptr;
  DWORD startedAt = 0;
  // What the router holds for us right now: None, Upnp or NatPmp. Set by the
  // mapping thread; read at process end, when that thread may be gone.
  std::atomic<int32_t> held{0};
  UpnpSide upnp = {};
  NatPmpSide natPmp = {};
};

MappingRecord g_mapping;

unsigned __stdcall DiscoveryThread(void* side) {
  DiscoverUpnp(static_cast<UpnpSide*>(side));
  return 0;
}

bool Stopped(HANDLE stopEvent) { return WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0; }

void Report(MappingRecord* record, PortMapResult result) {
  result.elapsedMs = GetTickCount() - record->startedAt;
  if (!Stopped(record->stopEvent) && record->handler) record->handler(&result, record->context);
}

// Both protocols at once; the one that maps first is kept and reported at
// once. Sets held.
void FindMapping(MappingRecord* record) {
  HANDLE discovery = StartRunningThread(DiscoveryThread, &record->upnp);
  const PortMapResult natPmp = MapByNatPmp(&record->natPmp, record->port, record->watchPort);
  const bool natPmpMapped = natPmp.outcome == PortMapOutcome::Mapped;
  if (natPmpMapped) {
    record->held = static_cast<int32_t>(PortMapMethod::NatPmp);
    Report(record, natPmp);
  }
  if (discovery) {
    WaitForSingleObject(discovery, INFINITE);  // discovery ends within its own delay
    CloseHandle(discovery);
  }
  if (natPmpMapped) return;
  PortMapResult upnp = EmptyResult(record->port, record->watchPort);
  if (discovery && !Stopped(record->stopEvent)) upnp = MapByUpnp(&record->upnp, record->port, record->watchPort);
  if (upnp.outcome == PortMapOutcome::Mapped) record->held = static_cast<int32_t>(PortMapMethod::Upnp);
  Report(record, CombineResults(natPmp, upnp));
}

// held is cleared only once the removal is done: a process that ends in the
// middle of it leaves the rest to ReleasePortMappingsAtExit.
void Unmap(MappingRecord* record) {
  const int32_t held = record->held.load();
  if (held == static_cast<int32_t>(PortMapMethod::Upnp)) UnmapUpnp(&record->upnp, record->port, record->watchPort);
  if (held == static_cast<int32_t>(PortMapMethod::NatPmp)) {
    UnmapNatPmp(&record->natPmp, record->port, record->watchPort);
  }
  record->held = 0;
}

// Renews the lease at half its length until the stop event is set.
void KeepLease(MappingRecord* record) {
  DWORD grantedAt = GetTickCount();
  for (;;) {
    const DWORD delay = RenewalDelayMs(kPortMapLeaseSeconds, grantedAt, GetTickCount());
    if (WaitForSingleObject(record->stopEvent, delay) != WAIT_TIMEOUT) return;
    const bool upnp = record->held == static_cast<int32_t>(PortMapMethod::Upnp);
    // A failed renewal is tried again at the next turn; the lease asked for
    // last still runs meanwhile.
    if (upnp ? RenewUpnp(&record->upnp, record->port, record->watchPort)
             : RenewNatPmp(&record->natPmp, record->port, record->watchPort)) {
      grantedAt = GetTickCount();
    }
  }
}

unsigned __stdcall MappingThread(void* argument) {
  MappingRecord* record = static_cast<MappingRecord*>(argument);
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  FindMapping(record);
  if (record->held != 0) KeepLease(record);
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

int StartPortMapping(uint16_t port, bool watchPort, PortMapHandler handler, void* context) {
  StopPortMapping(kEarlierThreadWaitMs);
  std::lock_guard<std::mutex> guard(g_mapping.lock);
  if (ThreadRunning(g_mapping)) return 0;
  if (g_mapping.thread) CloseHandle(g_mapping.thread);
  g_mapping.thread = nullptr;
  if (!g_mapping.stopEvent) g_mapping.stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_mapping.stopEvent) return 0;
  ResetEvent(g_mapping.stopEvent);
  g_mapping.port = port;
  g_mapping.watchPort = watchPort;
  g_mapping.handler = handler;
  g_mapping.context = context;
  g_mapping.startedAt = GetTickCount();
  g_mapping.thread = StartRunningThread(MappingThread, &g_mapping);
  return g_mapping.thread ? 1 : 0;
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
  if (g_mapping.held != 0 && !ThreadRunning(g_mapping)) Unmap(&g_mapping);
  g_mapping.lock.unlock();
}
