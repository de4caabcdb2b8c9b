// The end of communication: every worker thread stopped, the input thread
// and reliable senders released, a goodbye to each remaining peer, the
// socket drained and closed, and exactly one SessionEnded per EndSession.
#pragma once

#include <cstdint>

#include "net/NetSession.h"

constexpr int kLeaveTries = 10;            // Leaves per peer at the end
constexpr uint32_t kLeaveAnswerMs = 500;   // answer window after each Leave
// The drain empties what is queued; a peer that keeps sending must not keep
// the end thread in it for ever.
constexpr int kDrainLimit = 4096;

// Launcher's or game window's thread: waits for the start thread and an
// earlier end thread, starts the end thread and returns its handle; never
// refuses. The session is Ending until SessionEnded is reported, Ended
// after it.
HANDLE EndSession(NetSession* session);

// End thread's work; EndSession runs it on the caller's thread when the
// thread cannot be started, so every EndSession still ends in one
// SessionEnded. Takes each ring lock alone, then socketLock per datagram.
void RunEndOfCommunication(NetSession* session);
