// One dictionary file: opening, closing, queries and entry editing.

#ifndef HANJADB_STORAGE_DICTIONARY_H_
#define HANJADB_STORAGE_DICTIONARY_H_

#include <cstdint>
#include <string>

#include "storage/bucket_index.h"
#include "storage/chain_index.h"
#include "storage/dic_file.h"
#include "storage/journal.h"
#include "storage/key_hash.h"
#include "storage/live_file.h"
#include "storage/open_options.h"
#include "storage/result.h"
#include "storage/transaction.h"
#include "storage/value_unit.h"
#include "storage/view_checks.h"

namespace hanjadb {

class CRecordChain;

// A dictionary maps keys (1 to 15 units) to value lists (values of exactly the key's length).
// Strings are zero-terminated; a value list is the values concatenated and zero-terminated.
//
// One thread at a time. Several CDictionary objects, in this or other processes, may edit one
// file: every edit holds the file's exclusive lock and rereads the bucket table under it (see
// CTransaction); every query of a kLive dictionary first checks whether the file changed (see
// CLiveFile).
class CDictionary {
 public:
  CDictionary() = default;
  CDictionary(const CDictionary&) = delete;
  CDictionary& operator=(const CDictionary&) = delete;

  // Closes the dictionary if it is open (as Close does) and frees the result buffer.
  virtual ~CDictionary();

  // Opening and closing.

  // Opens the dictionary file at path, read-only when writable is 0. Checks the 62-byte
  // signature and loads the bucket table. A writable dictionary is always kLive. Returns kOk;
  // kRefused for a null path, kIoError when the file cannot be opened or its signature or table
  // cannot be read, kDamaged when its signature or bucket table is not a dictionary's.
  // On failure the dictionary stays closed. Requires a closed dictionary. Never creates a file.
  // Writable, it also, under the file's lock, first rolls back a transaction that a writer left
  // half done, and completes a creation that was cut short (a file of at most 1086 bytes, each 0
  // or the empty dictionary's byte there).
  Result Open(const ValueUnit* path, int writable, Sharing sharing = Sharing::kFixed);

  // Creates an empty dictionary at path and opens it writable: the signature and the empty table
  // in one write. An existing dictionary is rewritten in place, as one transaction (its first
  // 1086 bytes, so that it is never shorter; its old blocks stay behind, referenced by nothing);
  // any other existing file is truncated first. Returns kOk, kRefused for a null path, or the
  // failure of creating or opening.
  Result Create(const ValueUnit* path);

  // Opens a read-only dictionary over image, size bytes of a dictionary file that the caller
  // keeps alive and unchanged until Close: the in-memory form of a mapped main dictionary, with
  // the same checks as Open and the same answers. kRefused for a null image, kDamaged when it is
  // not a dictionary's. Requires a closed dictionary.
  Result OpenImage(const std::uint8_t* image, std::uint32_t size);

  // As Create, but only when no file exists at path: an existing file, even one that is not a
  // dictionary or cannot be read, is never touched (kIoError).
  Result CreateIfAbsent(const ValueUnit* path);

  // See CLiveFile::AnnounceReplacement.
  static Result AnnounceReplacement(const ValueUnit* path) {
    return CLiveFile::AnnounceReplacement(path);
  }

  // Maps a kFixed dictionary's file for look-ups now (see CLiveFile::MapNow) instead of at the
  // 16th query after Open.
  void MapViews() { live_.MapNow(file); }

  // The bytes of the file that look-ups read in place (a view or an image); 0 when they read
  // through calls.
  std::uint32_t viewLength() const { return live_.viewLength(); }

  // Closes the file (its lock with it). Writes nothing. Harmless when closed. The last
  // handed-out list stays valid.
  void Close();

  // Queries. A closed dictionary answers as one without the key.

  // Sets *out to the key's value list: kOk when the key has values here, kEmpty (*out null) when
  // its groups hold none, kAbsent (*out null) when it has no group. It reads what it can: a
  // chain that cannot be read to its end gives the values read before the break (kAbsent when
  // none of the key's groups came before it). selector has no effect. The list is owned by this
  // dictionary and stays valid until the next Lookup or Find on it that finds its key (every
  // editing operation of a dictionary set may call one), or until the dictionary is destroyed;
  // the receiver copies what it keeps and never frees it.
  Result Lookup(const ValueUnit* key, ValueUnit** out, std::uint16_t selector);

  // As Lookup, for a key hashed once (HashedKey::Of) for several dictionaries. Inline: it is
  // the frame of every look-up of a dictionary set.
  Result Lookup(const HashedKey& key, ValueUnit** out) {
    ValueUnit* ignored = nullptr;
    if (out == nullptr) out = &ignored;
    *out = nullptr;
    if (key.units == nullptr) return Result::kAbsent;
    return Answer(key, Query::kLookup, out);
  }

