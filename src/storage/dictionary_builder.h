// The bulk writer of dictionary files: collects whole value lists in memory and lays out the
// bucket blocks and record chains of a new file directly, densely packed.

#ifndef HANJADB_STORAGE_DICTIONARY_BUILDER_H_
#define HANJADB_STORAGE_DICTIONARY_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/value_unit.h"

namespace hanjadb {

using ::hanjadb::ValueUnit;

// The file it makes keeps every rule of the format, so the storage code reads (and, for a user
// dictionary, edits) it like any other: each key's list in the order its values were added,
// spread over several blocks with continued flags when it does not fit into one, and no key
// split around another key's group of its own.
//
// Not thread-safe. Memory: every string once, plus the file image while Build runs.
class CDictionaryBuilder {
 public:
  CDictionaryBuilder() = default;
  CDictionaryBuilder(const CDictionaryBuilder&) = delete;
  CDictionaryBuilder& operator=(const CDictionaryBuilder&) = delete;
  ~CDictionaryBuilder() = default;

  // Appends value to key's list unless the list holds it already. Returns false, adding
  // nothing, when the pair cannot be stored: key and value must have one length of 1 to 15 units
  // and differ. A pair already present returns true.
  bool Add(std::u16string_view key, std::u16string_view value);

  // As Add, but appends value even when the list holds it already (for copying a list as it
  // stands).
  bool Append(std::u16string_view key, std::u16string_view value);

  // Gives key a group even when no value is ever added to it (an empty list, which in a user
  // dictionary hides the main dictionary's list). Returns false for a key of 0 or more than 15
  // units.
  bool AddKey(std::u16string_view key);

  // What OrderReadingsForWordStart changed.
  struct ReadingOrder {
    std::size_t reordered = 0;  // Hanja keys whose list took a new order
    std::size_t added = 0;      // Hanja keys that were given the rule's reading
  };

  // The lists of Hanja keys (keys that hold a Han ideograph and no Hangul) in the order a South
  // Korean reader expects, by the initial sound rule (text/initial_sound_rule.h): the readings
  // (values of Hangul syllables) that the rule leaves unchanged at a word's start come first, in
  // their present order among themselves, then the others (女子: 여자 녀자). A key whose every
  // reading breaks the rule gets the rule's form of its first reading, first in its list, and
  // that reading gets the key at the end of its own list (女家: 여가 녀가; 여가: ... 女家).
  // Hangul keys' lists keep their order. Call it after the last Add.
  ReadingOrder OrderReadingsForWordStart();

  // Whether Add would accept the pair.
  static bool Storable(std::u16string_view key, std::u16string_view value);

  std::size_t keys() const { return keyCount_; }      // keys with a group so far
  std::size_t values() const { return valueCount_; }  // values over all lists so far

  // The whole file: signature, bucket table, bucket blocks, then the record chains.
  std::vector<std::uint8_t> Build() const;

  // Writes Build() to path (zero-terminated UTF-16), creating or truncating the file, through
  // the platform's file functions. Returns false when the file cannot be made or written
  // completely; the file may then hold part of the image.
  bool WriteFile(const ValueUnit* path) const;

 private:
  // One distinct string (a key, a value, or both). Its text is units_[offset, offset + length).
  struct Entry {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t first = kNone;  // first node of its list
    std::uint32_t last = kNone;   // last node of its list
    std::uint32_t count = 0;      // values in its list
    bool isKey = false;           // has a group
  };
  // One value of a list: the value's entry and the next node of the same list.
  struct Node {
    std::uint32_t value;
    std::uint32_t next;
  };
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;  // no node (and, in Layout, no block)
  static constexpr std::uint32_t kScanLimit = 16;     // longer lists are searched in longPairs_

  std::u16string_view Text(const Entry& e) const { return {units_.data() + e.offset, e.length}; }
  std::uint32_t Intern(std::u16string_view text);
  bool Put(std::u16string_view key, std::u16string_view value, bool duplicates, bool front = false);
  bool InList(std::uint32_t key, std::uint32_t value) const;
  static void Grow(std::vector<std::uint64_t>* table, std::size_t* used);

  std::u16string units_;                  // the text of every entry, back to back
  std::vector<Entry> entries_;            // by id
  std::vector<Node> nodes_;               // list nodes of every key
  std::vector<std::uint32_t> slots_;      // open-addressing table of entry ids + 1 (0: free)
  std::vector<std::uint64_t> longPairs_;  // open-addressing set of key << 32 | value + 1 pairs
                                          // of the lists longer than kScanLimit (0: free)
  std::size_t longPairsUsed_ = 0;
  std::size_t keyCount_ = 0;
  std::size_t valueCount_ = 0;
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_DICTIONARY_BUILDER_H_
