#include "storage/dictionary_builder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dictionary_set/dictionary_set.h"
#include "storage/bucket_block_codec.h"
#include "storage/dictionary.h"
#include "storage/dictionary_checker.h"
#include "storage/key_hash.h"
#include "storage/table_codec.h"
#include "support/test_files.h"
#include "support/value_lists.h"

namespace hanjadb {
namespace {

using Lists = std::map<std::u16string, test::ValueList>;

std::u16string Units(char16_t first, int n) {
  std::u16string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(first + i));
  return s;
}

// n values of length len, all different, starting at unit first.
test::ValueList Values(char16_t first, int count, int len) {
  test::ValueList values;
  for (int i = 0; i < count; ++i)
    values.push_back(Units(static_cast<char16_t>(first + i * len), len));
  return values;
}

std::string Problems(const CheckReport& report) {
  std::string s;
  for (const CheckProblem& p : report.problems)
    s += std::to_string(p.offset) + ": " + p.message + "\n";
  return s;
}

// Builds lists into a file, checks it and reads every list back through CDictionary.
void ExpectBuiltAndRead(const Lists& lists) {
  CDictionaryBuilder builder;
  for (const auto& [key, values] : lists) {
    ASSERT_TRUE(builder.AddKey(key));
    for (const std::u16string& v : values) ASSERT_TRUE(builder.Add(key, v));
  }
  std::vector<std::uint8_t> image = builder.Build();
  CheckReport report = CDictionaryChecker::CheckImage(image.data(), image.size(), CheckOptions{});
  ASSERT_TRUE(report.sound()) << Problems(report);
  EXPECT_EQ(report.unreferencedBlocks, 0u);
  EXPECT_EQ(report.danglingContinued, 0u);
  EXPECT_EQ(report.keys, lists.size());

  test::TempDir dir;
  std::u16string path = test::ApiPath(dir.File("built.dic"));
  ASSERT_TRUE(builder.WriteFile(path.c_str()));
  EXPECT_EQ(test::ReadFileBytes(dir.File("built.dic")), image);
  CDictionary dictionary;
  ASSERT_EQ(dictionary.Open(path.c_str(), 0), Result::kOk);
  for (const auto& [key, values] : lists) {
    SCOPED_TRACE(std::string(key.begin(), key.end()));
    std::optional<test::ValueList> read = test::LookupList(dictionary, key);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, values);
  }
  dictionary.Close();
}

