// CDictionary entry editing: the bytes each operation writes, its refusals, and MoveValue.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/dictionary.h"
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
using test::GroupSpec;
using test::ImageFile;
using test::LookupList;
using test::OneUnitValues;
using test::RecordBlockIn;
using test::RecordingFileApi;
using test::SameBytes;
using test::ScopedFileApi;
using test::ValueList;

// Share "ab"'s hash 9798.
const std::u16string kTwin = u"\u0060\u00C6";

// Shared fixture: Open writes an image to a real file and opens dict_ on it, and tests then
// compare either the raw bytes or the decoded groups with what the edit should have left.
class DictionaryEditTest : public ::testing::Test {
 protected:
  // Returns void because ASSERT_EQ can be used only in functions that return nothing.
  void Open(const DicImage& image, int writable = 1) {
    file_ = std::make_unique<ImageFile>(image);
    ASSERT_EQ(dict_.Open(file_->apiPath().c_str(), writable), Result::kOk);
  }

  // The image's record blocks at offsets, as the file holds them now.
  std::vector<std::vector<GroupSpec>> GroupsAt(const std::vector<std::uint32_t>& offsets) {
    // One read serves all offsets, so the groups returned come from a single state of the file.
    // Reading the file rather than asking dict_ shows what was really written.
    Bytes bytes = file_->Read();
    std::vector<std::vector<GroupSpec>> groups;
    for (std::uint32_t at : offsets) groups.push_back(RecordBlockIn(bytes, at).groups);
    return groups;
  }

  // Declared before dict_, so C++ destroys it after dict_: the dictionary's destructor, which
  // closes an open dictionary, runs while the image file object still exists.
  std::unique_ptr<ImageFile> file_;
  CDictionary dict_;
};

// The first value of a key whose hash has no chain: one record block, then one bucket block, in
// that order at the end of the file, and the bucket's head.
TEST_F(DictionaryEditTest, AddEntryStartsAChainAndItsBucket) {
  Open(DicImage());
  ASSERT_EQ(dict_.AddEntry(u"ab", u"cd"), Result::kOk);
  // kTwin is the units 96 and 198, and 96 * 100 + 198 = 9798 = 97 * 100 + 98, the hash of "ab".
  // The second key therefore needs no new block or bucket entry, just a second group in the same
  // record block.
  ASSERT_EQ(dict_.AddEntry(kTwin.c_str(), u"ef"), Result::kOk) << "same hash: same chain, same entry";
  DicImage expected;
  std::uint32_t r = expected.RecordBlock({Group(u"ab", {u"cd"}), Group(kTwin, {u"ef"})});
  expected.Register(u"ab", r);
  // Compared before and after Close: the edits must already be in the file when AddEntry returns,
  // and Close must add nothing.
  EXPECT_TRUE(SameBytes(expected.bytes(), file_->Read()));
  dict_.Close();
  EXPECT_TRUE(SameBytes(expected.bytes(), file_->Read()));
}

TEST_F(DictionaryEditTest, AddEntryForANewKeyOfAHashUsesTheFirstBlockWithRoom) {
  DicImage image;
  // A group takes one header unit, its key and its values: 1 + 2 + 2 = 5 for the twin and 1 + 1 +
  // 52 = 54 for the filler. That is 59 units of at most 60, so the 5 units of a new group "ab" do
  // not fit. The second argument is the link to the next block, which will start 128 bytes on.
  std::uint32_t b0 = image.RecordBlock(
      {Group(u"\u0060\u00C6", {u"t1"}), Group(u"\u2435", OneUnitValues(52))},  // "ab"'s hash
      image.End() + 128);
  std::uint32_t b1 = image.RecordBlock({Group(u"\u005F\u012A", {u"u1"})});
  image.Register(u"ab", b0);
  Open(image);
  ASSERT_EQ(dict_.AddEntry(u"ab", u"cd"), Result::kOk);
  // An unchanged size proves that no block was appended: the search went on along the chain and
  // used the space in b1.
  EXPECT_EQ(file_->Read().size(), image.End()) << "b0 is full: the group goes to b1";
  EXPECT_EQ(GroupsAt({b1})[0].back(), Group(u"ab", {u"cd"}));

  // Adds a second chain to the file between two edits of "ab", to show that the first chain is
  // still found and extended afterwards.
  ASSERT_EQ(dict_.AddEntry(u"zy", u"wv"), Result::kOk);  // another hash altogether
  ASSERT_EQ(dict_.AddEntry(u"ab", u"ce"), Result::kOk);
  EXPECT_EQ(LookupList(dict_, u"ab"), (ValueList{u"cd", u"ce"}));
}

