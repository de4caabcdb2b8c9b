// Second copies of the regular Inputs datagrams, for the peers that wait
// for them. Plain bookkeeping over times and bytes; no Win32.
//
// Some PC of a delay-based lockstep always plays at the edge of the delay:
// it reaches each frame as the datagram that carries the others' input of
// it is on its way, and waits for it. Clock drift puts one PC there in any
// long game, and a game that makes up a stall with shorter frames keeps
// the PC that started first there for the whole game. A lost datagram then
// costs that PC a request round (a request, the answer, and the polls
// between), while a PC a frame or more from the edge does not notice the
// loss at all: the next datagram's window holds the same cells.
//
// Such a PC asks (an InputRequest) whenever it waits, so a request tells
// who is at the edge, or who has just met a burst of losses (a PC that the
// frame balance keeps clear of the edge waits only then, and a line that
// lost a burst tends to lose the next within seconds). To a peer that has
// asked within kRepeatWhileAskedMs, every regular Inputs datagram goes out
// a second time kRepeatDelayMs after the first. A loss at the edge then
// costs that delay instead of a round, unless the copy is lost too; the
// delay keeps the copy apart from the first in the short bursts that lose
// several datagrams in a row. The copy is the same window as the first,
// which any peer takes as a repeat, and it costs one datagram of
// kInputsLength bytes per frame and slot, only while the peer waits.
#pragma once

#include <cstdint>

#include "net/Protocol.h"

constexpr uint32_t kRepeatDelayMs = 5;
constexpr uint32_t kRepeatWhileAskedMs = 10000;
constexpr int kRepeatSlots = 3;

struct RepeatCopy {
  uint8_t bytes[kInputsLength];
  uint32_t due;  // timeGetTime ms
  bool pending;
};

struct InputRepeat {
  bool asked[kRepeatSlots];
  uint32_t askedAt[kRepeatSlots];            // per peer slot: its last InputRequest
  RepeatCopy copy[kRepeatSlots][kRepeatSlots];  // [source][destination]: the one copy to send
};

void ClearInputRepeat(InputRepeat* repeat);
// The peer in slot from asked for an input at now.
void NoteInputRequest(InputRepeat* repeat, int from, uint32_t now);
// Regular datagrams to destination are copied: it asked within kRepeatWhileAskedMs.
bool RepeatWanted(const InputRepeat* repeat, int destination, uint32_t now);
// The regular datagram of source's window to destination was sent at now;
// its copy is due kRepeatDelayMs later. A newer one replaces a copy not yet
// sent: its window holds the same cells and more.
void QueueRepeat(InputRepeat* repeat, int source, int destination, const uint8_t* datagram,
                 uint32_t now);
// A copy that is due at now: its bytes in out (kInputsLength), no longer
// pending; returns its destination, or -1 when none is due.
int TakeDueRepeat(InputRepeat* repeat, uint32_t now, uint8_t* out);
