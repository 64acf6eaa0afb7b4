/*
 * Splits a transaction's bytes at the length the file had when it began: below it, 128-byte pages
 * keep the file's bytes beside the current ones, and behind it lies one growing buffer. Reads and
 * writes first bring the pages they touch into memory through the reader callback, then copy page
 * by page, and a range across the split is served in two parts. Savepoints snapshot a page just
 * before its first change. Changes compares both copies of each held page, so a commit learns what
 * really differs.
 */
#include "storage/pending_writes.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "storage/format.h"

namespace hanjadb {

namespace {

constexpr std::uint32_t kPageBytes = CPendingWrites::kPageBytes;
// Pages are laid on the file's block grid: blocks start 1086 + 128k bytes into the file, so that
// a record block is one page and a bucket block eight. Page p starts at 128p - kShift (page 0
// holds the signature, cut to [0, 62)).
constexpr std::uint32_t kShift = 66;

// Offset 61 gives 127 / 128 = page 0 and offset 62 gives page 1; offset 1086 gives 1152 / 128 =
// page 9, exactly at its start.
std::uint32_t PageOf(std::uint32_t offset) { return (offset + kShift) / kPageBytes; }
std::uint32_t PageStart(std::uint32_t page) { return page == 0 ? 0 : page * kPageBytes - kShift; }
std::uint32_t PageEnd(std::uint32_t page) { return (page + 1) * kPageBytes - kShift; }

}  // namespace

// The directory is sized by the last existing byte: 131006 bytes end in page 1023 and need one
// slot, 131007 reach page 1024 and need two.
CPendingWrites::CPendingWrites(std::uint32_t startLength, Reader read)
    : startLength_(startLength),
      read_(std::move(read)),
      directory_(startLength == 0 ? 0 : PageOf(startLength - 1) / kLeafPages + 1) {}

CPendingWrites::Page& CPendingWrites::Hold(std::uint32_t p) {
  std::uint32_t d = p / kLeafPages;
  if (d >= directory_.size()) directory_.resize(d + 1);  // only for a page at startLength
  // make_unique zeroes the leaf, and Held takes a null pointer as "not held".
  if (directory_[d] == nullptr) directory_[d] = std::make_unique<Page*[]>(kLeafPages);
  // storeUsed_ starts at kStorePages, so the first call makes the first array before store_.back()
  // is used.
  if (storeUsed_ == kStorePages) {
    store_.push_back(std::make_unique<Page[]>(kStorePages));
    storeUsed_ = 0;
  }
  Page& page = store_.back()[storeUsed_++];
  directory_[d][p % kLeafPages] = &page;
  return page;
}

Result CPendingWrites::LoadRange(std::uint32_t first, std::uint32_t last) {
  // The pages not held yet, read in one go when they are neighbours (as a block's pages are).
  while (first <= last && Held(first) != nullptr) ++first;
  while (last > first && Held(last) != nullptr) --last;
  if (first > last) return Result::kOk;
  // The last page is cut at startLength: with 100 bytes, page 1 runs from 62 to 100 and its size
  // is 38.
  std::uint32_t from = PageStart(first), to = std::min(PageEnd(last), startLength_);
  std::uint8_t one[kPageBytes];
  std::vector<std::uint8_t> many;
  std::uint8_t* bytes = one;
  if (to - from > kPageBytes) {
    many.resize(to - from);
    bytes = many.data();
  }
  // No page is held before the read has succeeded, so a failure leaves the directory as it was.
  if (Result r = read_(from, bytes, to - from); r != Result::kOk) return r;
  for (std::uint32_t p = first; p <= last; ++p) {
    // A held page between two missing ones was read along with them, but it must keep its current
    // bytes, which may hold the transaction's writes.
    if (Held(p) != nullptr) continue;
    std::uint32_t a = PageStart(p) - from, b = std::min(PageEnd(p), startLength_) - from;
    Page& page = Hold(p);
    page.size = b - a;
    std::memcpy(page.original.data(), bytes + a, page.size);
    page.current = page.original;
  }
  return Result::kOk;
}

// Needs a count above 0, since the last page is found from end - 1. Offset 60 with count 4 takes
// bytes 60 and 61 from page 0, then 62 and 63 from page 1.
void CPendingWrites::CopyHeld(std::uint32_t offset, std::uint8_t* data,
                              std::uint32_t count) const {
  std::uint32_t end = offset + count;
  for (std::uint32_t p = PageOf(offset), lastPage = PageOf(end - 1); p <= lastPage; ++p) {
    const Page& page = *Held(p);  // LoadRange held every page of the range
    std::uint32_t pageStart = PageStart(p);
    std::uint32_t from = std::max(offset, pageStart);
    std::uint32_t to = std::min(end, pageStart + page.size);
    std::memcpy(data + (from - offset), page.current.data() + (from - pageStart), to - from);
  }
}

Result CPendingWrites::WriteHeld(std::uint32_t offset, const std::uint8_t* data,
                                 std::uint32_t count) {
  std::uint32_t first = PageOf(offset), last = PageOf(offset + count - 1);
  // Every page is read before any is changed, so that a failed read holds nothing.
  if (Result r = LoadRange(first, last); r != Result::kOk) return r;
  for (std::uint32_t p = first; p <= last; ++p) {
    Page& page = *Held(p);
    // The snapshot must come before the copy below. Only the innermost savepoint records it;
    // DropMark hands it outward.
    if (!marks_.empty()) marks_.back().try_emplace(p, page.current);  // kept when already there
    std::uint32_t pageStart = PageStart(p);
    std::uint32_t from = std::max(offset, pageStart);
    std::uint32_t to = std::min(offset + count, pageStart + page.size);
    std::memcpy(page.current.data() + (from - pageStart), data + (from - offset), to - from);
  }
  return Result::kOk;
}

Result CPendingWrites::Read(std::uint32_t offset, std::uint8_t* out, std::uint32_t count) {
  if (count == 0) return Result::kOk;
  // The sum is taken in 64 bits, as a 32-bit one could wrap and pass the check.
  if (offset + static_cast<std::uint64_t>(count) > length()) return Result::kDamaged;
  std::uint32_t held = offset < startLength_ ? std::min(count, startLength_ - offset) : 0;
  if (held > 0) {
    if (Result r = LoadRange(PageOf(offset), PageOf(offset + held - 1)); r != Result::kOk) {
      return r;
    }
    CopyHeld(offset, out, held);
  }
  if (held < count) {
    // With startLength 200, a read of 20 bytes at 190 takes 10 from the pages and 10 from the
    // start of tail_.
    std::memcpy(out + held, tail_.data() + (offset + held - startLength_), count - held);
  }
  return Result::kOk;
}

Result CPendingWrites::Write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t count) {
  if (count == 0) return Result::kOk;
  std::uint32_t held = offset < startLength_ ? std::min(count, startLength_ - offset) : 0;
  if (held > 0) {
    if (Result r = WriteHeld(offset, data, held); r != Result::kOk) return r;
  }
  if (held < count) {
    std::size_t at = offset + held - startLength_;
    // resize zeroes the gap when the write starts behind the end of tail_.
    if (tail_.size() < at + (count - held)) tail_.resize(at + (count - held));
    std::memcpy(tail_.data() + at, data + held, count - held);
  }
  return Result::kOk;
}

