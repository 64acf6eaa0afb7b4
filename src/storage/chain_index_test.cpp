#include "storage/chain_index.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/chain_walk.h"
#include "storage/dictionary.h"
#include "storage/key_hash.h"
#include "support/dic_image.h"
#include "support/recording_file_api.h"
#include "support/value_lists.h"

namespace hanjadb {
namespace {

namespace fs = std::filesystem;
using test::DicImage;
using test::Group;
using test::GroupSpec;
using test::ImageFile;
using test::ValueList;
using Word = std::u16string;

constexpr std::uint32_t kHash = 5000;   // the chain most layouts use
constexpr std::uint32_t kOther = 5001;  // a second chain

// The i-th two-unit key whose format hash is hash: (a * 100 + b) mod 19937 = hash.
Word KeyOf(int i, std::uint32_t hash = kHash) {
  std::uint32_t a = 0x4E00 + static_cast<std::uint32_t>(i);
  std::uint32_t b = (hash % 19937u + 19937u - a * 100u % 19937u) % 19937u;
  if (b == 0) b = 19937;
  return Word{static_cast<char16_t>(a), static_cast<char16_t>(b)};
}

// Two-unit values.
Word ValueOf(int i) { return Word{u'가', static_cast<char16_t>(u'가' + i)}; }
ValueList Values(int first, int count) {
  ValueList v;
  for (int i = 0; i < count; ++i) v.push_back(ValueOf(first + i));
  return v;
}

// Three values each: six groups of 9 units fill 54 of a block's 60 units.
GroupSpec Small(int key, std::uint32_t hash = kHash, bool continued = false) {
  return Group(KeyOf(key, hash), Values(key % 7, 3), continued);
}

// Keys of hash that share one tag: the first i with a tag some earlier key of the range has.
std::pair<int, int> SameTag(std::uint32_t hash, int from) {
  std::vector<int> byTag(1 << 16, -1);
  for (int i = from;; ++i) {
    Word k = KeyOf(i, hash);
    std::uint16_t tag = CChainIndex::Tag(k.c_str(), 2);
    if (byTag[tag] >= 0) return {byTag[tag], i};
    byTag[tag] = i;
  }
}

// A chain of blocks appended one after the other, each linked to the next, registered under
// the hash of its first group's key. Returns the offsets.
std::vector<std::uint32_t> Chain(DicImage& img, const std::vector<std::vector<GroupSpec>>& blocks) {
  std::vector<std::uint32_t> at;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::uint32_t next = i + 1 < blocks.size() ? img.End() + test::kRecordBlockBytes : 0;
    at.push_back(img.RecordBlock(blocks[i], next));
  }
  img.Register(blocks[0][0].key, at[0]);
  return at;
}

// Twenty full blocks of six small groups: keys 0 to 119.
std::vector<std::vector<GroupSpec>> TwentyBlocks() {
  std::vector<std::vector<GroupSpec>> blocks(20);
  for (int k = 0; k < 120; ++k) blocks[k / 6].push_back(Small(k));
  return blocks;
}

struct Layout {
  const char* name;
  std::function<void(DicImage&)> make;
  std::vector<Word> keys;  // asked besides keys 0 to 150 of both hashes
  bool indexable;          // every chain sound: the index takes it
};

std::vector<Layout> Layouts() {
  auto [tagA, tagB] = SameTag(kHash, 200);
  auto [tagC, tagD] = SameTag(kHash, tagB + 1);
  return {
      {"TwentyBlocks", [](DicImage& img) { Chain(img, TwentyBlocks()); }, {}, true},
      {"ListsSpreadOverTheChain",
       [](DicImage& img) {
         auto blocks = TwentyBlocks();
         // Key 300 in blocks 2, 9 and 17 (the flag set in the first two); key 301 continued in
         // block 5 with no later group; key 302 with an empty group; key 303 ended in block 3
         // and again in block 14 (never reached); key 304 in blocks 4 and 6, then in block 18.
         blocks[2].back() = Group(KeyOf(300), Values(0, 2), true);
         blocks[9].back() = Group(KeyOf(300), Values(2, 2), true);
         blocks[17].back() = Group(KeyOf(300), Values(4, 2));
         blocks[5].back() = Group(KeyOf(301), Values(6, 2), true);
         blocks[12].back() = Group(KeyOf(302));
         blocks[3].back() = Group(KeyOf(303), Values(8, 1));
         blocks[14].back() = Group(KeyOf(303), Values(9, 1));
         blocks[4].back() = Group(KeyOf(304), Values(10, 1), true);
         blocks[6].back() = Group(KeyOf(304), Values(11, 1));
         blocks[18].back() = Group(KeyOf(304), Values(12, 1));
         // Two groups of key 305 in one block: the first one counts.
         blocks[7].back() = Group(KeyOf(305), Values(13, 1), true);
         blocks[7].push_back(Group(KeyOf(305), Values(14, 1)));
         blocks[11].back() = Group(KeyOf(305), Values(15, 1));
         Chain(img, blocks);
       },
       {KeyOf(300), KeyOf(301), KeyOf(302), KeyOf(303), KeyOf(304), KeyOf(305)},
       true},
      {"KeysOfOneTag",
       [=](DicImage& img) {
         auto blocks = TwentyBlocks();
         blocks[3].back() = Group(KeyOf(tagA), Values(0, 1), true);
         blocks[8].back() = Group(KeyOf(tagB), Values(1, 1));
         blocks[15].back() = Group(KeyOf(tagA), Values(2, 1));
         blocks[16].back() = Group(KeyOf(tagC), Values(3, 1));  // tagD is absent
         Chain(img, blocks);
       },
       {KeyOf(tagA), KeyOf(tagB), KeyOf(tagC), KeyOf(tagD)},
       true},
      {"TwoChainsInterleaved",
       [](DicImage& img) {
         std::vector<std::uint32_t> a, b;
         for (int i = 0; i < 12; ++i) {
           std::vector<GroupSpec> ga, gb;
           for (int k = 0; k < 6; ++k) {
             ga.push_back(Small(6 * i + k));
             gb.push_back(Small(6 * i + k, kOther));
           }
           a.push_back(img.RecordBlock(ga));
           b.push_back(img.RecordBlock(gb));
         }
         for (int i = 0; i + 1 < 12; ++i) {
           img.SetRecordNext(a[i], a[i + 1]);
           img.SetRecordNext(b[i], b[i + 1]);
         }
         img.Register(KeyOf(0), a[0]);
         img.Register(KeyOf(0, kOther), b[0]);
       },
       {},
       true},
      {"UnsoundBlockInTheMiddle",
       [](DicImage& img) { img.SetUsed(Chain(img, TwentyBlocks())[10], 61); }, {}, false},
      {"KeyLengthZeroInTheMiddle",
       [](DicImage& img) { img.SetUnit(Chain(img, TwentyBlocks())[12], 9, 0x0003); }, {}, false},
      {"LinkBackToTheThirdBlock",
       [](DicImage& img) {
         auto at = Chain(img, TwentyBlocks());
         img.SetRecordNext(at.back(), at[2]);
       },
       {},
       false},
      {"LinkOffTheGrid",
       [](DicImage& img) {
         auto at = Chain(img, TwentyBlocks());
         img.SetRecordNext(at[12], at[13] + 2);
       },
       {},
       false},
      {"LinkPastTheEnd",
       [](DicImage& img) {
         auto at = Chain(img, TwentyBlocks());
         img.SetRecordNext(at[12], img.End() + 128 * 40);
       },
       {},
       false},
      {"FileCutInTheChain",
       [](DicImage& img) {
         auto at = Chain(img, TwentyBlocks());
         img.Resize(at[15] + 60);
       },
       {},
       false},
  };
}

using Answer = test::QueryAnswers;
Answer Ask(CDictionary& d, const Word& key) { return test::AskEveryQuery(d, key); }

std::vector<Word> KeysOf(const Layout& layout) {
  std::vector<Word> keys = layout.keys;
  for (int i = 0; i <= 150; ++i) {
    keys.push_back(KeyOf(i));
    keys.push_back(KeyOf(i, kOther));
  }
  return keys;
}

// The 128 bytes of one record block holding groups, linked to next.
test::Bytes BlockBytes(const std::vector<GroupSpec>& groups, std::uint32_t next) {
  DicImage one;
  std::uint32_t at = one.RecordBlock(groups, next);
  return test::Bytes(one.bytes().begin() + at, one.bytes().begin() + at + test::kRecordBlockBytes);
}

// Writes bytes into the file at offset, past its end too, as another program writes.
void WriteAt(const fs::path& path, std::uint32_t offset, const test::Bytes& bytes) {
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(offset);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good());
}