  // As Lookup, but a list is only handed out whole: kDamaged or kIoError (*out null) when the
  // bucket chain or the key's part of the record chain could not be read to its end (damage in
  // the file's structure, or a failed read). The list is valid as Lookup's is.
  Result Find(const ValueUnit* key, ValueUnit** out);

  // kOk when the key has at least one value here, kEmpty when it has a group without values,
  // kAbsent when it has no group; kDamaged or kIoError when no value or group of it came before
  // a block that could not be read.
  Result HasEntry(const ValueUnit* key);

  // Entry editing. Each returns kOk on success; changed blocks reach the file before it returns,
  // and a new bucket head with them. The pair operations refuse (kRefused, nothing written) a
  // null string, key and value that are equal or of different lengths, and keys longer than 15
  // units. An edit needs a dictionary open for writing (kClosed) and the file's lock (kBusy when another
  // writer holds it too long); kDamaged when the file's structure is not sound where the edit
  // needs it, kIoError when a read or write failed (osError() gives the system's reason).

  // Edit batches: the file's exclusive lock, with the bucket table reread under it, held across
  // several edits and queries (one word operation of a dictionary set), so that the edits inside
  // take no lock of their own. A batch is one transaction (CTransaction): all of its writes reach
  // the file, or none. The outermost BeginEdits first rolls back a transaction that a dead writer
  // left half done. Batches nest (an inner one is a savepoint). Returns kOk when the lock is held;
  // kClosed, kBusy, kDamaged (a hot journal that cannot be rolled back) or kIoError, with nothing
  // to end, otherwise. A file that another program has replaced at the path since it was opened
  // is left for the new one.
  Result BeginEdits();

  // Ends a batch that BeginEdits began with kOk, whose work ended with outcome. Anything but
  // kOk undoes the batch's writes (an inner batch's alone). The outermost batch then commits
  // (see CTransaction) and gives the lock back. Returns outcome, or the commit's failure.
  Result EndEdits(Result outcome);

  // Appends value to key's list (into the first block of its list with room).
  Result AddEntry(const ValueUnit* key, const ValueUnit* value);

  // Appends value and makes it the last value of the key's whole list.
  Result AddEntryAtEnd(const ValueUnit* key, const ValueUnit* value);

  // Adds value at value index position of an existing key's list (negative: last). kAbsent for a
  // key without a group here, kRefused for a position beyond the end.
  Result InsertEntryAt(const ValueUnit* key, const ValueUnit* value, int position);

  // Removes the first occurrence of value from key's list. The group stays, possibly empty.
  // kAbsent when the key has no group or its list does not hold value.
  Result RemoveEntry(const ValueUnit* key, const ValueUnit* value);

  // Overwrites key's list with length units of values; length must equal the present length
  // (kRefused otherwise). kAbsent for a key without a group.
  Result ReplaceValues(const ValueUnit* key, const ValueUnit* values, int length);

  // Removes key's group altogether, values and all, so that the key has no group here any more
  // (in a user dictionary: its main list shows again). kAbsent for a key without a group.
  Result RemoveGroup(const ValueUnit* key);

  // In memory only: moves the first occurrence of value inside list (length units, values of
  // value's length) to value index position (negative: last). Returns 0 when list or value is
  // null or empty, length is not a whole number of values, value is absent or position is past
  // the end.
  static int MoveValue(ValueUnit* list, int length, const ValueUnit* value, int position);

  // The system's error number of the file's last failed call (0 when none told one).
  int osError() const { return file.osError(); }

  // The look-ups' index of long chains (its figures: chains indexed, bytes held).
  const CChainIndex& chainIndex() const { return chainIndex_; }

  // The path a kLive (or writable) dictionary was opened by; empty for any other.
  const std::u16string& path() const { return live_.path(); }

  CDicFile file;                       // the open file
  CBucketIndex index;                  // bucket table and bucket-block buffer
  ValueUnit* resultBuffer = nullptr;   // the list last handed out by Lookup, owned; reused by
                                       // the next list that fits (see ResultRoom)
  int isOpen = 0;                      // 1 between a successful Open and Close
  CJournal journal;                    // beside a writable dictionary: its rollback journal
  OpenOptions options;                 // how Open and Create open it (set before them)

 private:
  CLiveFile live_;                          // views, or the check for other processes' changes
  CChainIndex chainIndex_;                  // long chains' blocks by key, for look-ups
  CTransaction transaction_{file, journal};  // the open edit batch's writes
  CMemoryBlockFile image_;                  // an image given to OpenImage
  CViewChecks viewChecks_;                  // what in-place look-ups checked, until Close
  // Whether in-place look-ups go through chainIndex_ too: only when OpenOptions asked for a long
  // walk (by default a walk in place costs less than the index's own look-up).
  bool indexInPlace_ = false;
  int resultCapacity_ = 0;                  // units resultBuffer holds, its terminator included

