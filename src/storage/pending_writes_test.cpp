// CPendingWrites over a file of a few thousand pages: reads see the writes, each page comes from
// the file once, the changes come out in file order with the file's bytes and the new ones, and a
// savepoint undoes its own writes alone, wherever the pages lie in the file.

#include "storage/pending_writes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace hanjadb {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Pages lie on the block grid: page p (p >= 1) starts at 128p - 66, page 0 is [0, 62).
constexpr std::uint32_t PageStart(std::uint32_t p) { return p == 0 ? 0 : 128 * p - 66; }

// A file of 3,000 pages and a part of one (cut at its end), its bytes a pattern, and the reads
// made of it, counted per page.
class PendingWritesTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kLength = PageStart(3000) + 40;

  PendingWritesTest() : file_(kLength), model_(kLength) {
    for (std::uint32_t i = 0; i < kLength; ++i) {
      file_[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    model_ = file_;
  }

  CPendingWrites::Reader Reader() {
    return [this](std::uint32_t offset, std::uint8_t* out, std::uint32_t count) {
      if (offset + std::uint64_t{count} > file_.size()) return Result::kDamaged;
      for (std::uint32_t at = offset; at < offset + count; at = (at + 66) / 128 * 128 + 62) {
        ++readsOf_[(at + 66) / 128];
      }
      std::memcpy(out, file_.data() + offset, count);
      return Result::kOk;
    };
  }

  // Writes count bytes of value at offset, into the pending writes and into the model.
  void Write(CPendingWrites& pending, std::uint32_t offset, std::uint32_t count,
             std::uint8_t value) {
    Bytes data(count, value);
    ASSERT_EQ(pending.Write(offset, data.data(), count), Result::kOk);
    std::memcpy(model_.data() + offset, data.data(), count);
  }

  // Every byte reads as the model has it, read in pieces of piece bytes (1,000: across pages).
  void ExpectReadsAsModel(CPendingWrites& pending, std::uint32_t piece = 1000) {
    Bytes got(kLength);
    for (std::uint32_t at = 0; at < kLength;) {
      std::uint32_t n = std::min<std::uint32_t>(piece, kLength - at);
      ASSERT_EQ(pending.Read(at, got.data() + at, n), Result::kOk);
      at += n;
    }
    EXPECT_EQ(got, model_);
  }

  Bytes file_;
  Bytes model_;
  std::map<std::uint32_t, int> readsOf_;  // page -> reads that covered it
};

TEST_F(PendingWritesTest, ChangesComeInFileOrderWithBothBytes) {
  CPendingWrites pending(kLength, Reader());
  // Scattered, out of order: both sides of the leaf boundary of the page directory (pages 1023
  // and 1024, in one write and apart), the signature page, the page cut at the file's end, a
  // write over several pages, a write that leaves a page as it was.
  struct Piece {
    std::uint32_t offset, count;
    std::uint8_t value;
  };
  const Piece pieces[] = {
      {PageStart(2999) + 10, 158, 0xA1},        // pages 2999 and the cut page 3000
      {PageStart(1024) - 3, 6, 0xB2},           // across pages 1023 and 1024
      {5, 20, 0xC3},                            // page 0
      {PageStart(2048) + 100, 128 * 3, 0xD4},   // pages 2048 to 2051
      {PageStart(1023) + 1, 1, 0xE5},           // page 1023 again
      {PageStart(17), 128, file_[PageStart(17)]},  // page 17, its first byte as it was...
      {PageStart(700), 2, 0x00},
  };
  for (const Piece& p : pieces) Write(pending, p.offset, p.count, p.value);
  // ... and page 17 given back its bytes: held, but not changed.
  ASSERT_EQ(pending.Write(PageStart(17), file_.data() + PageStart(17), 128), Result::kOk);
  std::memcpy(model_.data() + PageStart(17), file_.data() + PageStart(17), 128);

  // Page by page (page 0 is 62 bytes, the others 128 from there), then across pages: every page
  // is read from the file once, a held one never again.
  Bytes first(62);
  ASSERT_EQ(pending.Read(0, first.data(), 62), Result::kOk);
  for (std::uint32_t p = 1; PageStart(p) < kLength; ++p) {
    Bytes page(std::min<std::uint32_t>(128, kLength - PageStart(p)));
    ASSERT_EQ(pending.Read(PageStart(p), page.data(), static_cast<std::uint32_t>(page.size())),
              Result::kOk);
    ASSERT_EQ(page, Bytes(model_.begin() + PageStart(p), model_.begin() + PageStart(p) + page.size()))
        << "page " << p;
  }
  ExpectReadsAsModel(pending);
  EXPECT_EQ(readsOf_.size(), 3001u);
  for (const auto& [page, reads] : readsOf_) EXPECT_EQ(reads, 1) << "page " << page;

  std::vector<CPendingWrites::Change> changes = pending.Changes();
  Bytes applied = file_;
  std::uint32_t previous = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const CPendingWrites::Change& c = changes[i];
    if (i > 0) {
      EXPECT_GT(c.offset, previous);
    }
    previous = c.offset;
    ASSERT_EQ(c.original.size(), c.current.size());
    ASSERT_LE(c.offset + c.original.size(), kLength);
    EXPECT_EQ(Bytes(file_.begin() + c.offset, file_.begin() + c.offset + c.original.size()),
              c.original);
    EXPECT_NE(c.original, c.current);
    std::memcpy(applied.data() + c.offset, c.current.data(), c.current.size());
  }
  EXPECT_EQ(applied, model_);
  // Pages 0, 700, 1023, 1024, 2048 to 2051, 2999, 3000; not 17.
  EXPECT_EQ(changes.size(), 10u);
  EXPECT_EQ(changes.back().original.size(), 40u);  // the page cut at the file's end
}

TEST_F(PendingWritesTest, SavepointUndoesItsOwnWritesAcrossTheFile) {
  CPendingWrites pending(kLength, Reader());
  Write(pending, PageStart(1023) + 4, 200, 0x11);
  Bytes kept = model_;
  pending.Mark();
  Write(pending, PageStart(1023) + 50, 10, 0x22);  // a page the transaction held already
  Write(pending, PageStart(2500), 300, 0x33);      // pages first held inside the savepoint
  Write(pending, 30, 2, 0x44);
  ExpectReadsAsModel(pending);
  pending.RollBackToMark();
  model_ = kept;
  ExpectReadsAsModel(pending);
  std::vector<CPendingWrites::Change> changes = pending.Changes();
  ASSERT_EQ(changes.size(), 2u);  // pages 1023 and 1024 of the first write alone
  EXPECT_EQ(changes[0].offset, PageStart(1023));
  EXPECT_EQ(changes[1].offset, PageStart(1024));
}

TEST_F(PendingWritesTest, FailedReadHoldsNothing) {
  bool fail = true;
  CPendingWrites pending(kLength, [&](std::uint32_t offset, std::uint8_t* out,
                                      std::uint32_t count) {
    if (fail) return Result::kIoError;
    std::memcpy(out, file_.data() + offset, count);
    return Result::kOk;
  });
  Bytes data(300, 0x55);
  EXPECT_EQ(pending.Write(PageStart(1022), data.data(), 300), Result::kIoError);
  EXPECT_TRUE(pending.Changes().empty());
  fail = false;
  Bytes got(300);
  ASSERT_EQ(pending.Read(PageStart(1022), got.data(), 300), Result::kOk);
  EXPECT_EQ(got, Bytes(file_.begin() + PageStart(1022), file_.begin() + PageStart(1022) + 300));
}

}  // namespace
}  // namespace hanjadb
