// The main and the user dictionary together: the overlay rule, the queries through it, and the
// word operations that keep every pair in both directions.

#ifndef HANJADB_DICTIONARY_SET_DICTIONARY_SET_H_
#define HANJADB_DICTIONARY_SET_DICTIONARY_SET_H_

#include <cstdint>

#include "storage/dictionary.h"
#include "storage/value_unit.h"

namespace hanjadb {

// Overlay rule: when the user dictionary is open and holds a group for a key, that group's list
// is the key's effective list, even when it is empty (an empty user group hides the main list);
// otherwise the main dictionary's list counts. The two are never merged.
//
// Lists handed out (GetCandidates) belong to the dictionary that answered and stay valid until
// the next look-up in that same dictionary: at the latest the next GetCandidates, IsRegistered
// with a counterpart, or any editing operation. The receiver copies what it keeps and never frees
// it. Opening and closing leave handed-out lists valid.
//
// Strings are zero-terminated UTF-16; a null string or path anywhere gives 0 (or null) and writes
// nothing. Words are 1 to 15 units long. One thread at a time.
class CDictionarySet {
 public:
  CDictionarySet() = default;
  CDictionarySet(const CDictionarySet&) = delete;
  CDictionarySet& operator=(const CDictionarySet&) = delete;

  // Destroys `user`, then `main`; each closes itself if still open.
  virtual ~CDictionarySet() = default;

  // Opening and closing.

  // Closes whatever is open, opens the main dictionary read-only and then the user dictionary
  // writable. The user dictionary is created only when no file exists at userPath; an existing
  // file that does not open as a dictionary, or that is the main dictionary's own file, is left
  // untouched and the user side stays closed.
  // Returns the main dictionary's result (1 opened, 0 not; then the user side is not touched).
  int Open(const ValueUnit* mainPath, const ValueUnit* userPath);

  // Closes the user dictionary if open, then creates (or truncates) a user dictionary at path and
  // opens it. Returns 1 on success; 0, with nothing changed, when path names the main
  // dictionary's own file.
  int CreateUserDictionary(const ValueUnit* path);

  // Closes the user dictionary if open, then opens the file at path writable; a missing file is
  // not created, and the main dictionary's own file is refused. Returns 1 on success.
  int OpenUserDictionary(const ValueUnit* path);

  // Closes the user dictionary if open (writing its bucket table back).
  void CloseUserDictionary();

  // Closes the user dictionary, then the main dictionary, each if open.
  void CloseAll();

  // Queries.

  // The key's effective list (see the overlay rule), or null when the key has no entry or its
  // effective list is empty. selector has no effect. Valid as described above.
  ValueUnit* GetCandidates(const ValueUnit* key, std::uint16_t selector);

  // With counterpart null, or userOnly != 0: whether word has at least one effective value (with
  // userOnly, at least one value in the user dictionary, whatever counterpart is). Otherwise
  // whether counterpart is one of word's effective values. 0 for a null word.
  int IsRegistered(const ValueUnit* word, const ValueUnit* counterpart, int userOnly);

  // Whether value equals one of the values at positions 0, width, 2 * width, ... of list,
  // comparing at most width units and stopping at a zero unit. 0 for width 0 or a null string.
  static int ContainsValue(const ValueUnit* list, const ValueUnit* value, int width);

  // Word editing; only the user dictionary is written, and each returns 0 when it is closed.
  // Before a word with no user values takes a change, its main list is copied down into the
  // user dictionary value by value. A failing step undoes nothing written before it.

  // Adds counterpart to word's list and word to counterpart's list.
  int AddWord(const ValueUnit* word, const ValueUnit* counterpart);

  // Adds counterpart at value index position of word's list (negative: last) and word to
  // counterpart's list. Fails for a word without values in either dictionary.
  int AddWordAt(const ValueUnit* word, const ValueUnit* counterpart, int position);

  // Removes counterpart from word's list and word from counterpart's list.
  int DeleteWord(const ValueUnit* word, const ValueUnit* counterpart);

  // Gives word's list the order of values (length units). values must hold exactly the values of
  // the list it reorders (the user list when word has user values, else the main list), as a
  // multiset; anything else returns 0 and writes nothing.
  int SetCandidateOrder(const ValueUnit* word, const ValueUnit* values, int length);

  // Copies list, the main list of key, into the user dictionary value by value with AddEntry,
  // leaving out values equal to skip (when non-null). Returns 1 when every value was copied or
  // skipped; values copied before a failure stay.
  int CopyDownList(const ValueUnit* key, const ValueUnit* list, const ValueUnit* skip = nullptr);

  CDictionary main;  // opened read-only, never written
  CDictionary user;  // opened writable
};

}  // namespace hanjadb

#endif  // HANJADB_DICTIONARY_SET_DICTIONARY_SET_H_
