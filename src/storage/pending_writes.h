// One transaction's view of a dictionary file, held in memory until it commits.

#ifndef HANJADB_STORAGE_PENDING_WRITES_H_
#define HANJADB_STORAGE_PENDING_WRITES_H_

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "storage/result.h"

namespace hanjadb {

// The file as one transaction sees it, while its writer holds the file's lock (so that nobody
// else changes the file meanwhile).
//
// The part that existed when the transaction began ([0, startLength)) is kept as pages of the
// file's block grid (128 bytes each, the table's and every block's bytes on whole pages, the last
// page cut at startLength), each with the bytes the file holds and the bytes the transaction has
// written since. A page is read from the file the first time the transaction reads or writes it,
// and never again. Savepoints (Mark) let a part of the transaction's writes to those pages be
// undone alone.
//
// Bytes appended behind startLength are held as well, in order, and reach the file at commit
// (before any held page): they mean nothing until a held write links them. Savepoints do not undo
// them, as blocks that an undone part appended stay behind in the file, referenced by nothing.
class CPendingWrites {
 public:
  static constexpr std::uint32_t kPageBytes = 128;

  // Reads count bytes at offset of the file into out: kOk, or why not (see CBlockFile::ReadAt).
  using Reader =
      std::function<Result(std::uint32_t offset, std::uint8_t* out, std::uint32_t count)>;

  // One changed page: its offset, the bytes the file holds, the bytes to write.
  struct Change {
    std::uint32_t offset;
    std::vector<std::uint8_t> original;
    std::vector<std::uint8_t> current;
  };

  CPendingWrites(std::uint32_t startLength, Reader read);
  CPendingWrites(const CPendingWrites&) = delete;
  CPendingWrites& operator=(const CPendingWrites&) = delete;
  virtual ~CPendingWrites() = default;

  // The file's length when the transaction began.
  std::uint32_t startLength() const { return startLength_; }

  // The file's length as the transaction sees it: startLength and the bytes appended since.
  std::uint64_t length() const { return startLength_ + static_cast<std::uint64_t>(tail_.size()); }

  // Reads count bytes at offset as the transaction sees them into out: kOk; kDamaged when they
  // reach past length(); the reader's failure when a page cannot be read from the file (out then
  // holds nothing meaningful).
  Result Read(std::uint32_t offset, std::uint8_t* out, std::uint32_t count);

  // Writes count bytes at offset: into the held pages below startLength (a page not held yet is
  // read first; when that fails nothing is held and the reader's failure is returned), into the
  // appended bytes behind it (a write past length() grows them, zeros between, as a file grows).
  Result Write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t count);

  // Appends count bytes and stores in *at the offset at which they start, first filling a block
  // that an earlier failed append left part-way at the file's end with zeros (see
  // format::GridFill), so that blocks stay on the grid. kIoError for an empty file, kRefused when
  // the file would grow past limit.
  Result Append(const std::uint8_t* data, std::uint32_t count, std::uint64_t limit,
                std::uint32_t* at);

  // The bytes appended behind startLength, in file order.
  const std::vector<std::uint8_t>& appended() const { return tail_; }

  // Savepoints. Mark begins one; RollBackToMark gives every page the bytes it held at the last
  // Mark and ends that savepoint; DropMark ends it keeping the changes (an enclosing savepoint can
  // still undo them). Both do nothing without a savepoint.
  void Mark();
  void RollBackToMark();
  void DropMark();

  // The pages whose bytes differ from the file's, in file order.
  std::vector<Change> Changes() const;

 private:
  using PageBytes = std::array<std::uint8_t, kPageBytes>;
  struct Page {
    std::uint32_t size = 0;  // kPageBytes, less for page 0 and the page cut at startLength
    PageBytes original{};
    PageBytes current{};
  };
  // Page index -> its bytes at the savepoint's start.
  using Undo = std::map<std::uint32_t, PageBytes>;

  Result LoadRange(std::uint32_t first, std::uint32_t last);  // holds those pages not held yet
  // The held page p, or null.
  Page* Held(std::uint32_t p) const {
    std::uint32_t d = p / kLeafPages;
    return d < directory_.size() && directory_[d] != nullptr ? directory_[d][p % kLeafPages]
                                                             : nullptr;
  }
  // Holds a new page p (not held yet) and returns it.
  Page& Hold(std::uint32_t p);
  // Copies the held bytes of [offset, offset + count), all below startLength, into data.
  void CopyHeld(std::uint32_t offset, std::uint8_t* data, std::uint32_t count) const;
  // Writes [offset, offset + count), all below startLength, into the held pages.
  Result WriteHeld(std::uint32_t offset, const std::uint8_t* data, std::uint32_t count);

  std::uint32_t startLength_;
  Reader read_;
  // Page index -> its bytes, in two levels: a transaction over a big file touches thousands of
  // pages scattered through it and finds each again at every read, so a page is found by two
  // indexed loads. The directory has one slot per kLeafPages pages of [0, startLength); a leaf
  // (kLeafPages pointers) is made when a page of it is first held. The pages live in store_, in
  // arrays of kStorePages that never move.
  static constexpr std::uint32_t kLeafPages = 1024;
  static constexpr std::uint32_t kStorePages = 64;
  std::vector<std::unique_ptr<Page*[]>> directory_;
  std::vector<std::unique_ptr<Page[]>> store_;
  std::uint32_t storeUsed_ = kStorePages;  // pages taken of store_.back()
  std::vector<std::uint8_t> tail_;  // the bytes behind startLength
  std::vector<Undo> marks_;
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_PENDING_WRITES_H_
