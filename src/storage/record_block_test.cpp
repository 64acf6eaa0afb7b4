/*
 * Checks CRecordBlock on block images built group by group, loaded through a CDicFile and compared
 * by units, groups or raw bytes after the edits. RecordBlockTest holds the open file; the
 * parameterized suites derive from it and vary the layout, the room left or the value removed. A
 * typical test builds an image, opens it, loads a block, makes a group current and edits it, then
 * reads the groups back. Refused edits are checked by comparing the buffer or `dirty` with its
 * state before the call.
 */
#include "storage/record_block.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/dic_image.h"
#include "support/value_lists.h"

namespace hanjadb {
namespace {

using test::Bytes;
using test::DicImage;
using test::Group;
using test::GroupHeader;
using test::GroupsOf;
using test::GroupSpec;
using test::ImageFile;
using test::OneUnitValues;
using test::SameBytes;

using Units = std::vector<std::uint16_t>;

// The first count data units of block.
Units UnitsOf(const CRecordBlock& block, int count) {
  Units units;
  for (int i = 0; i < count; ++i) units.push_back(block.Unit(i));
  return units;
}

// Copies the whole block, the units behind the used area included, so a comparison also notices a
// stray write there. The block must have a buffer.
Bytes BufferOf(const CRecordBlock& block) { return Bytes(block.buffer, block.buffer + 128); }

// Counts up from first, so KeyOfLength(3, u'k') is "klm". Different starting letters give strings
// that differ from their first unit on.
std::u16string KeyOfLength(int n, char16_t first) {
  std::u16string key;
  for (int i = 0; i < n; ++i) key.push_back(static_cast<char16_t>(first + i));
  return key;
}

class RecordBlockTest : public ::testing::Test {
 protected:
  // Closes the file while file_ still exists.
  ~RecordBlockTest() override { dic_.Close(); }

  // Replaces file_, so a test that opens a second image closes dic_ first. A failed assertion here
  // returns from this helper, not from the test.
  void Open(const DicImage& image, int writable = 1) {
    file_ = std::make_unique<ImageFile>(image);
    ASSERT_EQ(dic_.Open(file_->apiPath().c_str(), writable), 1);
  }

  // Loads the block at offset of the open image into block.
  void LoadInto(CRecordBlock& block, std::uint32_t offset) {
    ASSERT_EQ(block.Load(dic_, offset), Result::kOk);
  }

