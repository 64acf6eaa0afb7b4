// Value lists as tests handle them: std::u16string values, split from and joined into the
// concatenated form the dictionary uses.

#ifndef HANJADB_TESTS_SUPPORT_VALUE_LISTS_H_
#define HANJADB_TESTS_SUPPORT_VALUE_LISTS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/dictionary.h"
#include "storage/value_unit.h"

namespace hanjadb::test {

using ValueList = std::vector<std::u16string>;

// The values of the zero-terminated list, each n units long; an empty list for null. A trailing
// part shorter than n units becomes a value of its own, so that a test sees it.
ValueList SplitValues(const ValueUnit* list, std::size_t n);

// count distinct one-unit values: first, first + 1, ... (by default outside the letters that
// tests use as keys).
ValueList OneUnitValues(int count, char16_t first = 0x3000);

// The values concatenated, without terminator.
std::u16string JoinValues(const ValueList& values);

// The key's list as CDictionary::Lookup hands it out: nullopt when the key has no group.
std::optional<ValueList> LookupList(CDictionary& dictionary, std::u16string_view key);

// What each query of a dictionary answers for one key, as a host sees it: Lookup's result and
// list (empty when none is handed out), Find's and HasEntry's results.
struct QueryAnswers {
  Result lookup, find, has;
  std::u16string list;
  bool operator==(const QueryAnswers&) const = default;
};
QueryAnswers AskEveryQuery(CDictionary& dictionary, const std::u16string& key);

}  // namespace hanjadb::test

#endif  // HANJADB_TESTS_SUPPORT_VALUE_LISTS_H_
