// SipHash-2-4 as its authors define it: two compression rounds per 8-byte
// word, four finalization rounds, the length in the top byte of the last word.
#include "net/KeyedHash.h"

namespace {

// Computes a 64-bit tag of a byte string under a 16-byte key. SipHash24 spreads the key's two
// halves over four state words, feeds the message to Absorb eight bytes at a time, then a last
// word of leftovers and length, and folds the state together after the closing rounds.
uint64_t Rotate(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

uint64_t Load64(const uint8_t* p) {
  uint64_t v = 0;
  // Starting from the highest byte leaves p[0] lowest, whatever the machine's byte order or p's
  // alignment.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct SipState {
  uint64_t v0, v1, v2, v3;
  void Round() {
    v0 += v1; v1 = Rotate(v1, 13); v1 ^= v0; v0 = Rotate(v0, 32);
    v2 += v3; v3 = Rotate(v3, 16); v3 ^= v2;
    v0 += v3; v3 = Rotate(v3, 21); v3 ^= v0;
    v2 += v1; v1 = Rotate(v1, 17); v1 ^= v2; v2 = Rotate(v2, 32);
  }
  void Absorb(uint64_t m) {
    v3 ^= m;
    Round();
    Round();
    v0 ^= m;
  }
};

}  // namespace

uint64_t SipHash24(const uint8_t key[kKeyedHashKeyBytes], const uint8_t* message, size_t length) {
  const uint64_t k0 = Load64(key), k1 = Load64(key + 8);
  SipState s = {k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull,
                k0 ^ 0x6c7967656e657261ull, k1 ^ 0x7465646279746573ull};
  const size_t whole = length - length % 8;
  for (size_t i = 0; i < whole; i += 8) s.Absorb(Load64(message + i));
  // For 10 bytes, last holds 0x0A on top and message[8] and message[9] in its two lowest bytes.
  uint64_t last = static_cast<uint64_t>(length & 0xFF) << 56;
  for (size_t i = whole; i < length; ++i) last |= static_cast<uint64_t>(message[i]) << (8 * (i - whole));
  s.Absorb(last);
  s.v2 ^= 0xFF;
  for (int r = 0; r < 4; ++r) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}