// A fixed file's mtime far in the past: live dictionaries trust their stamp only then.
void Age(const fs::path& path) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

class ChainIndexLayoutTest : public ::testing::TestWithParam<Layout> {};

// Every key, asked three times (the first walk builds the index, the next ones go through it),
// answers as the walk from the head answers, through reads and in place, for a fixed and a live
// file; the index takes exactly the sound chains.
TEST_P(ChainIndexLayoutTest, AnswersAsTheWalkFromTheHead) {
  const Layout& layout = GetParam();
  DicImage img;
  layout.make(img);
  ImageFile file(img);
  Age(file.path());
  std::vector<Word> keys = KeysOf(layout);

  CDictionary reference;
  reference.options.chainIndexAfter = CChainIndex::kNever;
  ASSERT_EQ(reference.Open(file.apiPath().c_str(), 0), Result::kOk);
  std::vector<Answer> expected;
  for (const Word& k : keys) expected.push_back(Ask(reference, k));

  struct Path {
    const char* name;
    bool image;
    Sharing sharing;
    std::uint32_t after;
  };
  for (const Path& p : {Path{"reads", false, Sharing::kFixed, 0},
                        Path{"reads, after 8 blocks", false, Sharing::kFixed, 8},
                        Path{"live file", false, Sharing::kLive, 0},
                        Path{"in place", true, Sharing::kFixed, 0}}) {
    SCOPED_TRACE(p.name);
    CDictionary d;
    d.options.chainIndexAfter = p.after;
    d.options.views = false;
    ASSERT_EQ(p.image ? d.OpenImage(img.bytes().data(), static_cast<std::uint32_t>(img.End()))
                      : d.Open(file.apiPath().c_str(), 0, p.sharing),
              Result::kOk);
    for (int round = 0; round < 3; ++round) {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(Ask(d, keys[i]), expected[i]) << "round " << round << ", key " << i;
      }
    }
    EXPECT_EQ(d.chainIndex().chains() > 0, layout.indexable);
    EXPECT_LE(d.chainIndex().bytes(), CChainIndex::kBudgetBytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChainIndexLayoutTest, ::testing::ValuesIn(Layouts()),
                         [](const auto& info) { return std::string(info.param.name); });

// Through the index a look-up reads the blocks holding its key, nothing else (not the bucket
// block either): the point of it. A live file (its stamp asked at each look-up) alike, where a
// hash without a chain, once its bucket block was read, costs no read at all.
TEST(ChainIndexTest, IndexedLookUpReadsOnlyTheKeysBlocks) {
  Layout spread = Layouts()[1];
  DicImage img;
  spread.make(img);
  ImageFile file(img);
  Age(file.path());
  test::RecordingFileApi api;
  test::ScopedFileApi use(&api);
  for (Sharing sharing : {Sharing::kFixed, Sharing::kLive}) {
    CDictionary d;
    d.options.views = false;
    ASSERT_EQ(d.Open(file.apiPath().c_str(), 0, sharing), Result::kOk);
    struct Case {
      Word key;
      int reads;  // record blocks
    };
    // A key of another hash in the same bucket: no chain.
    int noChain = sharing == Sharing::kLive ? 0 : 1;
    for (const Case& c :
         {Case{KeyOf(300), 3}, Case{KeyOf(119), 1}, Case{KeyOf(303), 1}, Case{KeyOf(304), 2},
          Case{KeyOf(999), 0}, Case{KeyOf(0, kHash + 256), noChain}}) {
      Ask(d, KeyOf(150));  // absent: walks the whole chain and indexes it
      Ask(d, c.key);
      for (int again = 0; again < 3; ++again) {
        api.ClearLog();
        ValueUnit* out = nullptr;
        d.Lookup(c.key.c_str(), &out, 0);
        EXPECT_EQ(api.Count(test::FileOp::kReadAt), c.reads)
            << static_cast<int>(c.key[0] - 0x4E00) << (sharing == Sharing::kLive ? " live" : "");
      }
    }
  }
}

// A small budget: the index takes chains while they fit, then none until cleared; the chains
// left out are found in it as not indexed (walked as before).
TEST(ChainIndexTest, GrowsWithinItsBudget) {
  DicImage img;
  std::vector<std::uint32_t> firsts;
  for (std::uint32_t h = 0; h < 40; ++h) {
    std::vector<std::vector<GroupSpec>> blocks(10);
    for (int k = 0; k < 60; ++k) blocks[k / 6].push_back(Small(k, 7000 + h));
    firsts.push_back(Chain(img, blocks)[0]);
  }
  ImageBlocks source(img.bytes().data(), img.End());
  for (std::size_t budget : {std::size_t{0}, std::size_t{3000}, std::size_t{12000},
                             CChainIndex::kBudgetBytes}) {
    SCOPED_TRACE(budget);
    CChainIndex index;
    index.SetBudget(budget);
    for (std::uint32_t h = 0; h < firsts.size(); ++h) {
      if (!index.Wants(7000 + h, 10)) continue;
      CChainIndex::Builder builder(index, 7000 + h, firsts[h]);
      builder.Finish(IndexChainBlocks(source, firsts[h], builder));
    }
    std::size_t perChain = 64 + 60 * 4;  // 60 groups, the blocks in a row
    EXPECT_EQ(index.chains(), std::min(firsts.size(), budget / perChain));
    EXPECT_LE(index.bytes(), budget);
    for (std::uint32_t h = 0; h < firsts.size(); ++h) {
      EXPECT_EQ(index.Find(7000 + h) != nullptr, h < index.chains()) << h;
    }
    index.Clear();
    EXPECT_EQ(index.Find(7000), nullptr);
    EXPECT_EQ(index.bytes(), 0u);
  }
}

// A live user dictionary with long chains, its file settled (an old modification time), read by
// a dictionary whose index holds the chain; every change must show at the next look-up.
class LiveChainIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DicImage img;
    auto blocks = TwentyBlocks();
    for (auto& b : blocks) b.pop_back();  // room for a new group in every block
    Chain(img, blocks);
    file_ = std::make_unique<ImageFile>(img);
    Age(file_->path());
  }

  // Every key's answer in d is the one a fresh dictionary without an index gives.
  void ExpectCurrent(CDictionary& d, const std::vector<Word>& more = {}) {
    CDictionary fresh;
    fresh.options.chainIndexAfter = CChainIndex::kNever;
    ASSERT_EQ(fresh.Open(file_->apiPath().c_str(), 0, Sharing::kLive), Result::kOk);
    std::vector<Word> keys = more;
    for (int i = 0; i < 130; ++i) keys.push_back(KeyOf(i));
    for (const Word& k : keys) {
      EXPECT_EQ(Ask(d, k), Ask(fresh, k)) << static_cast<int>(k[0] - 0x4E00);
    }
  }

  // Looks every key up until the chain is indexed.
  void Index(CDictionary& d) {
    for (int i = 0; i < 130; ++i) Ask(d, KeyOf(i));
    ASSERT_EQ(d.chainIndex().chains(), 1u);
  }

  std::unique_ptr<ImageFile> file_;
};

