// Input capture and frame driver: follows the host's DirectInput creation
// chain (CoCreateInstance -> IDirectInput8::CreateDevice ->
// IDirectInputDevice8::GetDeviceState) and turns every keyboard state read
// into one lockstep frame. The game sees three virtual players on fixed keys.
#pragma once
#include <windows.h>
#include <unknwn.h>

#include <cstdint>

typedef HRESULT(WINAPI* CoCreateInstanceFunction)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
typedef HRESULT(WINAPI* InputCreateDeviceFunction)(void* self, const GUID* guid, void** device,
                                                   void* outer);
typedef HRESULT(WINAPI* GetDeviceStateFunction)(void* self, DWORD size, void* state);

// Kept value of the host's CoCreateInstance import slot (patch table).
extern CoCreateInstanceFunction realCoCreateInstance;
// Saved IDirectInput8::CreateDevice entry; null until replaced.
extern InputCreateDeviceFunction realInputCreateDevice;

// Object-creation hook: CoCreateInstance; a DirectInput 8 object made with
// class context 23 gets its CreateDevice entry replaced. Host thread.
HRESULT WINAPI CoCreateInstanceHook(REFCLSID classId, LPUNKNOWN outer, DWORD classContext,
                                    REFIID interfaceId, LPVOID* object);
// Device-creation hook: IDirectInput8::CreateDevice; the new device gets its
// GetDeviceState entry replaced. Host thread.
HRESULT WINAPI InputCreateDeviceHook(void* self, const GUID* guid, void** device, void* outer);
// State hook: IDirectInputDevice8::GetDeviceState. Host input thread; in
// online play it blocks until all three players' inputs for the frame are
// known. Returns the real function's result, except that a keyboard read
// that was a lockstep frame (online or playback) succeeds: its keys must
// reach the game even when the device reported a failure.
HRESULT WINAPI GetDeviceStateHook(void* self, DWORD size, void* state);

// The real GetDeviceState behind a device's function table, or null when the
// table was never hooked. Devices of one kind share a table; kinds may not.
GetDeviceStateFunction RealGetDeviceState(void* device);

// Every keyboard read passes the frame gate (integration/FrameGate.h) that
// the end of a run waits on.

// Forgets every saved entry (for tests that make objects of their own).
void ResetInputCapture();