TEST(DictionaryBuilderTest, ListsReadBackInOrder) {
  // Two-unit keys with one hash value (0x61 * 100 + 0xC8 = 0x62 * 100 + 0x64), so that they
  // share a chain.
  const std::u16string k1 = u"\u0061\u00C8";
  const std::u16string k2 = u"\u0062\u0064";
  struct Case {
    const char* name;
    Lists lists;
  };
  const Case cases[] = {
      {"one pair", {{u"ab", {u"cd"}}, {u"cd", {u"ab"}}}},
      {"empty list", {{u"ab", {}}, {u"x", {u"y"}}}},
      {"one-unit key with exactly one block of values", {{u"a", Values(0x4E00, 58, 1)}}},
      {"one-unit key one value past a block", {{u"a", Values(0x4E00, 59, 1)}}},
      {"list over four blocks", {{u"a", Values(0x4E00, 200, 1)}}},
      {"fifteen-unit key, many values", {{Units(0x3131, 15), Values(0x4E00, 7, 15)}}},
      {"colliding keys, long and short lists",
       {{k1, Values(0x4E00, 40, 2)}, {k2, Values(0x5E00, 3, 2)}, {u"k", {u"l"}}}},
      {"many keys of one chain",
       [&] {
         Lists l;
         // Keys (a, b) with a * 100 + b constant share one hash.
         for (int i = 0; i < 40; ++i) {
           std::u16string key{static_cast<char16_t>(0x100 + i),
                              static_cast<char16_t>(0x3000 - 100 * i)};
           l[key] = Values(static_cast<char16_t>(0x4E00 + 8 * i), 1 + i % 7, 2);
         }
         return l;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectBuiltAndRead(c.lists);
  }
}

TEST(DictionaryBuilderTest, RefusesUnstorablePairsAndDropsDuplicates) {
  struct Case {
    std::u16string key, value;
    bool accepted;
  };
  const Case cases[] = {
      {u"ab", u"cd", true},
      {u"ab", u"cd", true},  // a duplicate is accepted, not added
      {u"ab", u"ab", false},
      {u"ab", u"c", false},
      {u"", u"", false},
      {Units(u'a', 16), Units(u'A', 16), false},
      {Units(u'a', 15), Units(u'A', 15), true},
  };
  CDictionaryBuilder builder;
  for (const Case& c : cases) EXPECT_EQ(builder.Add(c.key, c.value), c.accepted);
  EXPECT_EQ(builder.keys(), 2u);
  EXPECT_EQ(builder.values(), 2u);
  EXPECT_FALSE(builder.AddKey(u""));
  EXPECT_FALSE(builder.AddKey(Units(u'a', 16)));
}

// The checker hands out each list as the reader sees it; Append keeps a repeated value, as a
// user dictionary may hold one.
TEST(DictionaryBuilderTest, AppendKeepsRepeatsAndListsComeBack) {
  CDictionaryBuilder builder;
  ASSERT_TRUE(builder.Add(u"a", u"b"));
  ASSERT_TRUE(builder.Append(u"a", u"c"));
  ASSERT_TRUE(builder.Append(u"a", u"b"));
  ASSERT_TRUE(builder.AddKey(u"zz"));
  for (const std::u16string& v : Values(0x4E00, 100, 1)) ASSERT_TRUE(builder.Add(u"d", v));
  EXPECT_EQ(builder.values(), 103u);
  std::vector<std::uint8_t> image = builder.Build();
  CheckOptions options;
  options.lists = true;
  CheckReport report = CDictionaryChecker::CheckImage(image.data(), image.size(), options);
  ASSERT_TRUE(report.sound()) << Problems(report);
  std::map<std::u16string, std::u16string> lists;
  for (const KeyValues& kv : report.lists) lists[kv.key] = kv.values;
  EXPECT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists[u"a"], u"bcb");
  EXPECT_EQ(lists[u"zz"], u"");
  EXPECT_EQ(lists[u"d"], test::JoinValues(Values(0x4E00, 100, 1)));
  EXPECT_EQ(report.emptyKeys, 1u);
}

// A two-unit key with first unit a whose hash is 7000: all such keys share one record chain.
std::u16string KeyOfChain7000(int a) {
  int b = ((7000 - a * 100) % kHashModulus + kHashModulus) % kHashModulus;
  return std::u16string{static_cast<char16_t>(a), static_cast<char16_t>(b == 0 ? kHashModulus : b)};
}

// Every hash value has a chain (one-unit keys 1 to 19,937 hash to every value): each bucket's
// block holds its 77 or 78 hashes in rising order, which look-ups of a view may search.
TEST(DictionaryBuilderTest, BucketBlocksHoldTheirHashesRising) {
  CDictionaryBuilder builder;
  for (int u = 1; u <= kHashModulus; ++u) {
    ASSERT_TRUE(builder.Add(std::u16string(1, static_cast<char16_t>(u)), u"\uAC00"));
  }
  std::vector<std::uint8_t> image = builder.Build();
  CKeyHash hasher;
  std::uint32_t hashes = 0;
  for (std::uint32_t bucket = 0; bucket < 256; ++bucket) {
    std::uint32_t head = format::TableHead(image.data() + format::kTableOffset, bucket);
    ASSERT_NE(head, 0u);
    format::BucketBlockView block(image.data() + head);
    EXPECT_EQ(block.next(), 0u) << "one block per bucket";
    EXPECT_TRUE(block.Rising()) << "bucket " << bucket;
    for (std::uint32_t i = 0; i < block.count(); ++i) {
      EXPECT_EQ(hasher.ReverseBits(block.hash(i), 8), static_cast<int>(bucket));
    }
    hashes += block.count();
  }
  EXPECT_EQ(hashes, static_cast<std::uint32_t>(kHashModulus));
}

TEST(DictionaryBuilderTest, PacksOneChainDensely) {
  // 1000 keys of one record chain, groups of 5 to 9 units. Smallest groups go first, so the last
  // blocks of each group size keep a few units free.
  CDictionaryBuilder builder;
  for (int i = 0; i < 1000; ++i) {
    std::u16string key = KeyOfChain7000(0x100 + i);
    for (const std::u16string& v : Values(static_cast<char16_t>(0x4E00 + 2 * i), 1 + i % 3, 2)) {
      ASSERT_TRUE(builder.Add(key, v));
    }
  }
  std::vector<std::uint8_t> image = builder.Build();
  CheckReport report = CDictionaryChecker::CheckImage(image.data(), image.size(), CheckOptions{});
  ASSERT_TRUE(report.sound()) << Problems(report);
  EXPECT_EQ(report.chains, 1u);
  EXPECT_GT(report.fill(), 0.93);
}

// A look-up reads its chain from the head to its key's block, so the builder puts the keys
// input methods convert (Hangul) first, each kind's smallest groups first, and lists that need
// blocks of their own last, whatever order they were added in. (The group sizes leave no gap a
// later group could fill, so the chain order is exactly the order of kinds.)
TEST(DictionaryBuilderTest, ChainPutsHangulAndSmallGroupsFirst) {
  struct Kind {
    const char* name;
    int firstUnit;  // of the keys
    int values;     // per key
  };
  const Kind added[] = {
      {"hanja, 1 value", 0x4E00, 1},   {"long list", 0x5E00, 40},
      {"hangul, 2 values", 0xAC00, 2}, {"hanja, 3 values", 0x5000, 3},
      {"hangul, 1 value", 0xB000, 1},
  };
  const char* expected[] = {"hangul, 1 value", "hangul, 2 values", "hanja, 1 value",
                            "hanja, 3 values", "long list"};
  std::map<std::u16string, std::string> kindOf;
  CDictionaryBuilder builder;
  for (const Kind& kind : added) {
    int keys = kind.values == 40 ? 1 : 12;
    for (int i = 0; i < keys; ++i) {
      std::u16string key = KeyOfChain7000(kind.firstUnit + i);
      kindOf[key] = kind.name;
      for (const std::u16string& v : Values(static_cast<char16_t>(0x6000 + 64 * i), kind.values, 2))
        ASSERT_TRUE(builder.Add(key, v));
    }
  }
  std::vector<std::uint8_t> image = builder.Build();
  CheckOptions options;
  options.lists = true;
  CheckReport report = CDictionaryChecker::CheckImage(image.data(), image.size(), options);
  ASSERT_TRUE(report.sound()) << Problems(report);
  ASSERT_EQ(report.chains, 1u);
  std::vector<std::string> order;  // kinds in chain order, each once
  for (const KeyValues& kv : report.lists) {
    if (order.empty() || order.back() != kindOf[kv.key]) order.push_back(kindOf[kv.key]);
  }
  EXPECT_EQ(order, std::vector<std::string>(std::begin(expected), std::end(expected)));
}

// The key of two units a, b whose format hash is hash ((a * 100 + b) mod 19,937).
std::u16string KeyOfChain(std::uint32_t hash, int a) {
  int b = ((static_cast<int>(hash) - a * 100) % kHashModulus + kHashModulus) % kHashModulus;
  return std::u16string{static_cast<char16_t>(a), static_cast<char16_t>(b == 0 ? kHashModulus : b)};
}

// Whether every chain of image has its blocks one behind the other in chain order; *longer counts
// the chains of more than one block.
::testing::AssertionResult ChainsLieInARow(const std::vector<std::uint8_t>& image,
                                           std::size_t* longer) {
  *longer = 0;
  for (std::uint32_t bucket = 0; bucket < 256; ++bucket) {
    for (std::uint32_t at = format::TableHead(image.data() + format::kTableOffset, bucket); at != 0;
         at = format::BucketBlockView(image.data() + at).next()) {
      format::BucketBlockView block(image.data() + at);
      for (std::uint32_t i = 0; i < block.count(); ++i) {
        std::uint32_t offset = block.record(i);
        std::uint32_t next = format::RecordBlockView(image.data() + offset).next();
        if (next != 0) ++*longer;
        for (; next != 0; next = format::RecordBlockView(image.data() + offset).next()) {
          if (next != offset + format::kRecordBlockBytes) {
            return ::testing::AssertionFailure()
                   << "hash " << block.hash(i) << ": block " << offset << " links to " << next;
          }
          offset = next;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The builder (and so `hanjadb compact`, which rebuilds a file's lists through it) lays each
// chain's blocks one behind the other, so every key's blocks follow each other in the file,
// whatever order the pairs came in: chains of many blocks, lists of several blocks between
// small groups, pairs of many chains added in turn (as a user dictionary's edits leave them).
TEST(DictionaryBuilderTest, EachChainsBlocksLieInARow) {
  struct Case {
    const char* name;
    int chains;     // hashes 7000 on
    int keys;       // per chain
    int longLists;  // per chain, of 40 values each
  };
  for (const Case& c : {Case{"one chain, long lists among small groups", 1, 200, 3},
                        Case{"many chains of several blocks", 50, 30, 0},
                        Case{"many chains with long lists", 20, 40, 2}}) {
    SCOPED_TRACE(c.name);
    CDictionaryBuilder builder;
    // Key by key across the chains: no chain's pairs come together.
    for (int k = 0; k < c.keys + c.longLists; ++k) {
      for (int h = 0; h < c.chains; ++h) {
        std::u16string key = KeyOfChain(7000 + static_cast<std::uint32_t>(h), 0x4E00 + k);
        int values = k < c.longLists ? 40 : 1 + k % 3;
        for (const std::u16string& v : Values(static_cast<char16_t>(0xAC00 + 2 * k), values, 2)) {
          ASSERT_TRUE(builder.Add(key, v));
        }
      }
    }
    std::vector<std::uint8_t> image = builder.Build();
    CheckReport report = CDictionaryChecker::CheckImage(image.data(), image.size(), CheckOptions{});
    ASSERT_TRUE(report.sound()) << Problems(report);
    EXPECT_EQ(report.chains, static_cast<std::size_t>(c.chains));
    std::size_t longer = 0;
    EXPECT_TRUE(ChainsLieInARow(image, &longer));
    EXPECT_EQ(longer, static_cast<std::size_t>(c.chains)) << "every chain takes several blocks";
  }
}

// A built file serves as a user dictionary too (compacting one): the editing code extends and
// shortens its lists, and the file stays sound.
TEST(DictionaryBuilderTest, BuiltFileTakesEdits) {
  test::TempDir dir;
  std::u16string mainPath = test::ApiPath(dir.File("main.dic"));
  std::u16string userPath = test::ApiPath(dir.File("user.dic"));
  CDictionaryBuilder main;
  ASSERT_TRUE(main.Add(u"가", u"家"));
  ASSERT_TRUE(main.Add(u"家", u"가"));
  ASSERT_TRUE(main.WriteFile(mainPath.c_str()));
  CDictionaryBuilder user;
  for (const std::u16string& v : Values(0x4E00, 70, 1)) {
    ASSERT_TRUE(user.Add(u"가", v));
    ASSERT_TRUE(user.Add(v, u"가"));
  }
  ASSERT_TRUE(user.WriteFile(userPath.c_str()));

  CDictionarySet set;
  ASSERT_EQ(set.Open(mainPath.c_str(), userPath.c_str()), Result::kOk);
  ASSERT_EQ(set.AddWord(u"가", u"假"), Result::kOk);
  ASSERT_EQ(set.AddWordAt(u"가", u"街", 0), Result::kOk);
  ASSERT_EQ(set.DeleteWord(u"가", u"\u4E01"), Result::kOk);
  std::u16string list = set.GetCandidates(u"가", 0);
  set.CloseAll();
  EXPECT_EQ(list.size(), 71u);
  EXPECT_EQ(list.front(), u'街');
  EXPECT_EQ(list.back(), u'假');

  CheckReport report;
  CheckOptions options;
  options.pairs = true;
  ASSERT_EQ(CDictionaryChecker::CheckFile(userPath.c_str(), options, &report), Result::kOk);
  EXPECT_TRUE(report.sound()) << Problems(report);
  EXPECT_TRUE(report.pairProblems.empty());
}

}  // namespace
}  // namespace hanjadb
