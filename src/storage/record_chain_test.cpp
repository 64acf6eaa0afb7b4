/*
 * Tests a record chain against real image files, checking both what the chain holds in memory and
 * what ends up in the file. Each test builds an image of linked blocks, opens it through the
 * fixture, loads a chain and edits or reads it, then compares offsets, value lists or file bytes.
 * Where the order or number of file calls matters, a recording file API is put in place once the
 * setup is done, so that only the calls under test are counted. The parameterized suites cover
 * key-mode loads, placing a new pair, and a chain whose end cannot be reached.
 */
#include "storage/record_chain.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/format.h"
#include "support/dic_image.h"
#include "support/recording_file_api.h"
#include "support/value_lists.h"

namespace hanjadb {
namespace {

using test::Bytes;
using test::DicImage;
using test::FileOp;
using test::Group;
using test::GroupHeader;
using test::GroupSpec;
using test::ImageFile;
using test::OneUnitValues;
using test::RecordBlockIn;
using test::RecordingFileApi;
using test::SameBytes;
using test::ScopedFileApi;
using test::SplitValues;
using test::ValueList;

using Blocks = std::vector<std::vector<GroupSpec>>;

// Appends blocks as one record chain, each linked to the next, and returns their offsets.
std::vector<std::uint32_t> AppendChain(DicImage& image, const Blocks& blocks) {
  std::vector<std::uint32_t> offsets;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // The block about to be appended starts at End(), so its successor starts one block further:
    // with the first block at 1086, its next is 1214. This holds only while nothing else is
    // appended between the blocks. The last block gets 0, which ends the chain.
    std::uint32_t next = i + 1 < blocks.size() ? image.End() + test::kRecordBlockBytes : 0;
    offsets.push_back(image.RecordBlock(blocks[i], next));
  }
  return offsets;
}

// Groups that leave no room for one more value of a one-unit key, nor for a new group of one.
GroupSpec Full(std::u16string key, char16_t first = 0x3000) {
  return Group(std::move(key), OneUnitValues(57, first));  // 59 units
}

// Gives the offsets in the order of the blocks vector, so comparing them checks the order of the
// blocks as well as which ones were kept.
std::vector<std::uint32_t> OffsetsOf(const CRecordChain& chain) {
  std::vector<std::uint32_t> offsets;
  for (const auto& b : chain.blocks) offsets.push_back(b->offset);
  return offsets;
}

// Gives the offsets in the order the calls were made, which lets a test check the sequence of
// reads or writes.
std::vector<std::uint32_t> OffsetsOf(const std::vector<test::FileCall>& calls) {
  std::vector<std::uint32_t> offsets;
  for (const auto& c : calls) offsets.push_back(c.offset);
  return offsets;
}

// Splits the list into values of one unit, so it fits one-unit keys only. CollectValues returns
// null both for an empty list and for a block without a current group, so an empty result here
// does not tell the two apart; the tests that care call CollectValues themselves.
ValueList Collected(const CRecordChain& chain) {
  ValueUnit* list = chain.CollectValues(nullptr, 0);
  ValueList values = SplitValues(list, 1);
  delete[] list;
  return values;
}

class RecordChainTest : public ::testing::Test {
 protected:
  // The destructor body runs before the members are destroyed, so the dictionary is closed while
  // the image file object still exists.
  ~RecordChainTest() override { dic_.Close(); }

  void Open(const DicImage& image, int writable = 1) {
    // The image has to be on disk before the dictionary can open it by path. A failed assertion
    // here ends only this helper, not the test that called it.
    file_ = std::make_unique<ImageFile>(image);
    ASSERT_EQ(dic_.Open(file_->apiPath().c_str(), writable), 1);
  }