  std::unique_ptr<ImageFile> file_;
  CDicFile dic_;
};

// The block of the reading examples: a two-unit key with two values, then another two-unit key
// with an empty list.
TEST_F(RecordBlockTest, FindGroupMatchesWholeKeysOnly) {
  DicImage image;
  // KK's group takes units 0 to 6 and LL's, with no values, units 7 to 9.
  std::uint32_t at = image.RecordBlock({Group(u"KK", {u"v1", u"v2"}), Group(u"LL")});
  Open(image);
  CRecordBlock block;
  LoadInto(block, at);
  EXPECT_EQ(block.dirty, 0);
  EXPECT_EQ(block.current, CRecordBlock::kNoGroup);

  struct Case {
    std::u16string key;
    int position;
  };
  // None of these may match: a key's prefix, a longer key, an empty one, one that differs in its
  // last unit, a value, and a key longer than the 15 units a header can express. They run before
  // the first successful search, so `current` must still be kNoGroup after each.
  for (const Case& c : std::vector<Case>{{u"K", CRecordBlock::kNoGroup},
                                         {u"KKK", CRecordBlock::kNoGroup},
                                         {u"", CRecordBlock::kNoGroup},
                                         {u"KL", CRecordBlock::kNoGroup},
                                         {u"v1", CRecordBlock::kNoGroup},  // a value, not a key
                                         {KeyOfLength(16, u'K'), CRecordBlock::kNoGroup}}) {
    EXPECT_EQ(block.FindGroup(c.key.c_str()), c.position);
    EXPECT_EQ(block.current, CRecordBlock::kNoGroup) << "a failed search keeps current";
  }
  EXPECT_EQ(block.FindGroup(u"LL"), 7) << "1 + 2 + 2 * 2";
  EXPECT_EQ(block.current, 7);
  // The same failing search again, now with a group current: the earlier find must survive it.
  EXPECT_EQ(block.FindGroup(u"KKK"), CRecordBlock::kNoGroup);
  EXPECT_EQ(block.current, 7);
  // KK lies before the current group, so this shows that a search starts at unit 0 and not at
  // `current`.
  EXPECT_EQ(block.FindGroup(u"KK"), 0);
  EXPECT_EQ(block.current, 0);
  EXPECT_EQ(block.dirty, 0);
}

TEST_F(RecordBlockTest, LoadFailures) {
  DicImage image;
  std::uint32_t good = image.RecordBlock({Group(u"a", {u"b"})});
  std::uint32_t shortBlock = image.RecordBlock({});
  // Cuts the file one byte short of the second block's end.
  image.Resize(shortBlock + 127);
  Open(image);

  CRecordBlock block;
  LoadInto(block, good);
  EXPECT_EQ(block.Load(dic_, shortBlock), Result::kDamaged) << "fewer than 128 bytes lie there";
  EXPECT_EQ(block.offset, good) << "a failed load keeps the offset";
  EXPECT_NE(block.buffer, nullptr);

  CRecordBlock unfilled;
  // With no buffer there is nothing to walk, and the search has to say so without reading.
  EXPECT_EQ(unfilled.FindGroup(u"a"), CRecordBlock::kNoGroup);
  EXPECT_EQ(unfilled.Load(dic_, good + 1), Result::kDamaged) << "off the block grid";
  EXPECT_EQ(unfilled.offset, 0u);
}

// A block that breaks the layout rules is damage.
struct SoundnessCase {
  const char* name;
  std::vector<GroupSpec> groups;
  // Replaces the stored used count once the groups are in place, so that it can disagree with
  // them.
  int patchUsed;      // -1: keep the groups' size
  // The data unit to replace with patchUnit; in the cases below it is a group's header.
  int patchPosition;  // -1: no unit patched
  std::uint16_t patchUnit;
  bool sound;
};

class RecordBlockSoundnessTest : public RecordBlockTest,
                                 public ::testing::WithParamInterface<SoundnessCase> {};

TEST_P(RecordBlockSoundnessTest, LoadChecksTheLayout) {
  const SoundnessCase& c = GetParam();
  DicImage image;
  std::uint32_t at = image.RecordBlock(c.groups);
  // The patches go into the image before it is opened, so Load meets them as stored bytes.
  if (c.patchUsed >= 0) image.SetUsed(at, static_cast<std::uint16_t>(c.patchUsed));
  if (c.patchPosition >= 0) image.SetUnit(at, c.patchPosition, c.patchUnit);
  Open(image);
  CRecordBlock block;
  EXPECT_EQ(block.Load(dic_, at), c.sound ? Result::kOk : Result::kDamaged);
  // The object is new, so after a refused load its offset is still the initial 0.
  EXPECT_EQ(block.offset, c.sound ? at : 0u);
}

// The sizes decide these cases. A one-unit key with 58 values takes 1 + 1 + 58 = 60 units and
// passes; 59 values make 61. "ab" with two values needs 7 units, more than the 6 stated. A count
// of 40 makes a group of 42 units where 3 are used. With used 5 over a group of 3, the walk reads
// a header of 0 at unit 3, whose key length is 0. With used 3 the second group lies outside the
// walk, so whatever is there does no harm.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordBlockSoundnessTest,
    ::testing::Values(
        SoundnessCase{"Empty", {}, -1, -1, 0, true},
        SoundnessCase{"Used60", {Group(u"a", OneUnitValues(58))}, -1, -1, 0, true},
        SoundnessCase{"Used61", {Group(u"a", OneUnitValues(59))}, -1, -1, 0, false},
        SoundnessCase{"UsedFFFF", {Group(u"a", {u"b"})}, 0xFFFF, -1, 0, false},
        SoundnessCase{"GroupRunsPastUsed", {Group(u"ab", {u"cd", u"ef"})}, 6, -1, 0, false},
        SoundnessCase{"CountRunsPastUsed", {Group(u"a", {u"b"})}, -1, 0, GroupHeader(40, 1), false},
        SoundnessCase{"KeyLengthZero", {Group(u"a", {u"b"})}, -1, 0, GroupHeader(1, 0), false},
        SoundnessCase{"SecondGroupKeyLengthZero",
                      {Group(u"a", {u"b"}), Group(u"c", {u"d"})},
                      -1,
                      3,
                      GroupHeader(0, 0),
                      false},
        SoundnessCase{"ZeroUnitsInsideUsed", {Group(u"a", {u"b"})}, 5, -1, 0, false},
        SoundnessCase{
            "StaleUnitsBeyondUsed", {Group(u"a", {u"b"}), Group(u"c", {u"d"})}, 3, -1, 0, true}),
    [](const ::testing::TestParamInfo<SoundnessCase>& info) {
      return std::string(info.param.name);
    });

// Two-unit keys K, L and values V, W, X, Y in a new block, unit by unit.
TEST_F(RecordBlockTest, WorkedEditingSequence) {
  const std::u16string K = u"Kk", L = u"Ll", V = u"Vv", W = u"Ww", X = u"Xx", Y = u"Yy";
  Open(DicImage());
  CRecordBlock block;
  ASSERT_EQ(block.CreateNew(dic_), Result::kOk);
  // The block is appended at the end of the empty image, and 1086 = 128 * 9 - 66 lies on the block
  // grid.
  EXPECT_EQ(block.offset, 1086u);
  EXPECT_EQ(block.Used(), 0);
  EXPECT_EQ(block.dirty, 0);
  EXPECT_EQ(block.FindGroup(K.c_str()), CRecordBlock::kNoGroup);

  ASSERT_EQ(block.AddValue(K.c_str(), V.c_str()), 1);
  // 0x0081 is key length 2 in bits 6 to 9 (2 * 64 = 128) plus count 1. The new group takes 1 + 2 +
  // 2 = 5 units.
  EXPECT_EQ(UnitsOf(block, 5), (Units{0x0081, K[0], K[1], V[0], V[1]}));
  EXPECT_EQ(block.Used(), 5);
  EXPECT_EQ(block.current, 0);
  EXPECT_EQ(block.dirty, 1);

  // K's group ends at the used end, so it grows in place and only its count and the tail change.
  ASSERT_EQ(block.AddValue(K.c_str(), W.c_str()), 1);
  EXPECT_EQ(UnitsOf(block, 7), (Units{0x0082, K[0], K[1], V[0], V[1], W[0], W[1]}));
  EXPECT_EQ(block.Used(), 7);

  // A new key starts at the old used end, unit 7, and that becomes `current`.
  ASSERT_EQ(block.AddValue(L.c_str(), X.c_str()), 1);
  EXPECT_EQ(UnitsOf(block, 12),
            (Units{0x0082, K[0], K[1], V[0], V[1], W[0], W[1], 0x0081, L[0], L[1], X[0], X[1]}));
  EXPECT_EQ(block.Used(), 12);
  EXPECT_EQ(block.current, 7);

  // K's group of 7 units is no longer last: it is cut out, L's group slides down to 0, K's lands
  // at 5, and Y goes in at 5 + 1 + 2 + 2 * 2 = 12.
  ASSERT_EQ(block.AddValue(K.c_str(), Y.c_str()), 1);
  EXPECT_EQ(UnitsOf(block, 14), (Units{0x0081, L[0], L[1], X[0], X[1], 0x0083, K[0], K[1], V[0],
                                       V[1], W[0], W[1], Y[0], Y[1]}));
  EXPECT_EQ(block.Used(), 14);
  EXPECT_EQ(block.current, 5);

  // Needs no search, since AddValue left K's group current. V lies at unit 8, so units 10 to 13
  // move to 8.
  ASSERT_EQ(block.RemoveValue(V.c_str()), 1);
  // W and Y move down by two units; the two units behind the used area keep Y's stale copy.
  EXPECT_EQ(UnitsOf(block, 14), (Units{0x0081, L[0], L[1], X[0], X[1], 0x0082, K[0], K[1], W[0],
                                       W[1], Y[0], Y[1], Y[0], Y[1]}));
  EXPECT_EQ(block.Used(), 12);
  EXPECT_EQ(block.current, 5);
}

// Room: every AddValue needs used + n + 1 <= 60, a new group also used + 2n + 1 <= 60. The block
// holds a filler group of another (one-unit) key that brings `used` to the stated value, behind
// the key's own group when it has one (so that an accepted value also moves the group).
struct RoomCase {
  int n;          // key length
  bool existing;  // the key already has a group with one value
  int used;       // used before the call
  bool accepted;
};

void PrintTo(const RoomCase& c, std::ostream* os) {
  *os << "n " << c.n << (c.existing ? ", existing group" : ", new group") << ", used " << c.used;
}

class RecordBlockRoomTest : public RecordBlockTest,
                            public ::testing::WithParamInterface<RoomCase> {};

TEST_P(RecordBlockRoomTest, AddValueRoomRules) {
  const RoomCase& c = GetParam();
  // The key, the old value, the new value and the filler's key z all start with different letters,
  // so no search can mistake one for another.
  const std::u16string key = KeyOfLength(c.n, u'k');
  const std::u16string old = KeyOfLength(c.n, u'A');
  const std::u16string value = KeyOfLength(c.n, u'a');
  std::vector<GroupSpec> groups;
  int own = 0;
  if (c.existing) {
    groups.push_back(Group(key, {old}));
    // Header, key and one value: 1 + n + n units.
    own = 1 + 2 * c.n;
  }
  // The filler has a header and a one-unit key, hence the 2. For n = 2 with a group of its own and
  // used 57, that is 57 - 5 - 2 = 50 values.
  groups.push_back(Group(u"z", OneUnitValues(c.used - own - 2)));
  DicImage image;
  std::uint32_t at = image.RecordBlock(groups);
  Open(image);
  CRecordBlock block;
  LoadInto(block, at);
  ASSERT_EQ(block.Used(), c.used);
  Bytes before = BufferOf(block);

  ASSERT_EQ(block.AddValue(key.c_str(), value.c_str()), c.accepted ? 1 : 0);
  if (!c.accepted) {
    // The room check has to come before the group is moved; a move followed by a refusal would
    // show up here.
    EXPECT_TRUE(SameBytes(before, BufferOf(block)));
    EXPECT_EQ(block.dirty, 0);
    return;
  }
  // An existing group grows by the value alone; a new one also brings its header and key.
  EXPECT_EQ(block.Used(), c.used + (c.existing ? c.n : 2 * c.n + 1));
  std::vector<GroupSpec> after = GroupsOf(block);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].key, u"z") << "the key's group is now last";
  std::vector<std::u16string> values =
      c.existing ? std::vector<std::u16string>{old, value} : std::vector<std::u16string>{value};
  EXPECT_EQ(after[1], Group(key, values));
  // The last group starts its own size before the used end. For n = 2, existing, used 57: used
  // becomes 59, the group has 7 units, and `current` is 52.
  EXPECT_EQ(block.current, block.Used() - (1 + c.n + static_cast<int>(values.size()) * c.n));
}

