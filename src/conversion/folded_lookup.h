// Look-ups that also find the forms people paste: a key without an entry is looked up again
// with its compatibility ideographs folded to their canonical forms (U+F981 → 女), then with
// variant forms of its characters (韓国 → 韓國). The exact look-ups of the component's interface
// do not fold; the tool's lookup, the input methods' backend and conversion do.

#ifndef HANJADB_CONVERSION_FOLDED_LOOKUP_H_
#define HANJADB_CONVERSION_FOLDED_LOOKUP_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "dictionary_set/dictionary_set.h"
#include "storage/value_unit.h"

namespace hanjadb {

// What a folded look-up found.
struct FoundList {
  const ValueUnit* list = nullptr;  // the effective list; null when the key is hidden
  std::u16string form;              // the key that answered: the asked one, or a folded form
  bool fromUser = false;            // the user dictionary answered

  bool folded(std::u16string_view asked) const { return form != asked; }
};

// Not thread-safe: one look-up at a time on its dictionary set, which it does not own and which
// must outlive it. A list found stays valid as CDictionarySet::GetCandidates says.
class CFoldedLookup {
 public:
  // At most this many forms are tried for one key beyond the asked one.
  static constexpr int kMaxForms = 64;

  explicit CFoldedLookup(CDictionarySet* set) : set_(set) {}
  CFoldedLookup(const CFoldedLookup&) = delete;
  CFoldedLookup& operator=(const CFoldedLookup&) = delete;

  // Looks key up as the dictionary set does. When it has no entry (no group in either
  // dictionary), tries in turn: the key with every compatibility ideograph replaced by its
  // canonical form; then forms with the variant forms of one character, then of two, and so
  // on, leftmost characters first, each character's variants in the order of
  // text::VariantForms. The first form that has values answers. A key that has an entry answers
  // itself, also when its list is empty (a hidden word is not folded). Returns false when
  // nothing answered, for keys of 0 or more than 15 units too.
  bool Find(std::u16string_view key, FoundList* found);

  // Dictionary-set look-ups made so far (each asks the user dictionary, then the main one).
  std::uint64_t lookups() const { return lookups_; }

 private:
  // Whether key has an entry (with values: only then, when needValues), filling *found (whose
  // form keeps its room from one look-up to the next).
  bool Ask(std::u16string_view key, bool needValues, FoundList* found);

  CDictionarySet* set_;
  std::uint64_t lookups_ = 0;
};

}  // namespace hanjadb

#endif  // HANJADB_CONVERSION_FOLDED_LOOKUP_H_