Result CPendingWrites::Append(const std::uint8_t* data, std::uint32_t count, std::uint64_t limit,
                              std::uint32_t* at) {
  *at = 0;
  std::uint64_t end = length();
  std::uint32_t fill = format::GridFill(static_cast<std::int64_t>(end));
  if (end == 0) return Result::kIoError;
  // Checked before tail_ changes, so a refused append leaves no fill behind.
  if (end + fill + count > limit) return Result::kRefused;
  tail_.resize(tail_.size() + fill);
  *at = static_cast<std::uint32_t>(end + fill);
  tail_.insert(tail_.end(), data, data + count);
  return Result::kOk;
}

void CPendingWrites::Mark() { marks_.emplace_back(); }

void CPendingWrites::RollBackToMark() {
  if (marks_.empty()) return;
  // Held cannot give null here: a page is held before it is recorded, and no page is released
  // while the object lives.
  for (auto& [index, before] : marks_.back()) Held(index)->current = before;
  marks_.pop_back();
}

void CPendingWrites::DropMark() {
  if (marks_.empty()) return;
  Undo inner = std::move(marks_.back());
  marks_.pop_back();
  // Without an enclosing savepoint the snapshots are simply discarded and the changes stay.
  if (marks_.empty()) return;
  // A page the enclosing savepoint had not seen changed held, at its start, what it held at the
  // inner one's start.
  for (auto& [index, before] : inner) marks_.back().try_emplace(index, before);
}

// Walking slots and leaves upward yields ascending offsets. A page that was only read, rolled
// back, or rewritten with the same bytes compares equal and is left out.
std::vector<CPendingWrites::Change> CPendingWrites::Changes() const {
  std::vector<Change> changes;
  for (std::uint32_t d = 0; d < directory_.size(); ++d) {
    if (directory_[d] == nullptr) continue;
    for (std::uint32_t i = 0; i < kLeafPages; ++i) {
      const Page* page = directory_[d][i];
      if (page == nullptr ||
          std::memcmp(page->current.data(), page->original.data(), page->size) == 0) {
        continue;
      }
      changes.push_back({PageStart(d * kLeafPages + i),
                         std::vector<std::uint8_t>(page->original.begin(),
                                                   page->original.begin() + page->size),
                         std::vector<std::uint8_t>(page->current.begin(),
                                                   page->current.begin() + page->size)});
    }
  }
  return changes;
}

}  // namespace hanjadb