// The dictionary's own edits, each followed by setting the file's modification time back to
// what it was (an in-place edit keeps the length: the stamp then says nothing).
TEST_F(LiveChainIndexTest, OwnEditsShowAtTheNextLookUp) {
  CDictionary d;
  d.options.sync = SyncLevel::kNone;
  ASSERT_EQ(d.Open(file_->apiPath().c_str(), 1), Result::kOk);
  auto old = fs::last_write_time(file_->path());
  struct Edit {
    const char* name;
    std::function<Result(CDictionary&)> run;
  };
  const Word fresh = KeyOf(140);
  for (const Edit& e : std::vector<Edit>{
           {"new key into the first block's room",
            [&](CDictionary& x) { return x.AddEntry(fresh.c_str(), ValueOf(1).c_str()); }},
           {"value added to a key in block 10",
            [](CDictionary& x) { return x.AddEntry(KeyOf(62).c_str(), ValueOf(30).c_str()); }},
           {"values replaced",
            [](CDictionary& x) {
              Word v = ValueOf(40) + ValueOf(41) + ValueOf(42);
              return x.ReplaceValues(KeyOf(90).c_str(), v.c_str(), 6);
            }},
           {"group removed",
            [](CDictionary& x) { return x.RemoveGroup(KeyOf(75).c_str()); }},
       }) {
    SCOPED_TRACE(e.name);
    Index(d);
    ASSERT_EQ(e.run(d), Result::kOk);
    fs::last_write_time(file_->path(), old);
    ExpectCurrent(d, {fresh});
  }
}