// The cases come in pairs, the last `used` accepted and the first refused. A new group needs 2n +
// 1 units: 57 + 3, 55 + 5 and 29 + 31 each make 60. An existing group needs n + 1: 58 + 2, 57 + 3
// and 44 + 16.
INSTANTIATE_TEST_SUITE_P(
    Limits, RecordBlockRoomTest,
    ::testing::Values(RoomCase{1, false, 57, true}, RoomCase{1, false, 58, false},
                      RoomCase{2, false, 55, true}, RoomCase{2, false, 56, false},
                      RoomCase{15, false, 29, true}, RoomCase{15, false, 30, false},
                      RoomCase{1, true, 58, true}, RoomCase{1, true, 59, false},
                      RoomCase{2, true, 57, true}, RoomCase{2, true, 58, false},
                      RoomCase{15, true, 44, true}, RoomCase{15, true, 45, false}));

TEST_F(RecordBlockTest, OneUnitKeyAloneTakes57Values) {
  Open(DicImage());
  CRecordBlock block;
  ASSERT_EQ(block.CreateNew(dic_), Result::kOk);
  std::vector<std::u16string> values = OneUnitValues(58);
  // The first call takes 3 units, the 56 after it one each, which gives the 59 expected below.
  for (int i = 0; i < 57; ++i) ASSERT_EQ(block.AddValue(u"a", values[i].c_str()), 1) << i;
  EXPECT_EQ(block.Used(), 59);
  Bytes before = BufferOf(block);
  // The rule asks for 59 + 1 + 1 = 61 units. A loaded block may still hold 58 such values, as the
  // Used60 case shows; AddValue just never builds one.
  EXPECT_EQ(block.AddValue(u"a", values[57].c_str()), 0) << "one unit short of the rule's margin";
  EXPECT_TRUE(SameBytes(before, BufferOf(block)));
}

