// The game's host objects and scene: the three characters (and the stage's
// spark) as objects with a virtual table whose method 23 draws them, the
// scene record read at the arming place, and the match-start script that
// stores the player-slot record. Game thread only.
#pragma once

#include "Renderer.h"
#include "Simulation.h"

#include <cstdint>

namespace testhost {

// Draws one frame of the world: runs the scene step (RVA 0x6C470), whose
// objects pass RVA 0x7D0F and call the projection import (RVA 0x20E334),
// then the pause screen (import at RVA 0x20E2C8) when it is shown.
void DrawScene(const World& world, const StepEvents& events, Renderer& renderer);

// Runs the match-start script: stores the stage, the three player-slot
// integers (2 for a player with a character, 0 for none), the loop number
// and a float through RVA 0x132583.
void RunMatchStartScript(const World& world);

// Host objects that reached method 23 with a wrong object or through
// another table entry.
uint32_t ObjectFaults();

// The phase value last held at the arming place.
int32_t LastPhaseValue();

}  // namespace testhost
