// Dictionary files for the reliability tests, stated as lists of entries.

#ifndef HANJADB_TESTS_RELIABILITY_DICTIONARY_FILES_H_
#define HANJADB_TESTS_RELIABILITY_DICTIONARY_FILES_H_

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "dictionary_set/dictionary_set.h"
#include "support/value_lists.h"

namespace hanjadb::test {

// Each key with its list, in order; an empty list stands for an empty group.
using Entries = std::vector<std::pair<std::u16string, ValueList>>;

// Writes a new dictionary file at path holding entries (every list in order, through the storage
// layer's own editing). Returns false when a step fails.
bool WriteDictionary(const std::filesystem::path& path, const Entries& entries);

// The word's effective list in the set (empty when it has none).
ValueList CandidatesOf(CDictionarySet& set, const std::u16string& word);

// A two-unit word with first unit `first` whose hash is `hash` (0 to 19936), its second unit a
// BMP character outside the surrogates: such words share a bucket entry and a record chain.
std::u16string WordWithHash(char16_t first, int hash);

}  // namespace hanjadb::test

#endif  // HANJADB_TESTS_RELIABILITY_DICTIONARY_FILES_H_