  // resultBuffer with room for units value units and the terminator: the buffer as it is when it
  // has room (and is not much larger than needed), else a new one (the old one freed).
  ValueUnit* ResultRoom(int units);

  // The block file the dictionary reads and writes now: the open transaction, an image, or the
  // file.
  CBlockFile& Blocks();

  bool Synced() const { return options.sync == SyncLevel::kNormal; }

  // At the start of every query: whatever live_ asks for (a view made, the table read again,
  // the path followed), and whether the chain index may answer (live_.proved()). With prove, a
  // live file's stamp is asked whatever its interval (a look-up that the index would answer).
  void BeforeQuery(bool prove = false) {
    LiveChange change = live_.BeforeQuery(file, prove);
    if (change != LiveChange::kNone) KeepUp(change);
    chainIndex_.Trust(live_.proved());
  }
  void KeepUp(LiveChange change);

  // Create and CreateIfAbsent once the file is open for writing: writes the signature and the
  // empty table in one write, closes the file and opens it as a dictionary.
  Result InitializeCreated(const ValueUnit* path);

  // Create over an existing dictionary: under its lock, after its journal, the new signature
  // and empty table go in as one transaction.
  Result RecreateInPlace(const ValueUnit* path);

  // Under the lock, at a writable Open: the journal's roll-back and the completion of a cut
  // creation.
  void RecoverOnOpen(const ValueUnit* path);

  // Under the lock at the outermost BeginEdits: when the path names another file now (a tool
  // replaced it, compacting it), this dictionary opens that one and takes its lock instead, so
  // that no edit goes into a file that nobody will read again.
  Result FollowReplacement();

  // Closes this file and opens the path's, as this one was opened. Returns the Open's result.
  Result Reopen();

  // Lookup, Find and HasEntry share one path; each decides what it hands out.
  enum class Query { kLookup, kFind, kHasEntry };
  Result Answer(const HashedKey& key, Query query, ValueUnit** out);
  // Answer's two ways: in place in the view or image, and block by block through Blocks() (for
  // a key whose bucket has a chain in the table: Answer tells the others absent).
  Result AnswerInPlace(const HashedKey& key, Query query, ValueUnit** out);
  Result AnswerByBlocks(const HashedKey& key, Query query, ValueUnit** out);
  // Whether the chain index answers where key's record chain starts (*record; 0: the hash has
  // none, or the key has no group in it), outside edit batches only; a live file whose index
  // knows the hash has its stamp asked first (BeforeQuery(true)), unless the index rules the key
  // out and the file's last check is recent (CLiveFile::checkedRecently).
  bool IndexedChain(const HashedKey& key, std::uint32_t* record);
  // After the bucket chain answered found for key: a hash without a chain is kept in the index.
  void NoteBucketAnswer(const HashedKey& key, Result found);

  // The one path of every entry edit: takes the batch lock, finds key's chain and loads it (for
  // adding when startValue is given: a key without a chain starts one holding (key, startValue),
  // and a chain without the key's groups is loaded whole), lets change edit the loaded chain and
  // writes the changed blocks when it returns kOk. A key without a chain is kAbsent when
  // startValue is null.
  template <typename Change>
  Result EditEntry(const ValueUnit* key, const ValueUnit* startValue, Change change);

  // AddEntryAtEnd and InsertEntryAt after their look-up: adds the pair and moves it to
  // position in the key's list (negative: last).
  Result AddAndMove(CRecordChain& chain, const ValueUnit* key, const ValueUnit* value,
                    int position);
};

// One edit batch of a dictionary for the lifetime of this object: BeginEdits on construction;
// Finish ends it with the work's outcome. A batch left without Finish is undone on destruction.
// Lives on the stack of one operation.
class CEditBatch {
 public:
  explicit CEditBatch(CDictionary& dictionary)
      : dictionary_(dictionary), result_(dictionary.BeginEdits()), open_(result_ == Result::kOk) {}
  CEditBatch(const CEditBatch&) = delete;
  CEditBatch& operator=(const CEditBatch&) = delete;
  ~CEditBatch() {
    if (open_) dictionary_.EndEdits(Result::kRefused);
  }

  // kOk when the batch holds the lock, else why BeginEdits failed.
  Result result() const { return result_; }

  // Ends the batch with outcome (EndEdits) and returns what EndEdits returns.
  Result Finish(Result outcome) {
    if (!open_) return outcome;
    open_ = false;
    return dictionary_.EndEdits(outcome);
  }

 private:
  CDictionary& dictionary_;
  Result result_;
  bool open_;
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_DICTIONARY_H_
