// The launcher reporter: carries out the plan for one lobby event of the
// players' session on the connection window (ReportPlan.h).
#pragma once

#include <cstdint>

#include "net/NetSession.h"

// The session's SessionEventHandler in the lobby; context is the connection
// window. Changes controls, writes log lines and posts commands to the
// window, but never calls a session operation nor waits for a worker.
// Thread: the reporting worker thread; no lock.
void ReportLauncherEvent(int32_t code, SessionEvent* event, void* context);

// The participant count last shown to a client (JoinAccepted, HostStatus).
// Touched only by the join thread.
extern int32_t g_lastCount;