TEST_F(RecordBlockTest, AddValueRefusesBadArgumentsAndKeepsDuplicates) {
  DicImage image;
  std::uint32_t at = image.RecordBlock({Group(u"ab", {u"cd"})});
  Open(image);
  CRecordBlock block;
  LoadInto(block, at);
  Bytes before = BufferOf(block);
  const std::u16string longKey = KeyOfLength(16, u'A');
  const std::u16string longValue = KeyOfLength(16, u'a');
  EXPECT_EQ(block.AddValue(u"ab", u"cde"), 0);
  EXPECT_EQ(block.AddValue(u"ab", u"c"), 0);
  EXPECT_EQ(block.AddValue(u"", u""), 0);
  // Room is not the reason for this refusal: 5 used units and 33 more would fit in 60.
  EXPECT_EQ(block.AddValue(longKey.c_str(), longValue.c_str()), 0)
      << "a 16-unit key would be stored with key length 0";
  EXPECT_EQ(block.AddValue(nullptr, u"cd"), 0);
  EXPECT_TRUE(SameBytes(before, BufferOf(block)));
  EXPECT_EQ(block.dirty, 0);

  const std::u16string maxKey = KeyOfLength(15, u'A');
  // The longest key allowed, with the value cut to the same 15 units.
  ASSERT_EQ(block.AddValue(maxKey.c_str(), longValue.substr(0, 15).c_str()), 1);
  // 15 * 64 + 1 = 961 = 0x03C1: key length 15, count 1.
  EXPECT_EQ(block.Unit(block.current), 0x03C1);
  // ab's group lies before the 15-unit key's by now, so this call also moves it to the end.
  ASSERT_EQ(block.AddValue(u"ab", u"cd"), 1) << "a value already held is added again";
  EXPECT_EQ(GroupsOf(block).back(), Group(u"ab", {u"cd", u"cd"}));
}