// Pair check and key lengths: refused before anything is read or written.
struct RefusalCase {
  const char* name;
  std::u16string key, value;
};

// DictionaryEditTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class DictionaryRefusalTest : public DictionaryEditTest,
                              public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DictionaryRefusalTest, EveryPairOperationRefuses) {
  const RefusalCase& c = GetParam();
  DicImage image;
  // "ab" is stored, so in the cases that use this key a refusal cannot be explained by a missing
  // group.
  std::uint32_t r = image.RecordBlock({Group(u"ab", {u"cd"})});
  image.Register(u"ab", r);
  Open(image);
  const ValueUnit* k = c.key.c_str();
  const ValueUnit* v = c.value.c_str();
  EXPECT_EQ(dict_.AddEntry(k, v), Result::kRefused);
  EXPECT_EQ(dict_.AddEntryAtEnd(k, v), Result::kRefused);
  EXPECT_EQ(dict_.InsertEntryAt(k, v, 0), Result::kRefused);
  EXPECT_EQ(dict_.RemoveEntry(k, v), Result::kRefused);
  EXPECT_TRUE(SameBytes(image.bytes(), file_->Read()));
}

// The first and last cases have key and value of equal length, so they are refused for other
// reasons: the value repeats the key, or the key has 16 units where 15 is the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, DictionaryRefusalTest,
    ::testing::Values(RefusalCase{"KeyEqualsValue", u"ab", u"ab"},
                      RefusalCase{"ShorterValue", u"ab", u"c"},
                      RefusalCase{"LongerValue", u"ab", u"cde"}, RefusalCase{"EmptyPair", u"", u""},
                      RefusalCase{"SixteenUnitKey", u"abcdefghijklmnop", u"ABCDEFGHIJKLMNOP"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Covers what the pair cases cannot pass, null pointers, and both sides of the length limit: 16
// units are refused, 15 are stored and found again.
TEST_F(DictionaryEditTest, NullAndOverlongArgumentsAreRefused) {
  Open(DicImage());
  EXPECT_EQ(dict_.AddEntry(nullptr, u"cd"), Result::kRefused);
  EXPECT_EQ(dict_.AddEntry(u"ab", nullptr), Result::kRefused);
  EXPECT_EQ(dict_.AddEntryAtEnd(nullptr, nullptr), Result::kRefused);
  EXPECT_EQ(dict_.ReplaceValues(nullptr, u"cd", 2), Result::kRefused);
  EXPECT_EQ(dict_.ReplaceValues(u"ab", nullptr, 2), Result::kRefused);
  const std::u16string longKey(16, u'k');
  // The dictionary is empty, so a look-up of this key would end in kAbsent. kRefused shows that
  // the length is judged first.
  EXPECT_EQ(dict_.ReplaceValues(longKey.c_str(), u"", 0), Result::kRefused);
  const std::u16string maxKey(15, u'k'), maxValue(15, u'v');
  EXPECT_EQ(dict_.AddEntry(maxKey.c_str(), maxValue.c_str()), Result::kOk);
  EXPECT_EQ(LookupList(dict_, maxKey), (ValueList{maxValue}));
}

// The key's list spans two blocks and the first has room: AddPair puts the value there, and the
// move makes it the last value of the whole list.
TEST_F(DictionaryEditTest, AddEntryAtEndMovesTheValueBehindTheWholeList) {
  DicImage image;
  // The flag true marks the group as continued in a later block. Without it the key's list would
  // end here and "3" would not belong to it.
  std::uint32_t b0 = image.RecordBlock({Group(u"k", {u"1", u"2"}, true)}, image.End() + 128);
  std::uint32_t b1 = image.RecordBlock({Group(u"k", {u"3"})});
  image.Register(u"k", b0);
  Open(image);

  ASSERT_EQ(dict_.AddEntry(u"k", u"A"), Result::kOk);
  EXPECT_EQ(LookupList(dict_, u"k"), (ValueList{u"1", u"2", u"A", u"3"}))
      << "AddEntry lands in the first block with room";
  // Traced: N first lands in b0, giving 1 2 A N | 3. Moving it behind the whole list gives 1 2 A 3
  // | N, so "3" crosses into b0 and N takes its slot in b1.
  ASSERT_EQ(dict_.AddEntryAtEnd(u"k", u"N"), Result::kOk);
  EXPECT_EQ(LookupList(dict_, u"k"), (ValueList{u"1", u"2", u"A", u"3", u"N"}));
  EXPECT_EQ(GroupsAt({b0, b1}),
            (std::vector<std::vector<GroupSpec>>{{Group(u"k", {u"1", u"2", u"A", u"3"}, true)},
                                                 {Group(u"k", {u"N"})}}))
      << "every group keeps its size; the values shift across blocks";
  EXPECT_EQ(file_->Read().size(), image.End());

  // With no list to move behind, the call does the work of a plain AddEntry and creates the group.
  ASSERT_EQ(dict_.AddEntryAtEnd(u"m", u"x"), Result::kOk) << "a key without a group";
  EXPECT_EQ(LookupList(dict_, u"m"), (ValueList{u"x"}));
}

struct InsertCase {
  int position;
  // The expected answer as a number, 1 for done and 0 for refused, compared through AnswerOf.
  int result;
  ValueList list;  // afterwards
};

class DictionaryInsertTest : public DictionaryEditTest,
                             public ::testing::WithParamInterface<InsertCase> {};

TEST_P(DictionaryInsertTest, InsertEntryAtPosition) {
  const InsertCase& c = GetParam();
  DicImage image;
  std::uint32_t b0 = image.RecordBlock({Group(u"k", {u"1", u"2"}, true)}, image.End() + 128);
  // A block of another key between the two blocks of "k": positions must count the values of "k"
  // alone, and the shift must step over this block.
  image.RecordBlock({Group(u"m", {u"x"})}, image.End() + 128);
  image.RecordBlock({Group(u"k", {u"3"})});
  image.Register(u"k", b0);
  Open(image);
  EXPECT_EQ(AnswerOf(dict_.InsertEntryAt(u"k", u"N", c.position)), c.result);
  EXPECT_EQ(LookupList(dict_, u"k"), c.list);
  // N would fit into b0, yet a refused position must leave no trace of it there: the position has
  // to be settled before the changed blocks are written.
  if (c.result == 0) {
    EXPECT_TRUE(SameBytes(image.bytes(), file_->Read()));
  }
}

// N is first placed in b0, giving 1 2 N 3, and then moved. Position 2 is where it already stands.
// Position 3 is the last slot of the four values, 4 is one too far, and a negative position means
// the end of the list.
INSTANTIATE_TEST_SUITE_P(
    Positions, DictionaryInsertTest,
    ::testing::Values(InsertCase{0, 1, {u"N", u"1", u"2", u"3"}},
                      InsertCase{2, 1, {u"1", u"2", u"N", u"3"}},
                      InsertCase{3, 1, {u"1", u"2", u"3", u"N"}},  // k: the new last value
                      InsertCase{4, 0, {u"1", u"2", u"3"}},        // k + 1: past the end
                      InsertCase{1000, 0, {u"1", u"2", u"3"}},
                      InsertCase{-1, 1, {u"1", u"2", u"3", u"N"}},
                      InsertCase{-5, 1, {u"1", u"2", u"3", u"N"}}));

TEST_F(DictionaryEditTest, InsertEntryAtNeedsAGroupOfTheKey) {
  DicImage image;
  image.Register(u"ab", image.RecordBlock({Group(u"ab", {u"cd"})}));
  // A group without values: the key exists but its list is empty, which InsertEntryAt must tell
  // apart from a key with no group.
  image.Register(u"k", image.RecordBlock({Group(u"k")}));
  Open(image);
  // Unlike AddEntry, InsertEntryAt does not create a group. Sharing a chain with "ab" is not
  // enough, since kTwin has no group of its own there.
  EXPECT_EQ(dict_.InsertEntryAt(kTwin.c_str(), u"xy", 0), Result::kAbsent) << "the hash has a chain";
  EXPECT_EQ(dict_.InsertEntryAt(u"zz", u"xy", 0), Result::kAbsent) << "the hash has none";
  EXPECT_TRUE(SameBytes(image.bytes(), file_->Read()));
  // With the new value the list holds one value, whose only position is 0, so 1 is past the end.
  EXPECT_EQ(dict_.InsertEntryAt(u"k", u"1", 1), Result::kRefused);
  EXPECT_EQ(dict_.InsertEntryAt(u"k", u"1", 0), Result::kOk) << "an empty group takes one";
  EXPECT_EQ(LookupList(dict_, u"k"), (ValueList{u"1"}));
}

// A failure after a new block was appended leaves that block, unreferenced, and nothing else.
TEST_F(DictionaryEditTest, FailedInsertLeavesOnlyTheAppendedBlock) {
  DicImage image;
  // 57 one-unit values leave no room for another, so the insertion has to append a block before
  // the position can turn out to be wrong.
  std::uint32_t b0 = image.RecordBlock({Group(u"k", OneUnitValues(57))});
  image.Register(u"k", b0);
  Open(image);
  // The list would grow to 58 values, at positions 0 to 57, which makes 58 the first position past
  // the end.
  EXPECT_EQ(dict_.InsertEntryAt(u"k", u"N", 58), Result::kRefused);
  Bytes bytes = file_->Read();
  // An assertion that stops the test, because the next two lines build ranges from these offsets
  // and would run outside a shorter file.
  ASSERT_EQ(bytes.size(), image.End() + 128u);
  // The old part is unchanged, link of b0 included, so nothing points to the appended block. Its
  // 128 bytes are all zero: the refused value did not get into it.
  EXPECT_TRUE(SameBytes(image.bytes(), Bytes(bytes.begin(), bytes.begin() + image.End())));
  EXPECT_TRUE(SameBytes(Bytes(128, 0), Bytes(bytes.begin() + image.End(), bytes.end())));
  EXPECT_EQ(LookupList(dict_, u"k"), OneUnitValues(57));
}

TEST_F(DictionaryEditTest, RemoveEntryLeavesAnEmptyGroup) {
  DicImage image;
  std::uint32_t r = image.RecordBlock({Group(u"ab", {u"cd"})});
  image.Register(u"ab", r);
  Open(image);
  EXPECT_EQ(dict_.RemoveEntry(u"ab", u"ce"), Result::kAbsent);
  // The chain of "ab" is searched, but the value must be matched within a group of the right key:
  // "cd" under "ab" does not count for kTwin.
  EXPECT_EQ(dict_.RemoveEntry(kTwin.c_str(), u"cd"), Result::kAbsent);
  EXPECT_TRUE(SameBytes(image.bytes(), file_->Read()));
  ASSERT_EQ(dict_.RemoveEntry(u"ab", u"cd"), Result::kOk);
  EXPECT_EQ(LookupList(dict_, u"ab"), ValueList{});
  // Removing the last value keeps the group, so the key answers kEmpty and not kAbsent.
  // RemoveGroup is what makes a key absent again.
  EXPECT_EQ(dict_.HasEntry(u"ab"), Result::kEmpty);
  EXPECT_EQ(GroupsAt({r})[0], (std::vector<GroupSpec>{Group(u"ab")}));
  EXPECT_EQ(dict_.RemoveEntry(u"ab", u"cd"), Result::kAbsent);
}

TEST_F(DictionaryEditTest, ReplaceValuesNeedsTheExactLength) {
  DicImage image;
  std::uint32_t b0 = image.RecordBlock({Group(u"k", {u"1", u"2"}, true)}, image.End() + 128);
  std::uint32_t b1 = image.RecordBlock({Group(u"k", {u"3"}), Group(u"\u4E4C")});
  image.Register(u"k", b0);
  Open(image);
  // The list has three one-unit values, so exactly 3 units are accepted. Both 2 and 4 are refused,
  // because replacing keeps the number of values in each group.
  EXPECT_EQ(dict_.ReplaceValues(u"k", u"32", 2), Result::kRefused);
  EXPECT_EQ(dict_.ReplaceValues(u"k", u"3214", 4), Result::kRefused);
  // The given length 0 would be right for an empty list, but a key without a group has no list to
  // replace, so the answer is kAbsent.
  EXPECT_EQ(dict_.ReplaceValues(u"q", u"", 0), Result::kAbsent) << "no chain";
  EXPECT_EQ(dict_.ReplaceValues(u"\u006A\u00C8", u"", 0), Result::kAbsent) << "k's hash, no group";
  EXPECT_TRUE(SameBytes(image.bytes(), file_->Read()));
  // The units are dealt out in chain order by the size of each group: "32" goes to b0 and "1" to
  // b1. The other key's group in b1 must stay as it is.
  ASSERT_EQ(dict_.ReplaceValues(u"k", u"321", 3), Result::kOk);
  EXPECT_EQ(LookupList(dict_, u"k"), (ValueList{u"3", u"2", u"1"}));
  EXPECT_EQ(GroupsAt({b0, b1}),
            (std::vector<std::vector<GroupSpec>>{{Group(u"k", {u"3", u"2"}, true)},
                                                 {Group(u"k", {u"1"}), Group(u"\u4E4C")}}));
}

// Every editing operation on a dictionary opened read-only fails and leaves the file alone.
struct ReadOnlyCase {
  const char* name;
  // Takes the dictionary as an argument because the cases are built before any fixture, and so any
  // dict_, exists.
  std::function<Result(CDictionary&)> edit;
};

class DictionaryReadOnlyTest : public DictionaryEditTest,
                               public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(DictionaryReadOnlyTest, EditFailsAndWritesNothing) {
  DicImage image;
  std::uint32_t r = image.RecordBlock({Group(u"ab", {u"cd", u"ce"})});
  image.Register(u"ab", r);
  Open(image, /*writable=*/0);
  // Installed after Open, so the counts below cover the edit and Close but not the opening.
  RecordingFileApi api;
  ScopedFileApi use(&api);
  EXPECT_EQ(GetParam().edit(dict_), Result::kClosed);
  dict_.Close();
  EXPECT_EQ(api.Count(FileOp::kWriteAt) + api.Count(FileOp::kAppend), 0);
  EXPECT_TRUE(SameBytes(image.bytes(), file_->Read()));
}

// AddEntry appears three times because it has three ways to go: into an existing group, into a new
// group of an existing chain, and into a new chain. The arguments would be valid on a writable
// dictionary. "cecd", for instance, has the 4 units that the list of "ab" needs.
INSTANTIATE_TEST_SUITE_P(
    Operations, DictionaryReadOnlyTest,
    ::testing::Values(
        ReadOnlyCase{"AddEntry", [](CDictionary& d) { return d.AddEntry(u"ab", u"cf"); }},
        ReadOnlyCase{"AddEntryNewChain", [](CDictionary& d) { return d.AddEntry(u"q", u"r"); }},
        ReadOnlyCase{"AddEntryNewKeyOfTheHash",
                     [](CDictionary& d) { return d.AddEntry(kTwin.c_str(), u"cf"); }},
        ReadOnlyCase{"AddEntryAtEnd", [](CDictionary& d) { return d.AddEntryAtEnd(u"ab", u"cf"); }},
        ReadOnlyCase{"AddEntryAtEndNewChain",
                     [](CDictionary& d) { return d.AddEntryAtEnd(u"q", u"r"); }},
        ReadOnlyCase{"InsertEntryAt",
                     [](CDictionary& d) { return d.InsertEntryAt(u"ab", u"cf", 0); }},
        ReadOnlyCase{"RemoveEntry", [](CDictionary& d) { return d.RemoveEntry(u"ab", u"cd"); }},
        ReadOnlyCase{"ReplaceValues",
                     [](CDictionary& d) { return d.ReplaceValues(u"ab", u"cecd", 4); }}),
    [](const ::testing::TestParamInfo<ReadOnlyCase>& info) {
      return std::string(info.param.name);
    });

// The blocks behind the key's last block cannot be read: the chain's end is unknown, so AddEntry
// appends and links nothing.
TEST_F(DictionaryEditTest, AddEntryWithAnUnreadableTailWritesNothing) {
  DicImage image;
  const std::uint32_t step = test::kRecordBlockBytes;
  std::uint32_t b0 = image.RecordBlock({Group(u"k", OneUnitValues(57))}, image.End() + step);
  std::uint32_t b1 = image.RecordBlock({Group(u"m", {u"x"})}, image.End() + step);
  image.RecordBlock({Group(u"n", {u"y"})});
  // Cuts the chain behind b1. Register still adds a bucket block of 1024 bytes, so an offset 4096
  // past the present end stays outside the finished file.
  image.SetRecordNext(b1, image.End() + 4096);
  image.Register(u"k", b0);
  Open(image);
  // The group in b0 is not marked as continued, so a query stops there and does not meet the
  // broken link.
  EXPECT_EQ(LookupList(dict_, u"k"), OneUnitValues(57));
  // b0 is full, so the value needs a new group further on, and finding or making room for it means
  // walking the chain past b1.
  EXPECT_EQ(dict_.AddEntry(u"k", u"N"), Result::kDamaged);
  EXPECT_EQ(dict_.AddEntryAtEnd(u"k", u"N"), Result::kDamaged);
  EXPECT_EQ(dict_.InsertEntryAt(u"k", u"N", 0), Result::kDamaged);
  EXPECT_TRUE(SameBytes(image.bytes(), file_->Read()));
  // Removing a value changes b0 alone and needs no link, so the damage behind it does not matter.
  EXPECT_EQ(dict_.RemoveEntry(u"k", u"\u3000"), Result::kOk) << "edits inside the readable list still work";
}

TEST_F(DictionaryEditTest, FailedBlockWriteFailsTheEdit) {
  DicImage image;
  std::uint32_t r = image.RecordBlock({Group(u"ab", {u"cd"})});
  image.Register(u"ab", r);
  Open(image);
  RecordingFileApi api;
  ScopedFileApi use(&api);
  // Makes the next WriteAt fail. It is set again before each edit, so every one of the three meets
  // its own failure.
  api.FailNth(FileOp::kWriteAt, 1);
  EXPECT_EQ(dict_.AddEntry(u"ab", u"ce"), Result::kIoError);
  api.FailNth(FileOp::kWriteAt, 1);
  EXPECT_EQ(dict_.RemoveEntry(u"ab", u"cd"), Result::kIoError);
  api.FailNth(FileOp::kWriteAt, 1);
  // A new chain is written block first, bucket entry second. When the block fails, the entry must
  // not follow, or the bucket would lead to a block without contents.
  EXPECT_EQ(dict_.AddEntry(u"q", u"r"), Result::kIoError) << "the new block's contents cannot be written";
  EXPECT_EQ(LookupList(dict_, u"q"), std::nullopt) << "so it is not registered";
  // Neither the failed addition of "ce" nor the failed removal of "cd" may show in later queries,
  // so no changed copy of the block may stay behind in memory.
  EXPECT_EQ(LookupList(dict_, u"ab"), (ValueList{u"cd"}));
}

struct MoveCase {
  const char* name;
  std::u16string list;
  std::u16string value;
  // Counted in values, not units, in the list as it stands after the move. A negative position
  // means the last place.
  int position;
  int result;
  std::u16string after;
};

class MoveValueTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveValueTest, MovesTheFirstOccurrence) {
  const MoveCase& c = GetParam();
  // MoveValue gets the length without this unit, so a shift that runs one unit too far changes the
  // '#' and fails the comparison.
  std::u16string list = c.list + u"#";  // a guard unit behind the list
  EXPECT_EQ(CDictionary::MoveValue(list.data(), static_cast<int>(c.list.size()), c.value.c_str(),
                                   c.position),
            c.result);
  EXPECT_EQ(list, c.after + u"#");
}

// The value is taken out and put back at the position: A to 2 in ABCD gives BCD, then BCAD. With
// ABAC only the first A moves, giving BACA. Two-unit values are compared at units 0, 2, 4, so "bc"
// in "abcdef" is no match although its units stand there side by side. A refused move leaves the
// list as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoveValueTest,
    ::testing::Values(MoveCase{"FirstToTwo", u"ABCD", u"A", 2, 1, u"BCAD"},
                      MoveCase{"FirstToLast", u"ABCD", u"A", -1, 1, u"BCDA"},
                      MoveCase{"LastToOne", u"ABCD", u"D", 1, 1, u"ADBC"},
                      MoveCase{"LastToZero", u"ABCD", u"D", 0, 1, u"DABC"},
                      MoveCase{"InPlace", u"ABCD", u"B", 1, 1, u"ABCD"},
                      MoveCase{"ToTheLastSlot", u"ABCD", u"B", 3, 1, u"ACDB"},
                      MoveCase{"PastTheEnd", u"ABCD", u"B", 4, 0, u"ABCD"},
                      MoveCase{"FirstOfTwoCopies", u"ABAC", u"A", 3, 1, u"BACA"},
                      MoveCase{"Absent", u"ABCD", u"E", 0, 0, u"ABCD"},
                      MoveCase{"TwoUnitValues", u"abcdef", u"cd", 0, 1, u"cdabef"},
                      MoveCase{"TwoUnitValuesMatchOnlyAligned", u"abcdef", u"bc", 0, 0, u"abcdef"},
                      MoveCase{"LengthNotAMultiple", u"abcde", u"cd", 0, 0, u"abcde"},
                      MoveCase{"EmptyValue", u"ABCD", u"", 0, 0, u"ABCD"},
                      MoveCase{"EmptyList", u"", u"A", 0, 0, u""}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

TEST(MoveValueNullTest, NullListOrValue) {
  // The list has two values and a closing zero, so in each call the null pointer is the one thing
  // wrong.
  ValueUnit list[] = {u'A', u'B', 0};
  EXPECT_EQ(CDictionary::MoveValue(nullptr, 2, u"A", 0), 0);
  EXPECT_EQ(CDictionary::MoveValue(list, 2, nullptr, 0), 0);
}

}  // namespace
}  // namespace hanjadb

