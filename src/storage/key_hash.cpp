#include "storage/key_hash.h"

#include <array>

namespace hanjadb {

namespace {

// Every byte with its bits in reverse order: a hash's bucket is the entry of its low byte.
constexpr std::array<std::uint8_t, 256> kReversedBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    int r = 0;
    for (int bit = 0; bit < 8; ++bit) r |= ((b >> bit) & 1) << (7 - bit);
    table[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(r);
  }
  return table;
}();

// The hash of the zero-terminated key, with its length in units into *length: units are taken in
// pairs (a last odd unit pairs with the terminator, 0) and folded as r = (a * 100 + r + b) mod
// 19937.
int HashAndLength(const ValueUnit* key, int* length) {
  int r = 0;
  int n = 0;
  while (key[n] != 0) {
    int a = key[n];
    int b = key[n + 1];  // the terminator when the key has an odd length
    r = (a * 100 + r + b) % kHashModulus;
    if (b == 0) {
      n += 1;
      break;
    }
    n += 2;
  }
  *length = n;
  return r;
}

}  // namespace

int CKeyHash::HashKey(const ValueUnit* key) const {
  if (key == nullptr) return 0;
  int length = 0;
  return HashAndLength(key, &length);
}

int CKeyHash::ReverseBits(std::uint32_t value, int count) const {
  if (count <= 0) return 0;
  // Reverse all 32 bits (swap halves, bytes, nibbles, pairs, bits), then keep the top count.
  std::uint32_t v = value;
  v = (v >> 16) | (v << 16);
  v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
  v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  return static_cast<int>(count >= 32 ? v : v >> (32 - count));
}

HashedKey HashedKey::Of(const ValueUnit* key) {
  HashedKey k;
  k.units = key;
  if (key == nullptr) return k;
  k.hash = static_cast<std::uint32_t>(HashAndLength(key, &k.length));
  k.bucket = kReversedBytes[k.hash & 0xFF];  // ReverseBits(hash, 8)
  return k;
}

}  // namespace hanjadb
