// The default dictionary read three ways: block by block through the OS's reads, from a view of
// the file, and from its image in memory; a fourth: the image with every bucket block's entries
// in falling order (as no builder writes them, but an edited file may hold them); and the first
// two once more through the index of long chains with every chain indexed. Every key of the word
// list, in both directions, and keys the dictionary does not hold get the same answers from each.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/file_api.h"
#include "storage/bucket_block_codec.h"
#include "storage/dictionary.h"
#include "storage/table_codec.h"
#include "support/value_lists.h"
#include "word_list.h"

namespace hanjadb {
namespace {

// Refuses views: a dictionary opened through it reads every block with the OS's reads.
class NoViews final : public platform::FileApiWrapper {
 public:
  NoViews() : FileApiWrapper(platform::SystemFileApi()) {}
  bool MapForReading(int, std::uint64_t, platform::MappedView* view) override {
    *view = platform::MappedView{};
    return false;
  }
};

std::u16string MainPath() {
  std::u16string path;
  for (const char* c = HANJADB_TEST_MAIN_DIC; *c != 0; ++c) path += static_cast<char16_t>(*c);
  return path;
}

using Answer = test::QueryAnswers;

// The image with the entries of every bucket block in reverse order.
std::vector<std::uint8_t> WithBucketEntriesReversed(std::vector<std::uint8_t> image) {
  for (std::uint32_t bucket = 0; bucket < format::kBucketCount; ++bucket) {
    std::uint32_t at = format::TableHead(image.data() + format::kTableOffset, bucket);
    while (at != 0) {
      format::BucketBlockWriter block(image.data() + at);
      std::uint32_t n = block.count();
      for (std::uint32_t i = 0; i < n / 2; ++i) {
        std::uint32_t j = n - 1 - i;
        std::uint32_t hash = block.hash(i), record = block.record(i);
        block.SetEntry(i, block.hash(j), block.record(j));
        block.SetEntry(j, hash, record);
      }
      at = block.next();
    }
  }
  return image;
}

Answer Ask(CDictionary& dict, const std::u16string& key) { return test::AskEveryQuery(dict, key); }

TEST(ReadPathsTest, EveryKeyOfTheDefaultDictionaryGetsOneAnswer) {
  std::vector<tool::SourcePair> pairs;
  std::vector<tool::SourceIssue> issues;
  ASSERT_TRUE(tool::ReadWordList(HANJADB_TEST_WORD_LIST, &pairs, &issues));
  std::set<std::u16string> keys;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const tool::SourcePair& p = pairs[i];
    keys.insert(p.word);
    keys.insert(p.counterpart);
    if (i % 8 != 0) continue;
    // Near misses: a key one unit longer, and one whose last unit differs.
    keys.insert(p.word + u"\u3131");
    std::u16string other = p.counterpart;
    other.back() = static_cast<char16_t>(other.back() ^ 1);
    keys.insert(other);
  }

  std::u16string path = MainPath();
  // Besides: reads and a view with every chain indexed at its first walk (CChainIndex).
  CDictionary byReads, byView, byImage, byReversed, byReadsIndexed, byViewIndexed;
  byReads.options.chainIndexAfter = CChainIndex::kNever;
  byView.options.chainIndexAfter = CChainIndex::kNever;
  byImage.options.chainIndexAfter = CChainIndex::kNever;
  byReversed.options.chainIndexAfter = CChainIndex::kNever;
  byReadsIndexed.options.chainIndexAfter = 0;
  byViewIndexed.options.chainIndexAfter = 0;
  // Without this, the file layer's views (refused only while opening) would be made at the
  // 16th query.
  byReads.options.views = false;
  byReadsIndexed.options.views = false;
  {
    NoViews noViews;
    platform::FileApi* previous = platform::SetFileApiForTesting(&noViews);
    Result opened = byReads.Open(path.c_str(), 0);
    Result openedIndexed = byReadsIndexed.Open(path.c_str(), 0);
    platform::SetFileApiForTesting(previous);
    ASSERT_EQ(opened, Result::kOk);
    ASSERT_EQ(openedIndexed, Result::kOk);
  }
  ASSERT_EQ(byView.Open(path.c_str(), 0), Result::kOk);
  byView.MapViews();  // else made at the 16th query
  ASSERT_NE(byView.viewLength(), 0u) << "the main dictionary was not mapped";
  ASSERT_EQ(byViewIndexed.Open(path.c_str(), 0), Result::kOk);
  byViewIndexed.MapViews();
  ASSERT_EQ(byReads.viewLength(), 0u);
  std::ifstream in(HANJADB_TEST_MAIN_DIC, std::ios::binary);
  std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  ASSERT_EQ(byImage.OpenImage(image.data(), static_cast<std::uint32_t>(image.size())),
            Result::kOk);
  std::vector<std::uint8_t> reversed = WithBucketEntriesReversed(image);
  ASSERT_NE(reversed, image);
  ASSERT_EQ(byReversed.OpenImage(reversed.data(), static_cast<std::uint32_t>(reversed.size())),
            Result::kOk);

  std::size_t found = 0, differ = 0;
  std::vector<Answer> byReadsAnswers;
  for (const std::u16string& key : keys) {
    Answer reads = Ask(byReads, key);
    found += reads.lookup == Result::kOk ? 1 : 0;
    if (!(Ask(byView, key) == reads) || !(Ask(byImage, key) == reads) ||
        !(Ask(byReversed, key) == reads)) {
      if (++differ <= 5) ADD_FAILURE() << "answers differ for a key of " << key.size() << " units";
    }
    byReadsAnswers.push_back(reads);
  }
  // Twice: the first pass indexes each chain at its first key, the second finds every key
  // through the index.
  for (int pass = 0; pass < 2; ++pass) {
    std::size_t i = 0;
    for (const std::u16string& key : keys) {
      const Answer& reads = byReadsAnswers[i++];
      if (!(Ask(byReadsIndexed, key) == reads) || !(Ask(byViewIndexed, key) == reads)) {
        if (++differ <= 5) {
          ADD_FAILURE() << "answers through the chain index differ for a key of " << key.size()
                        << " units (pass " << pass << ")";
        }
      }
    }
  }
  EXPECT_EQ(byReadsIndexed.chainIndex().chains(), byViewIndexed.chainIndex().chains());
  EXPECT_GT(byViewIndexed.chainIndex().chains(), 19000u) << "nearly every chain is walked";
  EXPECT_EQ(differ, 0u);
  EXPECT_GT(found, keys.size() / 3) << "the word list's keys should mostly be found";
}

}  // namespace
}  // namespace hanjadb
