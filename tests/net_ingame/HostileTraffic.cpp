#include "HostileTraffic.h"

#include <mmsystem.h>

#include "net/LinkProtocol.h"
#include "net/Protocol.h"

namespace {

constexpr int kMaxLength = 600;

std::vector<uint8_t> Bytes(const uint8_t* b, int n) { return std::vector<uint8_t>(b, b + n); }

// A valid datagram of a random type with random fields.
std::vector<uint8_t> Template(HostileRng& rng) {
  uint8_t b[kReceiveBufferSize] = {};
  uint16_t words[kInputWindow];
  for (auto& w : words) {
    const int kind = rng.Below(8);
    w = static_cast<uint16_t>(kind == 0 ? 0xFFFF : kind == 1 ? rng.Next() : rng.Below(0x200));
  }
  const uint8_t slot = static_cast<uint8_t>(rng.Below(5) == 0 ? rng.Next() : rng.Below(3));
  const uint8_t frame = static_cast<uint8_t>(rng.Below(8) == 0 ? rng.Next() : rng.Below(64));
  uint8_t payload[64];
  for (auto& p : payload) p = static_cast<uint8_t>(rng.Next());
  payload[0] = 0x01;
  payload[1] = 0x06;
  const uint8_t states[3] = {1, 1, 1};
  switch (rng.Below(14)) {
    case 12: {
      // Round trips: replies to echoes never sent (a sequence, a claimed
      // time of now, a little before or seconds before), and echoes.
      const uint32_t claims[3] = {timeGetTime(), timeGetTime() - 30, timeGetTime() - 4900};
      const LinkType type = rng.Below(4) == 0 ? LinkType::Echo : LinkType::EchoReply;
      return Bytes(b, BuildLinkEcho(b, type, slot, static_cast<uint8_t>(rng.Next()),
                                    rng.Below(4) == 0 ? rng.Next() : claims[rng.Below(3)]));
    }
    case 13: {
      // The desync check: digest reports, notices and acknowledgements for
      // periods near any frame of a session's first minutes.
      const uint32_t period = 60u * static_cast<uint32_t>(1 + rng.Below(120));
      uint32_t digests[kDigestsPerReport];
      for (auto& d : digests) d = rng.Next();
      const uint32_t three[3] = {rng.Next(), rng.Next(), rng.Next()};
      const uint8_t odd = static_cast<uint8_t>(rng.Below(4) == 3 ? kNoOddSlot : rng.Below(3));
      switch (rng.Below(4)) {
        case 0:
          return Bytes(b, BuildDigestReport(b, slot, period, digests,
                                            static_cast<uint8_t>(1 + rng.Below(4))));
        case 1:
          return Bytes(b, BuildDesyncNotice(b, LinkType::DesyncNotice, odd, period));
        case 2:
          return Bytes(b, BuildDesyncNotice(b, LinkType::DesyncAck, odd, period));
        default:
          return Bytes(b, BuildDesyncEvidence(b, odd, static_cast<uint8_t>(rng.Below(8)), period,
                                              three));
      }
    }
    case 0:
    case 1:
    case 2:  // stale or forged windows, the most telling kind
      return Bytes(b, BuildInputs(b, slot, frame, words));
    case 3:
      return Bytes(b, BuildInputRequest(b, slot, frame));
    case 4:
      return Bytes(b, BuildData(b, slot, static_cast<uint8_t>(rng.Below(128)), payload,
                                1 + rng.Below(sizeof payload)));
    case 5: {
      uint8_t ack[3] = {0, static_cast<uint8_t>(DatagramType::DataAck),
                        static_cast<uint8_t>(rng.Below(128))};
      SealDatagram(ack, 3);
      return Bytes(ack, rng.Below(2) == 0 ? 3 : 2);
    }
    case 6:
      return Bytes(b, BuildStartNotice(b, slot, 3, 3, states));
    case 7:
      return Bytes(b, BuildJoinRequest(b, 0x0202));
    case 8: {
      const DatagramType bare[] = {DatagramType::Leave, DatagramType::LeaveAck,
                                   DatagramType::StartAck, DatagramType::StatusAck,
                                   DatagramType::Echo};
      return Bytes(b, BuildBare(b, bare[rng.Below(5)]));
    }
    case 9: {
      const uint8_t probe[4] = {0x12, 0x34, 0x80, 0x56};
      return Bytes(probe, 4);
    }
    case 10:
      return Bytes(b, BuildStatus(b, slot, 2, 3));
    default:
      return Bytes(b, BuildJoinAccept(b, slot, 2, 3));
  }
}

}  // namespace

std::vector<uint8_t> HostileDatagram(HostileRng& rng) {
  const int kind = rng.Below(4);
  if (kind == 0) return RandomBytes(rng, kMaxLength);
  std::vector<uint8_t> d = Template(rng);
  if (kind == 1) return d;  // valid as it is
  MutateDatagram(rng, d, kMaxLength);
  return d;
}

// Looks at the finished bytes, since a mutation can also turn out a valid Leave. The length test
// comes first and guards the read of d[1].
bool IsSealedLeave(const std::vector<uint8_t>& d) {
  const int n = static_cast<int>(d.size());
  return n >= 2 && n <= kReceiveBufferSize && CheckByteValid(d.data(), n) &&
         d[1] == static_cast<uint8_t>(DatagramType::Leave);
}

// send runs on the flood's thread, so whatever it captures must live until Stop returns.
HostileFlood::HostileFlood(uint32_t seed, int perSecond, DWORD maxMs, Sender send,
                           bool leaveOutGoodbyes)
    : seed_(seed), perSecond_(perSecond), maxMs_(maxMs), send_(send),
      leaveOutGoodbyes_(leaveOutGoodbyes) {
  thread_ = std::thread([this] { Run(); });
}

HostileFlood::~HostileFlood() { Stop(); }

void HostileFlood::Stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

void HostileFlood::Run() {
  timeBeginPeriod(1);
  HostileRng rng(seed_);
  const DWORD t0 = timeGetTime();
  // Bounded by maxMs; paced per millisecond to perSecond.
  while (running_ && timeGetTime() - t0 < maxMs_) {
    const DWORD elapsed = timeGetTime() - t0;
    // At 2000 per second, 250 ms make 500 due. The 64-bit product keeps long or fast floods from
    // overflowing. With rate 0 the target stays 64 ahead of sent_, so the loop never sleeps.
    const int due = perSecond_ > 0 ? static_cast<int>(static_cast<uint64_t>(elapsed) * perSecond_ / 1000)
                                   : sent_.load() + 64;
    if (sent_.load() >= due) {
      Sleep(1);
      continue;
    }
    // Skipped goodbyes and failed sends use up a burst step without counting as sent, so the outer
    // loop gets to check maxMs_ even if nothing goes out.
    for (int burst = 0; burst < 64 && sent_.load() < due && running_; ++burst) {
      std::vector<uint8_t> d = HostileDatagram(rng);
      if (leaveOutGoodbyes_ && IsSealedLeave(d)) continue;
      if (send_(d)) ++sent_;
    }
  }
  timeEndPeriod(1);
}
