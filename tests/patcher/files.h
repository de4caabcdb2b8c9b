// Small file helpers for the patcher and updater tests.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

inline std::vector<std::uint8_t> ReadAll(const std::wstring& path, bool* exists = nullptr) {
  std::vector<std::uint8_t> data;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (exists) *exists = h != INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE) return data;
  DWORD size = GetFileSize(h, nullptr);
  data.resize(size);
  DWORD got = 0;
  if (size) ReadFile(h, data.data(), size, &got, nullptr);
  data.resize(got);
  CloseHandle(h);
  return data;
}

inline void WriteAll(const std::wstring& path, const std::vector<std::uint8_t>& data) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD put = 0;
  if (!data.empty()) WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
  CloseHandle(h);
}

inline bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Deterministic filler that is never 0xCC, so the places the patcher writes
// can be told apart from untouched bytes.
inline std::vector<std::uint8_t> Filler(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> v(size);
  std::uint32_t x = seed;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
    if (b == 0xCC) b = 0x11;
  }
  return v;
}
