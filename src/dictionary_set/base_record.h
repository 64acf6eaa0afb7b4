// The base record beside a user dictionary: for each word that the word operations gave a user
// group, the main list that the group was made on, and which main dictionary the record was last
// compared with. With it a rebase tells the user's changes (values added, values deleted, an
// order) from the main list they were made on, and replays them onto a new main dictionary.

#ifndef HANJADB_DICTIONARY_SET_BASE_RECORD_H_
#define HANJADB_DICTIONARY_SET_BASE_RECORD_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_api.h"
#include "storage/dictionary.h"
#include "storage/dictionary_checker.h"
#include "storage/result.h"
#include "storage/value_unit.h"

namespace hanjadb {

// What tells one main dictionary file from another: its length, modification time, identity
// (device and inode; volume and file index) and a hash of its signature and bucket table. A file
// that differs in any of them counts as another main dictionary: the next rebase compares every
// recorded list with it, so a false alarm (a file touched, copied, restored) costs one walk over
// the record and changes no list.
struct MainIdentity {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::uint64_t headerHash = 0;  // FNV-1a (64 bits) of the first 1086 bytes

  bool operator==(const MainIdentity& o) const {
    return size == o.size && modified == o.modified && volume == o.volume && file == o.file &&
           headerHash == o.headerHash;
  }
  bool operator!=(const MainIdentity& o) const { return !(*this == o); }

  // The identity of the open main dictionary file. False when it cannot be had (a closed
  // dictionary, an image in memory, a call that failed).
  static bool Of(CDictionary& main, MainIdentity* out);
};

// Why a base record that exists cannot serve the user dictionary.
enum class BaseProblem {
  kNone,
  kNotOurs,         // a link, not a regular file, another user's, more than one name, the main
                    // dictionary's own file
  kUnwritable,      // there, but it cannot be opened for writing
  kNotADictionary,  // its signature or bucket table is not a dictionary's
  kDamaged,         // its structure, or a transaction its journal holds, is damaged
  kIoError,         // it could not be opened or read, or a write of it failed
};

// The file "<user dictionary>-base", a dictionary file of the common format opened with the same
// protections as the user dictionary's journal (a private companion file: no link, one name, the
// user dictionary's owner), with its own journal "<user dictionary>-base-journal":
// - a word's group holds the main list that the word's user group was made on, in its order; an
//   empty group: the word had no values in the main dictionary then;
// - the key U+FFFF (a noncharacter, no word) holds the identity of the main dictionary that the
//   record was made with or last compared with: 41 one-unit values, each 0x0100 plus one byte:
//   the format (1), then size, modified, volume, file and headerHash, each u64 little-endian.
// A user group without a group here has no base: it keeps its list across main dictionaries, as
// user dictionaries of earlier versions do. A group here whose word has no user group means
// nothing (the next rebase drops it).
//
// How it stays consistent with the user dictionary, without one journal for both files:
// - Everything here is written under the user dictionary's lock (this file's own lock taken
//   second), so writers of the two files never interleave.
// - An entry is written, and committed, before the user transaction that gives its word a user
//   group commits (NoteFirstGroup, Settle). A kill or power loss in between leaves an entry for a
//   word without a user group: meaningless, and written anew before the word's next group is
//   made. An entry is therefore never older than its word's user group. When the entry cannot be
//   written, the word operation fails with nothing written.
// - A rebase writes the user dictionary first and this file after (see CRebase): lost in
//   between, the record still names the former main dictionary, the next writable open replays
//   again, and a replay onto a list that was already replayed gives that list.
// - Removing a user group removes nothing here.
class CBaseRecord {
 public:
  // The key that holds the main dictionary's identity.
  static constexpr ValueUnit kIdentityKey[] = {0xFFFF, 0};

  CBaseRecord() = default;
  CBaseRecord(const CBaseRecord&) = delete;
  CBaseRecord& operator=(const CBaseRecord&) = delete;
  virtual ~CBaseRecord() = default;

  // The record's path for the user dictionary at userPath.
  static std::u16string PathFor(std::u16string_view userPath);

  // What Follow opens the record for.
  enum class Access {
    kRead,   // queries only: opened read-only (cheaper: no lock, no journal)
    kWrite,  // notes and updates: opened writable when user is (else read-only)
  };

  // Makes this object serve the user dictionary user now has open, with access. Nothing when it
  // serves that file already as needed; closes the record when user is closed. A missing record
  // is not made here, and main's own file is never taken for one. Returns kOk when the record is
  // open, kAbsent when there is none, the failure otherwise (problem() says why).
  Result Follow(CDictionary& user, const CDictionary& main, Access access = Access::kWrite);

  // Closes the record, dropping notes not settled.
  void Close();

  bool isOpen() const { return file_.isOpen == 1; }
  BaseProblem problem() const { return problem_; }
  const std::u16string& path() const { return path_; }

  // Inside an edit batch of the writable user dictionary: word, which has no user group, is
  // about to get one, made on the main list mainList (null: no main dictionary is open, and the
  // word gets no base). Writes the entry into this record's own batch, which Settle commits.
  // Makes the record when there is none (with main's identity); when it cannot be made the word
  // gets no base and the operation goes on (kOk). Returns kOk, or the failure of a record that
  // exists (the word operation must then fail).
  Result NoteFirstGroup(CDictionary& user, CDictionary& main, const std::u16string& word,
                        const std::u16string* mainList);

  // At the end of the user dictionary's outermost batch, before it commits: commits the notes
  // when outcome is kOk (returning the commit's failure, if any) or drops them. Returns outcome
  // otherwise.
  Result Settle(Result outcome);

  // Queries of an open record.

  // The recorded identity: kOk, kAbsent when none is recorded, kDamaged when it is not one of
  // this format, kIoError.
  Result ReadIdentity(MainIdentity* out);

  // The recorded main list of word: kOk (*list set, possibly empty), kAbsent when the word has no
  // entry, kIoError.
  Result ReadEntry(const std::u16string& word, std::u16string* list);

  // Every entry (the identity left out), read whole from the file. kOk; kDamaged when the file
  // is not sound; kBusy, kIoError as CDictionaryChecker::CheckFile.
  Result ReadEntries(std::vector<KeyValues>* entries);

  // Writing, inside a batch of this record (taken under the user dictionary's lock).
  Result BeginEdits();
  Result EndEdits(Result outcome);
  // Makes list word's recorded main list.
  Result WriteEntry(const std::u16string& word, std::u16string_view list);
  // Removes word's entry; kOk also when it had none.
  Result RemoveEntry(const std::u16string& word);
  Result WriteIdentity(const MainIdentity& identity);

  static std::u16string EncodeIdentity(const MainIdentity& identity);
  static bool DecodeIdentity(std::u16string_view units, MainIdentity* out);

 private:
  // Makes the record beside user, a private companion file, and opens it. kAbsent when it could
  // not be made (nothing of it is there).
  Result Create(CDictionary& user, const CDictionary& main);
  // Opens the companion file at path_ (made when create), then the dictionary in it.
  Result OpenFile(CDictionary& user, const CDictionary& main, bool create);

  CDictionary file_;
  std::u16string path_;                 // the record's path; empty while it serves no file
  platform::FileIdentity userFile_{};  // the user dictionary file it serves
  bool served_ = false;                 // userFile_ is set
  bool writable_ = false;
  bool batchOpen_ = false;              // a batch of the record begun and not yet ended
  BaseProblem problem_ = BaseProblem::kNone;
};

}  // namespace hanjadb

#endif  // HANJADB_DICTIONARY_SET_BASE_RECORD_H_
