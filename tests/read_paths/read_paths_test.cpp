// The default dictionary read three ways: block by block through the OS's reads, from a view of
// the file, and from its image in memory; and a fourth: the image with every bucket block's
// entries in falling order (as no builder writes them, but an edited file may hold them). Every
// key of the word list, in both directions, and keys the dictionary does not hold get the same
// answers from each.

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

struct Answer {
  Result lookup, find, has;
  std::u16string list;
  bool operator==(const Answer& o) const {
    return lookup == o.lookup && find == o.find && has == o.has && list == o.list;
  }
};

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

Answer Ask(CDictionary& dict, const std::u16string& key) {
  Answer a;
  ValueUnit* out = nullptr;
  a.lookup = dict.Lookup(key.c_str(), &out, 0);
  if (out != nullptr) a.list = out;
  a.find = dict.Find(key.c_str(), &out);
  a.has = dict.HasEntry(key.c_str());
  return a;
}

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
  CDictionary byReads, byView, byImage, byReversed;
  {
    NoViews noViews;
    platform::FileApi* previous = platform::SetFileApiForTesting(&noViews);
    Result opened = byReads.Open(path.c_str(), 0);
    platform::SetFileApiForTesting(previous);
    ASSERT_EQ(opened, Result::kOk);
  }
  ASSERT_EQ(byView.Open(path.c_str(), 0), Result::kOk);
  byView.MapViews();  // else made at the 16th query
  ASSERT_NE(byView.viewLength(), 0u) << "the main dictionary was not mapped";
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
  for (const std::u16string& key : keys) {
    Answer reads = Ask(byReads, key);
    found += reads.lookup == Result::kOk ? 1 : 0;
    if (!(Ask(byView, key) == reads) || !(Ask(byImage, key) == reads) ||
        !(Ask(byReversed, key) == reads)) {
      if (++differ <= 5) ADD_FAILURE() << "answers differ for a key of " << key.size() << " units";
    }
  }
  EXPECT_EQ(differ, 0u);
  EXPECT_GT(found, keys.size() / 3) << "the word list's keys should mostly be found";
}

}  // namespace
}  // namespace hanjadb