// Bytes written into the file behind the dictionary's back, as another process writes them (no
// write of this process to notice): a key's list changed in place, which shows at the very next
// look-up (the index names the key's block: the stamp is asked first); a new group in the room
// of block 7, then a new block linked behind the chain, which show once the check interval is
// over (until then the index rules the new key out, as the table does for a new chain).
TEST_F(LiveChainIndexTest, OtherWritersEditsShowAtTheNextLookUp) {
  CDictionary d;
  ASSERT_EQ(d.Open(file_->apiPath().c_str(), 0, Sharing::kLive), Result::kOk);
  Index(d);
  auto at = [](int block) { return test::kHeaderBytes + block * test::kRecordBlockBytes; };
  std::vector<GroupSpec> seventh = TwentyBlocks()[7];
  seventh.pop_back();  // as the fixture left it
  seventh[1] = Group(KeyOf(43), Values(20, 3));
  WriteAt(file_->path(), at(7), BlockBytes(seventh, at(8)));
  EXPECT_EQ(test::LookupList(d, KeyOf(43)), Values(20, 3));
  Age(file_->path());
  Index(d);

  seventh.push_back(Group(KeyOf(141), Values(3, 1)));
  WriteAt(file_->path(), at(7), BlockBytes(seventh, at(8)));
  test::WaitPastLiveCheckInterval();
  ExpectCurrent(d, {KeyOf(141)});
  EXPECT_EQ(test::LookupList(d, KeyOf(141)), ValueList{ValueOf(3)});
  Age(file_->path());  // settled: trusted again, so it must be an index of the new bytes
  ExpectCurrent(d, {KeyOf(141)});

  ASSERT_EQ(d.chainIndex().chains(), 1u);
  auto end = static_cast<std::uint32_t>(file_->Read().size());
  WriteAt(file_->path(), end, BlockBytes({Group(KeyOf(142), Values(4, 1))}, 0));
  WriteAt(file_->path(), at(19), {static_cast<std::uint8_t>(end), static_cast<std::uint8_t>(end >> 8),
                                  static_cast<std::uint8_t>(end >> 16), static_cast<std::uint8_t>(end >> 24)});
  test::WaitPastLiveCheckInterval();
  ExpectCurrent(d, {KeyOf(141), KeyOf(142)});
  EXPECT_EQ(test::LookupList(d, KeyOf(142)), ValueList{ValueOf(4)});
  Age(file_->path());
  ExpectCurrent(d, {KeyOf(141), KeyOf(142)});
}