namespace hanjadb {
namespace {

// RemoveGroup cuts a key's groups out of every block that holds one (a list over two blocks),
// and leaves the other keys of the chain, before and behind, as they were.
TEST_F(DictionaryEditTest, RemoveGroupCutsTheKeyFromEveryBlock) {
  DicImage image;
  // The key to be cut stands behind another group in b0 and before another in b1, so both the
  // shortening of a block's end and the closing of a gap at its start are tested.
  std::uint32_t b0 = image.RecordBlock(
      {Group(kTwin, {u"ef"}), Group(u"ab", {u"cd", u"ce"}, true)}, image.End() + 128);
  std::uint32_t b1 = image.RecordBlock({Group(u"ab", {u"cf"}), Group(u"\u005F\u012A", {u"zz"})});
  image.Register(u"ab", b0);
  Open(image);
  ASSERT_EQ(dict_.RemoveGroup(u"ab"), Result::kOk);
  // No list at all, where RemoveEntry of the last value would leave an empty one.
  EXPECT_EQ(LookupList(dict_, u"ab"), std::nullopt);
  EXPECT_EQ(LookupList(dict_, kTwin), (ValueList{u"ef"}));
  // Both blocks are still there with their remaining groups. The continuation flag of "ab" went
  // with its group, so nothing announces a further part of the list.
  EXPECT_EQ(GroupsAt({b0, b1}), (std::vector<std::vector<GroupSpec>>{{Group(kTwin, {u"ef"})},
                                                                   {Group(u"\u005F\u012A", {u"zz"})}}));
  EXPECT_EQ(dict_.RemoveGroup(u"ab"), Result::kAbsent);
  EXPECT_EQ(dict_.AddEntry(u"ab", u"cd"), Result::kOk) << "the key starts anew";
  EXPECT_EQ(LookupList(dict_, u"ab"), (ValueList{u"cd"}));
}

}  // namespace
}  // namespace hanjadb

