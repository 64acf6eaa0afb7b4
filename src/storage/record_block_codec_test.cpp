// Finding a key's group in a record block: the walk that stops at the key's group (for blocks
// known sound) finds the group that the whole walk finds.

#include "storage/record_block_codec.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/dic_image.h"
#include "support/value_lists.h"

namespace hanjadb {
namespace {

using test::DicImage;
using test::Group;
using test::GroupSpec;
using test::OneUnitValues;

struct SoundBlockCase {
  const char* name;
  std::vector<GroupSpec> groups;
  std::vector<std::u16string> keys;  // looked for, besides every key of the block
};

void PrintTo(const SoundBlockCase& c, std::ostream* os) { *os << c.name; }

class FindKeyGroupTest : public ::testing::TestWithParam<SoundBlockCase> {};

TEST_P(FindKeyGroupTest, StoppingAtTheKeyFindsWhatTheWholeWalkFinds) {
  const SoundBlockCase& c = GetParam();
  DicImage image;
  std::uint32_t at = image.RecordBlock(c.groups);
  format::RecordBlockView block(image.bytes().data() + at);
  ASSERT_TRUE(format::RecordBlockSound(block));
  std::vector<std::u16string> keys = c.keys;
  for (const GroupSpec& g : c.groups) keys.push_back(g.key);
  for (const std::u16string& key : keys) {
    int n = static_cast<int>(key.size());
    int whole = format::FindKeyGroup(block, key.c_str(), n);
    EXPECT_NE(whole, format::kUnsoundBlock);
    EXPECT_EQ(format::FindKeyGroupInSoundBlock(block, key.c_str(), n), whole)
        << "key of " << n << " units";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, FindKeyGroupTest,
    ::testing::Values(
        SoundBlockCase{"Empty", {}, {u"a", u"ab"}},
        SoundBlockCase{"FullWithOneKey", {Group(u"a", OneUnitValues(58))}, {u"b", u"aa"}},
        SoundBlockCase{"KeysOfSeveralLengths",
                       {Group(u"ab", {u"cd"}), Group(u"a", {u"b", u"c"}), Group(u"abc"),
                        Group(u"ab\u0101", {u"xyz"}, true), Group(u"x", {u"y"})},
                       {u"abd", u"b", u"abcd", u"ab\u0102"}},
        // A key's second group in one block is not where its list goes on: the first counts.
        SoundBlockCase{"AKeyTwice", {Group(u"ab", {u"c1"}), Group(u"ab", {u"c2"})}, {u"ba"}},
        SoundBlockCase{"SameFirstUnits", {Group(u"abc", {u"def"}), Group(u"abd", {u"ghi"})},
                       {u"abe", u"ab"}}),
    [](const ::testing::TestParamInfo<SoundBlockCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace hanjadb
