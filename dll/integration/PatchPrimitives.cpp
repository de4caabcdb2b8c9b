#include "integration/PatchPrimitives.h"

#include <windows.h>
#include <cstring>

namespace {

// Copies `size` bytes over `address` under PAGE_READWRITE, keeping the old
// bytes in `old` when given. False when the protection could not be changed;
// then nothing is written.
bool WriteProtected(void* address, const void* bytes, size_t size, void* old) {
  DWORD previous = 0;
  if (!VirtualProtect(address, size, PAGE_READWRITE, &previous)) return false;
  if (old) std::memcpy(old, address, size);
  std::memcpy(address, bytes, size);
  DWORD ignored = 0;
  VirtualProtect(address, size, previous, &ignored);
  return true;
}

constexpr uint8_t kNearCall = 0xE8;

}  // namespace

void* SwapPointer(void* address, const void* replacement) {
  void* kept = nullptr;
  if (!WriteProtected(address, &replacement, sizeof(replacement), &kept)) return nullptr;
  return kept;
}

int ReplaceInterfaceEntry(void* object, std::uint32_t byteOffset, void* hook, void** saved) {
  void** table = *static_cast<void***>(object);
  void** entry = reinterpret_cast<void**>(reinterpret_cast<unsigned char*>(table) + byteOffset);
  // A second object of the same implementation shares the table, which
  // already leads to the hook: keep the saved function from the first.
  if (*entry == hook) return 1;
  // The saved function is in place before the entry leads to the hook.
  if (!WriteProtected(entry, &hook, sizeof hook, saved)) {
    *saved = nullptr;
    return 0;
  }
  return 1;
}

uintptr_t RetargetCall(void* operand, const void* replacement) {
  const uintptr_t next = reinterpret_cast<uintptr_t>(operand) + 4;
  const int32_t displacement =
      static_cast<int32_t>(reinterpret_cast<uintptr_t>(replacement) - next);
  int32_t old = 0;
  if (!WriteProtected(operand, &displacement, sizeof(displacement), &old)) return 0;
  return next + static_cast<uintptr_t>(static_cast<intptr_t>(old));
}

int InsertCall(void* address, const void* target) {
  uint8_t code[5];
  const int32_t displacement = static_cast<int32_t>(
      reinterpret_cast<uintptr_t>(target) - (reinterpret_cast<uintptr_t>(address) + 5));
  code[0] = kNearCall;
  std::memcpy(code + 1, &displacement, sizeof(displacement));
  return WriteProtected(address, code, sizeof(code), nullptr) ? 1 : 0;
}

void WriteCodeBytes(void* address, const uint8_t bytes[4]) {
  WriteProtected(address, bytes, 4, nullptr);
}
