// NAT-PMP through libnatpmp: the gateway's outside address, mapping (to
// the outside ports the gateway gives), renewal and removal. Mapping thread.
#include <windows.h>

#include <cstring>

#include "portmap/PortMapInternal.h"

namespace {

constexpr int kRemoveAnswerMs = 300;  // a removal waits less: the session is over
constexpr int kDatagramBytes = 16;

// A repeated question can bring a second answer after the first was taken;
// it must not be read as the answer to the next question.
void DropLateAnswers(natpmp_t* natpmp) {
  char datagram[kDatagramBytes];
  while (recv(static_cast<SOCKET>(natpmp->s), datagram, sizeof datagram, 0) > 0) {
  }
}

// Waits for the answer to the pending question for at most budgetMs, letting
// libnatpmp repeat it on its own schedule. Returns 0, NATPMP_TRYAGAIN when
// the time ran out, or the library's error code.
int AwaitAnswer(natpmp_t* natpmp, natpmpresp_t* response, int budgetMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    const int code = readnatpmpresponseorretry(natpmp, response);
    if (code != NATPMP_TRYAGAIN) return code;
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= static_cast<DWORD>(budgetMs)) return NATPMP_TRYAGAIN;
    long waitMs = static_cast<long>(budgetMs - elapsed);
    timeval untilRetry = {};
    if (getnatpmprequesttimeout(natpmp, &untilRetry) == 0) {
      const long retryMs = untilRetry.tv_sec * 1000 + untilRetry.tv_usec / 1000;
      if (retryMs >= 0 && retryMs < waitMs) waitMs = retryMs + 1;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(natpmp->s), &readable);
    timeval wait = {waitMs / 1000, (waitMs % 1000) * 1000};
    select(0, &readable, nullptr, nullptr, &wait);
  }
}

// A gateway that does not answer, or whose port is closed, is no router.
bool SaysNothing(int code) {
  return code == NATPMP_TRYAGAIN || code == NATPMP_ERR_NOGATEWAYSUPPORT || code == NATPMP_ERR_RECVFROM ||
         code == NATPMP_ERR_WRONGPACKETSOURCE || code == NATPMP_ERR_SENDERR;
}

// Asks for external -> internal with lifetime seconds; 0 removes. Returns
// the library's code; *granted gets the external port the gateway chose.
int AskMapping(natpmp_t* natpmp, uint16_t internal, uint16_t external, uint32_t lifetime, int budgetMs,
               uint16_t* granted) {
  const DWORD start = GetTickCount();
  for (;;) {
    DropLateAnswers(natpmp);
    int code = sendnewportmappingrequest(natpmp, NATPMP_PROTOCOL_UDP, internal, lifetime ? external : 0, lifetime);
    if (code < 0) return code;
    const int left = budgetMs - static_cast<int>(GetTickCount() - start);
    natpmpresp_t response = {};
    code = AwaitAnswer(natpmp, &response, left > 0 ? left : 0);
    if (code == 0 && response.type != NATPMP_RESPTYPE_UDPPORTMAPPING) {
      // A late answer to the address question, which libnatpmp takes for
      // the answer to this one: ask again within what is left of the time.
      if (static_cast<int>(GetTickCount() - start) < budgetMs) continue;
      return NATPMP_TRYAGAIN;
    }
    if (code == 0 && granted) *granted = response.pnu.newportmapping.mappedpublicport;
    return code;
  }
}

void Release(natpmp_t* natpmp, uint16_t internal) { AskMapping(natpmp, internal, 0, 0, kRemoveAnswerMs, nullptr); }

PortMapOutcome OutcomeOf(int code) {
  if (code == NATPMP_TRYAGAIN) return PortMapOutcome::Refused;  // it answered before: a silence now is no consent
  return code < 0 ? OutcomeOfNatPmpResult(code) : PortMapOutcome::Mapped;
}

