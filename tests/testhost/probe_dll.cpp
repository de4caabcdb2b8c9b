// A probe built as mlo.dll for the stand-in game's run test: a test double
// of the extension that patches the same fifteen places the way the real
// one does and records what the game does at each of them, to probe.log in
// the working folder. It changes the game's data where the real extension
// would: the loop number read becomes 9 and "lastPlayLap" 0, and the loop
// number written becomes 42.
#include "probe_devices.h"

#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Loading the DLL runs Attach, which saves the host's base address and thread, checks the import
// slots, then points slots, two relative calls and three inserted calls at the probes. From then
// on the game's own calls drive the code: the slot and data probes log what they see and pass the
// call on to the saved original. ProbeStore, ProbeArm, ProbeNoteObject and ProbeProject share the
// tracking state, so an armed object pass is paired with the projection that follows it.
// ProbeEndOfPlay writes the collected totals. The base and the originals must be set before a
// patched place is reached.
uintptr_t base = 0;
DWORD attachThread = 0;
volatile LONG windowCreated = 0;

// The file is opened for append and closed again for each line, so lines already written are not
// lost in a buffer if the game crashes later. If it cannot be opened, the line is dropped.
void NoteLine(const char* line) {
    FILE* f = std::fopen("probe.log", "a");
    if (!f) return;
    std::fprintf(f, "%s\n", line);
    std::fclose(f);
}

// Text beyond 511 characters is cut off. The finished line goes to NoteLine as data, so a percent
// sign in a logged name is not formatted again.
void Note(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    NoteLine(line);
}

const char* WhichThread() {
    return GetCurrentThreadId() == attachThread ? "the main thread" : "another thread";
}

// ---- the import slots ---------------------------------------------------

typedef HWND(WINAPI* CreateWindowExAFn)(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND,
                                         HMENU, HINSTANCE, LPVOID);
typedef HANDLE(WINAPI* CreateFileAFn)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                       HANDLE);
typedef BOOL(WINAPI* ReadFileFn)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL(WINAPI* WriteFileFn)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef void*(WINAPI* Direct3DCreate9Fn)(UINT);
typedef float*(WINAPI* ProjectFn)(void*, void*, void*, void*, float*, void*);
typedef HRESULT(WINAPI* CoCreateInstanceFn)(const GUID&, void*, DWORD, const GUID&, void**);
// Unlike the WINAPI types above, this uses the default C convention, where the caller removes the
// arguments. A replacement that removed them itself would unbalance the game's stack.
typedef int (*DataFn)(void*, void*, void*);

// Swap fills each of these before it overwrites the slot, so a replacement can forward from its
// first call on.
CreateWindowExAFn realCreateWindowExA;
CreateFileAFn realCreateFileA;
ReadFileFn realReadFile;
WriteFileFn realWriteFile;
Direct3DCreate9Fn realDirect3DCreate9;
ProjectFn realProject;
CoCreateInstanceFn realCoCreateInstance;
DataFn realLoadData, realSaveData;

HANDLE keyConfigHandle = INVALID_HANDLE_VALUE;
// Needed beside the handle because Windows may reuse a handle value after it is closed; opening
// another file therefore ends the counting.
bool keyConfigOpen = false;  // no other file opened since keyconfig.dat
int keyConfigReads = 0, keyConfigOtherReads = 0;
HANDLE saveHandle = INVALID_HANDLE_VALUE;

HWND WINAPI ProbeCreateWindowExA(DWORD ex, LPCSTR cls, LPCSTR name, DWORD style, int x, int y,
                                 int w, int h, HWND parent, HMENU menu, HINSTANCE inst,
                                 LPVOID param) {
    HWND r = realCreateWindowExA(ex, cls, name, style, x, y, w, h, parent, menu, inst, param);
    RECT client = {};
    if (r) GetClientRect(r, &client);
    Note("create window on %s, name %s, client %ldx%ld, count %ld", WhichThread(),
         name ? name : "(null)", client.right, client.bottom, InterlockedIncrement(&windowCreated));
    return r;
}

HANDLE WINAPI ProbeCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                               DWORD disposition, DWORD flags, HANDLE tmpl) {
    HANDLE r = realCreateFileA(name, access, share, sa, disposition, flags, tmpl);
    keyConfigOpen = std::strcmp(name, "keyconfig.dat") == 0;
    if (keyConfigOpen) keyConfigHandle = r;
    if (std::strstr(name, "save0.dat")) {
        Note("open %s disposition %lu on %s", name, disposition, WhichThread());
        // Only an open that creates the file anew is followed by ProbeWriteFile; other opens of
        // save0.dat are just logged.
        if (disposition == CREATE_ALWAYS) saveHandle = r;
    }
    return r;
}

