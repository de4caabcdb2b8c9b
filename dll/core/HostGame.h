// What mlo relies on from the host game, marrowlantern.exe version 1.10.
//
// Every fixed place of the host (relative virtual addresses from the module
// handle of the process's executable), the bytes expected there, the two
// return addresses, file names, data keys, object layouts and the function
// table entries of the Direct3D and DirectInput objects it creates. Every
// other module takes these facts from here. The DLL checks neither the
// version nor the bytes at run time.
#pragma once

#include <cstdint>

namespace host {

// ---- Executable and image --------------------------------------------------
constexpr char kExecutableName[] = "marrowlantern.exe";
constexpr char kOnlineExecutableName[] = "marrowlantern_online.exe";  // written by mlo_patch
constexpr std::uint32_t kImageBase = 0x00400000;       // preferred load address
constexpr std::uint32_t kVersionTextOffset = 0x259665;  // file offset of the version text
constexpr char kVersionText[] = "ver1.10";              // NUL-terminated there (8 bytes)
constexpr int kIconResource = 101;                      // icon the executable may hold
constexpr int kPictureWidth = 800;                      // game picture, pixels
constexpr int kPictureHeight = 600;

// ---- Patch places, in the order the patch table applies them ----------------
// Import address table slots (each holds the address of the imported function).
constexpr std::uint32_t kRvaCreateWindowExASlot = 0x20E258;  // CreateWindowExA, 12 args
constexpr std::uint32_t kRvaCreateFileASlot = 0x20E0B0;      // CreateFileA, 7 args
constexpr std::uint32_t kRvaReadFileSlot = 0x20E09C;         // ReadFile, 5 args
constexpr std::uint32_t kRvaWriteFileSlot = 0x20E06C;        // WriteFile, 5 args
constexpr std::uint32_t kRvaPositionsOffSlot = 0x20E2C8;     // an import called from kReturnPositionsOff
constexpr std::uint32_t kRvaEndOfPlaySlot = 0x20E0BC;        // an import called from kReturnEndOfPlay
constexpr std::uint32_t kRvaDirect3DCreate9Slot = 0x20E2D0;  // Direct3DCreate9, 1 arg
constexpr std::uint32_t kRvaPositionSlot = 0x20E334;         // stdcall, 6 args, returns float*
constexpr std::uint32_t kRvaCoCreateInstanceSlot = 0x20E37C; // CoCreateInstance, 5 args

// Near relative calls (E8 rel32) whose targets are redirected. The operand is
// the signed displacement one byte after the opcode.
constexpr std::uint32_t kRvaLoadDataCall = 0xB98C4;          // call of the data-reading routine
constexpr std::uint32_t kRvaLoadDataCallOperand = 0xB98C5;   // (760005)
constexpr std::uint32_t kRvaSaveDataCall = 0xB9DF3;          // call of the data-writing routine
constexpr std::uint32_t kRvaSaveDataCallOperand = 0xB9DF4;   // (761332)
constexpr std::uint8_t kCallOpcode = 0xE8;
constexpr int kCallLength = 5;                               // E8 + rel32

// Places where a call to a stub is written over host code.
constexpr std::uint32_t kRvaSlotScan = 0x132583;  // (1254787) before ScanPlayerSlots
// mov [eax+4], edi ; mov edx, [edx]
constexpr std::uint8_t kSlotScanBytes[5] = {0x89, 0x78, 0x04, 0x8B, 0x12};

constexpr std::uint32_t kRvaArming = 0x6C470;     // (443504) before ArmTracking
// mov eax, [ecx+4] ; mov edx, [eax+36] ; mov ecx, [ecx+8]
constexpr std::uint8_t kArmingBytes[9] = {0x8B, 0x41, 0x04, 0x8B, 0x50, 0x24, 0x8B, 0x49, 0x08};

constexpr std::uint32_t kRvaObjectNote = 0x7D0F;  // (32015) before NoteObject
// mov eax, [ecx] ; mov eax, [eax+92]
constexpr std::uint8_t kObjectNoteBytes[5] = {0x8B, 0x01, 0x8B, 0x40, 0x5C};

// The last 4 of the 9 arming bytes become a short jump over two fillers.
constexpr std::uint32_t kRvaArmingTail = 0x6C475;  // (443509) = kRvaArming + 5
constexpr std::uint8_t kArmingTailBytes[4] = {0xEB, 0x02, 0xCC, 0xCC};  // jmp +2 ; int3 ; int3
constexpr std::uint32_t kRvaArmingResume = 0x6C479;  // host code goes on here

// ---- Return addresses (RVAs) that identify a caller ------------------------
constexpr std::uint32_t kReturnPositionsOff = 1036002;  // 0xFCEE2: positions must not be collected
constexpr std::uint32_t kReturnEndOfPlay = 810680;      // 0xC5EB8: the host game leaves play

// ---- Files and data keys (case-sensitive single-byte text) ------------------
constexpr char kKeyConfigFileName[] = "keyconfig.dat";  // opened by exactly this name
constexpr char kSaveDataNamePart[] = "save0.dat";       // contained in the save file's path
constexpr char kLoopNumKey[] = "loopNum";
constexpr char kLastPlayLapKey[] = "lastPlayLap";
// A key's 32-bit little-endian value starts 4 bytes after its last character.
constexpr int kKeyValueGap = 4;
constexpr int kLoopNumValueOffset = 7 + kKeyValueGap;       // 11 from the key's first byte
constexpr int kLastPlayLapValueOffset = 11 + kKeyValueGap;  // 15 from the key's first byte

// keyconfig.dat: 57 signed 32-bit entries, read by the game in 4-byte pieces.
constexpr int kKeyConfigEntries = 57;
constexpr int kKeyConfigBytes = kKeyConfigEntries * 4;  // 228
constexpr int kKeyConfigFirstKey = 0;       // entries 0..8: keyboard scan codes of the nine buttons
constexpr int kKeyConfigJoystick = 27;      // entry 27: ordinal of the joystick to read
constexpr int kKeyConfigFirstJoyButton = 30;  // entries 30..38: joystick assignments
constexpr int kKeyConfigUnassigned = -1;
constexpr int kButtons = 9;                 // buttons per player
constexpr int kPlayers = 3;

// The fixed configuration the game is given instead: its n-th read gets
// n + 2 up to kVirtualKeyLast (scan codes 2..28: nine per player slot), and
// kKeyConfigUnassigned afterwards.
constexpr int kVirtualKeyFirst = 2;                                  // DIK_1, slot 0 button 0
constexpr int kVirtualKeyLast = kVirtualKeyFirst + kPlayers * kButtons - 1;  // 28, DIK_RETURN

// Creation of save0.dat (CreateFileA dispositions).
constexpr std::uint32_t kCreateAlways = 2;
constexpr std::uint32_t kOpenAlways = 4;

// ---- Input ------------------------------------------------------------------
constexpr std::uint32_t kDirectInputClassContext = 23;  // CLSCTX_ALL, used for DirectInput 8 only
constexpr int kKeyboardStateBytes = 256;
constexpr int kJoystickStateBytes = 80;

// ---- Script values and object layouts ---------------------------------------
constexpr std::uint32_t kScriptIntegerTag = 0x05000002;  // tag of an 8-byte integer script value
constexpr int kScriptValueBytes = 8;                     // tag word + payload word
constexpr int kArmingObjectLink = 4;      // object in ECX at kRvaArming: pointer at byte 4 ...
constexpr int kArmingValueOffset = 36;    // ... to an object whose int32 at byte 36 ...
constexpr std::int32_t kArmingValue = 200;  // ... is 200 while positions may be collected
constexpr int kArmingSecondLoad = 8;      // ECX is reloaded from byte 8 of the first object
constexpr int kNotedObjectMethod = 23;    // vtable entry the host calls after kRvaObjectNote
constexpr int kNotedObjectMethodOffset = 92;  // its byte offset
constexpr int kPositionMatrixX = 48;      // fifth argument of the position import: float x ...
constexpr int kPositionMatrixY = 52;      // ... and y (row 4, columns 1 and 2 of a 4x4 matrix)

// ---- Function table entries (index; byte offset = index * 4) ----------------
constexpr int kDirect3D9CreateDevice = 16;        // IDirect3D9::CreateDevice
constexpr int kDevice9GetSwapChain = 14;          // IDirect3DDevice9::GetSwapChain
constexpr int kDevice9SetDialogBoxMode = 20;      // IDirect3DDevice9::SetDialogBoxMode
constexpr int kSwapChain9Present = 3;             // IDirect3DSwapChain9::Present
constexpr int kDirectInput8CreateDevice = 3;      // IDirectInput8::CreateDevice
constexpr int kDirectInputDevice8GetDeviceState = 9;  // IDirectInputDevice8::GetDeviceState

// ---- How the places relate ----------------------------------------------------
static_assert(kRvaLoadDataCallOperand == kRvaLoadDataCall + 1, "operand follows the E8 opcode");
static_assert(kRvaSaveDataCallOperand == kRvaSaveDataCall + 1, "operand follows the E8 opcode");
static_assert(kRvaArmingTail == kRvaArming + kCallLength, "the tail follows the inserted call");
static_assert(kRvaArmingTail + sizeof kArmingTailBytes == kRvaArming + sizeof kArmingBytes,
              "call and tail cover the nine arming bytes exactly");
static_assert(kRvaArmingResume == kRvaArming + sizeof kArmingBytes, "host code resumes after them");
static_assert(sizeof kSlotScanBytes == kCallLength && sizeof kObjectNoteBytes == kCallLength,
              "the other inserted calls cover five bytes each");
static_assert(kNotedObjectMethodOffset == kNotedObjectMethod * 4, "vtable entries are 4 bytes");
static_assert(kPositionMatrixX == (3 * 4 + 0) * 4 && kPositionMatrixY == (3 * 4 + 1) * 4,
              "row 4, columns 1 and 2 of a 4 x 4 float matrix");
static_assert(kKeyConfigBytes == 228, "keyconfig.dat holds 57 entries of 4 bytes");
static_assert(kVirtualKeyLast == 28, "scan codes 2..28 carry the three slots' nine buttons");

}  // namespace host
