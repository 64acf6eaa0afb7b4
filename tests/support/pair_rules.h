// What a successful word operation does to the two lists it touches, as multisets: the rules
// that the model, crash and fuzz tests hold every operation to. Header-only, without test
// framework, so that the fuzz targets use it too.

#ifndef HANJADB_TESTS_SUPPORT_PAIR_RULES_H_
#define HANJADB_TESTS_SUPPORT_PAIR_RULES_H_

#include <algorithm>
#include <string>
#include <vector>

namespace hanjadb::test {

using ValueMultiset = std::vector<std::u16string>;  // kept sorted

inline ValueMultiset SortedValues(ValueMultiset values) {
  std::sort(values.begin(), values.end());
  return values;
}

// A list after a successful add of value: value joins it unless it is there already, and
// nothing else changes (no repeat made, no other value lost).
inline ValueMultiset AfterAdd(ValueMultiset before, const std::u16string& value) {
  if (std::find(before.begin(), before.end(), value) == before.end()) before.push_back(value);
  return SortedValues(std::move(before));
}

// A list after a successful delete of value: every copy of value goes, nothing else changes.
inline ValueMultiset AfterDelete(ValueMultiset before, const std::u16string& value) {
  before.erase(std::remove(before.begin(), before.end(), value), before.end());
  return SortedValues(std::move(before));
}

}  // namespace hanjadb::test

#endif  // HANJADB_TESTS_SUPPORT_PAIR_RULES_H_