// A live dictionary keeps the hashes its bucket blocks hold no chain for; another writer then
// gives one of them a chain (the whole file written anew, a bucket entry and a block more): the
// key shows at the first look-up after the check interval, before the file is settled and
// after.
TEST_F(LiveChainIndexTest, OtherWritersChainForAHashThatHadNone) {
  const Word key = KeyOf(0, kHash + 256);  // the bucket of the long chain, a hash of its own
  CDictionary d;
  ASSERT_EQ(d.Open(file_->apiPath().c_str(), 0, Sharing::kLive), Result::kOk);
  Index(d);
  std::size_t before = d.chainIndex().bytes();
  EXPECT_EQ(test::LookupList(d, key), std::nullopt);
  EXPECT_EQ(test::LookupList(d, key), std::nullopt);
  ASSERT_GT(d.chainIndex().bytes(), before) << "the hash without a chain is kept";

  DicImage img;
  auto blocks = TwentyBlocks();
  for (auto& b : blocks) b.pop_back();
  Chain(img, blocks);
  Chain(img, {{Group(key, Values(6, 2))}});
  WriteAt(file_->path(), 0, img.bytes());
  test::WaitPastLiveCheckInterval();
  EXPECT_EQ(test::LookupList(d, key), Values(6, 2));
  ExpectCurrent(d, {key});
  Age(file_->path());
  EXPECT_EQ(test::LookupList(d, key), Values(6, 2));
  ExpectCurrent(d, {key});
}

