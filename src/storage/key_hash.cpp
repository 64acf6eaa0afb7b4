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
  std::uint32_t result = 0;
  for (int i = 0; i < count && i < 32; ++i) {
    result = (result << 1) | ((value >> i) & 1u);
  }
  return static_cast<int>(result);
}

}  // namespace hanjadb
