// Turning the game's executable of version 1.10 into the online copy that
// loads mlo.dll. Pure byte work, no file or console access.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mlo_patch {

struct PatchRow {
  std::size_t offset;    // file offset in the game's executable
  std::size_t length;
  const std::uint8_t* bytes;
};

// Every change written into the copy, in file order. The rows do not overlap.
extern const PatchRow kPatchRows[];
extern const std::size_t kPatchRowCount;

constexpr std::size_t kVersionOffset = 0x259665;  // "ver1.10" and its NUL
constexpr std::size_t kInsertOffset = 0x2B36C0;   // four relocation bytes go in here
constexpr std::uint8_t kInsertedBytes[4] = {0xC8, 0x3F, 0xCE, 0x3F};
// The smallest input for which the table and the tail copy stay inside the file.
constexpr std::size_t kMinimumSize = kInsertOffset + sizeof(kInsertedBytes);
// The largest input read at all. The game's executable of version 1.10 is a
// few megabytes (its last patch place lies at 2.8 MB); a file of more than 64 MB cannot be it, and refusing it before
// reading keeps a huge file from exhausting the 32-bit address space.
constexpr std::size_t kMaximumSize = std::size_t{64} << 20;

enum class CheckResult { Accepted, WrongVersion };

// The version test: the NUL-terminated text at kVersionOffset must be
// "ver1.10". A file too short to hold the patch places is refused the same way.
CheckResult CheckGameImage(const std::vector<std::uint8_t>& image);

// Writes every patch row into `image` (sized as the input).
void ApplyPatchRows(std::vector<std::uint8_t>& image);

// The output file's bytes: the patched image up to kInsertOffset, the four
// inserted bytes, then the rest without its last four bytes, so the output has
// exactly the input's size.
std::vector<std::uint8_t> BuildOnlineImage(const std::vector<std::uint8_t>& patched);

}  // namespace mlo_patch
