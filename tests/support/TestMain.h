// The start and end shared by every test program. Under Wine 8.0 a 32-bit
// process that ends while a thread it made is still inside Wine's thread
// start-up dies of SIGSEGV, and googletest starts its thread-local
// registry's watcher thread at the first SCOPED_TRACE or failure on a
// thread. So the programs start the main thread's watcher before any test,
// and end only once every thread they still have runs.
#pragma once

#include <windows.h>

// Initialises googletest with the command line, starts the main thread's
// watcher and waits until it runs, runs every test, then waits until every
// other thread of the process has reached its start before returning
// RUN_ALL_TESTS's result (1 when a thread did not start within the bound).
// Main thread only.
int RunTests(int argc, char** argv);

// Waits until every thread of this process but the caller has reached
// DLL_THREAD_ATTACH (counted by this library's TLS callback), at most
// timeoutMs. False, with the threads named on stderr, when one has not.
// Any thread; takes no lock.
bool WaitUntilThreadsRun(DWORD timeoutMs);
