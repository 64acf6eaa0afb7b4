// The main and the user dictionary together: the overlay rule, the queries through it, and the
// word operations that keep every pair in both directions.

#ifndef HANJADB_DICTIONARY_SET_DICTIONARY_SET_H_
#define HANJADB_DICTIONARY_SET_DICTIONARY_SET_H_

#include <cstdint>

#include "dictionary_set/base_record.h"
#include "storage/dictionary.h"
#include "storage/value_unit.h"

namespace hanjadb {

// The options the environment asks for, as hosts, the tool and the input methods' backend read
// them when they open: HANJADB_MMAP "0" turns views off, HANJADB_SYNC "none" (or "off") turns
// syncing off. Unset, or under secure execution: the defaults.
OpenOptions EnvironmentOpenOptions();

// Overlay rule: when the user dictionary is open and holds a group for a key, that group's list
// is the key's effective list, even when it is empty (an empty user group hides the main list);
// otherwise the main dictionary's list counts. The two are never merged.
//
// Lists handed out (GetCandidates) belong to the dictionary that answered and stay valid until
// the next look-up in that same dictionary: at the latest the next GetCandidates, IsRegistered
// with a counterpart, or any editing operation. The receiver copies what it keeps and never frees
// it. Opening and closing leave handed-out lists valid.
//
// Strings are zero-terminated UTF-16; a null string or path anywhere gives kRefused (or 0, or
// null) and writes nothing. Words are 1 to 15 units long. One thread at a time.
//
// Operations that change or open something return a Result saying why they failed; the
// component's interface answers 1 for kOk and 0 for anything else.
class CDictionarySet {
 public:
  CDictionarySet() = default;
  CDictionarySet(const CDictionarySet&) = delete;
  CDictionarySet& operator=(const CDictionarySet&) = delete;

  // Destroys the base record, `user`, then `main`; each closes itself if still open.
  virtual ~CDictionarySet() = default;

  // Opening and closing.

  // Closes whatever is open, opens the main dictionary read-only and then the user dictionary
  // writable. The user dictionary is created only when no file exists at userPath; an existing
  // file that does not open as a dictionary, or that is the main dictionary's own file (never
  // opened for writing), is left untouched and the user side stays closed. When the base record
  // beside the user dictionary names another main dictionary (and rebaseAtOpen), the user
  // dictionary is rebased onto this one (see CRebase); a rebase that cannot be done leaves it as
  // it is, for the next writable open.
  // Returns the main dictionary's result (kOk opened; otherwise the user side is not touched),
  // and in *userResult (when given) the user side's: kOk, kClosed for a null userPath or a main
  // dictionary that did not open, kRefused for the main dictionary's file, else why it did not
  // open (and could not be created).
  Result Open(const ValueUnit* mainPath, const ValueUnit* userPath,
              Result* userResult = nullptr);

  // Closes the user dictionary if open, then creates (or truncates) a user dictionary at path and
  // opens it. Returns kOk on success; kRefused, with nothing changed, when path names the main
  // dictionary's own file, and kRefused for a null path (the user side is then closed, as after
  // any create that failed).
  Result CreateUserDictionary(const ValueUnit* path);

  // Closes the user dictionary if open, then opens the file at path writable; a missing file is
  // not created, and the main dictionary's own file is refused (kRefused). Rebases it as Open
  // does when the main dictionary is open. Returns kOk on success, else the reason the user
  // dictionary did not open.
  Result OpenUserDictionary(const ValueUnit* path);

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
  // whether counterpart is one of word's effective values (0 for a pair of two lengths, or a word
  // and itself, which no list holds). 0 for a null word.
  int IsRegistered(const ValueUnit* word, const ValueUnit* counterpart, int userOnly);

  // Whether value equals one of the values at positions 0, width, 2 * width, ... of list,
  // comparing at most width units and stopping at a zero unit. 0 for width 0 or a null string.
  static int ContainsValue(const ValueUnit* list, const ValueUnit* value, int width);

