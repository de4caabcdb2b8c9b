// Sealing and opening datagrams between two PCs that share a pair's keys
// (SealKeys.h). Plain functions over the MAC seam (SealCrypto.h); no Win32.
//
// A sealed datagram is the datagram, a 4-byte little-endian counter (1, 2,
// ... per direction) and the first 12 bytes of HMAC(direction key, counter
// || datagram). The receiver checks the tag before anything reads the
// datagram, and a sliding window of the newest 64 counters drops a copy it
// has taken before and anything older than the window; both are counted.
//
// Threads: a SealSender or SealReceiver is not locked; its owner (the
// session's socket module) serialises the calls on one.
#pragma once

#include <cstdint>

#include "seal/SealCrypto.h"
#include "seal/SealKeys.h"
#include "seal/SealWire.h"

constexpr int kSealWindowSize = 64;

// The counters taken: top is the highest, bit i of seen stands for top - i.
struct SealReplayWindow {
  uint32_t top;
  uint64_t seen;
};

enum class SealWindowVerdict {
  Fresh,     // never taken and inside (or ahead of) the window
  Replayed,  // taken before
  TooOld,    // behind the window: it may have been taken, it cannot be told
};
SealWindowVerdict CheckSealWindow(const SealReplayWindow& window, uint32_t counter);
// Marks counter as taken (after its tag has passed), sliding the window up
// when it is the newest.
void TakeSealWindow(SealReplayWindow* window, uint32_t counter);

struct SealSender {
  SealMac* mac;      // owned
  uint32_t counter;  // the last one sent; 0 before the first
};

struct SealReceiver {
  SealMac* mac;  // owned
  SealReplayWindow window;
  uint32_t opened;    // datagrams taken
  uint32_t forged;    // dropped: wrong tag (or too short to carry one)
  uint32_t replayed;  // dropped: a counter taken before or behind the window
};

// Seals datagram (length bytes) into out (capacity bytes; out may be the
// datagram's own buffer). Returns the sealed length, or 0 when it does not
// fit, the MAC failed or the counter is used up (the pair must make new keys).
int SealOutgoing(SealSender* sender, const uint8_t* datagram, int length, uint8_t* out,
                 int capacity);

enum class SealOpenResult {
  Opened,    // *innerLength bytes at the start of bytes are the datagram
  Forged,    // dropped and counted
  Replayed,  // dropped and counted
};
SealOpenResult OpenIncoming(SealReceiver* receiver, const uint8_t* bytes, int length,
                            int* innerLength);

// Both directions of one side of a pair.
struct SealChannel {
  SealSender send;
  SealReceiver receive;
};
// Makes the channel of the host's side (asHost) or the joiner's from the
// pair's keys; false (nothing held) when a MAC cannot be made.
bool MakeSealChannel(SealCrypto* crypto, const SealPairKeys& keys, bool asHost,
                     SealChannel* channel);
// Deletes the MACs and clears the channel; a cleared channel may be released again.
void ReleaseSealChannel(SealChannel* channel);
