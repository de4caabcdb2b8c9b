/*
 * Fills buffers from the system's generator and, only when that call fails, from SipHash over a
 * running counter, keyed with clock and process values.
 */
#include "net/SecureRandom.h"

#include <windows.h>
#include <ntsecapi.h>

#include <atomic>
#include <cstring>

#include "net/KeyedHash.h"

namespace {

std::atomic<uint32_t> g_fallbackCounter{0};

void Fallback(uint8_t* out, size_t length) {
  uint8_t key[kKeyedHashKeyBytes] = {};
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  const DWORD ids[3] = {GetCurrentProcessId(), GetCurrentThreadId(), GetTickCount()};
  std::memcpy(key, &counter, sizeof counter);
  std::memcpy(key + 8, ids, 8);
  for (size_t i = 0; i < length; i += 8) {
    // The shared counter gives each 8-byte block its own input, even across threads. For a length
    // of 12, two blocks are made and the second gives 4 bytes.
    const uint32_t n = ++g_fallbackCounter;
    const uint64_t v = SipHash24(key, reinterpret_cast<const uint8_t*>(&n), sizeof n);
    const size_t take = length - i < 8 ? length - i : 8;
    std::memcpy(out + i, &v, take);
  }
}

}  // namespace

void FillSecureRandom(void* out, size_t length) {
  uint8_t* bytes = static_cast<uint8_t*>(out);
  if (RtlGenRandom(bytes, static_cast<ULONG>(length))) return;
  Fallback(bytes, length);
}

uint32_t SecureRandom32() {
  uint32_t v = 0;
  FillSecureRandom(&v, sizeof v);
  return v;
}
