#include "storage/key_hash.h"

namespace hanjadb {

int CKeyHash::HashKey(const ValueUnit* key) const {
  if (key == nullptr) return 0;
  int r = 0;
  for (int i = 0; key[i] != 0; i += 2) {
    int a = key[i];
    int b = key[i + 1];  // the terminator when the key has an odd length
    r = (a * 100 + r + b) % kHashModulus;
    if (b == 0) break;
  }
  return r;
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

}  // namespace hanjadb