BOOL WINAPI ProbeReadFile(HANDLE f, LPVOID buf, DWORD count, LPDWORD got, LPOVERLAPPED ov) {
    // Counted by the size asked for, before the read, so a failed or short read counts as well.
    if (keyConfigOpen && f == keyConfigHandle) {
        if (count == 4) ++keyConfigReads;
        else ++keyConfigOtherReads;
    }
    return realReadFile(f, buf, count, got, ov);
}

BOOL WINAPI ProbeWriteFile(HANDLE f, LPCVOID data, DWORD count, LPDWORD written,
                           LPOVERLAPPED ov) {
    // Without the second test, a write to an invalid handle would match before the first save or
    // after a failed open.
    if (f == saveHandle && saveHandle != INVALID_HANDLE_VALUE)
        Note("write save0.dat %lu bytes", count);
    return realWriteFile(f, data, count, written, ov);
}

void* WINAPI ProbeDirect3DCreate9(UINT version) {
    // Logged before the real call, so the line shows which reads and which window came ahead of
    // Direct3D.
    Note("Direct3DCreate9 on %s, window %s, keyconfig reads %d of 4 bytes, other %d",
         WhichThread(), windowCreated ? "exists" : "missing", keyConfigReads, keyConfigOtherReads);
    void* d3d = realDirect3DCreate9(version);
    ProbeFollowDirect3D(d3d);
    return d3d;
}

HRESULT WINAPI ProbeCoCreateInstance(const GUID& cls, void* outer, DWORD context, const GUID& iid,
                                     void** out) {
    Note("CoCreateInstance context %lu on %s, window %s", context, WhichThread(),
         windowCreated ? "exists" : "missing");
    const HRESULT hr = realCoCreateInstance(cls, outer, context, iid, out);
    // The out pointer holds a usable interface only after success, so a failed call is logged but
    // not followed.
    if (SUCCEEDED(hr) && out) ProbeFollowDirectInput(*out);
    return hr;
}

// ---- tracking: the record store, the arming place, the object pass ------

volatile LONG recordMatches = 0, armedPasses = 0, unarmedPasses = 0;
volatile LONG positionsAfterPass = 0, positionsOutside = 0, projectionsWithoutPass = 0;
volatile LONG returnFaults = 0, pauseCalls = 0, pauseCallsArmed = 0;
int armed = 0;
// Set by an armed pass and cleared by the next projection; null means that no pass is waiting.
void* currentObject = nullptr;
// Only the first objectCount entries are valid, and positionNoted uses the same index.
void* objectsSeen[8];
bool positionNoted[8];
int objectCount = 0;

}  // namespace

