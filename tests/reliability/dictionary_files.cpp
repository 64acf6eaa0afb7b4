#include "dictionary_files.h"

#include "support/test_files.h"

namespace hanjadb::test {

bool WriteDictionary(const std::filesystem::path& path, const Entries& entries) {
  std::u16string p = ApiPath(path);
  CDictionary d;
  if (d.Create(p.c_str()) != 1) return false;
  bool ok = true;
  for (const auto& [key, values] : entries) {
    if (values.empty()) {
      std::u16string filler(key.size(), u'#');
      ok = ok && d.AddEntryAtEnd(key.c_str(), filler.c_str()) == 1 &&
           d.RemoveEntry(key.c_str(), filler.c_str()) == 1;
    }
    for (const std::u16string& v : values) {
      ok = ok && d.AddEntryAtEnd(key.c_str(), v.c_str()) == 1;
    }
  }
  d.Close();
  return ok;
}

ValueList CandidatesOf(CDictionarySet& set, const std::u16string& word) {
  return SplitValues(set.GetCandidates(word.c_str(), 0), word.size());
}

}  // namespace hanjadb::test
