// The reliable message channel of play: one Data datagram repeated to every
// playing peer until each has acknowledged it.
#pragma once

#include <cstdint>

#include "net/NetSession.h"

constexpr int kReliableChecks = 500;       // 1 ms checks between two Data repeats

// The DataAck sent here is the bare acknowledgement plus byte 2, the
// sequence number of the Data it answers. A sender takes a 2-byte DataAck
// (from a peer that sends the bare form) for the message it is sending, and
// a 3-byte one only when it names that message's sequence number, so a late
// or duplicated acknowledgement of an earlier message never stands in for
// the current one.
constexpr int kDataAckLength = 3;
static_assert(sizeof(DataAckDatagram) == kDataAckLength, "the acknowledgement as parsed");

// Thread: the caller's (game window, loop-number agreement, chat dialog);
// takes socketLock per send. Sends one Data datagram to every playing peer
// and returns when all have acknowledged (or stopped playing); EndSession
// releases it. length 1..512.
void SendReliable(NetSession* session, int32_t length, const void* payload, uint8_t origin);

