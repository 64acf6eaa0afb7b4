/*
 * Builds dictionary files from entry lists, reads a word's list back through an open set, and
 * computes words that share a chosen hash.
 */
#include "dictionary_files.h"

#include "storage/key_hash.h"
#include "support/test_files.h"

namespace hanjadb::test {

bool WriteDictionary(const std::filesystem::path& path, const Entries& entries) {
  std::u16string p = ApiPath(path);
  CDictionary d;
  if (d.Create(p.c_str()) != Result::kOk) return false;
  bool ok = true;
  for (const auto& [key, values] : entries) {
    if (values.empty()) {
      // Adding one filler value and removing it again leaves the key with an empty list; the
      // filler has the key's length, as values do.
      std::u16string filler(key.size(), u'#');
      ok = ok && d.AddEntryAtEnd(key.c_str(), filler.c_str()) == Result::kOk &&
           d.RemoveEntry(key.c_str(), filler.c_str()) == Result::kOk;
    }
    for (const std::u16string& v : values) {
      ok = ok && d.AddEntryAtEnd(key.c_str(), v.c_str()) == Result::kOk;
    }
  }
  d.Close();
  return ok;
}

ValueList CandidatesOf(CDictionarySet& set, const std::u16string& word) {
  return SplitValues(set.GetCandidates(word.c_str(), 0), word.size());
}

std::u16string WordWithHash(char16_t first, int hash) {
  // The remainder takes the sign of a negative dividend, hence the second reduction: first 0xAC00
  // with hash 4321 gives -12739, then 7198.
  int b = ((hash - 100 * static_cast<int>(first)) % kHashModulus + kHashModulus) % kHashModulus;
  while (b < 0x1000 || (b >= 0xD800 && b <= 0xDFFF)) b += kHashModulus;
  return std::u16string{first, static_cast<char16_t>(b)};
}

}  // namespace hanjadb::test
