// One writer's transaction on a dictionary file: all of its writes reach the file, or none.
//
// The protocol, as invariants that every writer keeps (the journal's layout is in
// journal_format.h, the level of syncing in SyncLevel):
//
//  1. A transaction runs under the file's exclusive lock, from Lock to the outermost End: no
//     other writer reads or writes the file meanwhile; readers take no lock.
//  2. Before a transaction begins, no hot journal of the file is left: Recover rolls one back
//     (or finds it foreign, or damaged: then nothing begins).
//  3. Every write and append of a transaction is held in memory (CPendingWrites) until the
//     commit; the transaction reads through them, so it sees its own writes. Nothing reaches the
//     file before the commit, whatever fails.
//  4. A savepoint (an inner Begin) undoes its own writes alone when it ends with a failure.
//  5. The commit writes, in this order: (a) the appended blocks behind the file's end, in one
//     append, where nothing links to them yet; (b) the journal's records, each page's bytes from
//     before and the bytes to write, then a sync; (c) the journal's hot header, in one sector,
//     then a sync; (d) the held writes in place, then a sync of the file; (e) the journal's done
//     header, then a sync: the commit point. Only after (e) does the operation report success.
//     At the none level nothing is synced: a kill still leaves the transaction whole or absent,
//     a power loss may leave anything.
//  6. A commit that fails before (e) is rolled back at once (7) and reports failure; a process
//     that dies before (e) leaves a hot journal, which the next writer or writable open rolls
//     back (2).
//  7. Rolling back writes every record's bytes from before, exactly, syncs the file and marks the
//     journal done. It is applied only when the journal fits the file (FitHotJournal): its
//     records are whole, lie inside the file as it began, the file is no shorter, and each
//     512-byte sector a record touches holds the bytes from before or the bytes written.
//  8. The file never shrinks: appended blocks of an undone transaction stay, referenced by
//     nothing; rolling back leaves them.

#ifndef HANJADB_STORAGE_TRANSACTION_H_
#define HANJADB_STORAGE_TRANSACTION_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/block_file.h"
#include "storage/dic_file.h"
#include "storage/journal.h"
#include "storage/pending_writes.h"
#include "storage/result.h"

namespace hanjadb {

// Between the outermost Begin and End the transaction is the file as the writer sees it: a
// CBlockFile whose reads come from the held pages (each page of the file read once) and whose
// writes and appends are held. Outside that span its block-file calls give kClosed. Lives as long
// as the dictionary that owns file and journal.
class CTransaction : public CBlockFile {
 public:
  CTransaction(CDicFile& file, CJournal& journal) : file_(file), journal_(journal) {}
  ~CTransaction() override = default;

  // How the commits and roll-backs wait for the device (invariant 5).
  void SetSyncLevel(SyncLevel level) { sync_ = level; }

  // Takes the file's lock (invariant 1): kOk, kBusy, kClosed.
  Result Lock();

  // With the lock held and no transaction open: rolls back a hot journal of the file (invariants
  // 2 and 7). kOk when none is left; kDamaged when the journal is damaged and kIoError when it
  // cannot be read, opened or put back (the journal's problem() says why): nothing may begin.
  Result Recover();

  // Begins the transaction with the file startLength bytes long (the lock held, Recover done),
  // or, when one is open, a savepoint inside it. kOk.
  Result Begin(std::uint32_t startLength);

  // Ends the innermost Begin with outcome: anything but kOk undoes its writes (a savepoint's
  // alone). The outermost End then commits (invariant 5) or drops the held writes (the appended
  // blocks still go behind the file's end, referenced by nothing, as an undone edit's always
  // did), and gives back the lock. Returns outcome, or kIoError when the commit failed (and was
  // rolled back).
  Result End(Result outcome);

  // Gives back a lock taken by Lock when no transaction was begun.
  void Unlock() { file_.Unlock(); }

  // Drops an open transaction's writes unwritten: its file is being closed (the lock goes with
  // the descriptor).
  void Abandon() {
    pending_.reset();
    depth_ = 0;
  }

  bool open() const { return depth_ > 0; }

  // CBlockFile, on the held writes.
  Result ReadAt(std::uint32_t offset, void* buffer, std::uint32_t count) override;
  Result WriteAt(std::uint32_t offset, const void* buffer, std::uint32_t count) override;
  Result Append(const void* buffer, std::uint32_t count, std::uint32_t* at) override;
  Result Length(std::uint32_t* length) override;

  // What a hot journal of a file whose bytes are image means for it, as a writer would decide
  // (invariant 7); when it fits, its bytes from before are put into image. kAbsent when journal
  // holds no hot journal of its owner, kIoError when it cannot be read; else kOk with *fit.
  static Result ApplyHotJournal(CJournal& journal, std::vector<std::uint8_t>* image,
                                JournalFit* fit);

 private:
  // The outermost End's commit (invariant 5).
  Result Commit();

  // Writes records' bytes from before into the file, syncs it and marks the journal done.
  Result RollBack(const std::vector<JournalRecord>& records);

  // Writes the bytes that a transaction appended behind the file's end.
  Result WriteAppended(const CPendingWrites& pending);

  CDicFile& file_;
  CJournal& journal_;
  std::unique_ptr<CPendingWrites> pending_;
  int depth_ = 0;
  SyncLevel sync_ = SyncLevel::kNormal;

  bool Synced() const { return sync_ == SyncLevel::kNormal; }
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_TRANSACTION_H_
