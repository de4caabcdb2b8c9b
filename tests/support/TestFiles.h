// Small helpers for tests that work on real files in a folder of their own
// under the test's working folder.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testfiles {

using Bytes = std::vector<std::uint8_t>;

inline std::wstring CurrentFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, path);
  return std::wstring(path, n);
}

// Deletes a folder and everything in it (no-op when absent).
inline void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

// A new, empty folder <working folder>\<name>.
inline std::wstring FreshFolder(const std::wstring& name) {
  const std::wstring folder = CurrentFolder() + L"\\" + name;
  RemoveTree(folder);
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

inline bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void WriteFileBytes(const std::wstring& path, const Bytes& bytes) {
  std::FILE* f = _wfopen(path.c_str(), L"wb");
  if (f == nullptr) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

inline Bytes ReadFileBytes(const std::wstring& path) {
  Bytes bytes;
  std::FILE* f = _wfopen(path.c_str(), L"rb");
  if (f == nullptr) return bytes;
  std::uint8_t chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

// Names of the files (not folders) directly in a folder.
inline std::vector<std::wstring> FilesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// Little-endian byte building for fixtures.
struct Builder {
  Bytes bytes;
  Builder& U8(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Builder& U16(std::uint16_t v) { return U8(static_cast<std::uint8_t>(v)).U8(static_cast<std::uint8_t>(v >> 8)); }
  Builder& U32(std::uint32_t v) { return U16(static_cast<std::uint16_t>(v)).U16(static_cast<std::uint16_t>(v >> 16)); }
  Builder& Ascii(const char* text) {
    for (; *text; ++text) U8(static_cast<std::uint8_t>(*text));
    return *this;
  }
  // UTF-16LE units of text, without a terminator.
  Builder& Utf16(const std::wstring& text) {
    for (wchar_t c : text) U16(static_cast<std::uint16_t>(c));
    return *this;
  }
  Builder& Fill(std::size_t count, std::uint8_t v) {
    bytes.insert(bytes.end(), count, v);
    return *this;
  }
};

}  // namespace testfiles
