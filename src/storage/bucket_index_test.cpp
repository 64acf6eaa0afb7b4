#include "storage/bucket_index.h"


#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/dic_file.h"
#include "support/dic_image.h"
#include "support/recording_file_api.h"

namespace hanjadb {
namespace {

using test::BucketBlockIn;
using test::BucketEntry;
using test::Bytes;
using test::DicImage;
using test::FileOp;
using test::HeadIn;
using test::ImageFile;
using test::RecordingFileApi;
using test::SameBytes;
using test::ScopedFileApi;

constexpr std::uint32_t kBucket = 5;

// Entries (1000 + i, 50000 + i) for i in [from, to): distinct hashes with known records. The index
// matches entries on the hash alone, so they need not be real keys' hashes.
std::vector<BucketEntry> Entries(std::uint32_t from, std::uint32_t to) {
  std::vector<BucketEntry> entries;
  for (std::uint32_t i = from; i < to; ++i) entries.push_back({1000 + i, 50000 + i});
  return entries;
}

class BucketIndexTest : public ::testing::Test {
 protected:
  ~BucketIndexTest() override {
    index_.ReleaseTable();
    dic_.Close();
  }

  void Open(const DicImage& image, int writable = 1) {
    file_ = std::make_unique<ImageFile>(image);
    ASSERT_EQ(dic_.Open(file_->apiPath().c_str(), writable), 1);
    ASSERT_EQ(index_.LoadTable(dic_), Result::kOk);
  }

  // Every call leaves no block buffer behind, whatever its result.
  void ExpectNoBuffer() {
    EXPECT_EQ(index_.block, nullptr);
    EXPECT_EQ(index_.blockOffset, 0u);
  }

  std::uint32_t Find(std::uint32_t hash) {
    std::uint32_t r = index_.Find(dic_, kBucket, hash);
    ExpectNoBuffer();
    return r;
  }
  Result FindChain(std::uint32_t hash) {
    std::uint32_t record = 0;
    Result r = index_.FindChain(dic_, kBucket, hash, &record);
    ExpectNoBuffer();
    return r;
  }
  Result Insert(std::uint32_t hash, std::uint32_t record) {
    Result r = index_.Insert(dic_, kBucket, hash, record);
    ExpectNoBuffer();
    return r;
  }