  // Word editing; only the user dictionary is written, and each returns kClosed when it is
  // closed. A word's effective list is its user group's list whenever it has a user group, even
  // an empty one, else its main list. The rules every operation keeps:
  // - Before a word without a user group takes a change (either word of a pair), its main list
  //   is copied down into the user dictionary value by value. A word with a user group is never
  //   copied down again.
  // - A pair is in both effective lists or in neither, and once: an add whose value is already
  //   in a list writes nothing on that side; a delete removes every copy.
  // - A value is in a key's list only as a whole value of the key's length. A pair of words of
  //   two lengths, or of a word and itself, is in no list: adds refuse it (kRefused) and deletes
  //   have nothing to do (kOk), both before anything is read or written.
  // - Each returns kOk exactly when every write it made succeeded and the pair then holds in
  //   both lists (add) or in neither (delete). A word whose main group holds no values and which
  //   has no user group is refused (kRefused), and a chain that cannot be read to its end gives
  //   kIoError, before anything is written. An operation that fails later is undone whole:
  //   it is one transaction of the user dictionary (its blocks appended stay, unreferenced).
  // The lock of the user dictionary is held across all the steps of one operation (kBusy when
  // it cannot be had).
  // - A word that gets its first user group has the main list it was made on noted in the base
  //   record first (see CBaseRecord); when that record exists and cannot take the note, the
  //   operation fails with nothing written.

  // Adds counterpart to word's list and word to counterpart's list.
  Result AddWord(const ValueUnit* word, const ValueUnit* counterpart);

  // Adds counterpart at value index position of word's list (negative: last) and word to
  // counterpart's list. kAbsent for a word without a group in either dictionary. A counterpart
  // already in the list moves there instead (its first copy): with k values, positions 0 to
  // k - 1 place it, k means last, anything larger is refused before any write.
  Result AddWordAt(const ValueUnit* word, const ValueUnit* counterpart, int position);

  // Removes every copy of counterpart from word's list and of word from counterpart's list. A
  // word left without values keeps an empty user group, which hides its main list.
  Result DeleteWord(const ValueUnit* word, const ValueUnit* counterpart);

  // Gives word's effective list the order of values (length units). values must hold exactly the
  // values of that list, as a multiset; anything else is kRefused and writes nothing. The order
  // the list has already gives kOk and writes nothing (no copy-down). A word whose effective list
  // is empty gives kEmpty (hidden) or kAbsent (nowhere).
  Result SetCandidateOrder(const ValueUnit* word, const ValueUnit* values, int length);

  // Drops word's user group, so that its main list shows again, and keeps both directions: each
  // counterpart of the main list that the user list lacks gets word back in its list, and each
  // counterpart that only the user list has loses it (by the rules above). kAbsent, with nothing
  // written, when word has no user group.
  Result ResetWord(const ValueUnit* word);

  // A batch of word operations: one transaction of the user dictionary (see
  // CDictionary::BeginEdits), the base record's notes committed just before it. Operations inside
  // are savepoints. EndEdits ends a batch that BeginEdits began with kOk.
  Result BeginEdits();
  Result EndEdits(Result outcome);

  // Copies list, the main list of key, into the user dictionary value by value with AddEntry,
  // as it stands (repeats too), leaving out values equal to skip (when non-null); the whole list
  // is noted in the base record first, as key's base. Returns kOk
  // when every value was copied or skipped (kDamaged when the list is no whole number of
  // values); values copied before a failure stay.
  Result CopyDownList(const ValueUnit* key, const ValueUnit* list,
                      const ValueUnit* skip = nullptr);

  CDictionary main;          // opened read-only, never written
  CDictionary user;          // opened writable
  CBaseRecord baseRecord;    // beside the user dictionary: the main lists its groups were made on
  OpenOptions options;       // how Open, OpenUserDictionary and CreateUserDictionary open them
  bool rebaseAtOpen = true;  // Open and OpenUserDictionary rebase when the main dictionary changed

 private:
  int editDepth_ = 0;  // batches begun with BeginEdits and not yet ended
};

}  // namespace hanjadb

#endif  // HANJADB_DICTIONARY_SET_DICTIONARY_SET_H_
