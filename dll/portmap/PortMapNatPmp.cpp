// NAT-PMP through libnatpmp: the gateway's outside address, mapping,
// renewal and removal. Mapping thread.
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

// Asks for port -> port with lifetime seconds; 0 removes. Returns the
// library's code; *granted gets the external port the gateway chose.
int AskMapping(natpmp_t* natpmp, uint16_t port, uint32_t lifetime, int budgetMs, uint16_t* granted) {
  const DWORD start = GetTickCount();
  for (;;) {
    DropLateAnswers(natpmp);
    int code = sendnewportmappingrequest(natpmp, NATPMP_PROTOCOL_UDP, port, lifetime ? port : 0, lifetime);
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

}  // namespace

PortMapResult MapByNatPmp(NatPmpSide* side, uint16_t port, bool watchPort) {
  PortMapResult result = EmptyResult(port, watchPort);
  std::memset(side, 0, sizeof *side);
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
  const int count = watchPort ? 2 : 1;
  for (int i = 0; i < count; ++i) {
    const uint16_t each = static_cast<uint16_t>(port + i);
    uint16_t granted = 0;
    code = AskMapping(&side->natpmp, each, kPortMapLeaseSeconds, kNatPmpAnswerMs, &granted);
    PortMapOutcome outcome = PortMapOutcome::Mapped;
    if (code == NATPMP_TRYAGAIN) {
      outcome = PortMapOutcome::Refused;  // it answered before: a silence now is no consent
    } else if (code < 0) {
      outcome = OutcomeOfNatPmpResult(code);
    } else if (granted != each) {
      // The gateway gave another external port: the one asked for is in use
      // by another PC. Ours is given back; friends and watchers use this port.
      AskMapping(&side->natpmp, each, 0, kRemoveAnswerMs, nullptr);
      outcome = PortMapOutcome::Taken;
      code = 0;
    }
    if (outcome != PortMapOutcome::Mapped) {
      if (i > 0) AskMapping(&side->natpmp, port, 0, kRemoveAnswerMs, nullptr);
      result.outcome = outcome;
      result.failedPort = each;
      result.detail = code;
      return result;
    }
  }
  result.outcome = PortMapOutcome::Mapped;
  return result;
}

bool RenewNatPmp(NatPmpSide* side, uint16_t port, bool watchPort) {
  uint16_t granted = 0;
  bool renewed = AskMapping(&side->natpmp, port, kPortMapLeaseSeconds, kNatPmpAnswerMs, &granted) == 0 &&
                 granted == port;
  if (watchPort) {
    const uint16_t watch = static_cast<uint16_t>(port + 1);
    renewed = AskMapping(&side->natpmp, watch, kPortMapLeaseSeconds, kNatPmpAnswerMs, &granted) == 0 &&
              granted == watch && renewed;
  }
  return renewed;
}

void UnmapNatPmp(NatPmpSide* side, uint16_t port, bool watchPort) {
  AskMapping(&side->natpmp, port, 0, kRemoveAnswerMs, nullptr);
  if (watchPort) AskMapping(&side->natpmp, static_cast<uint16_t>(port + 1), 0, kRemoveAnswerMs, nullptr);
}

void CloseNatPmp(NatPmpSide* side) {
  if (side->open) closenatpmp(&side->natpmp);
  side->open = 0;
}
