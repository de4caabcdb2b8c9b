/*
 * Points the image's import slots at system functions or at the game's own, and counts calls
 * through those slots that arrive wrongly. FillImportSlots has to run before anything is called
 * through a slot. From then on the end-of-play and pause-screen functions pass each call to
 * CheckCall and count it, whether or not the check held. The counters change by interlocked
 * increments and are read through the plain functions at the end.
 */
#include "HostImports.h"

#include "HostCalls.h"
#include "HostLog.h"

#include <windows.h>

// Declared extern "C" in HostCalls.h.
volatile uint32_t hostPlaceFaults = 0;
volatile uint32_t hostCallFaults = 0;

namespace testhost {
namespace {

// Return addresses of the two open imports' single call sites.
constexpr uintptr_t kEndOfPlayReturnRva = 0xC5EB8;     // 810680
constexpr uintptr_t kPauseScreenReturnRva = 0xFCEE2;   // 1036002

volatile LONG slotCallFaults = 0;
volatile LONG endOfPlayCalls = 0;
volatile LONG pauseScreenCalls = 0;

uintptr_t ImageBase() { return reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)); }

void CheckCall(uint32_t magic, uint32_t expectedMagic, void* returnAddress, uintptr_t rva,
               const char* what) {
    // Works with offsets from the image base, so the test holds wherever the image is loaded: with
    // a base of 0x400000, a return to 0x4C5EB8 gives 0xC5EB8.
    uintptr_t got = reinterpret_cast<uintptr_t>(returnAddress) - ImageBase();
    if (magic != expectedMagic || got != rva) {
        InterlockedIncrement(&slotCallFaults);
        LogEvent("fault %s: argument %08x, return address rva %08x", what,
                 static_cast<unsigned>(magic), static_cast<unsigned>(got));
    }
}

// Behind slot 0x20E0BC: the game's notice that play has ended.
int __stdcall __attribute__((noinline)) EndOfPlayNotice(uint32_t magic, uint32_t frame) {
    // The return address is taken here and not inside CheckCall, because level 0 means the running
    // function's own caller; noinline keeps this function a frame of its own, so that the address
    // is the call site's.
    CheckCall(magic, kEndOfPlayMagic, __builtin_return_address(0), kEndOfPlayReturnRva,
              "end-of-play call");
    InterlockedIncrement(&endOfPlayCalls);
    LogEvent("end of play at frame %u", static_cast<unsigned>(frame));
    return 1;
}

// Behind slot 0x20E2C8: called by the pause screen once per frame it shows.
int __stdcall __attribute__((noinline)) PauseScreenNotice(uint32_t magic, uint32_t frame) {
    CheckCall(magic, kPauseScreenMagic, __builtin_return_address(0), kPauseScreenReturnRva,
              "pause-screen call");
    InterlockedIncrement(&pauseScreenCalls);
    return 1;
}

// Behind slot 0x20E334: transforms a local point by a 4 x 4 row-major world
// matrix (translation in elements 12..14); returns out.
float* __stdcall ProjectPointImpl(float* out, const float* local, const void* viewport,
                                  const float* projection, const float* world,
                                  const float* view) {
    // A row vector with an implied w of 1: local (12, -62, 0) under an identity matrix moved to
    // (100, 200, 0) gives (112, 138, 0). out must not overlap local, since out[0] is written
    // before local[0] is read again.
    for (int i = 0; i < 3; ++i)
        out[i] = local[0] * world[i] + local[1] * world[4 + i] + local[2] * world[8 + i] +
                 world[12 + i];
    return out;
}

// Stand-ins of the same shape for a system function that is missing.
void* __stdcall NoDirect3DCreate9(UINT) { return nullptr; }
HRESULT __stdcall NoCoCreateInstance(const GUID&, void*, DWORD, const GUID&, void** out) {
    // Clears the result as well, so a caller that tests the pointer sees the failure just as one
    // that tests the HRESULT.
    if (out) *out = nullptr;
    return REGDB_E_CLASSNOTREG;
}

bool WriteSlot(void** slot, void* function) {
    DWORD old;
    if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old)) return false;
    *slot = function;
    VirtualProtect(slot, sizeof(void*), old, &old);
    return true;
}

void* Find(const char* dll, const char* name) {
    HMODULE m = GetModuleHandleA(dll);
    // Loaded only when it is not yet in the process, and not freed, because the slot keeps a
    // pointer into it.
    if (!m) m = LoadLibraryA(dll);
    return m ? reinterpret_cast<void*>(GetProcAddress(m, name)) : nullptr;
}

}  // namespace

bool FillImportSlots() {
    struct Row {
        void** slot;
        const char* dll;
        const char* name;
        void* own;  // the game's own function, or the stand-in when the system lacks one
    };
    const Row rows[] = {
        {&hostSlotWriteFile, "kernel32.dll", "WriteFile", nullptr},
        {&hostSlotReadFile, "kernel32.dll", "ReadFile", nullptr},
        {&hostSlotCreateFileA, "kernel32.dll", "CreateFileA", nullptr},
        {&hostSlotEndOfPlay, nullptr, nullptr, reinterpret_cast<void*>(&EndOfPlayNotice)},
        {&hostSlotLoadLibraryW, "kernel32.dll", "LoadLibraryW", nullptr},
        {&hostSlotCreateWindowExA, "user32.dll", "CreateWindowExA", nullptr},
        {&hostSlotPauseScreen, nullptr, nullptr, reinterpret_cast<void*>(&PauseScreenNotice)},
        {&hostSlotDirect3DCreate9, "d3d9.dll", "Direct3DCreate9",
         reinterpret_cast<void*>(&NoDirect3DCreate9)},
        {&hostSlotProjectPoint, nullptr, nullptr, reinterpret_cast<void*>(&ProjectPointImpl)},
        {&hostSlotCoCreateInstance, "ole32.dll", "CoCreateInstance",
         reinterpret_cast<void*>(&NoCoCreateInstance)},
    };
    bool all = true;
    for (const Row& r : rows) {
        void* f = r.dll ? Find(r.dll, r.name) : r.own;
        if (!f) {
            all = false;
            f = r.own;
            if (r.name) LogEvent("missing system function %s", r.name);
        }
        if (!f || !WriteSlot(r.slot, f)) all = false;
    }
    return all;
}

uint32_t SlotCallFaults() { return static_cast<uint32_t>(slotCallFaults) + hostCallFaults; }
uint32_t EndOfPlayCalls() { return static_cast<uint32_t>(endOfPlayCalls); }
uint32_t PauseScreenCalls() { return static_cast<uint32_t>(pauseScreenCalls); }

}  // namespace testhost
