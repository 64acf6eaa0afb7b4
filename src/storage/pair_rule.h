// Which word pairs a dictionary can hold: the one rule that the word operations, the builder,
// the word-list reader and the tool all apply before they touch a file.

#ifndef HANJADB_STORAGE_PAIR_RULE_H_
#define HANJADB_STORAGE_PAIR_RULE_H_

#include <string_view>

#include "storage/value_unit.h"

namespace hanjadb {

// Why a pair (word, counterpart) cannot be stored, or kNone when it can. A value lies in a key's
// list only as a whole value of the key's length, so a pair of two lengths is never in any list.
enum class PairProblem {
  kNone,
  kEmpty,             // a word of no units
  kDifferentLengths,  // word and counterpart differ in length (in units)
  kTooLong,           // longer than kMaxKeyUnits
  kSameWord,          // the counterpart is the word itself
};

// The problems in the order they are reported: empty, lengths, too long, the same word.
inline PairProblem CheckPair(std::u16string_view word, std::u16string_view counterpart) {
  if (word.empty() || counterpart.empty()) return PairProblem::kEmpty;
  if (word.size() != counterpart.size()) return PairProblem::kDifferentLengths;
  if (word.size() > static_cast<std::size_t>(kMaxKeyUnits)) return PairProblem::kTooLong;
  if (word == counterpart) return PairProblem::kSameWord;
  return PairProblem::kNone;
}

// The same for zero-terminated strings; a null string counts as empty.
inline PairProblem CheckPair(const ValueUnit* word, const ValueUnit* counterpart) {
  if (word == nullptr || counterpart == nullptr) return PairProblem::kEmpty;
  return CheckPair(std::u16string_view(word), std::u16string_view(counterpart));
}

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_PAIR_RULE_H_