// A file modified so shortly before it was opened that its stamp cannot show a later write of the
// same length (a file system whose times are coarser than the edits: emulated by putting the
// modification time back): the index names no block then, and the edit shows once the check
// interval is over.
TEST_F(LiveChainIndexTest, WritesWithinTheTimeGrainShow) {
  fs::last_write_time(file_->path(), fs::file_time_type::clock::now());
  auto modified = fs::last_write_time(file_->path());
  CDictionary d;
  ASSERT_EQ(d.Open(file_->apiPath().c_str(), 0, Sharing::kLive), Result::kOk);
  for (int i = 0; i < 130; ++i) Ask(d, KeyOf(i));
  auto at = [](int block) { return test::kHeaderBytes + block * test::kRecordBlockBytes; };
  std::vector<GroupSpec> third = TwentyBlocks()[3];
  third.back() = Group(KeyOf(143), Values(5, 1));
  WriteAt(file_->path(), at(3), BlockBytes(third, at(4)));
  fs::last_write_time(file_->path(), modified);
  test::WaitPastLiveCheckInterval();
  ExpectCurrent(d, {KeyOf(143)});
  EXPECT_EQ(test::LookupList(d, KeyOf(143)), ValueList{ValueOf(5)});
}

// A fixed file changed under its index (which it promises never to be): a block the index
// names turns unsound; the look-up answers as the walk from the head does, the index is gone.
TEST(ChainIndexTest, BlockFoundUnsoundDropsTheIndex) {
  DicImage img;
  auto at = Chain(img, TwentyBlocks());
  ImageFile file(img);
  CDictionary d;
  d.options.views = false;
  ASSERT_EQ(d.Open(file.apiPath().c_str(), 0), Result::kOk);
  Ask(d, KeyOf(150));
  ASSERT_EQ(d.chainIndex().chains(), 1u);
  img.SetUsed(at[15], 61);
  file.Rewrite(img);
  CDictionary reference;
  reference.options.chainIndexAfter = CChainIndex::kNever;
  ASSERT_EQ(reference.Open(file.apiPath().c_str(), 0), Result::kOk);
  for (int k : {95, 100, 20}) EXPECT_EQ(Ask(d, KeyOf(k)), Ask(reference, KeyOf(k))) << k;
  EXPECT_EQ(d.chainIndex().chains(), 0u);
}

}  // namespace
}  // namespace hanjadb