extern "C" {
// C linkage keeps these names unmangled, so that code outside C++ can refer to them. Attach fills
// the four pointers.
void* probeRealEndOfPlay;
void* probeRealPauseScreen;
void* probeRealProject;
void* probeRealLoadData;
void ProbeNoteObjectStub();
void ProbeArmStub();
void ProbeStoreStub();
void ProbeEndOfPlayStub();
void ProbePauseScreenStub();
// Attach installs these three when MLO_PROBE_FAULT starts with 1, and the five after them when it
// starts with 2.
void ProbeArmStubSkippingALoad();
void ProbeStoreStubSkippingTheStore();
void ProbeEndOfPlayStubCalling();
void ProbeNoteObjectStubSpoilingEdi();
void ProbeArmStubSpoilingEsi();
void ProbeStoreStubSpoilingEbx();
void ProbeProjectLeavingArguments();
void ProbeLoadDataRemovingArguments();

// Memory is read as pairs of a tag and a value, with p at the tag of the pair just written.
// Stepping back 2, 4 or 6 words tries that pair as the first, second or third of the record, with
// w at the pair before it.
void ProbeStore(uint32_t* p) {
    // the player-slot record: the value just written is its first, second or
    // third integer, the value before it is no integer
    for (int back = 2; back <= 6; back += 2) {
        uint32_t* w = p - back;
        if (w[0] == 0x05000002) continue;
        if (w[2] != 0x05000002 || w[4] != 0x05000002 || w[6] != 0x05000002) continue;
        // Each value may only be 0 or 2, and the next test wants at least one 2. So 0, 2, 0
        // passes, 1, 0, 0 fails here and 0, 0, 0 fails there.
        if ((w[3] | w[5] | w[7]) & ~2u) continue;
        if (!(w[3] | w[5] | w[7])) continue;
        // The fifth pair counted from the record's start rules out a match if it is an integer
        // below 256. The fourth is not looked at.
        if (w[10] == 0x05000002 && w[11] < 256) continue;
        Note("player-slot record %u %u %u", w[3], w[5], w[7]);
        InterlockedIncrement(&recordMatches);
        // A new record restarts the object list, so the next object seen is number 1 again.
        objectCount = 0;
        return;
    }
}

// Any value other than 200 disarms, so the state follows the latest call.
void ProbeArm(int32_t value) { armed = value == 200; }

void ProbeNoteObject(void* object) {
    if (!armed) {
        InterlockedIncrement(&unarmedPasses);
        return;
    }
    InterlockedIncrement(&armedPasses);
    bool known = false;
    for (int i = 0; i < objectCount; ++i) known = known || objectsSeen[i] == object;
    // Once eight objects are listed, a further one still becomes the current object and its
    // projection is counted, but its first position is not logged.
    if (!known && objectCount < 8) objectsSeen[objectCount++] = object;
    currentObject = object;
}

void ProbeEndOfPlay(uintptr_t returnAddress) {
    // Subtracting the base makes the check independent of the load address: with base 0x400000, a
    // return to 0x4C5EB8 gives 0xC5EB8, the expected place.
    const uintptr_t rva = returnAddress - base;
    if (rva != 0xC5EB8) InterlockedIncrement(&returnFaults);
    Note("end-of-play call from rva %lx", static_cast<unsigned long>(rva));
    Note("records %ld, objects %d, armed passes %ld, unarmed passes %ld, positions %ld "
         "(outside the screen %ld), projections without a pass %ld, pause-screen calls %ld, "
         "pause-screen calls while armed %ld, return faults %ld",
         recordMatches, objectCount, armedPasses, unarmedPasses, positionsAfterPass,
         positionsOutside, projectionsWithoutPass, pauseCalls, pauseCallsArmed, returnFaults);
    char devices[256];
    ProbeDeviceSummary(devices, sizeof devices);
    Note("%s", devices);
}

void ProbePauseScreen(uintptr_t returnAddress) {
    if (returnAddress - base != 0xFCEE2) InterlockedIncrement(&returnFaults);
    InterlockedIncrement(&pauseCalls);
    if (armed) InterlockedIncrement(&pauseCallsArmed);
}
}