// NAT-PMP's gateway gives the outside port it can, the one suggested when it
// is free: that is the port friends use. The watchers' port must be the next
// one; a pair that is not is given back and another suggested.
void MapPair(natpmp_t* natpmp, uint32_t leaseSeconds, PortMapResult* result) {
  const uint16_t port = result->port;
  const bool watchPort = result->watchPort != 0;
  uint16_t tried[kChosenPairAttempts];
  uint16_t suggested = port;
  for (int attempt = 0; attempt < kChosenPairAttempts && suggested != 0; ++attempt) {
    uint16_t granted = 0;
    int code = AskMapping(natpmp, port, suggested, leaseSeconds, kNatPmpAnswerMs, &granted);
    if (OutcomeOf(code) != PortMapOutcome::Mapped) {
      // A gateway that is slow to find a port may still map it after the
      // host stopped waiting: the port is given back at once.
      if (code == NATPMP_TRYAGAIN) Release(natpmp, port);
      if (attempt > 0) break;
      result->outcome = OutcomeOf(code);
      result->failedPort = port;
      result->detail = code;
      return;
    }
    tried[attempt] = granted;
    uint16_t watchGranted = 0;
    if (watchPort && granted < 0xFFFF) {
      code = AskMapping(natpmp, static_cast<uint16_t>(port + 1), static_cast<uint16_t>(granted + 1),
                        leaseSeconds, kNatPmpAnswerMs, &watchGranted);
    }
    if (!watchPort || (code == 0 && watchGranted == granted + 1)) {
      result->outcome = PortMapOutcome::Mapped;
      result->externalPort = granted;
      result->routerChose = granted != port ? 1 : 0;
      return;
    }
    if (watchPort && code == 0) Release(natpmp, static_cast<uint16_t>(port + 1));
    Release(natpmp, port);
    suggested = NextPairSuggestion(tried, attempt + 1, granted);
  }
  // Ports were given but never a pair: the watchers' port is what failed.
  result->outcome = PortMapOutcome::Refused;
  result->failedPort = static_cast<uint16_t>(port + 1);
  result->detail = 0;
}

}  // namespace

PortMapResult MapByNatPmp(NatPmpSide* side, uint16_t port, bool watchPort, uint32_t leaseSeconds) {
  PortMapResult result = EmptyResult(port, watchPort);
  std::memset(side, 0, sizeof *side);
  side->leaseSeconds = leaseSeconds;
  if (initnatpmp(&side->natpmp, 0, 0) < 0) return result;
  side->open = 1;
  if (sendpublicaddressrequest(&side->natpmp) < 0) return result;
  natpmpresp_t response = {};
  int code = AwaitAnswer(&side->natpmp, &response, kNatPmpAnswerMs);
  if (SaysNothing(code)) return result;
  result.method = PortMapMethod::NatPmp;
  if (code < 0) {
    result.outcome = OutcomeOfNatPmpResult(code);
    result.detail = code;
    return result;
  }
  result.externalAddress = response.pnu.publicaddress.addr.s_addr;
  if (!IsPublicAddress(ntohl(result.externalAddress))) {
    result.outcome = PortMapOutcome::BehindAnotherNat;
    return result;
  }
  MapPair(&side->natpmp, side->leaseSeconds, &result);
  return result;
}

bool RenewNatPmp(NatPmpSide* side, uint16_t port, uint16_t externalPort, bool watchPort) {
  uint16_t granted = 0;
  bool renewed = AskMapping(&side->natpmp, port, externalPort, side->leaseSeconds, kNatPmpAnswerMs, &granted) ==
                     0 &&
                 granted == externalPort;
  if (watchPort) {
    const uint16_t watch = static_cast<uint16_t>(externalPort + 1);
    renewed = AskMapping(&side->natpmp, static_cast<uint16_t>(port + 1), watch, side->leaseSeconds,
                         kNatPmpAnswerMs, &granted) == 0 &&
              granted == watch && renewed;
  }
  return renewed;
}

void UnmapNatPmp(NatPmpSide* side, uint16_t port, bool watchPort) {
  Release(&side->natpmp, port);
  if (watchPort) Release(&side->natpmp, static_cast<uint16_t>(port + 1));
}

void CloseNatPmp(NatPmpSide* side) {
  if (side->open) closenatpmp(&side->natpmp);
  side->open = 0;
}