namespace hanjadb {
namespace {

// An edit never makes a damaged file worse: where what it reads on its way breaks a rule it can
// check there, it fails naming the damage, and the file keeps every byte.
struct DamageCase {
  const char* name;
  // Gets the offsets of the key's bucket block and first record block, and changes the finished
  // image before it is written to the file.
  std::function<void(DicImage&, std::uint32_t bucket, std::uint32_t record)> damage;
};

class DictionaryDamageTest : public DictionaryEditTest,
                             public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DictionaryDamageTest, EveryEditOfTheKeyFailsAndWritesNothing) {
  DicImage image;
  // The list is spread over two blocks, so an edit has to read the bucket, the first record and
  // the link to the second, and meets the damage wherever a case puts it.
  std::uint32_t record = image.RecordBlock({Group(u"ab", {u"cd", u"ce"}, true)});
  std::uint32_t tail = image.RecordBlock({Group(u"ab", {u"cf"})});
  image.SetRecordNext(record, tail);
  std::uint32_t bucket = image.Register(u"ab", record);
  // Runs after Register because the bucket block's offset is known only then.
  GetParam().damage(image, bucket, record);
  Open(image);
  // All run in turn on the same open dictionary, so a failed edit must also leave it fit for the
  // next one. Their arguments suit the undamaged list: "cf" is its last value and "cfcecd" has its
  // 6 units, leaving the damage as the cause of failure.
  const std::function<Result()> edits[] = {
      [&] { return dict_.AddEntry(u"ab", u"zz"); },
      [&] { return dict_.AddEntryAtEnd(u"ab", u"zz"); },
      [&] { return dict_.InsertEntryAt(u"ab", u"zz", 0); },
      [&] { return dict_.RemoveEntry(u"ab", u"cf"); },
      [&] { return dict_.ReplaceValues(u"ab", u"cfcecd", 6); },
      [&] { return dict_.RemoveGroup(u"ab"); },
  };
  for (const auto& edit : edits) EXPECT_EQ(edit(), Result::kDamaged);
  ValueUnit* out = nullptr;
  EXPECT_EQ(dict_.Find(u"ab", &out), Result::kDamaged);
  dict_.Close();
  EXPECT_TRUE(SameBytes(image.bytes(), file_->Read()));
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DictionaryDamageTest,
    ::testing::Values(
        DamageCase{"RecordLinkPastTheEnd",
                   [](DicImage& img, std::uint32_t, std::uint32_t r) {
                     // The end already includes the bucket block here, so four record blocks
                     // further on lies outside the file.
                     img.SetRecordNext(r, img.End() + 128 * 4);
                   }},
        DamageCase{"RecordLinkOffTheGrid",
                   [](DicImage& img, std::uint32_t, std::uint32_t r) {
                     // Inside the file, but in the middle of a 128-byte block: a check against the
                     // file size alone would accept it and read half of one block and half of the
                     // next as a record.
                     img.SetRecordNext(r, r + 64);
                   }},
        DamageCase{"BucketEntryOffTheGrid",
                   [](DicImage& img, std::uint32_t b, std::uint32_t r) {
                     // An entry is a four-byte hash followed by the four-byte offset of its chain,
                     // so + 4 reaches the offset of the first entry.
                     img.PutFixed32(b + format::kBucketEntriesStart + 4, r + 2);
                   }},
        DamageCase{"DanglingBucketLink",
                   [](DicImage& img, std::uint32_t b, std::uint32_t) {
                     // With no entries left in the block, the search for the hash must follow the
                     // link. Ending there with "no chain" would let AddEntry start a second chain
                     // for a hash that may have one behind the damage.
                     img.SetBucketCount(b, 0);
                     img.SetBucketNext(b, img.End() + 4096);
                   }},
        DamageCase{"UsedOutOfRange",
                   [](DicImage& img, std::uint32_t, std::uint32_t r) { img.SetUsed(r, 61); }}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hanjadb
