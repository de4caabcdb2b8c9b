// The tracking stubs' handlers: plain cdecl functions that hand the value on
// to the player tracker. Run on the host thread executing the patched code.
#include "integration/CodeStubs.h"
#include "overlay/PlayerTracker.h"

extern "C" void ScanPlayerSlotsEntry(uint32_t taggedValue) { ScanPlayerSlots(taggedValue); }
extern "C" void ArmTrackingEntry(int32_t value) { ArmTracking(value); }
extern "C" void NoteObjectEntry(uint32_t object) { NoteObject(object); }
