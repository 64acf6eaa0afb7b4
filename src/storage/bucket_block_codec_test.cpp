// A bucket block's entries: whether its hashes rise, and that searching a rising block finds
// what scanning it finds, for the layouts the builder writes and for others.

#include "storage/bucket_block_codec.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace hanjadb {
namespace {

struct BlockCase {
  const char* name;
  std::vector<std::uint32_t> hashes;  // the entries' hashes, in entry order
  std::uint32_t count;                // the count field (hashes.size() unless damaged)
  bool rising;                        // what Rising() says
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

// The hashes of bucket c's low byte 0xF2 (bucket 79), from q = first to q = last, every step-th.
std::vector<std::uint32_t> BucketHashes(std::uint32_t first, std::uint32_t last,
                                        std::uint32_t step = 1) {
  std::vector<std::uint32_t> v;
  for (std::uint32_t q = first; q <= last; q += step) v.push_back(q * 256 + 0xF2);
  return v;
}

std::vector<BlockCase> Cases() {
  std::vector<std::uint32_t> full = BucketHashes(0, 77);  // as built from a big word list
  std::vector<std::uint32_t> falling(full.rbegin(), full.rend());
  std::vector<std::uint32_t> shuffled = full;
  for (std::size_t i = 0; i + 7 < shuffled.size(); i += 7) std::swap(shuffled[i], shuffled[i + 5]);
  std::vector<std::uint32_t> twice = BucketHashes(0, 10);
  twice.insert(twice.begin() + 4, twice[4]);
  std::vector<std::uint32_t> beyond = BucketHashes(0, 126);
  beyond.push_back(127 * 256 + 0xF2);
  return {
      {"Empty", {}, 0, true},
      {"One", {9700}, 1, true},
      {"EveryHashOfTheBucket", full, 78, true},
      {"EveryThirdHash", BucketHashes(1, 77, 3), 26, true},
      {"OnlyTheLastHashes", BucketHashes(70, 77), 8, true},
      {"AFullBlock", BucketHashes(0, 126), 127, true},
      {"HashesOfOtherBuckets", {3, 40, 41, 500, 19936}, 5, true},
      {"Falling", falling, 78, false},
      {"Shuffled", shuffled, 78, false},
      {"AHashTwice", twice, 12, false},
      {"CountBeyondTheBlock", beyond, 128, false},
  };
}

std::vector<std::uint8_t> BlockOf(const BlockCase& c) {
  std::vector<std::uint8_t> bytes(format::kBucketBlockBytes + 8, 0);  // room for entry 127
  format::BucketBlockWriter block(bytes.data());
  for (std::uint32_t i = 0; i < c.hashes.size(); ++i) block.SetEntry(i, c.hashes[i], 1086 + i);
  block.SetCount(c.count);
  return bytes;
}

class BucketBlockSearchTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BucketBlockSearchTest, SearchFindsWhatTheScanFinds) {
  const BlockCase& c = GetParam();
  std::vector<std::uint8_t> bytes = BlockOf(c);
  format::BucketBlockView block(bytes.data());
  ASSERT_EQ(block.Rising(), c.rising);
  if (!block.sound()) return;  // no search or scan reads a block that is not sound
  // Every hash of the block, and hashes just beside each, below all and above all.
  std::vector<std::uint32_t> probes = {0, 1, 19936, 0x7FFFFFFF, 0xFFFFFFFF};
  for (std::uint32_t h : c.hashes) {
    probes.insert(probes.end(), {h - 1, h, h + 1, h + 256});
  }
  for (std::uint32_t h : probes) {
    std::uint32_t scanned = block.Find(h, false);
    std::uint32_t i = 0;
    while (i < c.hashes.size() && c.hashes[i] != h) ++i;
    ASSERT_EQ(scanned, i) << "hash " << h;
    if (c.rising) {
      EXPECT_EQ(block.Find(h, true), scanned) << "hash " << h;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BucketBlockSearchTest, ::testing::ValuesIn(Cases()),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hanjadb
