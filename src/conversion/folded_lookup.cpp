#include "conversion/folded_lookup.h"

#include <vector>

#include "storage/key_hash.h"
#include "text/han_characters.h"

namespace hanjadb {

namespace {

constexpr std::size_t kMaxVariants = 8;  // variant forms tried per character

// One character of a key and the forms it may take.
struct Character {
  char32_t own;
  char32_t variants[kMaxVariants];
  std::size_t variantCount;
};

}  // namespace

bool CFoldedLookup::Ask(std::u16string_view key, bool needValues, FoundList* found) {
  if (key.empty() || key.size() > static_cast<std::size_t>(kMaxKeyUnits)) return false;
  ++lookups_;
  ValueUnit word[kMaxKeyUnits + 1];  // zero-terminated, as the dictionaries take it
  key.copy(word, key.size());
  word[key.size()] = 0;
  // The overlay rule of CDictionarySet::GetCandidates, telling which dictionary answered and
  // an empty list (kEmpty) from no entry (kAbsent) in one look-up; one hash for both.
  const HashedKey hashed = HashedKey::Of(word);
  ValueUnit* list = nullptr;
  bool fromUser = set_->user.isOpen == 1 && set_->user.Lookup(hashed, &list) != Result::kAbsent;
  if (!fromUser && set_->main.Lookup(hashed, &list) == Result::kAbsent) return false;
  if (list == nullptr && needValues) return false;
  found->list = list;
  found->form.assign(key);
  found->fromUser = fromUser;
  return true;
}

bool CFoldedLookup::Find(std::u16string_view key, FoundList* found) {
  if (Ask(key, false, found)) return true;

  std::vector<Character> characters;
  std::u16string canonical;
  std::size_t units = 1;
  for (std::size_t i = 0; i < key.size(); i += units) {
    Character c{};
    c.own = text::CanonicalForm(text::CodePointAt(key, i, &units));
    c.variantCount = text::VariantForms(c.own, c.variants, kMaxVariants);
    characters.push_back(c);
    text::AppendCodePoint(c.own, &canonical);
  }
  if (canonical != key && Ask(canonical, true, found)) return true;

  // Forms with the variants of `depth` characters, fewest first.
  std::vector<std::size_t> varying;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    if (characters[i].variantCount > 0) varying.push_back(i);
  }
  int tried = 0;
  std::vector<char32_t> form(characters.size());
  for (std::size_t i = 0; i < characters.size(); ++i) form[i] = characters[i].own;
  std::u16string text;
  // Chooses, from varying[from] on, `left` more characters to replace; true when a form answered.
  auto choose = [&](auto&& self, std::size_t from, std::size_t left) -> bool {
    if (left == 0) {
      if (++tried > kMaxForms) return false;
      text.clear();
      for (char32_t c : form) text::AppendCodePoint(c, &text);
      return Ask(text, true, found);
    }
    for (std::size_t v = from; v + left <= varying.size() && tried < kMaxForms; ++v) {
      const Character& c = characters[varying[v]];
      for (std::size_t k = 0; k < c.variantCount && tried < kMaxForms; ++k) {
        form[varying[v]] = c.variants[k];
        if (self(self, v + 1, left - 1)) return true;
      }
      form[varying[v]] = c.own;
    }
    return false;
  };
  for (std::size_t depth = 1; depth <= varying.size() && tried < kMaxForms; ++depth) {
    if (choose(choose, 0, depth)) return true;
  }
  return false;
}

}  // namespace hanjadb
