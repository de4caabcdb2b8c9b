// The routines of the game's fixed image (HostImage.S) and its import slots.
// Every call the game makes to one of the slot functions goes through one of
// these routines, so that it is an indirect call through the slot at its
// fixed RVA.
#pragma once

#include <windows.h>
#include <cstddef>
#include <cstdint>

struct HostObject;
struct SceneRecord;

// One 8-byte script value: a type tag and a payload.
struct TaggedValue {
    uint32_t tag;
    uint32_t payload;
};

extern "C" {

// Import slots, in the read-only image; filled at start-up (HostImports.cpp).
extern void* hostSlotWriteFile;         // RVA 0x20E06C
extern void* hostSlotReadFile;          // RVA 0x20E09C
extern void* hostSlotCreateFileA;       // RVA 0x20E0B0
extern void* hostSlotEndOfPlay;         // RVA 0x20E0BC
extern void* hostSlotLoadLibraryW;      // RVA 0x20E0E8
extern void* hostSlotCreateWindowExA;   // RVA 0x20E258
extern void* hostSlotPauseScreen;       // RVA 0x20E2C8
extern void* hostSlotDirect3DCreate9;   // RVA 0x20E2D0
extern void* hostSlotProjectPoint;      // RVA 0x20E334
extern void* hostSlotCoCreateInstance;  // RVA 0x20E37C

// Counts register or memory states found wrong right after one of the
// fixed code places (0x6C470, 0x132583); written by the image's code.
extern volatile uint32_t hostPlaceFaults;

// Counts import calls through a slot after which the stack or EBX, ESI or
// EDI were not as compiled code leaves them (a function of another calling
// convention, or one that spoils a callee-saved register); written by the
// image's code.
extern volatile uint32_t hostCallFaults;

// Import calls through the slots.
HWND HostCreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                         int x, int y, int width, int height, HWND parent, HMENU menu,
                         HINSTANCE instance, LPVOID param);
HANDLE HostCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL HostReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
BOOL HostWriteFile(HANDLE file, LPCVOID data, DWORD count, LPDWORD written,
                   LPOVERLAPPED overlapped);
void* HostDirect3DCreate9(UINT sdkVersion);
HRESULT HostCoCreateInstance(const GUID& classId, void* outer, DWORD classContext,
                             const GUID& interfaceId, void** object);
float* HostProjectPoint(float* out, const float* local, const void* viewport,
                        const float* projection, const float* world, const float* view);

// Loads "mlo.dll" by name through the LoadLibraryW slot (RVA 0x20E0E8).
HMODULE HostLoadExtension(void);

// Calls method 23 of the object (the call at RVA 0x7D0F).
void HostCallMethod23(HostObject* object);

// The scene step (arming place at RVA 0x6C470); returns the phase value.
int HostSceneStep(SceneRecord* scene);

// The E8 calls at RVA 0xB98C4 and 0xB9DF3.
int HostLoadProgress(const char* name, int capacity, uint8_t* buffer);
int HostSaveProgress(const uint8_t* buffer, int length, const char* name);

// The calls whose return addresses are RVA 0xC5EB8 and 0xFCEE2.
int HostEndOfPlay(uint32_t magic, uint32_t frame);
int HostPauseScreen(uint32_t magic, uint32_t frame);

// The store at RVA 0x132583; returns the next script word read at cursor.
uint32_t HostStoreValue(TaggedValue* value, uint32_t tag, uint32_t payload,
                        const uint32_t* cursor);

// Targets of the two E8 calls (HostFiles.cpp): three stack arguments,
// the caller removes them.
int LoadProgressRoutine(const char* name, int capacity, uint8_t* buffer);
int SaveProgressRoutine(const uint8_t* buffer, int length, const char* name);
}

// Every host object that passes RVA 0x7D0F has a virtual table whose entry
// 23 (byte 92) is a thiscall method without further arguments.
typedef void(__attribute__((thiscall)) * HostMethod)(HostObject* self);
constexpr int kHostMethodCount = 24;
constexpr int kDrawMethodIndex = 23;

struct HostObject {
    const HostMethod* vtable;
};

// The object in ECX at RVA 0x6C470.
struct SceneState {
    uint32_t reserved[9];
    int32_t phaseValue;  // byte 36: 200 while the match is being played
};
struct ObjectList {
    uint32_t count;
    HostObject* objects[8];
};
struct SceneRecord {
    uint32_t kind;        // byte 0
    SceneState* state;    // byte 4
    ObjectList* objects;  // byte 8
};
static_assert(sizeof(void*) == 4, "the game is a 32-bit program");
static_assert(offsetof(SceneState, phaseValue) == 36, "phase value at byte 36");
static_assert(offsetof(SceneRecord, state) == 4 && offsetof(SceneRecord, objects) == 8,
              "scene layout");

// Magic first arguments of the two open imports; the game's own functions
// behind the slots check that they arrive unchanged.
constexpr uint32_t kEndOfPlayMagic = 0x454E4450;   // "PDNE"
constexpr uint32_t kPauseScreenMagic = 0x50415553; // "SUAP"

// Script value tags.
constexpr uint32_t kTagInteger = 0x05000002;
constexpr uint32_t kTagFloat = 0x05000003;
constexpr uint32_t kTagStage = 0x05000008;