  std::unique_ptr<ImageFile> file_;
  CDicFile dic_;
  CBucketIndex index_;
};

TEST_F(BucketIndexTest, FirstInsertStartsTheBucketAndWritesItsHeadAtOnce) {
  Open(DicImage());
  ASSERT_EQ(Insert(9700, 5000), Result::kOk);
  Bytes bytes = file_->Read();
  ASSERT_EQ(bytes.size(), 1086u + 1024u);
  EXPECT_EQ(HeadIn(bytes, kBucket), 1086u) << "the head reaches the file before Close";
  EXPECT_EQ(index_.table[kBucket], 1086u);
  EXPECT_EQ(index_.tableDirty, 1);
  auto block = BucketBlockIn(bytes, 1086);
  EXPECT_EQ(block.count, 1u);
  EXPECT_EQ(block.next, 0u);
  EXPECT_EQ(block.entries, (std::vector<BucketEntry>{{9700, 5000}}));
  EXPECT_EQ(Find(9700), 5000u);

  ASSERT_EQ(Insert(9701, 5128), Result::kOk);
  bytes = file_->Read();
  EXPECT_EQ(bytes.size(), 1086u + 1024u) << "the second entry is written in place";
  EXPECT_EQ(BucketBlockIn(bytes, 1086).entries,
            (std::vector<BucketEntry>{{9700, 5000}, {9701, 5128}}));
  EXPECT_EQ(Find(9701), 5128u);
}

TEST_F(BucketIndexTest, AcrossThe127To128EntryBoundary) {
  DicImage image;
  std::uint32_t first = image.BucketBlock(kBucket, Entries(0, 126));
  Open(image);

  ASSERT_EQ(Insert(1126, 50126), Result::kOk);  // entry 127 still fits
  Bytes bytes = file_->Read();
  ASSERT_EQ(bytes.size(), image.End()) << "the 127th entry is written in place";
  EXPECT_EQ(BucketBlockIn(bytes, first).count, 127u);

  ASSERT_EQ(Insert(1127, 50127), Result::kOk);  // entry 128 needs a new block
  bytes = file_->Read();
  ASSERT_EQ(bytes.size(), image.End() + 1024u);
  auto full = BucketBlockIn(bytes, first);
  EXPECT_EQ(full.count, 127u);
  EXPECT_EQ(full.next, image.End()) << "the new block is linked where it was appended";
  auto second = BucketBlockIn(bytes, image.End());
  EXPECT_EQ(second.entries, (std::vector<BucketEntry>{{1127, 50127}}));
  EXPECT_EQ(second.next, 0u);
  EXPECT_EQ(HeadIn(bytes, kBucket), first) << "the table does not change";

  ASSERT_EQ(Insert(1128, 50128), Result::kOk);  // entry 129 goes into the second block, in place
  bytes = file_->Read();
  EXPECT_EQ(bytes.size(), image.End() + 1024u);
  EXPECT_EQ(BucketBlockIn(bytes, image.End()).count, 2u);

  for (std::uint32_t i : {0u, 125u, 126u, 127u, 128u}) EXPECT_EQ(Find(1000 + i), 50000 + i) << i;
}

TEST_F(BucketIndexTest, FindReadsBlocksOnlyUpToTheMatch) {
  DicImage image;
  image.BucketBlock(kBucket, Entries(0, 127));
  image.BucketBlock(kBucket, Entries(127, 130));
  Open(image);
  RecordingFileApi api;
  ScopedFileApi use(&api);

  EXPECT_EQ(Find(1050), 50050u);
  EXPECT_EQ(api.Count(FileOp::kReadAt), 1);
  api.ClearLog();
  EXPECT_EQ(Find(1129), 50129u);
  EXPECT_EQ(api.Count(FileOp::kReadAt), 2);
  api.ClearLog();
  EXPECT_EQ(Find(4242), 0u) << "absent: every block is read";
  EXPECT_EQ(api.Count(FileOp::kReadAt), 2);
}

TEST_F(BucketIndexTest, EntriesMatchOnTheHashAloneAndTheFirstWins) {
  DicImage image;
  image.BucketBlock(kBucket, {{77, 3000}, {78, 3128}, {77, 4000}});
  Open(image);
  EXPECT_EQ(Find(77), 3000u);
  EXPECT_EQ(Find(78), 3128u);
  // A second entry for a registered hash (callers Find first) must not hide the first one.
  EXPECT_EQ(Insert(78, 5000), Result::kRefused);
  EXPECT_EQ(Find(78), 3128u);
}

TEST_F(BucketIndexTest, NothingLoadedOrNoFile) {
  CBucketIndex fresh;
  EXPECT_EQ(fresh.Find(dic_, kBucket, 1), 0u);
  EXPECT_EQ(fresh.Insert(dic_, kBucket, 1, 2000), Result::kClosed);

  Open(DicImage());
  Bytes before = file_->Read();
  index_.ReleaseTable();  // the file stays open, the table is gone
  EXPECT_EQ(Find(9700), 0u);
  EXPECT_EQ(Insert(9700, 2000), Result::kClosed);
  EXPECT_TRUE(SameBytes(before, file_->Read()));
  EXPECT_EQ(index_.Find(dic_, 256, 1), 0u);
}

TEST_F(BucketIndexTest, ReadOnlyFileIsNeverWritten) {
  DicImage image;
  image.BucketBlock(kBucket, Entries(0, 127));
  Open(image, /*writable=*/0);
  EXPECT_EQ(Insert(1127, 1), Result::kClosed);
  EXPECT_EQ(index_.Insert(dic_, kBucket + 1, 7, 1), Result::kClosed);
  ExpectNoBuffer();
  EXPECT_TRUE(SameBytes(image.bytes(), file_->Read()));
}

// Failures of the file layer during Insert: what the file holds afterwards.
struct InsertFailureCase {
  const char* name;
  bool fullBucket;      // the bucket's only block holds 127 entries; else the bucket is empty
  FileOp failing;       // the first call of this kind fails
  std::uint32_t grows;  // bytes the file grows by anyway
};

class BucketIndexFailureTest : public BucketIndexTest,
                               public ::testing::WithParamInterface<InsertFailureCase> {};

TEST_P(BucketIndexFailureTest, InsertFailsWithoutAnyLinkToNothing) {
  const InsertFailureCase& c = GetParam();
  DicImage image;
  if (c.fullBucket) image.BucketBlock(kBucket, Entries(0, 127));
  Open(image);
  RecordingFileApi api;
  ScopedFileApi use(&api);
  api.FailNth(c.failing, 1);

  EXPECT_EQ(Insert(1127, 50127), Result::kIoError);
  Bytes bytes = file_->Read();
  ASSERT_EQ(bytes.size(), image.End() + c.grows);
  // Whatever was appended is referenced by nothing: the old bytes are all unchanged.
  EXPECT_TRUE(SameBytes(image.bytes(), Bytes(bytes.begin(), bytes.begin() + image.End())));
  EXPECT_EQ(index_.table[kBucket], image.bytes().size() > 1086 ? 1086u : 0u);
  api.ClearFailures();
  EXPECT_EQ(Find(1127), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BucketIndexFailureTest,
    ::testing::Values(
        // Full block: the new block is appended first; no link is written when that fails...
        InsertFailureCase{"FullBlockAppendFails", true, FileOp::kAppend, 0},
        // ...and when the link fails, the appended block stays unreferenced.
        InsertFailureCase{"FullBlockLinkFails", true, FileOp::kWriteAt, 1024},
        InsertFailureCase{"EmptyBucketAppendFails", false, FileOp::kAppend, 0},
        // The head cannot be written: the new block is unreachable, so Insert reports failure.
        InsertFailureCase{"EmptyBucketHeadWriteFails", false, FileOp::kWriteAt, 1024}),
    [](const ::testing::TestParamInfo<InsertFailureCase>& info) {
      return std::string(info.param.name);
    });

// Damaged bucket chains: no crash, no endless walk, the damage named as such, and Insert writes
// nothing rather than an entry that the index could never reach.
struct DamageCase {
  const char* name;
  std::function<void(DicImage&)> build;  // builds bucket kBucket's chain, damaged
  std::uint32_t hashFound;               // a hash still found before the damage (0: none)
};

class BucketIndexDamageTest : public BucketIndexTest,
                              public ::testing::WithParamInterface<DamageCase> {};

TEST_P(BucketIndexDamageTest, FindStopsAndInsertWritesNothing) {
  DicImage image;
  GetParam().build(image);
  Open(image);
  if (GetParam().hashFound != 0) {
    EXPECT_EQ(Find(GetParam().hashFound), GetParam().hashFound + 49000);
  }
  EXPECT_EQ(FindChain(4242), Result::kDamaged);
  EXPECT_EQ(Insert(4242, 9999), Result::kDamaged);
  EXPECT_TRUE(SameBytes(image.bytes(), file_->Read()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BucketIndexDamageTest,
    ::testing::Values(DamageCase{"CountAbove127",
                                 [](DicImage& img) {
                                   std::uint32_t b = img.BucketBlock(kBucket, Entries(0, 3));
                                   img.SetBucketCount(b, 128);
                                 },
                                 0},
                      DamageCase{"HugeCount",
                                 [](DicImage& img) {
                                   std::uint32_t b = img.BucketBlock(kBucket, Entries(0, 3));
                                   img.SetBucketCount(b, 0xFFFFFFFF);
                                 },
                                 0},
                      DamageCase{"SecondBlockCountAbove127",
                                 [](DicImage& img) {
                                   img.BucketBlock(kBucket, Entries(0, 127));
                                   std::uint32_t b = img.BucketBlock(kBucket, Entries(127, 128));
                                   img.SetBucketCount(b, 200);
                                 },
                                 1001},
                      DamageCase{"NextCyclesToItself",
                                 [](DicImage& img) {
                                   std::uint32_t b = img.BucketBlock(kBucket, Entries(0, 127));
                                   img.SetBucketNext(b, b);
                                 },
                                 1001},
                      DamageCase{"NextCyclesOverTwoBlocks",
                                 [](DicImage& img) {
                                   std::uint32_t a = img.BucketBlock(kBucket, Entries(0, 127));
                                   std::uint32_t b = img.BucketBlock(kBucket, Entries(127, 254));
                                   img.SetBucketNext(b, a);
                                 },
                                 1200},
                      DamageCase{"NextPastTheEnd",
                                 [](DicImage& img) {
                                   std::uint32_t b = img.BucketBlock(kBucket, Entries(0, 127));
                                   img.SetBucketNext(b, img.End() + 4096);
                                 },
                                 1001},
                      DamageCase{"NextIntoTheLastBytes",
                                 [](DicImage& img) {
                                   std::uint32_t b = img.BucketBlock(kBucket, Entries(0, 127));
                                   img.SetBucketNext(
                                       b, img.End() - 100);  // fewer than 1024 bytes behind it
                                 },
                                 1001},
                      DamageCase{"HeadPastTheEnd",
                                 [](DicImage& img) { img.SetHead(kBucket, 0x7FFFFF00); }, 0}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hanjadb