namespace {

float* WINAPI ProbeProject(void* a1, void* a2, void* a3, void* a4, float* a5, void* a6) {
    // The original runs first, so elements 12 and 13 of the fifth argument are read as it left
    // them.
    float* r = realProject(a1, a2, a3, a4, a5, a6);
    if (currentObject) {
        InterlockedIncrement(&positionsAfterPass);
        for (int i = 0; i < objectCount; ++i) {
            if (objectsSeen[i] != currentObject || positionNoted[i]) continue;
            positionNoted[i] = true;
            Note("object %d first at %d,%d", i + 1, static_cast<int>(a5[12]),
                 static_cast<int>(a5[13]));
        }
        // Both edges count as inside, so 0,0 and 800,600 pass. Because the range test is negated,
        // a NaN coordinate counts as outside.
        if (!(a5[12] >= 0 && a5[12] <= 800 && a5[13] >= 0 && a5[13] <= 600))
            InterlockedIncrement(&positionsOutside);
    } else {
        InterlockedIncrement(&projectionsWithoutPass);
    }
    // One pass accounts for one projection; a second projection without a new pass goes to
    // projectionsWithoutPass.
    currentObject = nullptr;
    return r;
}

// ---- the data calls -------------------------------------------------------

int FindKey(const uint8_t* b, int n, const char* key, bool zeroBefore) {
    const int len = static_cast<int>(std::strlen(key));
    // With zeroBefore the search starts at 1, as offset 0 has no byte before it. The zero keeps a
    // longer name that merely ends in the key from matching. A buffer shorter than the key gives
    // -1.
    for (int i = zeroBefore ? 1 : 0; i + len <= n; ++i)
        if (std::memcmp(b + i, key, len) == 0 && (!zeroBefore || b[i - 1] == 0)) return i;
    return -1;
}

int ProbeLoadData(void* first, void* second, void* buffer) {
    const int n = realLoadData(first, second, buffer);
    auto* b = static_cast<uint8_t*>(buffer);
    const int loop = FindKey(b, n, "loopNum", true), lap = FindKey(b, n, "lastPlayLap", false);
    uint32_t loopValue = 0, lapValue = 0;
    // The number starts four bytes after the 7-character key, at 7 + 4 = 11, and ends at 15. A key
    // at offset 100 thus needs n to be at least 115. For the 11-character "lastPlayLap" the same
    // gap gives 15 and 19.
    if (loop >= 0 && loop + 15 <= n) {
        // The old value is taken before it is replaced, so the log shows what was loaded. memcpy
        // is used because the offset need not be aligned.
        std::memcpy(&loopValue, b + loop + 11, 4);
        const uint32_t agreed = 9;
        std::memcpy(b + loop + 11, &agreed, 4);
    }
    if (lap >= 0 && lap + 19 <= n) {
        std::memcpy(&lapValue, b + lap + 15, 4);
        std::memset(b + lap + 15, 0, 4);
    }
    Note("load data on %s: %d bytes, loopNum %s %u, lastPlayLap %s %u", WhichThread(), n,
         loop >= 0 ? "found" : "missing", loopValue, lap >= 0 ? "found" : "missing", lapValue);
    return n;
}

int ProbeSaveData(void* buffer, void* length, void* third) {
    auto* b = static_cast<uint8_t*>(buffer);
    // DataFn passes three pointers, but the second argument carries the byte count itself, not an
    // address.
    const int n = static_cast<int>(reinterpret_cast<intptr_t>(length));
    const int loop = FindKey(b, n, "loopNum", true);
    uint32_t value = 0;
    if (loop >= 0 && loop + 15 <= n) {
        std::memcpy(&value, b + loop + 11, 4);
        const uint32_t raised = 42;
        // Changed in the caller's buffer before the real call, so the original receives 42 while
        // the log keeps the earlier value.
        std::memcpy(b + loop + 11, &raised, 4);
    }
    const int r = realSaveData(buffer, length, third);
    Note("save data on %s: %d bytes, loopNum %u, result %d", WhichThread(), n, value, r);
    return r;
}

// ---- patching -----------------------------------------------------------

template <size_t N>
bool Write(uintptr_t at, const uint8_t (&bytes)[N]) {
    DWORD old;
    // The pages are not executable until the second VirtualProtect restores them, so no thread may
    // be running code there meanwhile.
    if (!VirtualProtect(reinterpret_cast<void*>(at), N, PAGE_READWRITE, &old)) return false;
    std::memcpy(reinterpret_cast<void*>(at), bytes, N);
    VirtualProtect(reinterpret_cast<void*>(at), N, old, &old);
    return true;
}

// A slot holds a 4-byte pointer, so this fits a 32-bit process only. The old pointer is kept
// first; if the write fails, the slot still leads to the original.
template <typename F>
void Swap(uint32_t rva, void* replacement, F* kept) {
    const uintptr_t at = base + rva;
    *kept = *reinterpret_cast<F*>(at);
    uint8_t bytes[4];
    std::memcpy(bytes, &replacement, 4);
    if (!Write(at, bytes)) Note("slot %x could not be written", rva);
}

// The operand is a distance counted from its own end. At 0x4B98C5 with distance 0x100, the
// original is 0x4B98C9 + 0x100 = 0x4B99C9. The new distance is worked out the other way round, and
// the opcode in front stays untouched.
void Retarget(uint32_t operandRva, void* replacement, DataFn* kept) {
    const uintptr_t at = base + operandRva;
    int32_t old;
    std::memcpy(&old, reinterpret_cast<void*>(at), 4);
    *kept = reinterpret_cast<DataFn>(at + 4 + old);
    const int32_t rel = static_cast<int32_t>(reinterpret_cast<uintptr_t>(replacement) - (at + 4));
    uint8_t bytes[4];
    std::memcpy(bytes, &rel, 4);
    Write(at, bytes);
}

// Writes a five-byte relative call, with the distance counted from the byte after it. The bytes it
// replaces are not saved, so the target has to make up for them.
void InsertCall(uint32_t rva, void (*target)()) {
    const uintptr_t at = base + rva;
    const int32_t rel = static_cast<int32_t>(reinterpret_cast<uintptr_t>(target) - (at + 5));
    uint8_t bytes[5] = {0xE8};
    std::memcpy(bytes + 1, &rel, 4);
    Write(at, bytes);
}

// Has to run before the first Swap, since afterwards the slots hold the probes and no longer equal
// the system addresses. Rows without a DLL name are only checked for being filled.
void CheckSlotsFilled() {
    struct Row {
        uint32_t rva;
        const char* dll;
        const char* name;
    };
    const Row rows[] = {
        {0x20E258, "user32.dll", "CreateWindowExA"}, {0x20E0B0, "kernel32.dll", "CreateFileA"},
        {0x20E09C, "kernel32.dll", "ReadFile"},      {0x20E06C, "kernel32.dll", "WriteFile"},
        {0x20E2C8, nullptr, nullptr},                {0x20E0BC, nullptr, nullptr},
        {0x20E2D0, "d3d9.dll", "Direct3DCreate9"},   {0x20E334, nullptr, nullptr},
        {0x20E37C, "ole32.dll", "CoCreateInstance"},
    };
    int filled = 0, real = 0;
    for (const Row& r : rows) {
        void* v = *reinterpret_cast<void**>(base + r.rva);
        if (v) ++filled;
        if (r.dll && v == reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(r.dll), r.name)))
            ++real;
    }
    Note("attach on the main thread: base %lx, slots filled %d of 9, system functions %d of 6, "
         "game window %s",
         static_cast<unsigned long>(base), filled, real,
         FindWindowA("MarrowlanternWindow", nullptr) ? "exists" : "missing");
}

