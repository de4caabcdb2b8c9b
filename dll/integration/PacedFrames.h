// The frame driver's side of the frame pace (net/FramePace.h): one steady
// release clock per online session, the delay adaptation when
// Option/AutoDelay asks for it (its requests go the way of the delay keys,
// through GameContext's requested delay, so the replay and the other PCs
// see a delay change as they see a key's), a delay key that turns the
// adaptation off for the rest of the session, a line in mlo.log for each
// change the adaptation makes ("入力遅延を自動で 4 にしました。"), and at the
// end of play one line in mlo.log with the delay in force, each peer's mean frame advantage
// and the share of time this PC held its frames back.
#pragma once

#include "net/NetSession.h"

// Game's input thread, at the start of an online frame, before the
// requested delay is applied and the local input recorded: may hold the
// frame back a little (a few ms at most beyond the clock's frame).
void BeginPacedOnlineFrame(NetSession* session);
// Game's input thread, once the frame's inputs are all known.
void EndPacedOnlineFrame(NetSession* session);
// Game's input thread, on a keyboard read outside online play: the line
// of the session that has just ended, once.
void FinishPacedPlay();
