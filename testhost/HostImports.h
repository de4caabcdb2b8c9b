// Start-up filling of the image's import slots, and the game's own functions
// behind the three slots that no system DLL fills.
#pragma once

#include <cstdint>

namespace testhost {

// Fills every slot (under a temporary read-write protection, as the system
// loader does). Returns false when a system function could not be found;
// its slot then holds a function of the same shape that fails.
bool FillImportSlots();

// Faults of the calls through the slots: a first argument or a return
// address other than the one their single caller passes, as the game's own
// slot functions saw it, and calls after which the stack or a callee-saved
// register was not as it must be.
uint32_t SlotCallFaults();
uint32_t EndOfPlayCalls();
uint32_t PauseScreenCalls();

}  // namespace testhost
