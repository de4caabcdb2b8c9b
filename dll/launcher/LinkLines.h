// The launcher's round-trip lines: one per participant when its lobby round
// trip first becomes known and whenever it changes markedly, and at the
// start of play the suggested input delay that the slowest one calls for.
// With Option/StartWithSuggestedDelay=1 in mlo.ini (the default; 0 keeps
// the start delay of 3) this PC's play starts with that delay.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "net/NetSession.h"

constexpr unsigned kLinkLineTimerId = 0x4115;  // the connection window's timer
constexpr unsigned kLinkLineTimerMs = 250;

// "応答時間 2P 127.0.0.1: 42 ms（推奨入力遅延 3）\r\n" for the figures of the peer in
// slot (shown as slot + 1, the player's number in the title), into out
// (count units, terminator included); an IPv6 address in its short form.
void FormatLinkLine(wchar_t* out, size_t count, int32_t slot, const PeerAddress& address,
                    const RttFigures& figures);
// The start line: the suggested delay and the slowest round trip; with
// `used`, the line that play starts with it.
void FormatStartDelayLine(wchar_t* out, size_t count, int delay, uint32_t slowestMs, bool used);

// Launcher thread, on the window's timer: writes the lines that are due.
void ReportLinkLines(NetSession* session);
// Launcher thread, when the window opens: nothing shown yet.
void ResetLinkLines();

// Worker thread, at PlayStarts, before the window closes: the start line
// (when a round trip is known) and the start delay this PC asks for.
void AnnounceStartDelay(NetSession* session);

// The input delay to start play with: 0..5 when the setting asks for the
// suggested one and a round trip was known at the start, else -1. Written
// by AnnounceStartDelay, read once by the frame driver's first online frame.
extern std::atomic<int32_t> g_startDelayRequest;

// Option/StartWithSuggestedDelay of mlo.ini (default 1).
bool StartWithSuggestedDelay();
// Option/AutoDelay of mlo.ini (default 0): the delay follows the line in
// play (net/DelayAdapt.h). Read by the frame driver at a session's start.
bool AutoDelayWanted();