// The continued flag shares the header with the count. Edits add or subtract 1 in the low bits and
// a move copies the header whole, so the flag has to come through both.
TEST_F(RecordBlockTest, ContinuedFlagSurvivesMovesAndRemovals) {
  DicImage image;
  std::uint32_t at =
      image.RecordBlock({Group(u"k", {u"1", u"2"}, /*continued=*/true), Group(u"m", {u"3"})});
  Open(image);
  CRecordBlock block;
  LoadInto(block, at);

  ASSERT_EQ(block.AddValue(u"k", u"4"), 1);  // moves k's group behind m's
  EXPECT_EQ(GroupsOf(block),
            (std::vector<GroupSpec>{Group(u"m", {u"3"}), Group(u"k", {u"1", u"2", u"4"}, true)}));
  // Takes the first value, then the last, then the only one left. `current` stays on k's group
  // throughout, so no search is needed in between.
  for (const char16_t* v : {u"1", u"4", u"2"}) ASSERT_EQ(block.RemoveValue(v), 1);
  // An emptied group keeps its flag, because the key's list still goes on in a later block.
  EXPECT_EQ(block.CurrentHeader(), GroupHeader(0, 1, true));
  EXPECT_EQ(GroupsOf(block).back(), Group(u"k", {}, true));
}

struct RemoveCase {
  const char* name;
  std::vector<std::u16string> values;  // of the two-unit key "kk", in the current group
  std::u16string removed;
  int result;
  std::vector<std::u16string> after;
};

