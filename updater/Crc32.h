// CRC-32 of IEEE 802.3 / zlib (reflected 0x04C11DB7, initial and final
// register 0xFFFFFFFF).
#pragma once
#include <cstddef>
#include <cstdint>

namespace updater {
std::uint32_t Crc32(const void* data, std::size_t length);
}
