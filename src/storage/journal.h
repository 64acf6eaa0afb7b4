// The rollback journal of a writable dictionary file.

#ifndef HANJADB_STORAGE_JOURNAL_H_
#define HANJADB_STORAGE_JOURNAL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_api.h"
#include "storage/result.h"
#include "storage/value_unit.h"

namespace hanjadb {

// One saved range of the dictionary file: where it lies and the bytes it held.
struct JournalRecord {
  std::uint32_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

// How much a commit waits for the storage device.
enum class SyncLevel {
  kNone,    // never syncs: every operation is whole across a kill of the process
  kNormal,  // syncs the journal before the in-place writes and the file before the journal is
            // cleared: whole across a power loss too
};

// The level in force: set by SetSyncLevel, else by the environment variable HANJADB_SYNC ("none"
// or "normal"), else kNormal.
SyncLevel CurrentSyncLevel();
void SetSyncLevel(SyncLevel level);

// The file "<dictionary>-journal" beside a writable dictionary. Before a transaction's in-place
// writes reach the dictionary, the bytes they overwrite go into the journal with the
// dictionary's length at the start, and a header makes the journal hot; once every write is in
// place the header is cleared. A hot journal found later belongs to a writer that died between
// the two: rolling it back (under the dictionary's lock) gives the file back as it was before
// that transaction.
//
// Layout, little-endian, written in one write. Header, 64 bytes at 0: "HJDB-JNL", u32 state (1 hot, else done), u32
// nonce, u64 volume and u64 file of the dictionary's identity, u32 original length, u32 record
// count, u32 record bytes, u32 checksum of bytes 0 to 43, zeros. A done header keeps the identity
// of the file it was last written for: it names the file that the dictionary's path names (a tool
// that replaces the file writes a done header for the new one), which processes that only look
// words up watch through a view of the header. Records from byte 64, each u32
// offset, u32 length, the bytes, u32 checksum of the nonce and the record. A record whose
// checksum fails ends the list (it is from an older transaction, or its write was cut short).
class CJournal {
 public:
  static constexpr std::uint32_t kHeaderBytes = 64;

  CJournal() = default;
  CJournal(const CJournal&) = delete;
  CJournal& operator=(const CJournal&) = delete;
  virtual ~CJournal();

  // Names the journal: that of the dictionary at dictionaryPath, whose file's identity is owner.
  // Opens nothing.
  void Attach(const ValueUnit* dictionaryPath, const platform::FileIdentity& owner);

  // Opens the journal file, creating it when missing and create is true. kOk when open (also
  // when it already was), kAbsent when it is missing and create is false, kIoError otherwise.
  Result Open(bool create);

  // Closes the journal file (it stays on disk).
  void Close();

  bool isOpen() const { return handle_ >= 0; }

  // Makes the journal hot with records and originalLength, syncing it when sync is true.
  Result Write(std::uint32_t originalLength, const std::vector<JournalRecord>& records,
               bool sync);

  // Clears the header: the journal is done.
  Result Clear();

  // Under the dictionary's lock, once no hot journal of the owner is left: makes the header name
  // the owner (a done header, written only when the header does not name it yet), so that every
  // process watching the journal (NamedFile) learns which file the dictionary's path names now.
  // A hot header of the owner is left as it is.
  Result Claim();

  // Maps the header for NamedFile, where views show other processes' writes at once (POSIX).
  // Requires a journal that holds a whole header (after Claim). Returns true when mapped.
  bool MapHeader();

  // The file that the mapped header names (the dictionary file the last writer or tool at the
  // path worked on), read without a system call. False when the header is not mapped. A header
  // being rewritten may give a torn value: the caller checks before it acts.
  bool NamedFile(platform::FileIdentity* id) const;

  // Reads a hot journal of the owner: kOk with its length and records, kAbsent when there is
  // none (done, another file's, or a header that did not reach the file whole), kIoError when
  // the header cannot be read.
  Result ReadHot(std::uint32_t* originalLength, std::vector<JournalRecord>* records);

 private:
  int handle_ = -1;
  platform::MappedView header_;  // the header, mapped by MapHeader
  std::u16string path_;  // the journal's path; empty before Attach
  platform::FileIdentity owner_;
  std::uint32_t nonce_ = 0;
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_JOURNAL_H_