class RecordBlockRemoveTest : public RecordBlockTest,
                              public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RecordBlockRemoveTest, RemovesTheFirstOccurrence) {
  const RemoveCase& c = GetParam();
  DicImage image;
  // The mm group behind kk shows whether the units after the removed value move down intact.
  std::uint32_t at = image.RecordBlock({Group(u"kk", c.values), Group(u"mm", {u"zz"})});
  Open(image);
  CRecordBlock block;
  LoadInto(block, at);
  ASSERT_EQ(block.FindGroup(u"kk"), 0);
  Bytes before = BufferOf(block);

  EXPECT_EQ(block.RemoveValue(c.removed.c_str()), c.result);
  // The removal happens behind the header, so the group's position does not change.
  EXPECT_EQ(block.current, 0);
  EXPECT_EQ(GroupsOf(block),
            (std::vector<GroupSpec>{Group(u"kk", c.after), Group(u"mm", {u"zz"})}));
  if (c.result == 0) {
    EXPECT_TRUE(SameBytes(before, BufferOf(block)));
    EXPECT_EQ(block.dirty, 0);
  } else {
    // kk's header and key take 3 units, its values 2 each, and mm's group 5. LastOfFive ends at 3
    // + 8 + 5 = 16.
    EXPECT_EQ(block.Used(), 3 + 2 * static_cast<int>(c.after.size()) + 5);
  }
}

// The refusals differ in cause: an empty group stops at the count check, a longer or shorter value
// at the length check, and zz is not found because only the current group's values are searched,
// though mm holds it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordBlockRemoveTest,
    ::testing::Values(RemoveCase{"LastOfFive",
                                 {u"v1", u"v2", u"v3", u"v4", u"v5"},
                                 u"v5",
                                 1,
                                 {u"v1", u"v2", u"v3", u"v4"}},
                      RemoveCase{
                          "FirstOfTwoCopies", {u"v1", u"v2", u"v1"}, u"v1", 1, {u"v2", u"v1"}},
                      RemoveCase{"OnlyValueLeavesAnEmptyGroup", {u"v1"}, u"v1", 1, {}},
                      RemoveCase{"FromAnEmptyGroup", {}, u"v1", 0, {}},
                      RemoveCase{"Absent", {u"v1", u"v2"}, u"v3", 0, {u"v1", u"v2"}},
                      RemoveCase{"OtherKeysValue", {u"v1"}, u"zz", 0, {u"v1"}},
                      RemoveCase{"LongerValue", {u"v1"}, u"v1x", 0, {u"v1"}},
                      RemoveCase{"PrefixOfAValue", {u"v1"}, u"v", 0, {u"v1"}}),
    [](const ::testing::TestParamInfo<RemoveCase>& info) { return std::string(info.param.name); });

// Loading makes no group current, so the first two edits have nothing to work on even though kk is
// in the block.
TEST_F(RecordBlockTest, EditsThatNeedACurrentGroupRefuseWithoutOne) {
  DicImage image;
  std::uint32_t at = image.RecordBlock({Group(u"kk", {u"v1", u"v2"})});
  Open(image);
  CRecordBlock block;
  LoadInto(block, at);
  EXPECT_EQ(block.RemoveValue(u"v1"), 0);
  EXPECT_EQ(block.OverwriteValues(u"xxyy", 4), 0);
  EXPECT_EQ(block.dirty, 0);
  // This object was never loaded. AddValue needs no current group, but like the others it needs a
  // buffer.
  CRecordBlock empty;
  EXPECT_EQ(empty.RemoveValue(u"v1"), 0);
  EXPECT_EQ(empty.AddValue(u"kk", u"v1"), 0);
  EXPECT_EQ(empty.AppendUnits(u"ab", 2), 0);
}

TEST_F(RecordBlockTest, OverwriteValuesStaysInsideTheGroup) {
  DicImage image;
  std::uint32_t at = image.RecordBlock({Group(u"kk", {u"v1", u"v2"}), Group(u"mm", {u"zz"})});
  Open(image);
  CRecordBlock block;
  LoadInto(block, at);
  ASSERT_EQ(block.FindGroup(u"kk"), 0);
  Bytes before = BufferOf(block);
  // kk has 2 values of 2 units. A fifth unit would overwrite mm's header.
  EXPECT_EQ(block.OverwriteValues(u"abcde", 5), 0) << "one unit more than the group's values";
  EXPECT_TRUE(SameBytes(before, BufferOf(block)));
  EXPECT_EQ(block.dirty, 0);

  EXPECT_EQ(block.OverwriteValues(u"", 0), 1);
  EXPECT_TRUE(SameBytes(before, BufferOf(block)));
  EXPECT_EQ(block.dirty, 1) << "length 0 still marks the block";

  // A length below the full 4 units replaces v1 and leaves v2 alone.
  EXPECT_EQ(block.OverwriteValues(u"ab", 2), 1);
  EXPECT_EQ(GroupsOf(block),
            (std::vector<GroupSpec>{Group(u"kk", {u"ab", u"v2"}), Group(u"mm", {u"zz"})}));
  // Exactly the group's 4 units are accepted; mm behind them must stay as it is.
  EXPECT_EQ(block.OverwriteValues(u"wxyz", 4), 1);
  EXPECT_EQ(GroupsOf(block),
            (std::vector<GroupSpec>{Group(u"kk", {u"wx", u"yz"}), Group(u"mm", {u"zz"})}));
}

