// The rollback journal of a writable dictionary file.

#ifndef HANJADB_STORAGE_JOURNAL_H_
#define HANJADB_STORAGE_JOURNAL_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_api.h"
#include "storage/journal_format.h"
#include "storage/open_options.h"
#include "storage/result.h"
#include "storage/value_unit.h"

namespace hanjadb {

// One saved range of the dictionary file: where it lies, the bytes it held before the
// transaction (which a roll-back puts back) and the bytes the transaction wrote there (empty in
// journals of the first format).
using JournalRecord = journal_format::Record;

// A hot journal as read from its file.
struct HotJournal {
  int format = 2;                   // 1: made by earlier versions, without the bytes written
  std::uint32_t originalLength = 0;  // the dictionary's length when the transaction began
  std::vector<JournalRecord> records;  // the records that checked, in order
  bool whole = false;  // every record the header declares is there and checked
};

// What a hot journal means for the dictionary file it names (FitHotJournal).
enum class JournalFit {
  kRollBack,     // the file holds, piece by piece, what the transaction wrote or what was there
                 // before it: putting the records back undoes it
  kNotThisFile,  // another file under the same identity (an inode used again), or a file
                 // shorter than the transaction's start: the journal is not applied
  kDamaged,      // a record is missing or damaged, or lies outside the transaction's file:
                 // nothing is applied
};

// Why a journal cannot serve its dictionary's edits.
enum class JournalProblem {
  kNone,
  kNotOurs,       // a link, not a regular file, another user's, the dictionary itself, ...
  kUnwritable,    // there, but it cannot be opened for writing
  kCannotCreate,  // missing, and it cannot be made
  kDamaged,       // a hot journal that cannot be rolled back (see JournalFit::kDamaged)
  kIoError,       // a read or write of it failed
};

// Reads count bytes of the dictionary file at offset into out; false when they cannot be read.
using FileReader = std::function<bool(std::uint32_t offset, std::uint8_t* out, std::uint32_t count)>;

// Decides what the hot journal hot means for the dictionary file that is fileLength bytes long
// and whose bytes read gives. Its records must be whole (the header turns hot only once they
// are on the device). A journal of the second format is rolled back only when, in every 512-byte
// sector that a record touches, the file holds either the record's bytes from before the
// transaction or the ones it wrote (a sector is written whole or not at all).
JournalFit FitHotJournal(const HotJournal& hot, std::uint64_t fileLength, const FileReader& read);

// The file "<dictionary>-journal" beside a writable dictionary, belonging to it alone (see
// platform::FileApi::OpenCompanion), laid out as journal_format.h says. Before a transaction's
// in-place writes reach the dictionary, the bytes they overwrite and the bytes they write go into
// the journal with the dictionary's length at the start: the records first (synced), then a
// header, in one 512-byte sector, that makes the journal hot (synced); once every write is in
// place the header is rewritten as done (synced: the commit point). A hot journal found later
// belongs to a writer that died between the two: rolling it back (under the dictionary's lock)
// gives the file back as it was before that transaction. A done header keeps the identity of the
// file it was last written for: it names the file that the dictionary's path names (a tool that
// replaces the file writes a done header for the new one). Every header written counts the change
// counter up. Journals of earlier versions (format 1, written in one write and synced once) are
// read too.
class CJournal {
 public:
  static constexpr std::uint32_t kHeaderBytes = journal_format::kHeaderBytes;

  CJournal() = default;
  CJournal(const CJournal&) = delete;
  CJournal& operator=(const CJournal&) = delete;
  virtual ~CJournal();

  // Names the journal: that of the dictionary at dictionaryPath, whose file's identity is owner
  // and which is open as dictionaryFd (kept by the caller while the journal is in use); sync
  // says whether a journal made or claimed here is synced (with its folder). Opens nothing.
  void Attach(const ValueUnit* dictionaryPath, const platform::FileIdentity& owner,
              int dictionaryFd, SyncLevel sync = SyncLevel::kNormal);

  // Opens the journal file for writing (creating it when missing and create is true) or, with
  // writable false, for reading its header. kOk when open (also when it already was), kAbsent
  // when it is missing and may not be made, kIoError otherwise, with problem() saying why.
  Result Open(bool create, bool writable = true);

  // Closes the journal file (it stays on disk).
  void Close();

  bool isOpen() const { return handle_ >= 0; }
  bool isWritable() const { return handle_ >= 0 && writable_; }

  // Why the last Open or roll-back could not be done; kNone when it could.
  JournalProblem problem() const { return problem_; }
  void SetProblem(JournalProblem p) { problem_ = p; }

  // Makes the journal hot with records and originalLength, syncing it when sync is true.
  Result Write(std::uint32_t originalLength, const std::vector<JournalRecord>& records,
               bool sync);

  // Rewrites the header as done for the owner (the commit point of a transaction, or the end of
  // a roll-back), syncing it when sync is true.
  Result Finish(bool sync);

  // Under the dictionary's lock, once no hot journal of the owner is left: makes the header name
  // the owner (a done header, written only when the header does not name it yet), so that the
  // journal says which file the dictionary's path names now. A hot header of the owner is left
  // as it is.
  Result Claim();

  // Reads a hot journal of the owner: kOk with what it holds (see HotJournal::whole), kAbsent
  // when there is none (done, another file's, or a header that did not reach the file whole),
  // kIoError when it cannot be read. Nothing it declares sizes an allocation beyond the journal's
  // own length.
  Result ReadHot(HotJournal* hot);

 private:
  // Writes a done header for the owner with the next change count.
  Result WriteDoneHeader(bool sync);

  int handle_ = -1;
  bool writable_ = false;
  std::u16string path_;  // the journal's path; empty before Attach
  platform::FileIdentity owner_;
  int ownerFd_ = -1;
  std::uint32_t nonce_ = 0;
  std::uint32_t counter_ = 0;  // the change count of the header last read or written
  SyncLevel sync_ = SyncLevel::kNormal;
  JournalProblem problem_ = JournalProblem::kNone;
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_JOURNAL_H_
