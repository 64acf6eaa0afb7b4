// One dictionary file: opening, closing, queries and entry editing.

#ifndef HANJADB_STORAGE_DICTIONARY_H_
#define HANJADB_STORAGE_DICTIONARY_H_

#include <cstdint>

#include "storage/bucket_index.h"
#include "storage/dic_file.h"
#include "storage/result.h"
#include "storage/value_unit.h"

namespace hanjadb {

class CRecordChain;

// A dictionary maps keys (1 to 15 units) to value lists (values of exactly the key's length).
// Strings are zero-terminated; a value list is the values concatenated and zero-terminated.
//
// One thread at a time. Several CDictionary objects, in this or other processes, may edit one
// file: every edit holds the file's exclusive lock and rereads the bucket table under it.
class CDictionary {
 public:
  CDictionary() = default;
  CDictionary(const CDictionary&) = delete;
  CDictionary& operator=(const CDictionary&) = delete;

  // Closes the dictionary if it is open (as Close does) and frees the result buffer.
  virtual ~CDictionary();

  // Opening and closing.

  // Opens the dictionary file at path, read-only when writable is 0. Checks the 62-byte
  // signature and loads the bucket table. Returns kOk; kRefused for a null path, kIoError when
  // the file cannot be opened, kDamaged when its signature or bucket table is not a dictionary's.
  // On failure the dictionary stays closed. Requires a closed dictionary. Never creates a file.
  Result Open(const ValueUnit* path, int writable);

  // Creates an empty dictionary at path (truncating any existing file) and opens it writable.
  // Returns kOk, kRefused for a null path, or the failure of creating or opening.
  Result Create(const ValueUnit* path);

  // As Create, but only when no file exists at path: an existing file, even one that is not a
  // dictionary or cannot be read, is never touched (kIoError).
  Result CreateIfAbsent(const ValueUnit* path);

  // Writes the bucket table back if it changed and closes the file. Harmless when closed. The
  // last handed-out list stays valid.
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

  // As Lookup, but a list is only handed out whole: kIoError (*out null) when the bucket chain
  // or the key's part of the record chain could not be read to its end. The list is valid as
  // Lookup's is.
  Result Find(const ValueUnit* key, ValueUnit** out);

  // kOk when the key has at least one value here, kEmpty when it has a group without values,
  // kAbsent when it has no group; kIoError when no value or group of it came before a block that
  // could not be read.
  Result HasEntry(const ValueUnit* key);

  // Entry editing. Each returns kOk on success; changed blocks reach the file before it returns,
  // and a new bucket head at once. The pair operations refuse (kRefused, nothing written) a null
  // string, key and value that are equal or of different lengths, and keys longer than 15 units.
  // An edit needs an open dictionary (kClosed) and the file's lock (kBusy when another writer
  // holds it too long); kIoError when a read or write failed or the chain could not be read.

  // Edit batches: the file's exclusive lock, with the bucket table reread under it, held across
  // several edits and queries (one word operation of a dictionary set), so that the edits inside
  // take no lock of their own. Batches nest. Returns kOk when the lock is held; kClosed, kBusy or
  // kIoError (the table could not be reread), with nothing to end, otherwise.
  Result BeginEdits();

  // Ends a batch that BeginEdits began with kOk; the outermost one gives the lock back.
  void EndEdits();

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

  CDicFile file;                       // the open file
  CBucketIndex index;                  // bucket table and bucket-block buffer
  ValueUnit* resultBuffer = nullptr;   // the list last handed out by Lookup, owned
  int isOpen = 0;                      // 1 between a successful Open and Close
  int editDepth = 0;                   // edit batches begun and not yet ended

 private:
  // Create and CreateIfAbsent once the file is open for writing: writes the empty table and the
  // signature, closes the file and opens it as a dictionary.
  Result InitializeCreated(const ValueUnit* path);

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

// One edit batch of a dictionary for the lifetime of this object: BeginEdits on construction,
// EndEdits on destruction when the batch was begun. Lives on the stack of one operation.
class CEditBatch {
 public:
  explicit CEditBatch(CDictionary& dictionary)
      : dictionary_(dictionary), result_(dictionary.BeginEdits()) {}
  CEditBatch(const CEditBatch&) = delete;
  CEditBatch& operator=(const CEditBatch&) = delete;
  ~CEditBatch() {
    if (result_ == Result::kOk) dictionary_.EndEdits();
  }

  // kOk when the batch holds the lock, else why BeginEdits failed.
  Result result() const { return result_; }

 private:
  CDictionary& dictionary_;
  Result result_;
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_DICTIONARY_H_