TEST_F(RecordBlockTest, CutGroupAndAppendUnits) {
  DicImage image;
  // 5 + 5 + (1 + 1 + 48) units fill the block to 60, so the append below fits only into the room
  // the cut makes.
  std::uint32_t at = image.RecordBlock(
      {Group(u"kk", {u"v1"}), Group(u"mm", {u"zz"}), Group(u"a", OneUnitValues(48))});
  Open(image);
  CRecordBlock block;
  LoadInto(block, at);
  ASSERT_EQ(block.Used(), 60);

  ValueUnit cut[8] = {};
  EXPECT_EQ(block.CutGroup(u"nn", cut, 5), 0);
  // The length is the whole group: header, two key units and one two-unit value.
  ASSERT_EQ(block.CutGroup(u"kk", cut, 5), 1);
  EXPECT_EQ(Units(cut, cut + 5), (Units{0x0081, u'k', u'k', u'v', u'1'}));
  EXPECT_EQ(block.Used(), 55);
  EXPECT_EQ(block.current, 0) << "now the header of the group that followed";
  EXPECT_EQ(block.Unit(0), GroupHeader(1, 2));

  // The cut units still begin with their header, so appended as they are at unit 55 they form a
  // readable group again.
  ASSERT_EQ(block.AppendUnits(cut, 5), 1) << "exactly 60 units";
  EXPECT_EQ(block.Used(), 60);
  EXPECT_EQ(block.current, 0);
  EXPECT_EQ(GroupsOf(block).back(), Group(u"kk", {u"v1"}));
  EXPECT_EQ(block.AppendUnits(cut, 1), 0) << "61 units";
  EXPECT_EQ(block.AppendUnits(cut, 0), 0);
  EXPECT_EQ(block.AppendUnits(nullptr, 1), 0);
  EXPECT_EQ(block.Used(), 60);
}

TEST_F(RecordBlockTest, CreateNewAppendsOnlyForAnEmptyObjectOnAWritableFile) {
  DicImage image;
  std::uint32_t at = image.RecordBlock({Group(u"a", {u"b"})});
  Open(image, /*writable=*/0);
  CRecordBlock readOnly;
  // The append is refused on a file opened for reading, and the object must give up the buffer it
  // had allocated.
  EXPECT_EQ(readOnly.CreateNew(dic_), Result::kClosed);
  EXPECT_EQ(readOnly.buffer, nullptr);
  EXPECT_EQ(readOnly.offset, 0u);
  EXPECT_TRUE(SameBytes(image.bytes(), file_->Read()));
  // Closes the read-only file before Open replaces file_.
  dic_.Close();

  Open(image);
  CRecordBlock loaded;
  LoadInto(loaded, at);
  // An object that already holds a block must not append another; the file comparison below shows
  // that it did not.
  EXPECT_EQ(loaded.CreateNew(dic_), Result::kRefused);
  EXPECT_EQ(loaded.offset, at);
  EXPECT_TRUE(SameBytes(image.bytes(), file_->Read()));

  CRecordBlock fresh;
  ASSERT_EQ(fresh.CreateNew(dic_), Result::kOk);
  EXPECT_EQ(fresh.offset, image.End());
  Bytes grown = image.bytes();
  // A block of zeros is a sound, empty one: next 0 ends the chain and used 0 means no groups.
  grown.resize(image.End() + 128, 0);
  EXPECT_TRUE(SameBytes(grown, file_->Read())) << "128 zero bytes at once";
  // The file already holds the same zeros as the buffer, so there is nothing to write back.
  EXPECT_EQ(fresh.dirty, 0);
  EXPECT_EQ(fresh.current, CRecordBlock::kNoGroup);
}

}  // namespace
}  // namespace hanjadb
