// A measuring shim for the session benchmark, loaded by the stand-in game
// as mlo.dll: it loads the real extension (mlo_real.dll beside it), which
// patches the game as usual, and then wraps the extension's keyboard-state
// hook to time every keyboard read, the game's lockstep frame. Each read
// writes one line to frame_times.txt: the read's start and its duration, in
// microseconds of the performance counter. The duration is the time the
// game's thread spent in the frame driver, nearly all of it waiting for the
// players' inputs.
#include <windows.h>
#include <objbase.h>

#include <cstdint>
#include <cstdio>

namespace {

constexpr uint32_t kRvaCoCreateInstanceSlot = 0x20E37C;  // the game's import slot
constexpr DWORD kClassContextAll = 23;                   // how the game makes DirectInput
constexpr int kCreateDeviceEntry = 3;                    // IDirectInput8::CreateDevice
constexpr int kGetDeviceStateEntry = 9;                  // IDirectInputDevice8::GetDeviceState
constexpr DWORD kKeyboardStateSize = 256;
constexpr int kMaxTables = 4;

using CoCreateInstanceFn = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
using CreateDeviceFn = HRESULT(WINAPI*)(void*, REFGUID, void**, void*);
using GetDeviceStateFn = HRESULT(WINAPI*)(void*, DWORD, void*);

CoCreateInstanceFn extensionCoCreate = nullptr;
CreateDeviceFn extensionCreateDevice = nullptr;
struct StateTable {
    void** entry;
    GetDeviceStateFn extension;
};
StateTable tables[kMaxTables];
int tableCount = 0;
FILE* out = nullptr;
LARGE_INTEGER frequency;

void Write(void** slot, void* value) {
    DWORD old;
    if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old)) return;
    *slot = value;
    VirtualProtect(slot, sizeof(void*), old, &old);
}

int64_t Micros(const LARGE_INTEGER& t) { return t.QuadPart * 1000000 / frequency.QuadPart; }

GetDeviceStateFn ExtensionFor(void** entry) {
    for (int i = 0; i < tableCount; ++i)
        if (tables[i].entry == entry) return tables[i].extension;
    return nullptr;
}

void** StateEntry(void* device) { return &(*static_cast<void***>(device))[kGetDeviceStateEntry]; }

// Game's input thread.
HRESULT WINAPI TimedGetDeviceState(void* device, DWORD size, void* state) {
    GetDeviceStateFn extension = ExtensionFor(StateEntry(device));
    if (!extension) return E_FAIL;
    if (size != kKeyboardStateSize) return extension(device, size, state);
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    HRESULT r = extension(device, size, state);
    QueryPerformanceCounter(&t1);
    if (out) {
        std::fprintf(out, "%lld %lld\n", static_cast<long long>(Micros(t0)),
                     static_cast<long long>(Micros(t1) - Micros(t0)));
        std::fflush(out);
    }
    return r;
}

HRESULT WINAPI WrapCreateDevice(void* input, REFGUID guid, void** device, void* outer) {
    // The extension's hook saves a table entry unless it holds its own hook:
    // give it back its own first, so that it never saves this wrapper.
    for (int i = 0; i < tableCount; ++i)
        if (*tables[i].entry == reinterpret_cast<void*>(&TimedGetDeviceState))
            Write(tables[i].entry, reinterpret_cast<void*>(tables[i].extension));
    HRESULT r = extensionCreateDevice(input, guid, device, outer);
    if (r == S_OK && device && *device) {
        void** entry = StateEntry(*device);
        if (!ExtensionFor(entry) && tableCount < kMaxTables)
            tables[tableCount++] = {entry, reinterpret_cast<GetDeviceStateFn>(*entry)};
    }
    for (int i = 0; i < tableCount; ++i)
        Write(tables[i].entry, reinterpret_cast<void*>(&TimedGetDeviceState));
    return r;
}

HRESULT WINAPI WrapCoCreateInstance(REFCLSID cls, LPUNKNOWN outer, DWORD context, REFIID iid,
                                    LPVOID* object) {
    HRESULT r = extensionCoCreate(cls, outer, context, iid, object);
    if (r == S_OK && context == kClassContextAll && object && *object && !extensionCreateDevice) {
        void** entry = &(*static_cast<void***>(*object))[kCreateDeviceEntry];
        extensionCreateDevice = reinterpret_cast<CreateDeviceFn>(*entry);
        Write(entry, reinterpret_cast<void*>(&WrapCreateDevice));
    }
    return r;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        QueryPerformanceFrequency(&frequency);
        if (!LoadLibraryW(L"mlo_real.dll")) return FALSE;
        out = std::fopen("frame_times.txt", "w");
        auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
        void** slot = reinterpret_cast<void**>(base + kRvaCoCreateInstanceSlot);
        extensionCoCreate = reinterpret_cast<CoCreateInstanceFn>(*slot);
        Write(slot, reinterpret_cast<void*>(&WrapCoCreateInstance));
    } else if (reason == DLL_PROCESS_DETACH && out) {
        std::fclose(out);
        out = nullptr;
    }
    return TRUE;
}
