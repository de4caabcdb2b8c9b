/*
 * Replaces entries in the COM function tables of the game's devices, so that calls pass through
 * counting functions on their way to the real ones. Each hook leads to the next object: the
 * Direct3D object's device creation hooks the new device and its swap chain, and DirectInput's
 * device creation hooks state reading. The hooks share the saved original entries, the counters
 * and the id of the thread that created the device. The summary turns these into one line.
 */
#include "probe_devices.h"

#include <windows.h>
#include <d3d9.h>

#include <cstdio>

namespace {

// Entries of the function tables the real extension patches as well.
constexpr int kCreateDeviceEntry = 16;      // IDirect3D9::CreateDevice
// Indexes count from 0 and include the three IUnknown methods, so entry 3 is an interface's first
// method of its own.
constexpr int kGetSwapChainEntry = 14;      // IDirect3DDevice9::GetSwapChain
constexpr int kDevicePresentEntry = 17;     // IDirect3DDevice9::Present
constexpr int kSwapChainPresentEntry = 3;   // IDirect3DSwapChain9::Present
constexpr int kInputCreateDeviceEntry = 3;  // IDirectInput8::CreateDevice
constexpr int kGetDeviceStateEntry = 9;     // IDirectInputDevice8::GetDeviceState
// The byte count a caller asks for is what tells the reads apart in GetDeviceStateProbe.
constexpr DWORD kKeyboardState = 256, kJoystickState = 80;

// COM methods take the object as an ordinary first argument, so plain functions of these types can
// stand in for them.
typedef HRESULT(WINAPI* CreateDeviceFn)(void*, UINT, D3DDEVTYPE, HWND, DWORD,
                                         D3DPRESENT_PARAMETERS*, void**);
typedef HRESULT(WINAPI* GetSwapChainFn)(void*, UINT, void**);
typedef HRESULT(WINAPI* DevicePresentFn)(void*, const RECT*, const RECT*, HWND, const RGNDATA*);
typedef HRESULT(WINAPI* SwapPresentFn)(void*, const RECT*, const RECT*, HWND, const RGNDATA*,
                                        DWORD);
typedef HRESULT(WINAPI* InputCreateDeviceFn)(void*, const GUID&, void**, void*);
typedef HRESULT(WINAPI* GetDeviceStateFn)(void*, DWORD, void*);

CreateDeviceFn realCreateDevice;
DevicePresentFn realDevicePresent;
SwapPresentFn realSwapPresent;
InputCreateDeviceFn realInputCreateDevice;
GetDeviceStateFn realGetDeviceState;

// Stays 0 until a device has been created. No thread has that id, so a thread check made earlier
// counts as a foreign call.
DWORD deviceThread = 0;
volatile LONG swapPresents = 0, devicePresents = 0;
volatile LONG keyboardReads = 0, joystickReads = 0, otherReads = 0, foreignThreadCalls = 0;

// A COM object starts with the pointer to its function table.
void** Entry(void* object, int index) { return *static_cast<void***>(object) + index; }

// Puts hook into the object's table (shared by its kind) and keeps the old
// entry, once.
template <typename F>
void Follow(void* object, int index, void* hook, F* kept) {
    void** entry = Entry(object, index);
    // A second object with the same table finds the hook in place. Storing the entry again would
    // save the hook as its own original, and it would call itself without end.
    if (*entry == hook) return;
    DWORD old;
    // The table may be read-only. If it cannot be made writable the entry stays as it was, and the
    // game runs on uncounted. The old entry is kept before the hook goes in, so a call arriving at
    // once already has somewhere to go.
    if (!VirtualProtect(entry, sizeof(void*), PAGE_READWRITE, &old)) return;
    *kept = reinterpret_cast<F>(*entry);
    *entry = hook;
    VirtualProtect(entry, sizeof(void*), old, &old);
}

void NoteThread() {
    if (GetCurrentThreadId() != deviceThread) InterlockedIncrement(&foreignThreadCalls);
}

HRESULT WINAPI SwapPresentProbe(void* self, const RECT* a, const RECT* b, HWND w,
                                const RGNDATA* r, DWORD flags) {
    InterlockedIncrement(&swapPresents);
    NoteThread();
    return realSwapPresent(self, a, b, w, r, flags);
}

// Counts without a thread check, so device presents have no influence on the summary's thread
// answer.
HRESULT WINAPI DevicePresentProbe(void* self, const RECT* a, const RECT* b, HWND w,
                                  const RGNDATA* r) {
    InterlockedIncrement(&devicePresents);
    return realDevicePresent(self, a, b, w, r);
}

HRESULT WINAPI CreateDeviceProbe(void* self, UINT adapter, D3DDEVTYPE type, HWND focus,
                                 DWORD flags, D3DPRESENT_PARAMETERS* pp, void** out) {
    // The real call comes first, so the note shows the parameters as Direct3D left them, with any
    // back buffer size it filled in.
    const HRESULT hr = realCreateDevice(self, adapter, type, focus, flags, pp, out);
    const HWND game = FindWindowA("MarrowlanternWindow", nullptr);
    ProbeNote("device %s: windowed %d, back buffer %ux%u, window %s, lockable %d",
              SUCCEEDED(hr) ? "created" : "failed", pp->Windowed, pp->BackBufferWidth,
              pp->BackBufferHeight,
              focus == game && (pp->hDeviceWindow == game || !pp->hDeviceWindow)
                  ? "the game window"
                  : "another",
              (pp->Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) ? 1 : 0);
    // A failed creation leaves the thread id and the hooks as they were.
    if (FAILED(hr) || !*out) return hr;
    deviceThread = GetCurrentThreadId();
    void* device = *out;
    Follow(device, kDevicePresentEntry, reinterpret_cast<void*>(&DevicePresentProbe),
           &realDevicePresent);
    void* swapChain = nullptr;
    auto getSwapChain = reinterpret_cast<GetSwapChainFn>(*Entry(device, kGetSwapChainEntry));
    if (SUCCEEDED(getSwapChain(device, 0, &swapChain)) && swapChain) {
        Follow(swapChain, kSwapChainPresentEntry, reinterpret_cast<void*>(&SwapPresentProbe),
               &realSwapPresent);
        // GetSwapChain added a reference. The hook sits in the shared table, not in this
        // reference, so it survives the release.
        static_cast<IUnknown*>(swapChain)->Release();  // the device keeps swap chain 0
    }
    return hr;
}

HRESULT WINAPI GetDeviceStateProbe(void* self, DWORD size, void* data) {
    if (size == kKeyboardState) InterlockedIncrement(&keyboardReads);
    else if (size == kJoystickState) InterlockedIncrement(&joystickReads);
    else InterlockedIncrement(&otherReads);
    NoteThread();
    return realGetDeviceState(self, size, data);
}

HRESULT WINAPI InputCreateDeviceProbe(void* self, const GUID& guid, void** out, void* outer) {
    // There is no table to hook until the real call has returned a device.
    const HRESULT hr = realInputCreateDevice(self, guid, out, outer);
    if (SUCCEEDED(hr) && out && *out)
        Follow(*out, kGetDeviceStateEntry, reinterpret_cast<void*>(&GetDeviceStateProbe),
               &realGetDeviceState);
    return hr;
}

}  // namespace

void ProbeFollowDirect3D(void* direct3d) {
    if (direct3d)
        Follow(direct3d, kCreateDeviceEntry, reinterpret_cast<void*>(&CreateDeviceProbe),
               &realCreateDevice);
}

void ProbeFollowDirectInput(void* directInput) {
    if (directInput)
        Follow(directInput, kInputCreateDeviceEntry,
               reinterpret_cast<void*>(&InputCreateDeviceProbe), &realInputCreateDevice);
}

// The answer is "yes" only when a device was created and no checked call came from another thread.
// A line longer than size is cut.
void ProbeDeviceSummary(char* line, size_t size) {
    std::snprintf(line, size,
                  "presents: swap chain %ld, device %ld; state reads: keyboard %ld, joystick %ld, "
                  "other %ld; on the device's thread: %s",
                  swapPresents, devicePresents, keyboardReads, joystickReads, otherReads,
                  deviceThread && !foreignThreadCalls ? "yes" : "no");
}
