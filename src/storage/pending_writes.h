// The in-place writes of one transaction on a dictionary file, held in memory until it commits.

#ifndef HANJADB_STORAGE_PENDING_WRITES_H_
#define HANJADB_STORAGE_PENDING_WRITES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace hanjadb {

// Writes into the part of the file that existed when the transaction began ([0, startLength)),
// kept as pages of the file's block grid (128 bytes each, the table's and every block's bytes on
// whole pages, the last page cut at startLength), each with the bytes the file held before and the
// bytes written since. Reads of the file go through Patch so that the transaction sees its own
// writes. Savepoints (Mark) let a part of the transaction be undone alone. Appends behind
// startLength are not held: they reach the file at once and mean nothing until a held write links
// them.
class CPendingWrites {
 public:
  // Reads count bytes at offset of the file into out; false when they cannot be read.
  using Reader = std::function<bool(std::uint32_t offset, std::uint8_t* out, std::uint32_t count)>;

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

  // Holds count bytes written at offset; offset + count must not exceed startLength. A page
  // written for the first time is read from the file first. False when that read fails (then
  // nothing is held).
  bool Write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t count);

  // Overlays the held bytes on count bytes that were read from the file at offset into data.
  void Patch(std::uint32_t offset, std::uint8_t* data, std::uint32_t count) const;

  // Savepoints. Mark begins one; RollBackToMark gives every page the bytes it held at the last
  // Mark and ends that savepoint; DropMark ends it keeping the changes (an enclosing savepoint can
  // still undo them). Both do nothing without a savepoint.
  void Mark();
  void RollBackToMark();
  void DropMark();

  // The pages whose bytes differ from the file's, in file order.
  std::vector<Change> Changes() const;

 private:
  struct Page {
    std::vector<std::uint8_t> original;
    std::vector<std::uint8_t> current;
  };
  // Page index -> its bytes at the savepoint's start; nullopt when it was not held then.
  using Undo = std::map<std::uint32_t, std::optional<std::vector<std::uint8_t>>>;

  Page* Load(std::uint32_t index);                          // a held page, or null
  bool LoadRange(std::uint32_t first, std::uint32_t last);  // holds those pages not held yet

  std::uint32_t startLength_;
  Reader read_;
  std::map<std::uint32_t, Page> pages_;
  std::vector<Undo> marks_;
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_PENDING_WRITES_H_
