// The connection window's one line for each peer served plain (a peer built
// to the common protocol, which cannot seal): the session notes them
// (net/SessionSeal.h), the window's timer shows each note once.
#pragma once

#include <cstddef>

#include "net/NetSession.h"

// The line of a note: on the host the plain joiner's, on a client the
// host's. out holds count units, terminator included.
void FormatPlainPeerLine(bool isHost, const PeerAddress& peer, wchar_t* out, size_t count);
// Launcher thread (the window's timer): appends the lines of the notes not
// shown yet. Takes the seal's lock per note.
void ReportSealLines(NetSession* session);
// Launcher thread: a new lobby's notes start from the first (at each
// connect).
void ResetSealLines();
