// The key hash of the dictionary file format and the bucket number derived from it.

#ifndef HANJADB_STORAGE_KEY_HASH_H_
#define HANJADB_STORAGE_KEY_HASH_H_

#include <cstdint>

#include "storage/value_unit.h"

namespace hanjadb {

// Number of distinct hash values: HashKey returns 0 .. kHashModulus - 1.
inline constexpr int kHashModulus = 19937;

// Stateless hashing object; every dictionary operation that needs a hash makes one on its stack.
class CKeyHash {
 public:
  CKeyHash() = default;
  CKeyHash(const CKeyHash&) = delete;
  CKeyHash& operator=(const CKeyHash&) = delete;
  virtual ~CKeyHash() = default;

  // The hash of the zero-terminated key: units are taken in pairs (a last odd unit pairs with 0)
  // and folded as r = (a * 100 + r + b) mod 19937. An empty or null key hashes to 0.
  int HashKey(const ValueUnit* key) const;

  // The low count bits of value in reverse order (bit 0 becomes bit count - 1). A count of 0 or
  // less gives 0. The bucket of a key is ReverseBits(HashKey(key), 8).
  int ReverseBits(std::uint32_t value, int count) const;
};

// A key with what every dictionary needs to find it, worked out in one pass over its units: its
// length, hash and bucket. A dictionary set asks both of its dictionaries for one key with it.
// Refers to the key's units, which must stay unchanged while it is used.
struct HashedKey {
  const ValueUnit* units = nullptr;  // zero-terminated; null for no key
  int length = 0;                    // units before the terminator
  std::uint32_t hash = 0;            // CKeyHash::HashKey
  std::uint32_t bucket = 0;          // CKeyHash::ReverseBits(hash, 8)

  // The key's figures; a null key gives length 0, hash 0 and bucket 0.
  static HashedKey Of(const ValueUnit* key);
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_KEY_HASH_H_
