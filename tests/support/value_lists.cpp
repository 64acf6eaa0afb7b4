/*
 * Converts between the dictionary's concatenated lists and separate values, and asks a dictionary
 * its queries in a form tests can compare.
 */
#include "support/value_lists.h"

namespace hanjadb::test {

ValueList SplitValues(const ValueUnit* list, std::size_t n) {
  ValueList values;
  // A width of 0 would never advance the loop below.
  if (list == nullptr || n == 0) return values;
  std::u16string all(list);
  // substr clamps at the end: ABCDE with n = 2 gives AB, CD and E.
  for (std::size_t at = 0; at < all.size(); at += n) values.push_back(all.substr(at, n));
  return values;
}

ValueList OneUnitValues(int count, char16_t first) {
  ValueList values;
  for (int i = 0; i < count; ++i) values.push_back(std::u16string(1, char16_t(first + i)));
  return values;
}

std::u16string JoinValues(const ValueList& values) {
  std::u16string all;
  for (const std::u16string& v : values) all += v;
  return all;
}

std::optional<ValueList> LookupList(CDictionary& dictionary, std::u16string_view key) {
  // The view need not be zero-terminated; the copy is.
  std::u16string k(key);
  ValueUnit* list = nullptr;
  if (dictionary.Lookup(k.c_str(), &list, 0) == Result::kAbsent) return std::nullopt;
  return SplitValues(list, k.size());
}

QueryAnswers AskEveryQuery(CDictionary& dictionary, const std::u16string& key) {
  QueryAnswers a;
  ValueUnit* out = nullptr;
  a.lookup = dictionary.Lookup(key.c_str(), &out, 0);
  // Copied at once, since Find gets the same pointer variable next.
  if (out != nullptr) a.list = out;
  a.find = dictionary.Find(key.c_str(), &out);
  a.has = dictionary.HasEntry(key.c_str());
  return a;
}

}  // namespace hanjadb::test