  std::unique_ptr<ImageFile> file_;
  CDicFile dic_;
};

// Key-mode loads. Block i of the chain is blocks[i]; the key is the one-unit key "k".
struct LoadCase {
  const char* name;
  Blocks blocks;
  std::vector<int> kept;  // indices of the blocks kept
  std::vector<int> read;  // indices of the blocks read, in order, once each
  ValueList values;       // the chain's value list
};

class RecordChainLoadTest : public RecordChainTest,
                            public ::testing::WithParamInterface<LoadCase> {};

// Checks a load from three sides: which blocks were kept, which were read and in what order, and
// which values they yield. No index is passed, so the walk starts at the chain's head.
TEST_P(RecordChainLoadTest, KeyModeKeepsTheKeysBlocksOnly) {
  const LoadCase& c = GetParam();
  DicImage image;
  std::vector<std::uint32_t> at = AppendChain(image, c.blocks);
  Open(image);
  // Recording starts after Open, so the reads compared below are those of the load alone.
  RecordingFileApi api;
  ScopedFileApi use(&api);

  CRecordChain chain;
  EXPECT_EQ(chain.Load(&dic_, at[0], u"k"), c.kept.empty() ? Result::kAbsent : Result::kOk);
  std::vector<std::uint32_t> kept, read;
  for (int i : c.kept) kept.push_back(at[i]);
  for (int i : c.read) read.push_back(at[i]);
  EXPECT_EQ(OffsetsOf(chain), kept);
  EXPECT_EQ(OffsetsOf(api.CallsOf(FileOp::kReadAt)), read);
  for (const auto& call : api.CallsOf(FileOp::kReadAt)) EXPECT_EQ(call.count, 128u);
  EXPECT_EQ(chain.keyMode, 1);
  // current is the position of the group's header, and the key's single unit comes right behind
  // it.
  for (const auto& b : chain.blocks) EXPECT_EQ(b->Unit(b->current + 1), u'k');

  int units = 0;
  for (const auto& v : c.values) units += static_cast<int>(v.size());
  EXPECT_EQ(chain.CountValueUnits(), units);
  EXPECT_EQ(Collected(chain), c.values);
  // Saving is asked for, but no block is dirty, so Release must not write.
  EXPECT_EQ(chain.Release(1), Result::kOk);
  EXPECT_TRUE(chain.blocks.empty());
  EXPECT_EQ(api.Count(FileOp::kWriteAt), 0) << "nothing was changed";
}

// The continued flag decides how far the walk reads. In SpreadOverBlocksWithOthersBetween it is
// set in blocks 1 and 4 and clear in block 5, so block 6 is not read although it holds k. When the
// flag is set but no further group follows, the walk reads to the chain's end and still returns
// kOk. A group without values counts as a group: its block is kept and its flag obeyed. The key kk
// must not match k, even where its group comes first in the block.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordChainLoadTest,
    ::testing::Values(
        LoadCase{"FirstAndThirdOfThree",
                 {{Group(u"k", {u"1", u"2"}, true)}, {Group(u"m", {u"x"})}, {Group(u"k", {u"3"})}},
                 {0, 2},
                 {0, 1, 2},
                 {u"1", u"2", u"3"}},
        LoadCase{"SpreadOverBlocksWithOthersBetween",
                 {{Group(u"m", {u"x"})},
                  {Group(u"n", {u"y"}), Group(u"k", {u"1"}, true)},
                  {Group(u"m", {u"z"})},
                  {Group(u"n", {u"w"})},
                  {Group(u"k", {u"2", u"3"}, true), Group(u"m", {u"v"})},
                  {Group(u"k", {u"4"})},
                  {Group(u"k", {u"5"})}},  // behind the end of k's list: never read
                 {1, 4, 5},
                 {0, 1, 2, 3, 4, 5},
                 {u"1", u"2", u"3", u"4"}},
        LoadCase{"ListEndsInTheFirstBlock",
                 {{Group(u"k", {u"1"})}, {Group(u"k", {u"2"})}, {Group(u"m", {u"x"})}},
                 {0},
                 {0},
                 {u"1"}},
        LoadCase{"ContinuedFlagAtTheEndOfTheChain",
                 {{Group(u"k", {u"1"}, true)}, {Group(u"m", {u"x"})}},
                 {0},
                 {0, 1},
                 {u"1"}},
        LoadCase{"EmptyGroupsInBetween",
                 {{Group(u"k", {}, true)}, {Group(u"k", {u"1"}, true)}, {Group(u"k", {})}},
                 {0, 1, 2},
                 {0, 1, 2},
                 {u"1"}},
        LoadCase{"PrefixKeysDoNotMatch",
                 {{Group(u"kk", {u"ab"}), Group(u"k", {u"1"})}},
                 {0},
                 {0},
                 {u"1"}},
        LoadCase{"Absent", {{Group(u"m", {u"x"})}, {Group(u"kk", {u"ab"})}}, {}, {0, 1}, {}}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST_F(RecordChainTest, DamagedBlockEndsTheLoadAndIsReported) {
  DicImage image;
  std::vector<std::uint32_t> at = AppendChain(
      image, {{Group(u"k", {u"1"}, true)}, {Group(u"k", {u"2"}, true)}, {Group(u"k", {u"3"})}});
  // The load rejects a block with this used count. The first block is intact and its flag is set,
  // so the walk must go on to the damaged one.
  image.SetUsed(at[1], 61);
  Open(image);
  CRecordChain chain;
  EXPECT_EQ(chain.Load(&dic_, at[0], u"k"), Result::kDamaged) << "stops at the damaged block";
  EXPECT_EQ(OffsetsOf(chain), (std::vector<std::uint32_t>{at[0]}));
  EXPECT_EQ(Collected(chain), (ValueList{u"1"}));

  // The same object is loaded again from the damaged block. The block kept by the first load has
  // to be gone, which is why the chain is empty afterwards.
  EXPECT_EQ(chain.Load(&dic_, at[1], u"k"), Result::kDamaged)
      << "the first block itself is damaged";
  EXPECT_TRUE(chain.blocks.empty());
  // The third block loads on its own, so an earlier failure leaves nothing in the chain object
  // that hinders a later load.
  EXPECT_EQ(chain.Load(&dic_, at[2], u"k"), Result::kOk);
}

// The third block has no groups at all and is kept all the same, since this mode does not select
// by key.
TEST_F(RecordChainTest, AllBlocksModeKeepsEveryBlockWithoutCurrentGroups) {
  DicImage image;
  std::vector<std::uint32_t> at =
      AppendChain(image, {{Group(u"k", {u"1"})}, {Group(u"m", {u"x"})}, {}});
  Open(image);
  CRecordChain chain;
  ASSERT_EQ(chain.Load(&dic_, at[0], nullptr), Result::kOk);
  EXPECT_EQ(chain.keyMode, 0);
  EXPECT_EQ(OffsetsOf(chain), at);
  for (const auto& b : chain.blocks) EXPECT_EQ(b->current, CRecordBlock::kNoGroup);
  EXPECT_EQ(chain.CountValueUnits(), 0);
  EXPECT_EQ(chain.CollectValues(nullptr, 0), nullptr);
  // The buffer has room for capacity 3 and the terminator, so the null result comes from the
  // missing current group and not from the size. A chain without blocks differs: it gives the
  // empty list.
  ValueUnit buffer[4] = {u'?', u'?', u'?', u'?'};
  EXPECT_EQ(chain.CollectValues(buffer, 3), nullptr);
}

// A key whose group has no values is present, so Load returns kOk and not kAbsent. The list has 0
// units, for which CollectValues allocates no array, while a caller's buffer of one unit is enough
// to receive the terminator.
TEST_F(RecordChainTest, EmptyGroupHasAnEmptyList) {
  DicImage image;
  std::uint32_t at = image.RecordBlock({Group(u"m", {u"x"}), Group(u"k")});
  Open(image);
  CRecordChain chain;
  ASSERT_EQ(chain.Load(&dic_, at, u"k"), Result::kOk);
  EXPECT_EQ(chain.CountValueUnits(), 0);
  EXPECT_EQ(chain.CollectValues(nullptr, 0), nullptr) << "nothing to allocate";
  ValueUnit buffer[1] = {u'?'};
  EXPECT_EQ(chain.CollectValues(buffer, 0), buffer);
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(RecordChainTest, CollectValuesCapacities) {
  DicImage image;
  std::vector<std::uint32_t> at =
      AppendChain(image, {{Group(u"kk", {u"ab", u"cd"}, true)}, {Group(u"kk", {u"ef"})}});
  Open(image);
  CRecordChain chain;
  ASSERT_EQ(chain.Load(&dic_, at[0], u"kk"), Result::kOk);
  ASSERT_EQ(chain.CountValueUnits(), 6);

  // Two groups of 4 and 2 units make 6. Of the 8 units here, 6 take values and one the terminator,
  // and the last must keep its question mark.
  std::u16string exact(8, u'?');
  EXPECT_EQ(chain.CollectValues(exact.data(), 6), exact.data());
  EXPECT_EQ(exact, std::u16string(u"abcdef") + char16_t(0) + u"?")
      << "the terminator goes into the unit after the values, nothing beyond";
  std::u16string tight(8, u'?');
  // With capacity 5 the first group still fits, then 4 + 2 > 5 fails; with capacity 0 the first
  // group already fails.
  EXPECT_EQ(chain.CollectValues(tight.data(), 5), nullptr);
  EXPECT_EQ(chain.CollectValues(tight.data(), 0), nullptr);

  CRecordChain empty;
  ValueUnit one[1] = {u'?'};
  // Without blocks there is nothing to copy, so only the terminator is written and capacity 0 is
  // enough.
  EXPECT_EQ(empty.CollectValues(one, 0), one);
  EXPECT_EQ(one[0], 0);
  EXPECT_EQ(empty.CollectValues(nullptr, 0), nullptr);
  EXPECT_EQ(empty.CountValueUnits(), 0);
}

// Release(save): only save == 1 writes, and only dirty blocks.
TEST_F(RecordChainTest, ReleaseWritesDirtyBlocksOnlyWhenSaving) {
  DicImage image;
  std::vector<std::uint32_t> at =
      AppendChain(image, {{Group(u"k", {u"1"}, true)}, {Group(u"k", {u"2"})}});
  Open(image);
  RecordingFileApi api;
  ScopedFileApi use(&api);

  // Each pass removes the same value again. That works only because the pass before left the file
  // alone, so the loop checks the file's content as well as the return value.
  for (int save : {0, 2, -1}) {
    CRecordChain chain;
    ASSERT_EQ(chain.Load(&dic_, at[0], u"k"), Result::kOk);
    ASSERT_EQ(chain.RemoveValue(u"2"), 1);
    EXPECT_EQ(chain.Release(save), Result::kOk) << save;
    EXPECT_TRUE(chain.blocks.empty());
  }
  CRecordChain clean;
  ASSERT_EQ(clean.Load(&dic_, at[0], u"k"), Result::kOk);
  EXPECT_EQ(clean.Release(1), Result::kOk);
  EXPECT_EQ(api.Count(FileOp::kWriteAt), 0);

  // Reloading a chain that still holds a changed block discards the change.
  ASSERT_EQ(clean.Load(&dic_, at[0], u"k"), Result::kOk);
  ASSERT_EQ(clean.RemoveValue(u"1"), 1);
  // Load releases the held blocks without saving before it walks the chain, so the removed value
  // comes back from the file.
  ASSERT_EQ(clean.Load(&dic_, at[0], u"k"), Result::kOk);
  EXPECT_EQ(Collected(clean), (ValueList{u"1", u"2"}));
  EXPECT_EQ(api.Count(FileOp::kWriteAt), 0);
  EXPECT_TRUE(SameBytes(image.bytes(), file_->Read()));
}

TEST_F(RecordChainTest, FailedWriteStopsTheBlocksButNotTheTail) {
  DicImage image;
  std::vector<std::uint32_t> at = AppendChain(
      image, {{Group(u"k", {u"1"}, true)}, {Group(u"k", {u"2"})}, {Group(u"m", {u"x"})}});
  Open(image);
  CRecordChain chain;
  ASSERT_EQ(chain.Load(&dic_, at[0], u"k"), Result::kOk);
  // The flag is clear in the second block, so k's list ends there and the third block is not kept.
  // It has to be fetched as the tail.
  ASSERT_EQ(chain.blocks.size(), 2u);
  ASSERT_EQ(chain.LoadTailFrom(*chain.blocks[1], &chain.tail), Result::kOk);
  ASSERT_NE(chain.tail, nullptr);
  EXPECT_EQ(chain.tail->offset, at[2]);
  // Marking all three blocks by hand gives Release three writes to attempt without any real edit.
  for (const auto& b : chain.blocks) b->dirty = 1;
  chain.tail->dirty = 1;

  RecordingFileApi api;
  ScopedFileApi use(&api);
  // Recording began after the loads, so the first write is that of the first kept block. Its
  // failure skips the second block; the tail's write succeeds, but the result must still be the
  // earlier kIoError.
  api.FailNth(FileOp::kWriteAt, 1);
  EXPECT_EQ(chain.Release(1), Result::kIoError);
  EXPECT_EQ(OffsetsOf(api.CallsOf(FileOp::kWriteAt)), (std::vector<std::uint32_t>{at[0], at[2]}))
      << "the second block is not written, the tail is";
  EXPECT_TRUE(chain.blocks.empty());
  EXPECT_EQ(chain.tail, nullptr);
}

TEST_F(RecordChainTest, StartBlockAppendsAtOnceAndReleaseFillsIt) {
  Open(DicImage());
  CRecordChain chain;
  std::uint32_t at = 0;
  ASSERT_EQ(chain.StartBlock(&dic_, u"ab", u"cd", &at), Result::kOk);
  ASSERT_EQ(at, 1086u);
  // The file has already grown by one block of 128 bytes, while the pair is still in memory only.
  // This is why the block reads as unused until Release.
  Bytes grown = file_->Read();
  ASSERT_EQ(grown.size(), 1086u + 128u);
  EXPECT_EQ(RecordBlockIn(grown, at).used, 0) << "zeros until Release";
  EXPECT_EQ(chain.Release(1), Result::kOk);
  auto block = RecordBlockIn(file_->Read(), at);
  EXPECT_EQ(block.groups, (std::vector<GroupSpec>{Group(u"ab", {u"cd"})}));
  EXPECT_EQ(block.next, 0u);
  // A block's units begin with the header of its first group, here one value under a two-unit key.
  EXPECT_EQ(block.units[0], 0x0081);
}

TEST_F(RecordChainTest, StartBlockOnAReadOnlyFileAppendsNothing) {
  DicImage image;
  Open(image, /*writable=*/0);
  CRecordChain chain;
  // A nonzero start value shows that StartBlock clears the offset even when it fails.
  std::uint32_t at = 7;
  EXPECT_EQ(chain.StartBlock(&dic_, u"ab", u"cd", &at), Result::kClosed);
  EXPECT_EQ(at, 0u);
  EXPECT_TRUE(chain.blocks.empty());
  // The failed start kept no block, so AddPair finds an empty chain and returns before it touches
  // the file.
  EXPECT_EQ(chain.AddPair(u"ab", u"cd"), Result::kRefused) << "an empty chain takes nothing";
  EXPECT_TRUE(SameBytes(image.bytes(), file_->Read()));
}

// AddPair. Each case gives the chain, how it is loaded, and the file's record blocks afterwards
// (new blocks appended behind the chain).
struct AddPairCase {
  const char* name;
  Blocks blocks;
  bool keyMode;  // load in key mode for "k", else all blocks
  // Decides the expected file size: 128 bytes more after AddPair when true, unchanged when false.
  bool appends;  // a new block is appended behind the chain
  Blocks after;  // every record block of the file after Release(1), in file order
  std::vector<std::uint32_t> nexts;  // each record block's next after Release(1), as block index
                                     // + 1 (0: none)
  ValueList list;                    // k's list after Release(1)
};

class RecordChainAddPairTest : public RecordChainTest,
                               public ::testing::WithParamInterface<AddPairCase> {};

// Follows one added pair from memory to the file: the size is checked before and after Release,
// then each block's groups and link, and last the list that a fresh load finds.
TEST_P(RecordChainAddPairTest, PlacesThePairAndLinksNewBlocksAtTheEnd) {
  const AddPairCase& c = GetParam();
  DicImage image;
  std::vector<std::uint32_t> at = AppendChain(image, c.blocks);
  Open(image);
  CRecordChain chain;
  ASSERT_EQ(chain.Load(&dic_, at[0], c.keyMode ? u"k" : nullptr), Result::kOk);
  ASSERT_EQ(chain.AddPair(u"k", u"N"), Result::kOk);
  EXPECT_EQ(file_->Read().size(), image.End() + (c.appends ? 128u : 0u))
      << "only a new block reaches the file before Release";
  ASSERT_EQ(chain.Release(1), Result::kOk);

  Bytes bytes = file_->Read();
  ASSERT_EQ(bytes.size(), image.End() + (c.appends ? 128u : 0u));
  ASSERT_EQ(c.after.size(), c.nexts.size());
  ASSERT_EQ(c.after.size(), c.blocks.size() + (c.appends ? 1 : 0));
  for (std::size_t i = 0; i < c.after.size(); ++i) {
    // Blocks lie back to back from 1086 on, so index 2 is at 1086 + 2 * 128 = 1342.
    std::uint32_t offset = 1086 + 128 * static_cast<std::uint32_t>(i);
    auto view = RecordBlockIn(bytes, offset);
    EXPECT_EQ(view.groups, c.after[i]) << "block " << i;
    // An expected next of 2 means block index 1, at 1086 + 128 = 1214. Zero is handled apart
    // because it means no link, and subtracting 1 from it would wrap around.
    EXPECT_EQ(view.next, c.nexts[i] == 0 ? 0 : 1086 + 128 * (c.nexts[i] - 1)) << "block " << i;
  }
  // A new chain starts from the head with only the file's bytes to go by. It finds the added value
  // only if the links and the continued flags were saved correctly.
  CRecordChain reread;
  ASSERT_EQ(reread.Load(&dic_, at[0], u"k"), Result::kOk);
  EXPECT_EQ(Collected(reread), c.list);
}

// Room is counted in units. In AllBlocksWithRoom the second block uses 1 + 1 + 54 = 56, and a new
// group of header, key and value adds 3, giving 59, which fits; the third block has room too but
// comes later. In AllBlocksWithoutRoom the block already uses 58, and 58 + 3 = 61 is too many, so
// a block is appended.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordChainAddPairTest,
    ::testing::Values(
        // The first kept block has room: the value joins k's group there (moved to the end of
        // the block), ahead of the later values of k.
        AddPairCase{"FirstKeptBlockHasRoom",
                    {{Group(u"k", {u"1"}, true), Group(u"m", {u"x"})}, {Group(u"k", {u"2"})}},
                    true,
                    false,
                    {{Group(u"m", {u"x"}), Group(u"k", {u"1", u"N"}, true)}, {Group(u"k", {u"2"})}},
                    {2, 0},
                    {u"1", u"N", u"2"}},
        // No kept block has room and the last kept block ends the chain: it links the new block
        // and its group gets the continued flag.
        AddPairCase{"LastKeptBlockEndsTheChain",
                    {{Full(u"k")}},
                    true,
                    true,
                    {{[] {
                       // Only the flag changes in the full block: its 57 values stay, and the flag
                       // sends a reader on to the new block.
                       GroupSpec g = Full(u"k");
                       g.continued = true;
                       return g;
                     }()},
                     {Group(u"k", {u"N"})}},
                    {2, 0},
                    [] {
                      ValueList v = OneUnitValues(57);
                      v.push_back(u"N");
                      return v;
                    }()},
        // Other keys' blocks follow the last kept block: the chain's last block (the tail) links
        // the new block; the last kept block keeps its next and gets the continued flag.
        AddPairCase{"OtherKeysBlocksFollow",
                    {{Full(u"k")}, {Full(u"m")}, {Full(u"n")}},
                    true,
                    true,
                    {{[] {
                       GroupSpec g = Full(u"k");
                       g.continued = true;
                       return g;
                     }()},
                     {Full(u"m")},
                     {Full(u"n")},
                     {Group(u"k", {u"N"})}},
                    {2, 3, 4, 0},
                    [] {
                      // The reader passes the blocks of m and n on its way, so the list is the 57
                      // old values followed by N from the fourth block.
                      ValueList v = OneUnitValues(57);
                      v.push_back(u"N");
                      return v;
                    }()},
        // All-blocks mode (k has no group): the first block with room for a new group takes it.
        AddPairCase{"AllBlocksWithRoom",
                    {{Full(u"m")}, {Group(u"n", OneUnitValues(54))}, {Group(u"o", {u"x"})}},
                    false,
                    false,
                    {{Full(u"m")},
                     {Group(u"n", OneUnitValues(54)), Group(u"k", {u"N"})},
                     {Group(u"o", {u"x"})}},
                    {2, 3, 0},
                    {u"N"}},
        // All-blocks mode without room: the chain's last block links the new block; no
        // continued flag anywhere.
        AddPairCase{"AllBlocksWithoutRoom",
                    {{Full(u"m")}, {Group(u"n", OneUnitValues(56))}},
                    false,
                    true,
                    {{Full(u"m")}, {Group(u"n", OneUnitValues(56))}, {Group(u"k", {u"N"})}},
                    {2, 3, 0},
                    {u"N"}}),
    [](const ::testing::TestParamInfo<AddPairCase>& info) { return std::string(info.param.name); });

// The full block of k is the only one kept, so finding the chain's end takes two reads, m's block
// and then n's. Only the last one is held on to, and m's block is neither changed nor written.
TEST_F(RecordChainTest, OtherKeysBlocksFollowWritesKeptNewThenTail) {
  DicImage image;
  std::vector<std::uint32_t> at = AppendChain(image, {{Full(u"k")}, {Full(u"m")}, {Full(u"n")}});
  Open(image);
  CRecordChain chain;
  ASSERT_EQ(chain.Load(&dic_, at[0], u"k"), Result::kOk);
  RecordingFileApi api;
  ScopedFileApi use(&api);
  ASSERT_EQ(chain.AddPair(u"k", u"N"), Result::kOk);
  ASSERT_NE(chain.tail, nullptr);
  EXPECT_EQ(chain.tail->offset, at[2]);
  EXPECT_EQ(OffsetsOf(api.CallsOf(FileOp::kReadAt)), (std::vector<std::uint32_t>{at[1], at[2]}));
  ASSERT_EQ(chain.Release(1), Result::kOk);
  // Kept blocks are written in vector order, with the new block behind the old one, and the tail
  // comes last. The new block's content is therefore in the file before the tail's link to it. The
  // append itself is not among these calls.
  EXPECT_EQ(OffsetsOf(api.CallsOf(FileOp::kWriteAt)),
            (std::vector<std::uint32_t>{at[0], image.End(), at[2]}));
}

// The blocks behind the last kept block cannot be read: the end of the chain is unknown, so
// nothing may be linked (relinking the last kept block would cut off the rest of the chain), and
// nothing is appended.
struct UnreachableTailCase {
  const char* name;
  void (*damage)(DicImage& image, const std::vector<std::uint32_t>& at);
};

class RecordChainTailTest : public RecordChainTest,
                            public ::testing::WithParamInterface<UnreachableTailCase> {};

// The key's list ends in the first block, so Load succeeds and does not notice the damage behind
// it. AddPair meets it when it looks for the chain's end, and must do so before starting a block,
// because an append reaches the file at once.
TEST_P(RecordChainTailTest, AddPairRefusesWithoutTheChainsEnd) {
  DicImage image;
  std::vector<std::uint32_t> at = AppendChain(image, {{Full(u"k")}, {Full(u"m")}, {Full(u"n")}});
  GetParam().damage(image, at);
  Open(image);
  CRecordChain chain;
  ASSERT_EQ(chain.Load(&dic_, at[0], u"k"), Result::kOk);
  EXPECT_EQ(chain.AddPair(u"k", u"N"), Result::kDamaged);
  EXPECT_EQ(chain.tail, nullptr);
  EXPECT_EQ(chain.blocks.size(), 1u);
  // The continued flag was not set either, so no block is dirty and saving leaves every byte as it
  // was.
  EXPECT_EQ(chain.Release(1), Result::kOk);
  EXPECT_TRUE(SameBytes(image.bytes(), file_->Read()));
}

// Three ways to lose the end: a last block whose used count is rejected, a link to an offset
// behind the image, and a link from the third block back to the second. In the cycle each block
// reads well and none has a next of 0, so only the limit on hops stops the walk.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordChainTailTest,
    ::testing::Values(UnreachableTailCase{"Damaged",
                                          [](DicImage& img, const std::vector<std::uint32_t>& at) {
                                            img.SetUsed(at[2], 99);
                                          }},
                      UnreachableTailCase{"PastTheEnd",
                                          [](DicImage& img, const std::vector<std::uint32_t>& at) {
                                            img.SetRecordNext(at[1], img.End() + 128);
                                          }},
                      UnreachableTailCase{"Cycle",
                                          [](DicImage& img, const std::vector<std::uint32_t>& at) {
                                            img.SetRecordNext(at[2], at[1]);
                                          }}),
    [](const ::testing::TestParamInfo<UnreachableTailCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(RecordChainTest, ReplaceValuesKeepsEveryGroupsSize) {
  DicImage image;
  std::vector<std::uint32_t> at = AppendChain(
      image, {{Group(u"k", {u"1", u"2"}, true), Group(u"m", {u"x"})}, {Group(u"k", {u"3"})}});
  Open(image);
  CRecordChain chain;
  ASSERT_EQ(chain.Load(&dic_, at[0], u"k"), Result::kOk);
  // The list has 3 units, so 2 and 4 are both turned away before any block is touched, which the
  // dirty marks confirm.
  EXPECT_EQ(chain.ReplaceValues(u"ab", 2), 0) << "one unit short";
  EXPECT_EQ(chain.ReplaceValues(u"abcd", 4), 0);
  for (const auto& b : chain.blocks) EXPECT_EQ(b->dirty, 0);
  // The new units are dealt out by group size: the first group holds two values and takes 3 and 2,
  // the second takes 1. The flag and the group of m stay as they were.
  ASSERT_EQ(chain.ReplaceValues(u"321", 3), 1);
  ASSERT_EQ(chain.Release(1), Result::kOk);
  Bytes bytes = file_->Read();
  EXPECT_EQ(RecordBlockIn(bytes, at[0]).groups,
            (std::vector<GroupSpec>{Group(u"k", {u"3", u"2"}, true), Group(u"m", {u"x"})}));
  EXPECT_EQ(RecordBlockIn(bytes, at[1]).groups, (std::vector<GroupSpec>{Group(u"k", {u"1"})}));
}

TEST_F(RecordChainTest, RemoveValueTakesTheFirstOccurrenceInChainOrder) {
  DicImage image;
  std::vector<std::uint32_t> at =
      AppendChain(image, {{Group(u"k", {u"1", u"2"}, true)}, {Group(u"k", {u"2", u"3"})}});
  Open(image);
  CRecordChain chain;
  ASSERT_EQ(chain.Load(&dic_, at[0], u"k"), Result::kOk);
  EXPECT_EQ(chain.RemoveValue(u"9"), 0);
  // Both blocks hold this value. The first block gives up its copy and the search ends there, so
  // the second block stays clean and its copy remains in the list.
  ASSERT_EQ(chain.RemoveValue(u"2"), 1);
  EXPECT_EQ(chain.blocks[1]->dirty, 0);
  EXPECT_EQ(Collected(chain), (ValueList{u"1", u"2", u"3"}));
  ASSERT_EQ(chain.RemoveValue(u"1"), 1);
  // The header now says 0 values of a one-unit key, still continued. A load needs that flag to get
  // from the emptied group to the values in the second block.
  EXPECT_EQ(chain.blocks[0]->CurrentHeader(), GroupHeader(0, 1, true))
      << "the emptied group stays, with its flag";
  CRecordChain empty;
  EXPECT_EQ(empty.RemoveValue(u"1"), 0);
}

}  // namespace
}  // namespace hanjadb
