// A measuring shim for the session benchmark, loaded by the stand-in game
// as mlo.dll: it loads the real extension (mlo_real.dll beside it), which
// patches the game as usual, and then wraps the extension's keyboard-state
// hook to time every keyboard read, the game's lockstep frame. Each read
// writes one line to frame_times.txt: the read's start and its duration, in
// microseconds of the performance counter. The duration is the time the
// game's thread spent in the frame driver, nearly all of it waiting for the
// players' inputs. The shim also counts the extension's datagrams (its
// imports of sendto and recvfrom, which every socket of the session and of
// watching goes through): each line then carries, after the two times, the
// counts so far of datagrams sent over IPv4 and over IPv6, bytes sent (UDP
// payload), and the same three received. A datagram to or from an
// IPv4-mapped address of a dual-stack socket is IPv4 on the wire.
#include <winsock2.h>
#include <ws2tcpip.h>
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
using SendToFn = int(WSAAPI*)(SOCKET, const char*, int, int, const sockaddr*, int);
using RecvFromFn = int(WSAAPI*)(SOCKET, char*, int, int, sockaddr*, int*);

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

SendToFn realSendTo = nullptr;
RecvFromFn realRecvFrom = nullptr;
// Sent over IPv4, over IPv6, bytes; received the same. Any of the
// extension's threads adds to them; the game's input thread reads them.
enum { kSent4, kSent6, kSentBytes, kReceived4, kReceived6, kReceivedBytes, kCounts };
volatile LONG counts[kCounts];

void Write(void** slot, void* value) {
    DWORD old;
    if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old)) return;
    *slot = value;
    VirtualProtect(slot, sizeof(void*), old, &old);
}

bool WireIsV6(const sockaddr* a, int length) {
    if (!a || a->sa_family != AF_INET6 || length < static_cast<int>(sizeof(sockaddr_in6)))
        return false;
    const uint8_t* b = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr.s6_addr;
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    for (int i = 0; i < 12; ++i)
        if (b[i] != kMapped[i]) return true;
    return false;
}

// Any thread of the extension that sends; no lock (atomic adds).
int WSAAPI CountedSendTo(SOCKET s, const char* bytes, int length, int flags, const sockaddr* to,
                         int toLength) {
    const int r = realSendTo(s, bytes, length, flags, to, toLength);
    if (r >= 0) {
        InterlockedIncrement(&counts[WireIsV6(to, toLength) ? kSent6 : kSent4]);
        InterlockedExchangeAdd(&counts[kSentBytes], r);
    }
    return r;
}

// Any thread of the extension that receives; no lock (atomic adds).
int WSAAPI CountedRecvFrom(SOCKET s, char* buffer, int capacity, int flags, sockaddr* from,
                           int* fromLength) {
    const int r = realRecvFrom(s, buffer, capacity, flags, from, fromLength);
    if (r >= 0) {
        const bool v6 = WireIsV6(from, fromLength ? *fromLength : 0);
        InterlockedIncrement(&counts[v6 ? kReceived6 : kReceived4]);
        InterlockedExchangeAdd(&counts[kReceivedBytes], r);
    }
    return r;
}

// Points every import slot of the module that holds original at replacement.
void PatchImports(HMODULE module, void* original, void* replacement) {
    if (!module || !original) return;
    auto* base = reinterpret_cast<uint8_t*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return;
    auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
    for (; d->Name; ++d)
        for (auto* t = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk); t->u1.Function;
             ++t)
            if (reinterpret_cast<void*>(t->u1.Function) == original)
                Write(reinterpret_cast<void**>(&t->u1.Function), replacement);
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
        std::fprintf(out, "%lld %lld %ld %ld %ld %ld %ld %ld\n",
                     static_cast<long long>(Micros(t0)),
                     static_cast<long long>(Micros(t1) - Micros(t0)), counts[kSent4],
                     counts[kSent6], counts[kSentBytes], counts[kReceived4], counts[kReceived6],
                     counts[kReceivedBytes]);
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
        HMODULE extension = LoadLibraryW(L"mlo_real.dll");
        if (!extension) return FALSE;
        HMODULE sockets = GetModuleHandleW(L"ws2_32.dll");
        if (sockets) {
            realSendTo = reinterpret_cast<SendToFn>(GetProcAddress(sockets, "sendto"));
            realRecvFrom = reinterpret_cast<RecvFromFn>(GetProcAddress(sockets, "recvfrom"));
            PatchImports(extension, reinterpret_cast<void*>(realSendTo),
                         reinterpret_cast<void*>(&CountedSendTo));
            PatchImports(extension, reinterpret_cast<void*>(realRecvFrom),
                         reinterpret_cast<void*>(&CountedRecvFrom));
        }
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
