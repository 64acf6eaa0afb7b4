// The text unit of the dictionary files and of every interface: one UTF-16 code unit.

#ifndef HANJADB_STORAGE_VALUE_UNIT_H_
#define HANJADB_STORAGE_VALUE_UNIT_H_

#include <cstddef>

namespace hanjadb {

// One 16-bit UTF-16 code unit, compared as an unsigned number. char16_t is 16 bits on every
// platform (wchar_t is 32 bits on Linux) and lets tests write u"..." literals.
using ValueUnit = char16_t;

// Longest key (and value) the file format can hold: the group header has a 4-bit key length.
inline constexpr int kMaxKeyUnits = 15;

// Number of units before the terminating zero unit. Requires a non-null, zero-terminated s.
inline int UnitLength(const ValueUnit* s) {
  int n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Whether the zero-terminated strings a and b are equal unit for unit. Requires both non-null.
inline bool UnitsEqual(const ValueUnit* a, const ValueUnit* b) {
  int i = 0;
  while (a[i] != 0 && a[i] == b[i]) ++i;
  return a[i] == b[i];
}

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_VALUE_UNIT_H_
