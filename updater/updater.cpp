// updater: brings the one known earlier build of marrowlantern.exe to version
// 1.10 in place. Prints nothing and always exits with 0; any other file is
// left as it is.
#include <cstdio>
#include <cstdlib>

#include "Crc32.h"

namespace {
const char kGameName[] = "marrowlantern.exe";
const unsigned kExpectedCrc = 0x1E7EDD98;  // the whole file of the build to update
const long kPatchOffset = 2463338;         // sixth character of the version text
const unsigned char kPatchByte = 0x31;     // '1'
}  // namespace

int main() {
  std::FILE* f = std::fopen(kGameName, "r+b");  // never creates or truncates
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  if (size > 0) {
    void* buffer = std::malloc(static_cast<std::size_t>(size));
    if (buffer) {
      std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(size), f);
      unsigned crc = updater::Crc32(buffer, got);
      std::free(buffer);
      // The size test keeps a file that only happens to match from growing.
      if (got == static_cast<std::size_t>(size) && crc == kExpectedCrc && size > kPatchOffset) {
        std::fseek(f, kPatchOffset, SEEK_SET);
        std::fputc(kPatchByte, f);
      }
    }
  }
  std::fclose(f);
  return 0;
}
