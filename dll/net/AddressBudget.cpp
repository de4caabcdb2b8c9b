/*
 * Keeps a running count of bytes received from and sent to each address in a small table and
 * decides from it whether a datagram may go out. Arrivals and answered marks create entries
 * through FindOrMake, while spending and the queries only look them up. Until an address is marked
 * answered, its sends must fit within what it has sent here. A separate gate, independent of the
 * table, limits answers to strangers as a whole.
 */
#include "net/AddressBudget.h"

#include <cstring>

namespace {

BudgetEntry* Find(AddressBudget* b, const PeerAddress& address) {
  for (BudgetEntry& e : b->entry)
    if (e.used && SamePeerAddress(e.address, address)) return &e;
  return nullptr;
}

// The entry of address, made when there is room (a free one, or one idle long
// enough); null when the table is full of entries in use.
BudgetEntry* FindOrMake(AddressBudget* b, const PeerAddress& address, uint32_t now) {
  if (BudgetEntry* e = Find(b, address)) return e;
  BudgetEntry* oldest = nullptr;
  for (BudgetEntry& e : b->entry) {
    // A free entry wins over an idle one already picked, so counts are not discarded while there
    // is room.
    if (!e.used) {
      oldest = &e;
      break;
    }
    // Unsigned subtraction stays right when the clock wraps: lastUsed 0xFFFFFF00 and now 0x100
    // give 512 ms.
    const uint32_t idle = now - e.lastUsed;
    // An address that has answered keeps its entry: it is a player.
    if (!e.answered && idle >= kBudgetIdleMs && (!oldest || idle > now - oldest->lastUsed))
      oldest = &e;
  }
  if (!oldest) {
    ++b->tableFull;
    return nullptr;
  }
  std::memset(oldest, 0, sizeof *oldest);
  oldest->address = address;
  oldest->used = 1;
  oldest->lastUsed = now;
  return oldest;
}

}  // namespace

void ClearAddressBudget(AddressBudget* b) {
  // The counters are atomics, so they are stored one by one and the memset covers the entries
  // alone.
  std::memset(b->entry, 0, sizeof b->entry);
  b->withheld = 0;
  b->tableFull = 0;
}

void NoteBytesIn(AddressBudget* b, const PeerAddress& address, int bytes, uint32_t now) {
  BudgetEntry* e = FindOrMake(b, address, now);
  if (!e || bytes <= 0) return;
  const uint32_t n = static_cast<uint32_t>(bytes);
  // The sum saturates, since a wrapped total would suddenly shrink the address's allowance.
  e->bytesIn = e->bytesIn + n < e->bytesIn ? 0xFFFFFFFFu : e->bytesIn + n;
  e->lastUsed = now;
}

bool SpendBytesOut(AddressBudget* b, const PeerAddress& address, int bytes, uint32_t now) {
  BudgetEntry* e = Find(b, address);
  const uint32_t n = bytes > 0 ? static_cast<uint32_t>(bytes) : 0;
  // With 100 bytes in and 60 out, 40 more pass and 41 are refused; a refusal leaves bytesOut
  // unchanged, so a smaller datagram may still go.
  if (!e || (!e->answered && e->bytesOut + n > e->bytesIn)) {
    ++b->withheld;
    return false;
  }
  e->bytesOut += n;
  e->lastUsed = now;
  return true;
}

bool BudgetAllows(const AddressBudget* b, const PeerAddress& address, int bytes) {
  for (const BudgetEntry& e : b->entry) {
    if (!e.used || !SamePeerAddress(e.address, address)) continue;
    return e.answered || e.bytesOut + static_cast<uint32_t>(bytes > 0 ? bytes : 0) <= e.bytesIn;
  }
  return false;
}

void MarkAnswered(AddressBudget* b, const PeerAddress& address, uint32_t now) {
  BudgetEntry* e = FindOrMake(b, address, now);
  if (!e) return;
  e->answered = 1;
  e->lastUsed = now;
}

bool IsAnswered(const AddressBudget* b, const PeerAddress& address) {
  for (const BudgetEntry& e : b->entry)
    if (e.used && SamePeerAddress(e.address, address)) return e.answered != 0;
  return false;
}

void ReadBudget(const AddressBudget* b, const PeerAddress& address, uint32_t* bytesIn, uint32_t* bytesOut) {
  *bytesIn = *bytesOut = 0;
  for (const BudgetEntry& e : b->entry) {
    if (e.used && SamePeerAddress(e.address, address)) {
      *bytesIn = e.bytesIn;
      *bytesOut = e.bytesOut;
    }
  }
}

bool StrangerMayBeAnswered(StrangerAnswerGate* gate, uint32_t now) {
  // A window opens with the first call after the old one expires: started at 5000, it is replaced
  // from 6000 on.
  if (now - gate->windowStart >= kStrangerAnswerWindowMs) {
    gate->windowStart = now;
    gate->answers = 0;
  }
  if (gate->answers >= kStrangerAnswersPerWindow) return false;
  ++gate->answers;
  return true;
}