void Attach() {
    // A null name gives the module of the running program, not this DLL; the patch offsets are
    // relative to it.
    base = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
    attachThread = GetCurrentThreadId();
    CheckSlotsFilled();
    // MLO_PROBE_FAULT=1: stubs that break their contract at three places;
    // 2: stubs and a slot function that spoil registers or the stack
    char fault[8] = {};
    // If the variable is not set, the buffer stays zeroed and the normal stubs are used. Only the
    // first character counts.
    GetEnvironmentVariableA("MLO_PROBE_FAULT", fault, sizeof fault);
    const bool faulty = fault[0] == '1';
    const bool spoiling = fault[0] == '2';
    if (faulty) Note("faulty stubs");
    if (spoiling) Note("spoiling stubs");
    Swap(0x20E258, reinterpret_cast<void*>(&ProbeCreateWindowExA), &realCreateWindowExA);
    Swap(0x20E0B0, reinterpret_cast<void*>(&ProbeCreateFileA), &realCreateFileA);
    Swap(0x20E09C, reinterpret_cast<void*>(&ProbeReadFile), &realReadFile);
    Swap(0x20E06C, reinterpret_cast<void*>(&ProbeWriteFile), &realWriteFile);
    Swap(0x20E2C8, reinterpret_cast<void*>(&ProbePauseScreenStub), &probeRealPauseScreen);
    Swap(0x20E0BC,
         reinterpret_cast<void*>(faulty ? &ProbeEndOfPlayStubCalling : &ProbeEndOfPlayStub),
         &probeRealEndOfPlay);
    Swap(0x20E2D0, reinterpret_cast<void*>(&ProbeDirect3DCreate9), &realDirect3DCreate9);
    Swap(0x20E334,
         spoiling ? reinterpret_cast<void*>(&ProbeProjectLeavingArguments)
                  : reinterpret_cast<void*>(&ProbeProject),
         &realProject);
    probeRealProject = reinterpret_cast<void*>(realProject);
    Swap(0x20E37C, reinterpret_cast<void*>(&ProbeCoCreateInstance), &realCoCreateInstance);
    Retarget(0xB98C5,
             spoiling ? reinterpret_cast<void*>(&ProbeLoadDataRemovingArguments)
                      : reinterpret_cast<void*>(&ProbeLoadData),
             &realLoadData);
    probeRealLoadData = reinterpret_cast<void*>(realLoadData);
    Retarget(0xB9DF4, reinterpret_cast<void*>(&ProbeSaveData), &realSaveData);
    InsertCall(0x132583, faulty     ? &ProbeStoreStubSkippingTheStore
                         : spoiling ? &ProbeStoreStubSpoilingEbx
                                    : &ProbeStoreStub);
    InsertCall(0x6C470, faulty     ? &ProbeArmStubSkippingALoad
                        : spoiling ? &ProbeArmStubSpoilingEsi
                                   : &ProbeArmStub);
    InsertCall(0x7D0F, spoiling ? &ProbeNoteObjectStubSpoilingEdi : &ProbeNoteObjectStub);
    // A short jump over two bytes, placed right after the inserted call: 0x6C470 + 5 = 0x6C475.
    // When the stub returns there, execution goes on at 0x6C479, so nine bytes are replaced in
    // all.
    const uint8_t jumpOver[4] = {0xEB, 0x02, 0xCC, 0xCC};
    Write(base + 0x6C475, jumpOver);
    // Makes the processor drop any instructions it fetched before the patches; a null address
    // covers the whole process.
    FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
}

}  // namespace

// Does the same as Note but is visible to other source files. The formatting is repeated because
// variable arguments cannot be passed on to another "..." function.
void ProbeNote(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    NoteLine(line);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // Thread notices and unloading are ignored, and the patches are not undone. TRUE is returned
    // even if a patch could not be written, so loading goes on.
    if (reason == DLL_PROCESS_ATTACH) Attach();
    return TRUE;
}
