// Code reached from the host image that is not a plain function: the three
// tracking stubs written into host code (TrackingStubs.S) and the two import
// hooks that look only at their caller's return address (ReturnAddressHooks.S).
#pragma once
#include <cstdint>

extern "C" {

// Stubs called from the inserted calls of the patch table (slot scan, arming,
// object note). Never called from C.
void ScanPlayerSlotsStub();
void ArmTrackingStub();
void NoteObjectStub();

// Handlers the stubs call (cdecl, one 32-bit argument); they forward to the
// player tracker. Run on the host thread executing the patched code.
void ScanPlayerSlotsEntry(uint32_t taggedValue);
void ArmTrackingEntry(int32_t value);
void NoteObjectEntry(uint32_t object);

// Import hooks of the positions-off and end-of-play slots: they take no
// argument of their own and continue into the real import (the kept value of
// their row) untouched.
void PositionsOffHook();
void EndOfPlayHook();

// What those hooks do with the caller's return address (absolute): compared
// as an RVA of the host image.
void PositionsOffCaller(uint32_t returnAddress);
void EndOfPlayCaller(uint32_t returnAddress);

// Base of the host image: the module handle of the process's executable,
// unless a test has set hostImageBaseOverride to a base of its own.
uintptr_t HostImageBase();
extern uintptr_t hostImageBaseOverride;

// Kept values of the positions-off and end-of-play slots: the real imports.
extern void* realPositionsOffImport;
extern void* realEndOfPlayImport;
}
