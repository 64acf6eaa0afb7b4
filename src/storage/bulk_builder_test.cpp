#include "storage/bulk_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "storage/dictionary_builder.h"
#include "storage/dictionary_checker.h"
#include "support/test_files.h"

namespace hanjadb {
namespace {

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;
using Bytes = std::vector<std::uint8_t>;

// The file in memory.
class MemoryOutput : public CBulkBuilder::Output {
 public:
  bool Append(const std::uint8_t* data, std::size_t size) override {
    if (failAfter_ == 0) return false;
    --failAfter_;
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
    if (offset + size > bytes.size()) return false;
    std::copy(data, data + size, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  }
  void FailAfter(int appends) { failAfter_ = appends; }

  Bytes bytes;

 private:
  int failAfter_ = -1;
};

// What the builder in memory makes of the pairs: each pair as (word, counterpart), then each as
// (counterpart, word), the rule's order when asked.
Bytes InMemory(const Pairs& pairs, bool rule, CDictionaryBuilder::ReadingOrder* order,
               std::size_t* keys, std::size_t* values) {
  CDictionaryBuilder builder;
  for (const auto& [w, c] : pairs) builder.Add(w, c);
  for (const auto& [w, c] : pairs) builder.Add(c, w);
  if (rule) *order = builder.OrderReadingsForWordStart();
  *keys = builder.keys();
  *values = builder.values();
  return builder.Build();
}

std::u16string Syllables(std::mt19937& random, const std::u16string& from, int n) {
  std::u16string s;
  for (int i = 0; i < n; ++i) s.push_back(from[random() % from.size()]);
  return s;
}

// count pairs of Hangul words and Hanja words from few syllables and characters (so that
// words repeat, pairs repeat in both directions, lists grow long and chains hold many keys),
// among them readings the initial sound rule changes (녀, 로, 리, 률...).
Pairs Random(int count, unsigned seed) {
  std::mt19937 random(seed);
  const std::u16string hangul = u"녀뇨뉴니라려례료류리로루르가나다여이노누률렬열율한국";
  const std::u16string hanja = u"女汝老勞利理來冷律列韓國家歌大小";
  Pairs pairs;
  for (int i = 0; i < count; ++i) {
    int n = 1 + static_cast<int>(random() % 3);
    std::u16string a = Syllables(random, hangul, n), b = Syllables(random, hanja, n);
    if (random() % 8 == 0) {
      pairs.emplace_back(b, a);  // the Hanja side first
    } else {
      pairs.emplace_back(a, b);
    }
    if (random() % 16 == 0) pairs.push_back(pairs[random() % pairs.size()]);  // a repeat
  }
  return pairs;
}

struct Case {
  const char* name;
  Pairs pairs;
};

std::vector<Case> Cases() {
  Pairs longList;
  for (int i = 0; i < 130; ++i) {
    longList.emplace_back(u"한", std::u16string(1, static_cast<char16_t>(0x4E00 + i)));
  }
  Pairs manyKeys;  // keys of one length, many of them in each chain
  for (int i = 0; i < 3000; ++i) {
    manyKeys.emplace_back(std::u16string{u'가', static_cast<char16_t>(0xAC00 + i)},
                          std::u16string{u'一', static_cast<char16_t>(0x4E00 + i % 700)});
  }
  Pairs lengths;
  for (int n = 1; n <= 15; ++n) {
    lengths.emplace_back(std::u16string(n, u'녀'), std::u16string(n, u'女'));
    lengths.emplace_back(std::u16string(n, u'a'), std::u16string(n, u'b'));
  }
  return {
      {"Nothing", {}},
      {"RepeatsAndBothDirections",
       {{u"한국", u"韓國"}, {u"한국", u"韓國"}, {u"韓國", u"한국"}, {u"한국", u"寒國"},
        {u"국가", u"國家"}, {u"國家", u"국가"}, {u"국가", u"國歌"}}},
      // 女 and 汝 have only readings the rule changes: both give 여 (new) their key; 老 keeps
      // 노 first; 利 gets 이, which a pair names already.
      {"InitialSoundRule",
       {{u"녀", u"女"}, {u"녀", u"汝"}, {u"로", u"老"}, {u"노", u"老"}, {u"리", u"利"},
        {u"이", u"移"}, {u"녀자", u"女子"}, {u"비률", u"比率"}}},
      {"ListLongerThanOneBlock", longList},
      {"ManyKeysPerChain", manyKeys},
      {"EveryLength", lengths},
      {"RandomWords", Random(20000, 7)},
  };
}

class BulkBuilderTest : public ::testing::TestWithParam<Case> {};

// The same bytes and figures as the builder in memory, with the pairs held in memory, spilled
// into a scratch file in many pieces, and laid out one partition at a time.
TEST_P(BulkBuilderTest, WritesWhatTheBuilderInMemoryWrites) {
  const Case& c = GetParam();
  test::TempDir dir;
  for (bool rule : {false, true}) {
    CDictionaryBuilder::ReadingOrder order;
    std::size_t keys = 0, values = 0;
    Bytes expected = InMemory(c.pairs, rule, &order, &keys, &values);
    for (std::size_t batch : {CBulkBuilder::kBatchBytes, std::size_t{4096}, std::size_t{1}}) {
      SCOPED_TRACE(std::string(rule ? "rule" : "no rule") + ", batch " + std::to_string(batch));
      CBulkBuilder bulk(test::ApiPath(dir.File("out.dic")), batch);
      for (const auto& [w, cp] : c.pairs) ASSERT_TRUE(bulk.Add(w, cp));
      MemoryOutput out;
      CBulkBuilder::Figures figures;
      ASSERT_TRUE(bulk.Write(out, rule, &figures)) << bulk.error();
      EXPECT_EQ(out.bytes, expected);
      EXPECT_EQ(figures.bytes, expected.size());
      EXPECT_EQ(figures.keys, keys);
      EXPECT_EQ(figures.values, values);
      EXPECT_EQ(figures.reading.reordered, order.reordered);
      EXPECT_EQ(figures.reading.added, order.added);
    }
    CheckReport report = CDictionaryChecker::CheckImage(expected.data(), expected.size(), {});
    EXPECT_TRUE(report.sound());
  }
  // Scratch files leave nothing behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Inputs, BulkBuilderTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Failures say why and stop: a pair the format cannot store, a scratch file that cannot be made,
// an output that fails.
TEST(BulkBuilderFailureTest, SaysWhy) {
  test::TempDir dir;
  {
    CBulkBuilder bulk(test::ApiPath(dir.File("out.dic")));
    EXPECT_FALSE(bulk.Add(u"한국", u"韓"));
    EXPECT_FALSE(bulk.Add(u"", u""));
    EXPECT_TRUE(bulk.error().empty());  // refused, not failed
  }
  {
    CBulkBuilder bulk(test::ApiPath(dir.File("no such folder/out.dic")), 1);
    EXPECT_FALSE(bulk.Add(u"한국", u"韓國"));
    EXPECT_NE(bulk.error().find("scratch"), std::string::npos) << bulk.error();
    MemoryOutput out;
    CBulkBuilder::Figures figures;
    EXPECT_FALSE(bulk.Write(out, false, &figures));
  }
  {
    CBulkBuilder bulk(test::ApiPath(dir.File("out.dic")));
    for (const auto& [w, c] : Random(2000, 3)) ASSERT_TRUE(bulk.Add(w, c));
    MemoryOutput out;
    out.FailAfter(3);
    CBulkBuilder::Figures figures;
    EXPECT_FALSE(bulk.Write(out, true, &figures));
    EXPECT_EQ(bulk.error(), "cannot write the output");
  }
}

}  // namespace
}  // namespace hanjadb
