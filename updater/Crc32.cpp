#include "Crc32.h"

namespace updater {
namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7;

std::uint32_t Reflect(std::uint32_t value, int bits) {
  std::uint32_t out = 0;
  for (int i = 0; i < bits; ++i)
    if (value & (1u << i)) out |= 1u << (bits - 1 - i);
  return out;
}

// Entry for the bit-reversed byte: the remainder of b computed most
// significant bit first, bit-reversed over 32 bits.
struct Table {
  std::uint32_t entry[256];
  Table() {
    for (std::uint32_t b = 0; b < 256; ++b) {
      std::uint32_t r = b << 24;
      for (int i = 0; i < 8; ++i) r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : r << 1;
      entry[Reflect(b, 8)] = Reflect(r, 32);
    }
  }
};

const Table& TheTable() {
  static const Table table;  // built once, on first use
  return table;
}

}  // namespace

std::uint32_t Crc32(const void* data, std::size_t length) {
  const Table& t = TheTable();
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t reg = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) reg = (reg >> 8) ^ t.entry[(reg ^ p[i]) & 0xFF];
  return reg ^ 0xFFFFFFFFu;
}

}  // namespace updater
