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
  // signature and loads the bucket table. Returns 1 on success; on failure the dictionary stays
  // closed. Requires a closed dictionary. Never creates a file.
  int Open(const ValueUnit* path, int writable);

  // Creates an empty dictionary at path (truncating any existing file) and opens it writable.
  // Returns 1 on success.
  int Create(const ValueUnit* path);

  // As Create, but only when no file exists at path: an existing file, even one that is not a
  // dictionary or cannot be read, is never touched. Returns 1 on success.
  int CreateIfAbsent(const ValueUnit* path);

  // Writes the bucket table back if it changed and closes the file. Harmless when closed. The
  // last handed-out list stays valid.
  void Close();

  // Queries. A closed dictionary answers as one without the key.

  // Sets *out to the key's value list and returns 1 when the key has a group here (*out is null
  // when its groups hold no values); returns 0 with *out null when it has none. selector has no
  // effect. The list is owned by this dictionary and stays valid until the next Lookup on it
  // that finds its key (every editing operation of a dictionary set may call one), or until the
  // dictionary is destroyed; the receiver copies what it keeps and never frees it.
  int Lookup(const ValueUnit* key, ValueUnit** out, std::uint16_t selector);

  // As Lookup, telling an unreadable chain from a missing key: kOk with *out set to the key's
  // list, kEmpty (*out null) when its groups hold no values, kAbsent (*out null) when it has no
  // group, kIoError (*out null) when the bucket chain or the key's part of the record chain could
  // not be read to its end. The list is valid as Lookup's is.
  Result Find(const ValueUnit* key, ValueUnit** out);

  // Returns 1 when the key has at least one value here. Otherwise returns 0 and sets *emptyOut
  // (when given) to 1 if the key has a group without values, 0 if it has no group.
  int HasEntry(const ValueUnit* key, int* emptyOut);

  // Entry editing. Each returns 1 on success and 0 on failure; changed blocks reach the file
  // before it returns, and a new bucket head at once. The pair operations refuse (0, nothing
  // written) a null string, key and value that are equal or of different lengths, and keys
  // longer than 15 units. An edit that waits too long for another writer's lock returns 0.

  // Edit batches: the file's exclusive lock, with the bucket table reread under it, held across
  // several edits and queries (one word operation of a dictionary set), so that the edits inside
  // take no lock of their own. Batches nest. Returns 1 when the lock is held; 0 (nothing to end)
  // when the dictionary is closed or the lock cannot be had in time.
  int BeginEdits();

  // Ends a batch that BeginEdits began with 1; the outermost one gives the lock back.
  void EndEdits();

  // Appends value to key's list (into the first block of its list with room).
  int AddEntry(const ValueUnit* key, const ValueUnit* value);

  // Appends value and makes it the last value of the key's whole list.
  int AddEntryAtEnd(const ValueUnit* key, const ValueUnit* value);

  // Adds value at value index position of an existing key's list (negative: last). Fails for a
  // key without a group here and for a position beyond the end.
  int InsertEntryAt(const ValueUnit* key, const ValueUnit* value, int position);

  // Removes the first occurrence of value from key's list. The group stays, possibly empty.
  int RemoveEntry(const ValueUnit* key, const ValueUnit* value);

  // Overwrites key's list with length units of values; length must equal the present length.
  int ReplaceValues(const ValueUnit* key, const ValueUnit* values, int length);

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
  int InitializeCreated(const ValueUnit* path);

  // AddEntryAtEnd and InsertEntryAt after their look-up: adds the pair and moves it to
  // position in the key's list (negative: last).
  int AddAndMove(CRecordChain& chain, const ValueUnit* key, const ValueUnit* value,
                 int position);
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_DICTIONARY_H_
