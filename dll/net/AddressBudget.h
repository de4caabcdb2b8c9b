// What this PC may send to an address that has not yet answered it: no more
// bytes than it has received from that address. A datagram with a forged
// source then draws at most its own size toward the forged address, so the
// PC cannot be used to multiply someone's traffic toward a third party. A
// peer built to the common protocol repeats its requests, so an answer that
// waits for enough bytes still arrives.
//
// An address counts as answered once it has returned something only a
// receiver of this PC's datagrams could return (a Status answered while it
// was outstanding, an echo's nonce); the threads mark it so.
//
// The table is small and fixed: an address that finds it full of entries in
// use gets nothing. Plain data and functions; no Win32. The table belongs to
// the worker thread that owns the session's phase (accept, start, in-game
// receive, end), one at a time, so it takes no lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "net/PeerAddress.h"

constexpr int kBudgetEntries = 32;
// An entry not touched for this long may be given to another address (its
// counts start again from zero, so the rule still holds across the reuse).
constexpr uint32_t kBudgetIdleMs = 10000;

struct BudgetEntry {
  PeerAddress address;  // with its port: one entry per sending socket
  uint32_t bytesIn;
  uint32_t bytesOut;
  uint32_t lastUsed;  // timeGetTime ms
  uint8_t used;
  uint8_t answered;   // the address has shown that it receives what this PC sends
};

struct AddressBudget {
  BudgetEntry entry[kBudgetEntries];
  // Answers held back, and addresses that found the table full: what a
  // forger was denied (read by tests and the check tool).
  std::atomic<uint32_t> withheld;
  std::atomic<uint32_t> tableFull;
};

void ClearAddressBudget(AddressBudget* budget);
// bytes arrived from address at now.
void NoteBytesIn(AddressBudget* budget, const PeerAddress& address, int bytes, uint32_t now);
// Whether bytes may go to address now; when they may, they are counted. An
// answered address may always be sent to.
bool SpendBytesOut(AddressBudget* budget, const PeerAddress& address, int bytes, uint32_t now);
// Whether bytes could go to address now, without counting them.
bool BudgetAllows(const AddressBudget* budget, const PeerAddress& address, int bytes);
void MarkAnswered(AddressBudget* budget, const PeerAddress& address, uint32_t now);
bool IsAnswered(const AddressBudget* budget, const PeerAddress& address);
// Copies of the counts of address (0 when unknown); for tests and reports.
void ReadBudget(const AddressBudget* budget, const PeerAddress& address, uint32_t* bytesIn, uint32_t* bytesOut);

// At most kStrangerAnswersPerWindow answers to strangers per window, over
// all of them: a flood from many forged addresses makes this PC send
// nothing much either.
constexpr int kStrangerAnswersPerWindow = 20;
constexpr uint32_t kStrangerAnswerWindowMs = 1000;
struct StrangerAnswerGate {
  uint32_t windowStart;
  int answers;
};
bool StrangerMayBeAnswered(StrangerAnswerGate* gate, uint32_t now);
