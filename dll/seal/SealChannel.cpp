/*
 * Seals outgoing datagrams with a counter and a shortened tag, and opens incoming ones. Opening
 * looks at the window without changing it, then checks the tag, and marks the counter only after
 * both pass, so a forged datagram cannot move the window. Sender and receiver keep separate keys
 * and counters.
 */
#include "seal/SealChannel.h"

#include <cstring>

#include "core/LittleEndian.h"

SealWindowVerdict CheckSealWindow(const SealReplayWindow& window, uint32_t counter) {
  if (counter == 0) return SealWindowVerdict::TooOld;  // never sent
  if (counter > window.top) return SealWindowVerdict::Fresh;
  uint32_t behind = window.top - counter;
  // With top at 100, counter 98 is 2 behind and tests bit 2; 37 is 63 behind and uses the last
  // bit; 36 is 64 behind and too old.
  if (behind >= kSealWindowSize) return SealWindowVerdict::TooOld;
  return (window.seen >> behind) & 1 ? SealWindowVerdict::Replayed : SealWindowVerdict::Fresh;
}

void TakeSealWindow(SealReplayWindow* window, uint32_t counter) {
  if (counter > window->top) {
    uint32_t ahead = counter - window->top;
    // Shifting a 64-bit value by 64 or more is undefined, so a jump that far empties the window.
    // Going from 5 to 8 shifts by 3: counter 5 moves from bit 0 to bit 3, and bit 0 now stands for
    // 8.
    window->seen = ahead >= kSealWindowSize ? 0 : window->seen << ahead;
    window->seen |= 1;
    window->top = counter;
    return;
  }
  uint32_t behind = window->top - counter;
  if (behind < kSealWindowSize) window->seen |= uint64_t{1} << behind;
}

static bool TagOf(SealMac* mac, const uint8_t counter[kSealCounterBytes], const uint8_t* datagram,
                  int length, uint8_t tag[kSealMacBytes]) {
  const SealPiece pieces[2] = {{counter, kSealCounterBytes}, {datagram, length}};
  return mac->Tag(pieces, 2, tag);
}

int SealOutgoing(SealSender* sender, const uint8_t* datagram, int length, uint8_t* out,
                 int capacity) {
  if (!sender->mac || length < 0 || length + kSealTrailerBytes > capacity) return 0;
  // Sealing stops here because the next counter would wrap to 0, which CheckSealWindow rejects.
  if (sender->counter == UINT32_MAX) return 0;
  uint8_t counter[kSealCounterBytes];
  WriteU32(counter, sender->counter + 1);
  uint8_t tag[kSealMacBytes];
  if (!TagOf(sender->mac, counter, datagram, length, tag)) return 0;
  // Counted only once the tag exists, so a failed MAC uses up no number.
  ++sender->counter;
  if (out != datagram) std::memmove(out, datagram, length);
  std::memcpy(out + length, counter, kSealCounterBytes);
  std::memcpy(out + length + kSealCounterBytes, tag, kSealTagBytes);
  return length + kSealTrailerBytes;
}

SealOpenResult OpenIncoming(SealReceiver* receiver, const uint8_t* bytes, int length,
                            int* innerLength) {
  // The smallest datagram of the common frame is 2 bytes.
  if (!receiver->mac || length < kSealTrailerBytes + 2) {
    ++receiver->forged;
    return SealOpenResult::Forged;
  }
  const int inner = length - kSealTrailerBytes;
  const uint8_t* counterBytes = bytes + inner;
  const uint32_t counter = ReadU32(counterBytes);
  // Checked before the MAC to spare its cost on old copies. Counters behind the window land in
  // replayed too, whatever their tag.
  if (CheckSealWindow(receiver->window, counter) != SealWindowVerdict::Fresh) {
    ++receiver->replayed;
    return SealOpenResult::Replayed;
  }
  uint8_t tag[kSealMacBytes];
  if (!TagOf(receiver->mac, counterBytes, bytes, inner, tag) ||
      !SealEqual(tag, counterBytes + kSealCounterBytes, kSealTagBytes)) {
    ++receiver->forged;
    return SealOpenResult::Forged;
  }
  TakeSealWindow(&receiver->window, counter);
  ++receiver->opened;
  *innerLength = inner;
  return SealOpenResult::Opened;
}

bool MakeSealChannel(SealCrypto* crypto, const SealPairKeys& keys, bool asHost,
                     SealChannel* channel) {
  std::memset(channel, 0, sizeof *channel);
  // One side's sending key is the other's receiving key, so asHost must differ between the two
  // PCs.
  channel->send.mac = crypto->NewMac(asHost ? keys.hostToJoiner : keys.joinerToHost);
  channel->receive.mac = crypto->NewMac(asHost ? keys.joinerToHost : keys.hostToJoiner);
  if (channel->send.mac && channel->receive.mac) return true;
  ReleaseSealChannel(channel);
  return false;
}

void ReleaseSealChannel(SealChannel* channel) {
  delete channel->send.mac;
  delete channel->receive.mac;
  std::memset(channel, 0, sizeof *channel);
}
