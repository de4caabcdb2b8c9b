// The probe extension's view of the game's devices: it follows the chain
// from the Direct3D and DirectInput objects the game creates to the swap
// chain's and the device's presentation and to every device-state read,
// as the real extension does, and counts what the game does there.
#pragma once

#include <cstddef>

// Writes one line of probe.log (probe_dll.cpp).
void ProbeNote(const char* format, ...);

// After the game's Direct3DCreate9: follows the object's device creation.
void ProbeFollowDirect3D(void* direct3d);

// After the game's CoCreateInstance of DirectInput: follows its devices.
void ProbeFollowDirectInput(void* directInput);

// "presents: swap chain N, device N; state reads: keyboard N, joystick N,
// other N; on the device's thread: yes|no" for the frames so far.
void ProbeDeviceSummary(char* line, size_t size);
