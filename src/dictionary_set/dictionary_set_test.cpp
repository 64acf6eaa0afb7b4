#include "dictionary_set/dictionary_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/recording_file_api.h"
#include "support/test_files.h"
#include "support/value_lists.h"

namespace hanjadb {
namespace {

namespace fs = std::filesystem;
using Word = std::u16string;
using List = std::vector<Word>;
// A dictionary's contents for a test: each key with its list; an empty list is an empty group.
using Entries = std::vector<std::pair<Word, List>>;

// Words of one length (two units); X and Y are further words of that length.
const Word A = u"가나", B = u"漢字", X = u"하다", Y = u"多羅", Z = u"마바";

using test::JoinValues;
using test::ReadFileBytes;
using test::SplitValues;

std::string ReadBytes(const fs::path& p) {
  test::Bytes bytes = ReadFileBytes(p);
  return std::string(bytes.begin(), bytes.end());
}

// A fresh directory per test, removed afterwards.
class DictionarySetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mainPath_ = test::ApiPath(dir_.File("main.dic"));
    userPath_ = test::ApiPath(dir_.File("user.dic"));
  }
  void TearDown() override { set_.CloseAll(); }

  // Writes a dictionary file holding entries, each list in order.
  static void Write(const Word& path, const Entries& entries) {
    CDictionary d;
    ASSERT_EQ(d.Create(path.c_str()), Result::kOk);
    for (const auto& [key, values] : entries) {
      if (values.empty()) {
        Word filler(key.size(), u'#');
        ASSERT_EQ(d.AddEntryAtEnd(key.c_str(), filler.c_str()), Result::kOk);
        ASSERT_EQ(d.RemoveEntry(key.c_str(), filler.c_str()), Result::kOk);
      }
      // AddEntry keeps repeats where they are (AddEntryAtEnd moves a value's first copy).
      for (const Word& v : values) ASSERT_EQ(d.AddEntry(key.c_str(), v.c_str()), Result::kOk);
    }
    d.Close();
  }

  void OpenPair(const Entries& main, const Entries& user) {
    Write(mainPath_, main);
    Write(userPath_, user);
    ASSERT_EQ(set_.Open(mainPath_.c_str(), userPath_.c_str()), Result::kOk);
    ASSERT_EQ(set_.user.isOpen, 1);
  }

  List Candidates(const Word& w) { return SplitValues(set_.GetCandidates(w.c_str(), 0), w.size()); }

  // 1 with empty: the key has a user group without values.
  bool UserGroupEmpty(const Word& w) {
    ValueUnit* list = nullptr;
    return set_.user.Lookup(w.c_str(), &list, 0) == Result::kEmpty;
  }

  test::TempDir dir_;
  Word mainPath_, userPath_;
  CDictionarySet set_;
};

enum class Op { kAdd, kAddAt, kDelete, kOrder, kReset };

constexpr Result kOk = Result::kOk, kRefused = Result::kRefused, kAbsent = Result::kAbsent,
                 kEmpty = Result::kEmpty;

struct Row {
  const char* name;
  Entries main, user;
  Op op;
  Word word, counterpart;  // counterpart unused by kOrder
  int position;            // kAddAt
  List order;              // kOrder: the new list
  Result expected;
  List afterWord, afterCounterpart;  // GetCandidates afterwards (empty: null)
  std::vector<Word> emptyUserGroups = {};
  bool appendsStay = false;  // a failure after blocks were appended: they stay, unreferenced
  bool nothingWritten = false;  // a success with nothing to do: the user file stays as it was
};

Result Apply(CDictionarySet& set, const Row& row) {
  switch (row.op) {
    case Op::kAdd:
      return set.AddWord(row.word.c_str(), row.counterpart.c_str());
    case Op::kAddAt:
      return set.AddWordAt(row.word.c_str(), row.counterpart.c_str(), row.position);
    case Op::kDelete:
      return set.DeleteWord(row.word.c_str(), row.counterpart.c_str());
    case Op::kReset:
      return set.ResetWord(row.word.c_str());
    case Op::kOrder: {
      Word values = JoinValues(row.order);
      return set.SetCandidateOrder(row.word.c_str(), values.c_str(),
                                   static_cast<int>(values.size()));
    }
  }
  return Result::kDamaged;
}

// Every word operation keeps both rules: a pair is in both effective lists or in neither, and
// no list takes a second copy of a value. A word with a user group, even an empty one, is never
// copied down again; one without takes its main list down before its first user change.
const Row kRows[] = {
    // AddWord: A's side.
    {"AddWordNowhere", {}, {}, Op::kAdd, A, B, 0, {}, kOk, {B}, {A}},
    {"AddWordCopiesMainListDown", {{A, {X, Y}}}, {}, Op::kAdd, A, B, 0, {}, kOk, {X, Y, B}, {A}},
    {"AddWordIntoEmptyUserGroupNoCopyBack", {{A, {X, Y}}}, {{A, {}}}, Op::kAdd, A, B, 0, {}, kOk,
     {B}, {A}},
    {"AddWordMainGroupEmpty", {{A, {}}}, {}, Op::kAdd, A, B, 0, {}, kRefused, {}, {}},
    {"AddWordToItselfLeavesNothing", {{A, {X, Y}}}, {}, Op::kAdd, A, A, 0, {}, kRefused, {X, Y}, {X, Y},
     {}, true},
    // AddWord: the counterpart's side.
    {"AddWordCopiesCounterpartsMainList", {{B, {Y}}}, {}, Op::kAdd, A, B, 0, {}, kOk, {B}, {Y, A}},
    {"AddWordUserValuesCopiesCounterpartDown", {{B, {Y}}}, {{A, {X}}}, Op::kAdd, A, B, 0, {}, kOk,
     {X, B}, {Y, A}},
    {"AddWordCounterpartHidden", {{A, {X}}, {B, {Y}}}, {{B, {}}}, Op::kAdd, A, B, 0, {}, kOk,
     {X, B}, {A}},
    {"AddWordCounterpartMainGroupEmpty", {{A, {X}}, {B, {}}}, {}, Op::kAdd, A, B, 0, {}, kRefused, {X},
     {}},
    // AddWord: a pair already there.
    {"AddWordPresentBothWays", {{A, {X, B}}, {B, {A}}}, {}, Op::kAdd, A, B, 0, {}, kOk, {X, B}, {A},
     {}, false, true},
    {"AddWordPresentTwice", {}, {{A, {B, X, B}}, {B, {A}}}, Op::kAdd, A, B, 0, {}, kOk, {B, X, B},
     {A}, {}, false, true},
    {"AddWordPresentOneWay", {{A, {X, B}}, {B, {Y}}}, {}, Op::kAdd, A, B, 0, {}, kOk, {X, B},
     {Y, A}},
    {"AddWordBringsBackDeletedMainPair", {{A, {B}}, {B, {A}}}, {{A, {}}, {B, {}}}, Op::kAdd, A, B,
     0, {}, kOk, {B}, {A}},
    {"AddWordAfterDeleteLeavesOtherHidden", {{A, {B}}, {B, {A}}}, {{A, {}}, {B, {}}}, Op::kAdd, A,
     Z, 0, {}, kOk, {Z}, {A}, {B}},
    // AddWordAt: insertions.
    {"AddWordAtWordNowhere", {}, {}, Op::kAddAt, A, B, 0, {}, kAbsent, {}, {}},
    {"AddWordAtFrontOfMainList", {{A, {X, Y}}, {B, {Z}}}, {}, Op::kAddAt, A, B, 0, {}, kOk,
     {B, X, Y}, {Z, A}},
    {"AddWordAtPastEndLeavesNothing", {{A, {X, Y}}}, {}, Op::kAddAt, A, B, 3, {}, kRefused, {X, Y}, {},
     {}, true},
    {"AddWordAtLastOnUserValues", {}, {{A, {X, Y}}}, Op::kAddAt, A, B, -1, {}, kOk, {X, Y, B},
     {A}},
    {"AddWordAtMiddle", {}, {{A, {X, Y}}, {B, {Z}}}, Op::kAddAt, A, B, 1, {}, kOk, {X, B, Y},
     {Z, A}},
    {"AddWordAtIntoEmptyUserGroup", {{A, {X, Y}}}, {{A, {}}}, Op::kAddAt, A, B, 0, {}, kOk, {B},
     {A}},
    {"AddWordAtMainGroupEmpty", {{A, {}}}, {}, Op::kAddAt, A, B, 0, {}, kRefused, {}, {}},
    {"AddWordAtCounterpartMainGroupEmpty", {{A, {X}}, {B, {}}}, {}, Op::kAddAt, A, B, 0, {}, kRefused,
     {X}, {}},
    // AddWordAt of a value already there moves it; k is the list's length with it.
    {"AddWordAtMovesMainValueFirst", {{A, {X, Y, B}}, {B, {A}}}, {}, Op::kAddAt, A, B, 0, {}, kOk,
     {B, X, Y}, {A}},
    {"AddWordAtMovesToMiddle", {}, {{A, {B, X, Y}}, {B, {A}}}, Op::kAddAt, A, B, 1, {}, kOk,
     {X, B, Y}, {A}},
    {"AddWordAtMovePositionKIsLast", {}, {{A, {B, X, Y}}, {B, {A}}}, Op::kAddAt, A, B, 3, {}, kOk,
     {X, Y, B}, {A}},
    {"AddWordAtMovePastKRefused", {}, {{A, {B, X, Y}}, {B, {A}}}, Op::kAddAt, A, B, 4, {}, kRefused,
     {B, X, Y}, {A}},
    {"AddWordAtMovePastKWritesNoCopyDown", {{A, {B, X, Y}}, {B, {A}}}, {}, Op::kAddAt, A, B, 4,
     {}, kRefused, {B, X, Y}, {A}},
    {"AddWordAtMoveAlreadyThere", {{A, {X, B}}, {B, {A}}}, {}, Op::kAddAt, A, B, 1, {}, kOk, {X, B},
     {A}, {}, false, true},
    {"AddWordAtMovesFirstOfTwoCopies", {}, {{A, {B, X, B}}, {B, {A}}}, Op::kAddAt, A, B, -1, {},
     kOk, {X, B, B}, {A}},
    {"AddWordAtMoveMakesCounterpartWhole", {}, {{A, {X, B}}, {B, {Y}}}, Op::kAddAt, A, B, 0, {}, kOk,
     {B, X}, {Y, A}},
    // DeleteWord.
    {"DeleteWordNowhere", {}, {}, Op::kDelete, A, B, 0, {}, kOk, {}, {}, {}, false, true},
    {"DeleteWordOnlyMainValues", {{A, {B}}, {B, {A}}}, {}, Op::kDelete, A, B, 0, {}, kOk, {}, {},
     {A, B}},
    {"DeleteWordMainListOnlyCopies", {{A, {B, B}}, {B, {A}}}, {}, Op::kDelete, A, B, 0, {}, kOk, {},
     {}, {A, B}},
    {"DeleteWordFromLongerMainList", {{A, {X, B, Y}}}, {}, Op::kDelete, A, B, 0, {}, kOk, {X, Y},
     {}},
    {"DeleteWordTwiceInMainLists", {{A, {B, X, B}}, {B, {A, Y, A}}}, {}, Op::kDelete, A, B, 0, {},
     kOk, {X}, {Y}},
    {"DeleteWordTwiceInUserLists", {}, {{A, {B, X, B}}, {B, {A, A}}}, Op::kDelete, A, B, 0, {}, kOk,
     {X}, {}, {B}},
    {"DeleteWordUserValuesWithoutIt", {}, {{A, {X, Y}}}, Op::kDelete, A, B, 0, {}, kOk, {X, Y}, {},
     {}, false, true},
    {"DeleteWordOneWayInCounterpart", {}, {{A, {X}}, {B, {A, Y}}}, Op::kDelete, A, B, 0, {}, kOk,
     {X}, {Y}},
    {"DeleteWordUserBothDirections", {}, {{A, {X, B}}, {B, {A, Y}}}, Op::kDelete, A, B, 0, {},
     kOk, {X}, {Y}},
    {"DeleteWordCounterpartHidden", {{A, {B, X}}, {B, {A}}}, {{B, {}}}, Op::kDelete, A, B, 0, {},
     kOk, {X}, {}, {B}},
    {"DeleteWordNeitherListHoldsOther", {{A, {X, Y}}, {B, {X}}}, {}, Op::kDelete, A, B, 0, {}, kOk,
     {X, Y}, {X}, {}, false, true},
    {"DeleteWordMainGroupEmpty", {{A, {}}}, {}, Op::kDelete, A, B, 0, {}, kRefused, {}, {}},
    {"DeleteWordCounterpartMainGroupEmpty", {{A, {B}}, {B, {}}}, {}, Op::kDelete, A, B, 0, {}, kRefused,
     {B}, {}},
    // SetCandidateOrder.
    {"OrderCopiesMainListDown", {{A, {X, Y, B}}}, {}, Op::kOrder, A, B, 0, {B, Y, X}, kOk,
     {B, Y, X}, {}},
    {"OrderUserValues", {{A, {Z}}}, {{A, {X, Y}}}, Op::kOrder, A, B, 0, {Y, X}, kOk, {Y, X}, {}},
    {"OrderKeepsRepeats", {}, {{A, {X, Y, X}}}, Op::kOrder, A, B, 0, {X, X, Y}, kOk, {X, X, Y}, {}},
    {"OrderWrongLengthWritesNothing", {{A, {X, Y}}}, {}, Op::kOrder, A, B, 0, {X}, kRefused, {X, Y}, {}},
    {"OrderForeignValueWritesNothing", {{A, {X, Y}}}, {}, Op::kOrder, A, B, 0, {X, B}, kRefused, {X, Y},
     {}},
    {"OrderDuplicateInsteadOfValue", {}, {{A, {X, Y}}}, Op::kOrder, A, B, 0, {X, X}, kRefused, {X, Y},
     {}},
    {"OrderEmptyUserGroupNoCopyBack", {{A, {X, Y}}}, {{A, {}}}, Op::kOrder, A, B, 0, {Y, X}, kEmpty,
     {}, {}},
    {"OrderMainGroupEmpty", {{A, {}}}, {}, Op::kOrder, A, B, 0, {X}, kEmpty, {}, {}},
    {"OrderWordNowhere", {}, {}, Op::kOrder, A, B, 0, {X}, kAbsent, {}, {}},
    // The order a list has already: no copy-down, nothing written.
    {"OrderAsItStandsOnMainList", {{A, {X, Y}}}, {}, Op::kOrder, A, B, 0, {X, Y}, kOk, {X, Y}, {},
     {}, false, true},
    {"OrderAsItStandsOnUserList", {}, {{A, {X, Y, X}}}, Op::kOrder, A, B, 0, {X, Y, X}, kOk,
     {X, Y, X}, {}, {}, false, true},
    // ResetWord: the main list shows again, and every counterpart agrees with it.
    {"ResetRestoresMainListBothWays", {{A, {X, B}}, {B, {A}}, {X, {A}}},
     {{A, {B, Z}}, {X, {}}, {Z, {A}}}, Op::kReset, A, X, 0, {}, kOk, {X, B}, {A}, {Z}},
    {"ResetHiddenWord", {{A, {B}}, {B, {A}}}, {{A, {}}, {B, {}}}, Op::kReset, A, B, 0, {}, kOk,
     {B}, {A}},
    {"ResetUserOnlyWord", {}, {{A, {B}}, {B, {A, X}}}, Op::kReset, A, B, 0, {}, kOk, {}, {X}},
    {"ResetWithoutUserGroup", {{A, {X}}}, {}, Op::kReset, A, X, 0, {}, kAbsent, {X}, {}},
};

class WordEditingTest : public DictionarySetTest, public ::testing::WithParamInterface<Row> {};

TEST_P(WordEditingTest, ResultAndBothListsAfterwards) {
  const Row& row = GetParam();
  OpenPair(row.main, row.user);
  std::string mainBefore = ReadBytes(dir_.File("main.dic"));
  std::string userBefore = ReadBytes(dir_.File("user.dic"));

  EXPECT_EQ(Apply(set_, row), row.expected);
  EXPECT_EQ(Candidates(row.word), row.afterWord);
  if (row.op != Op::kOrder) {
    EXPECT_EQ(Candidates(row.counterpart), row.afterCounterpart);
  }
  for (const Word& w : row.emptyUserGroups) EXPECT_TRUE(UserGroupEmpty(w));

  // A failure writes nothing unless a copy-down came first; the main file is never written.
  // A failure leaves nothing of what it wrote (blocks it appended stay, referenced by nothing);
  // the main file is never written.
  bool userUnchanged = (row.expected != kOk && !row.appendsStay) || row.nothingWritten;
  set_.CloseAll();
  EXPECT_EQ(ReadBytes(dir_.File("main.dic")), mainBefore);
  if (userUnchanged) {
    EXPECT_EQ(ReadBytes(dir_.File("user.dic")), userBefore);
  }

  // The file holds what the set showed.
  ASSERT_EQ(set_.Open(mainPath_.c_str(), userPath_.c_str()), Result::kOk);
  EXPECT_EQ(Candidates(row.word), row.afterWord);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WordEditingTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A pair moved to the front and then deleted is gone both ways; a deleted main pair stays
// deleted when the word takes another counterpart (its main list is not copied back).
TEST_F(DictionarySetTest, MovedThenDeletedPairIsGoneBothWays) {
  OpenPair({{A, {X, B}}, {B, {A}}, {X, {A}}}, {});
  ASSERT_EQ(set_.AddWordAt(A.c_str(), B.c_str(), 0), Result::kOk);
  EXPECT_EQ(Candidates(A), (List{B, X}));
  ASSERT_EQ(set_.DeleteWord(A.c_str(), B.c_str()), Result::kOk);
  EXPECT_EQ(set_.IsRegistered(A.c_str(), B.c_str(), 0), 0);
  EXPECT_EQ(set_.IsRegistered(B.c_str(), A.c_str(), 0), 0);
  ASSERT_EQ(set_.DeleteWord(A.c_str(), X.c_str()), Result::kOk);
  ASSERT_EQ(set_.AddWord(A.c_str(), Z.c_str()), Result::kOk);
  EXPECT_EQ(Candidates(A), List{Z});
  EXPECT_EQ(Candidates(Z), List{A});
  EXPECT_EQ(Candidates(B), List{});
  EXPECT_EQ(Candidates(X), List{});
}

// A word inside a list handed out is a good argument for the next query, although that query
// replaces the list: from the main dictionary's lists and from the user dictionary's.
TEST_F(DictionarySetTest, WordsOfAHandedOutListServeAsArguments) {
  const Entries lists = {{A, {Y, X}}, {B, {X}}, {X, {A, B}}};
  for (bool inUser : {false, true}) {
    SCOPED_TRACE(inUser ? "user dictionary" : "main dictionary");
    set_.CloseAll();
    OpenPair(inUser ? Entries{} : lists, inUser ? lists : Entries{});
    const ValueUnit* list = set_.GetCandidates(A.c_str(), 0);
    ASSERT_NE(list, nullptr);
    const ValueUnit* x = list + Y.size();  // X, the list's last value
    ASSERT_EQ(Word(x), X);
    EXPECT_EQ(set_.IsRegistered(B.c_str(), x, 0), 1);
    list = set_.GetCandidates(A.c_str(), 0);
    x = list + Y.size();
    EXPECT_EQ(SplitValues(set_.GetCandidates(x, 0), X.size()), (List{A, B}));
  }
}

// A host that adds the same pair at every start (the guide's example) sees one list every run.
TEST_F(DictionarySetTest, AddingAPresentPairAtEveryRunKeepsTheList) {
  Write(mainPath_, {{A, {X, Y, B}}, {B, {A}}});
  for (int run = 0; run < 3; ++run) {
    ASSERT_EQ(set_.Open(mainPath_.c_str(), userPath_.c_str()), Result::kOk);
    EXPECT_EQ(set_.AddWord(A.c_str(), B.c_str()), Result::kOk) << "run " << run;
    EXPECT_EQ(Candidates(A), (List{X, Y, B})) << "run " << run;
    set_.CloseAll();
  }
}

TEST_F(DictionarySetTest, RefusedOrderIsCheckedBeforeAnyCopyDown) {
  OpenPair({{A, {X, Y}}}, {});
  std::string userBefore = ReadBytes(dir_.File("user.dic"));
  Word foreign = X + B;
  EXPECT_EQ(set_.SetCandidateOrder(A.c_str(), foreign.c_str(), 4), kRefused);
  EXPECT_EQ(set_.SetCandidateOrder(A.c_str(), foreign.c_str(), 3), kRefused);  // not whole values
  set_.CloseAll();
  EXPECT_EQ(ReadBytes(dir_.File("user.dic")), userBefore);
}

TEST_F(DictionarySetTest, OrderAcceptsTheHandedOutListItself) {
  OpenPair({{A, {X, Y}}}, {});
  ValueUnit* handedOut = set_.GetCandidates(A.c_str(), 0);
  ASSERT_NE(handedOut, nullptr);
  EXPECT_EQ(set_.SetCandidateOrder(A.c_str(), handedOut, 4), Result::kOk);
  EXPECT_EQ(Candidates(A), (List{X, Y}));
  EXPECT_EQ(set_.user.HasEntry(A.c_str()), Result::kAbsent);  // the same order: no copy-down
}

// A value is in a key's list only as a whole value of the key's length. Words whose lists hold
// the other word's units in another shape: 한 = [韓, 國] spells 韓國 with two neighbours, 한국's
// 寒國 holds 國, and 일 is no part of anything.
const Word kHan = u"한", kHanguk = u"한국", kGuk = u"國", kHanGuk = u"韓國", kIl = u"일";
const Entries kShapes = {
    {kHan, {u"韓", kGuk}}, {kHanguk, {u"寒國", kHanGuk}}, {kGuk, {u"국"}}, {kHanGuk, {kHanguk}}};

enum class PairCall { kAdd, kAddAtFront, kAddAtEnd, kDelete, kIsRegistered };

struct ShapeCase {
  const char* name;
  Word word, counterpart;
};

const ShapeCase kShapeCases[] = {
    {"LongerSpelledByNeighbours", kHan, kHanGuk},
    {"LongerSpelledByNeighboursReversed", kHanGuk, kHan},
    {"ShorterInsideAValue", kHanguk, kGuk},
    {"ShorterInsideAValueReversed", kGuk, kHanguk},
    {"NoRelation", kHanguk, kIl},
    {"NoRelationReversed", kIl, kHanguk},
};

class PairOfTwoLengthsTest
    : public DictionarySetTest,
      public ::testing::WithParamInterface<std::tuple<ShapeCase, PairCall, bool>> {};

// Adds refuse the pair, deletes have nothing to do, IsRegistered says no: each before any file
// call, so that no list changes and no copy-down is made, with or without user groups.
TEST_P(PairOfTwoLengthsTest, NoListHoldsIt) {
  const auto& [shape, call, userGroups] = GetParam();
  OpenPair(kShapes, userGroups ? kShapes : Entries{});
  std::string userBefore = ReadBytes(dir_.File("user.dic"));
  List wordBefore = Candidates(shape.word), counterpartBefore = Candidates(shape.counterpart);
  const ValueUnit* w = shape.word.c_str();
  const ValueUnit* c = shape.counterpart.c_str();

  test::RecordingFileApi api;
  {
    test::ScopedFileApi use(&api);
    switch (call) {
      case PairCall::kAdd:
        EXPECT_EQ(set_.AddWord(w, c), kRefused);
        break;
      case PairCall::kAddAtFront:
        EXPECT_EQ(set_.AddWordAt(w, c, 0), kRefused);
        break;
      case PairCall::kAddAtEnd:
        EXPECT_EQ(set_.AddWordAt(w, c, -1), kRefused);
        break;
      case PairCall::kDelete:
        EXPECT_EQ(set_.DeleteWord(w, c), kOk);
        break;
      case PairCall::kIsRegistered:
        EXPECT_EQ(set_.IsRegistered(w, c, 0), 0);
        break;
    }
  }
  EXPECT_TRUE(api.Calls().empty()) << api.Calls().size() << " file calls";
  EXPECT_EQ(Candidates(shape.word), wordBefore);
  EXPECT_EQ(Candidates(shape.counterpart), counterpartBefore);
  set_.CloseAll();
  EXPECT_EQ(ReadBytes(dir_.File("user.dic")), userBefore);
}

std::string ShapeCaseName(
    const ::testing::TestParamInfo<std::tuple<ShapeCase, PairCall, bool>>& info) {
  static const char* const kCalls[] = {"Add", "AddAtFront", "AddAtEnd", "Delete", "IsRegistered"};
  return std::string(std::get<0>(info.param).name) +
         kCalls[static_cast<int>(std::get<1>(info.param))] +
         (std::get<2>(info.param) ? "UserGroups" : "MainOnly");
}

INSTANTIATE_TEST_SUITE_P(Shapes, PairOfTwoLengthsTest,
                         ::testing::Combine(::testing::ValuesIn(kShapeCases),
                                            ::testing::Values(PairCall::kAdd, PairCall::kAddAtFront,
                                                              PairCall::kAddAtEnd, PairCall::kDelete,
                                                              PairCall::kIsRegistered),
                                            ::testing::Bool()),
                         ShapeCaseName);

// The pair that the shapes above must not be mistaken for still works as a pair of one length.
TEST_F(DictionarySetTest, WholeValuesOfTheKeysLengthAreFound) {
  OpenPair(kShapes, {});
  EXPECT_EQ(set_.IsRegistered(kHanguk.c_str(), kHanGuk.c_str(), 0), 1);
  ASSERT_EQ(set_.AddWordAt(kHanguk.c_str(), kHanGuk.c_str(), 0), kOk);
  EXPECT_EQ(Candidates(kHanguk), (List{kHanGuk, u"寒國"}));
  ASSERT_EQ(set_.DeleteWord(kHan.c_str(), kGuk.c_str()), kOk);
  EXPECT_EQ(Candidates(kHan), List{u"韓"});
  EXPECT_EQ(Candidates(kGuk), List{u"국"});
}

TEST_F(DictionarySetTest, CopyDownOfListsOverSeveralBlocks) {
  // One-unit words: 80 values do not fit one record block.
  List many;
  for (int i = 0; i < 80; ++i) many.push_back(Word(1, static_cast<char16_t>(0x4E00 + i)));
  OpenPair({{u"가", many}}, {});
  ASSERT_EQ(set_.AddWord(u"가", u"나"), Result::kOk);
  List expected = many;
  expected.push_back(u"나");
  EXPECT_EQ(Candidates(u"가"), expected);
  ASSERT_EQ(set_.DeleteWord(u"가", many[40].c_str()), Result::kOk);
  expected.erase(expected.begin() + 40);
  EXPECT_EQ(Candidates(u"가"), expected);
  EXPECT_EQ(Candidates(many[40]), List{});
}

// Another writer of the user dictionary can never come between the steps of one word operation
// (a copy-down is one entry edit per value): the file's lock is taken once, before the operation
// reads the user dictionary, and given back after its last write. (The base record beside it has
// a lock of its own, taken inside.)
TEST_F(DictionarySetTest, WordOperationHoldsTheUserLockAcrossAllItsSteps) {
  OpenPair({{A, {X, Y}}, {B, {Z}}, {Z, {B}}}, {});
  test::RecordingFileApi api;
  test::ScopedFileApi use(&api);
  Word order = Y + X + B;
  for (int step = 0; step < 3; ++step) {
    api.ClearLog();
    Result r = step == 0 ? set_.AddWord(A.c_str(), B.c_str())
            : step == 1 ? set_.SetCandidateOrder(A.c_str(), order.c_str(), 6)
                        : set_.DeleteWord(A.c_str(), X.c_str());
    ASSERT_EQ(r, kOk) << "step " << step;
    std::vector<test::FileCall> user;
    int locks = 0, unlocks = 0;
    for (const test::FileCall& c : api.Calls()) {
      if (c.fd != set_.user.file.handle) continue;
      user.push_back(c);
      locks += c.op == test::FileOp::kLock;
      unlocks += c.op == test::FileOp::kUnlock;
    }
    ASSERT_GE(user.size(), 3u) << "step " << step;
    EXPECT_EQ(user.front().op, test::FileOp::kLock) << "step " << step;
    EXPECT_EQ(user.back().op, test::FileOp::kUnlock) << "step " << step;
    EXPECT_EQ(locks, 1) << "step " << step;
    EXPECT_EQ(unlocks, 1) << "step " << step;
  }
  EXPECT_EQ(Candidates(A), (List{Y, B}));
  EXPECT_EQ(Candidates(B), (List{Z, A}));
}

TEST_F(DictionarySetTest, EditingNeedsAnOpenUserDictionary) {
  OpenPair({{A, {X, Y}}}, {});
  set_.CloseUserDictionary();
  EXPECT_EQ(set_.main.isOpen, 1);
  Word order = Y + X;
  EXPECT_EQ(set_.AddWord(A.c_str(), B.c_str()), Result::kClosed);
  EXPECT_EQ(set_.AddWordAt(A.c_str(), B.c_str(), 0), Result::kClosed);
  EXPECT_EQ(set_.DeleteWord(A.c_str(), X.c_str()), Result::kClosed);
  EXPECT_EQ(set_.SetCandidateOrder(A.c_str(), order.c_str(), 4), Result::kClosed);
  EXPECT_EQ(Candidates(A), (List{X, Y}));
}

TEST_F(DictionarySetTest, NullAndOverlongWordsWriteNothing) {
  OpenPair({{A, {X, Y}}}, {});
  std::string userBefore = ReadBytes(dir_.File("user.dic"));
  const Word longWord(16, u'가'), longOther(16, u'漢');
  for (const ValueUnit* w : {static_cast<const ValueUnit*>(nullptr), longWord.c_str()}) {
    EXPECT_EQ(set_.AddWord(w, B.c_str()), kRefused);
    EXPECT_EQ(set_.AddWord(A.c_str(), w), kRefused);
    EXPECT_EQ(set_.AddWordAt(A.c_str(), w, 0), kRefused);
    EXPECT_EQ(set_.DeleteWord(A.c_str(), w), kRefused);
    EXPECT_EQ(set_.DeleteWord(w, A.c_str()), kRefused);
    EXPECT_EQ(set_.SetCandidateOrder(w, A.c_str(), 2), kRefused);
    EXPECT_EQ(set_.GetCandidates(w, 0), nullptr);
    EXPECT_EQ(set_.IsRegistered(w, nullptr, 0), 0);
  }
  EXPECT_EQ(set_.AddWord(longWord.c_str(), longOther.c_str()), kRefused);
  EXPECT_EQ(set_.SetCandidateOrder(A.c_str(), nullptr, 4), kRefused);
  EXPECT_EQ(set_.Open(nullptr, userPath_.c_str()), kRefused);
  set_.CloseAll();
  EXPECT_EQ(ReadBytes(dir_.File("user.dic")), userBefore);
  EXPECT_EQ(set_.CreateUserDictionary(nullptr), kRefused);
  EXPECT_EQ(set_.OpenUserDictionary(nullptr), kRefused);
}

// Opening.

TEST_F(DictionarySetTest, OpenCreatesAMissingUserDictionary) {
  Write(mainPath_, {{A, {X}}});
  ASSERT_EQ(set_.Open(mainPath_.c_str(), userPath_.c_str()), Result::kOk);
  EXPECT_EQ(set_.user.isOpen, 1);
  EXPECT_EQ(fs::file_size(dir_.File("user.dic")), 1086u);
}

TEST_F(DictionarySetTest, OpenWhoseMainDoesNotOpenLeavesUserAlone) {
  Write(userPath_, {{A, {X}}});
  Word missing = test::ApiPath(dir_.File("missing.dic"));
  EXPECT_EQ(set_.Open(missing.c_str(), userPath_.c_str()), Result::kIoError);
  EXPECT_EQ(set_.user.isOpen, 0);
  EXPECT_EQ(set_.GetCandidates(A.c_str(), 0), nullptr);
}

TEST_F(DictionarySetTest, OpenWithUnusableUserPathReadsMainAlone) {
  Write(mainPath_, {{A, {X}}});
  Word nowhere = test::ApiPath(dir_.File("no-such-dir") / "user.dic");
  ASSERT_EQ(set_.Open(mainPath_.c_str(), nowhere.c_str()), Result::kOk);
  EXPECT_EQ(set_.user.isOpen, 0);
  EXPECT_EQ(Candidates(A), List{X});
  EXPECT_EQ(set_.IsRegistered(A.c_str(), nullptr, 1), 0);
  EXPECT_EQ(set_.AddWord(A.c_str(), B.c_str()), Result::kClosed);
}

TEST_F(DictionarySetTest, OpenLeavesAnExistingNonDictionaryUserFileUntouched) {
  Write(mainPath_, {{A, {X}}});
  const std::string contents[] = {"short", std::string(2000, 'x'), std::string(70, '\0') + "x"};
  for (const std::string& content : contents) {
    { std::ofstream(dir_.File("user.dic"), std::ios::binary) << content; }
    ASSERT_EQ(set_.Open(mainPath_.c_str(), userPath_.c_str()), Result::kOk);
    EXPECT_EQ(set_.user.isOpen, 0);
    EXPECT_EQ(ReadBytes(dir_.File("user.dic")), content);
    EXPECT_EQ(Candidates(A), List{X});
  }
}

TEST_F(DictionarySetTest, OpenClosesMembersStillOpen) {
  Write(mainPath_, {{A, {X}}});
  Word otherMain = test::ApiPath(dir_.File("other.dic"));
  Write(otherMain, {{A, {Y}}});
  ASSERT_EQ(set_.Open(mainPath_.c_str(), userPath_.c_str()), Result::kOk);
  ASSERT_EQ(set_.AddWord(B.c_str(), Z.c_str()), Result::kOk);  // gives a bucket its first block
  ASSERT_EQ(set_.Open(otherMain.c_str(), userPath_.c_str()), Result::kOk);
  EXPECT_EQ(Candidates(A), List{Y});
  EXPECT_EQ(Candidates(B), List{Z});
}

// An empty file is a creation cut short (the disk filled up, the process was killed): the user
// dictionary is made, instead of every later open failing.
TEST_F(DictionarySetTest, OpenCompletesAnEmptyUserFile) {
  Write(mainPath_, {{A, {X}}});
  { std::ofstream(dir_.File("user.dic"), std::ios::binary); }
  ASSERT_EQ(set_.Open(mainPath_.c_str(), userPath_.c_str()), Result::kOk);
  EXPECT_EQ(set_.user.isOpen, 1);
  EXPECT_EQ(fs::file_size(dir_.File("user.dic")), 1086u);
  EXPECT_EQ(set_.AddWord(A.c_str(), B.c_str()), Result::kOk);
}

// Creating over a dictionary rewrites its header in place: the file is never shorter than an
// empty dictionary, and what it held before is referenced by nothing.
TEST_F(DictionarySetTest, CreateUserDictionaryStartsAnewInPlace) {
  OpenPair({}, {{A, {X}}});
  auto before = fs::file_size(dir_.File("user.dic"));
  ASSERT_EQ(set_.CreateUserDictionary(userPath_.c_str()), Result::kOk);
  EXPECT_EQ(set_.user.isOpen, 1);
  EXPECT_EQ(fs::file_size(dir_.File("user.dic")), before);
  EXPECT_EQ(Candidates(A), List{});
  ASSERT_EQ(set_.AddWord(A.c_str(), B.c_str()), Result::kOk);
  EXPECT_EQ(Candidates(A), List{B});
}

// The main dictionary's own file named as the user dictionary, by any spelling: it is never
// opened for writing (no lock taken, no journal made or read beside it), and Open says why the
// user side stayed closed.
class WritableOpens : public test::RecordingFileApi {
 public:
  int Open(const char* path, bool writable) override {
    if (writable) ++writableOpens;
    return RecordingFileApi::Open(path, writable);
  }
  int writableOpens = 0;
};

TEST_F(DictionarySetTest, MainFileAsUserDictionaryIsNeverOpenedForWriting) {
  Write(mainPath_, {{A, {X}}});
  fs::remove(dir_.File("main.dic-journal"));  // made while the fixture wrote the file
  std::string mainBefore = ReadBytes(dir_.File("main.dic"));
  Word otherSpelling = test::ApiPath(dir_.path() / "." / "main.dic");
  WritableOpens api;
  {
    test::ScopedFileApi use(&api);
    Result userResult = kOk;
    ASSERT_EQ(set_.Open(mainPath_.c_str(), otherSpelling.c_str(), &userResult), kOk);
    EXPECT_EQ(userResult, kRefused);
    EXPECT_EQ(set_.user.isOpen, 0);
    EXPECT_EQ(set_.OpenUserDictionary(mainPath_.c_str()), kRefused);
    EXPECT_EQ(set_.CreateUserDictionary(otherSpelling.c_str()), kRefused);
    EXPECT_EQ(Candidates(A), List{X});
  }
  EXPECT_EQ(api.writableOpens, 0);
  EXPECT_EQ(api.Count(test::FileOp::kLock), 0);
  set_.CloseAll();
  EXPECT_EQ(ReadBytes(dir_.File("main.dic")), mainBefore);
  EXPECT_FALSE(fs::exists(dir_.File("main.dic-journal")));
}

TEST_F(DictionarySetTest, OpenSaysWhyTheUserSideIsClosed) {
  Write(mainPath_, {{A, {X}}});
  { std::ofstream(dir_.File("text.txt"), std::ios::binary) << std::string(2000, 'x'); }
  Word text = test::ApiPath(dir_.File("text.txt"));
  Word nowhere = test::ApiPath(dir_.File("no-such-dir") / "user.dic");
  Result userResult = kOk;
  ASSERT_EQ(set_.Open(mainPath_.c_str(), text.c_str(), &userResult), kOk);
  EXPECT_EQ(userResult, Result::kDamaged) << "a file that is no dictionary";
  ASSERT_EQ(set_.Open(mainPath_.c_str(), nowhere.c_str(), &userResult), kOk);
  EXPECT_EQ(userResult, Result::kIoError);
  ASSERT_EQ(set_.Open(mainPath_.c_str(), userPath_.c_str(), &userResult), kOk);
  EXPECT_EQ(userResult, kOk);
  ASSERT_EQ(set_.Open(mainPath_.c_str(), nullptr, &userResult), kOk);
  EXPECT_EQ(userResult, Result::kClosed);
}

TEST_F(DictionarySetTest, OpenUserDictionaryDoesNotCreate) {
  OpenPair({}, {{A, {X}}});
  Word missing = test::ApiPath(dir_.File("missing.dic"));
  EXPECT_EQ(set_.OpenUserDictionary(missing.c_str()), Result::kIoError);
  EXPECT_EQ(set_.user.isOpen, 0);
  EXPECT_FALSE(fs::exists(dir_.File("missing.dic")));
  ASSERT_EQ(set_.OpenUserDictionary(userPath_.c_str()), Result::kOk);
  EXPECT_EQ(Candidates(A), List{X});
}

// Queries.

TEST_F(DictionarySetTest, OverlayRule) {
  OpenPair({{A, {X, Y}}, {B, {Z}}, {X, {A}}}, {{A, {Z}}, {B, {}}});
  EXPECT_EQ(Candidates(A), List{Z});  // the user list alone
  EXPECT_EQ(Candidates(B), List{});   // an empty user group hides the main list
  EXPECT_EQ(Candidates(X), List{A});  // no user group: the main list
  set_.CloseUserDictionary();
  EXPECT_EQ(Candidates(A), (List{X, Y}));
}

TEST_F(DictionarySetTest, IsRegistered) {
  OpenPair({{A, {X, Y}}, {B, {Z}}, {X, {A}}}, {{A, {Z}}, {B, {}}});
  struct Case {
    Word word;
    std::optional<Word> counterpart;
    int userOnly, expected;
  } cases[] = {
      {A, std::nullopt, 0, 1},   {A, Z, 0, 1},  {A, X, 0, 0},  // user list decides
      {B, std::nullopt, 0, 0},   {B, Z, 0, 0},                  // empty user group hides main
      {X, std::nullopt, 0, 1},   {X, A, 0, 1},  {X, B, 0, 0},  // main list
      {X, std::nullopt, 1, 0},   {A, X, 1, 1},                  // user only ignores counterpart
      {A, u"하", 0, 0},          {Y, std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    const ValueUnit* cp = c.counterpart ? c.counterpart->c_str() : nullptr;
    EXPECT_EQ(set_.IsRegistered(c.word.c_str(), cp, c.userOnly), c.expected)
        << std::string(c.word.begin(), c.word.end()).size() << " userOnly " << c.userOnly;
  }
  set_.CloseUserDictionary();
  EXPECT_EQ(set_.IsRegistered(A.c_str(), nullptr, 1), 0);
  EXPECT_EQ(set_.IsRegistered(A.c_str(), X.c_str(), 0), 1);
}

// What hosts, the tool and the backend read from the environment when they open.
TEST(EnvironmentOpenOptionsTest, SettingsBecomeOptions) {
  struct Case {
    const char* mmap;
    const char* sync;
    bool views;
    SyncLevel level;
  } cases[] = {
      {nullptr, nullptr, true, SyncLevel::kNormal}, {"0", nullptr, false, SyncLevel::kNormal},
      {"1", "none", true, SyncLevel::kNone},        {nullptr, "off", true, SyncLevel::kNone},
      {nullptr, "normal", true, SyncLevel::kNormal},
  };
  for (const Case& c : cases) {
    test::SetEnvironment("HANJADB_MMAP", c.mmap);
    test::SetEnvironment("HANJADB_SYNC", c.sync);
    OpenOptions o = EnvironmentOpenOptions();
    EXPECT_EQ(o.views, c.views) << (c.mmap ? c.mmap : "unset");
    EXPECT_EQ(o.sync, c.level) << (c.sync ? c.sync : "unset");
  }
  test::SetEnvironment("HANJADB_MMAP", nullptr);
  test::SetEnvironment("HANJADB_SYNC", nullptr);
}

TEST(ContainsValueTest, OnlyAlignedPositions) {
  struct Case {
    const ValueUnit* list;
    const ValueUnit* value;
    int width, expected;
  } cases[] = {
      {u"abcd", u"bc", 2, 0}, {u"abcd", u"cd", 2, 1}, {u"abcd", u"ab", 2, 1},
      {u"abcd", u"c", 1, 1},  {u"abcd", u"cd", 0, 0}, {u"", u"ab", 2, 0},
      {u"abc", u"c", 2, 1},   // a short last value compares up to its terminator
      {nullptr, u"ab", 2, 0}, {u"abcd", nullptr, 2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CDictionarySet::ContainsValue(c.list, c.value, c.width), c.expected);
  }
}

TEST_F(DictionarySetTest, HandedOutListsStayValidUntilTheSameDictionaryLooksUpAgain) {
  OpenPair({{X, {A}}, {Y, {B}}}, {{A, {X}}});
  ValueUnit* fromUser = set_.GetCandidates(A.c_str(), 0);
  ValueUnit* fromMain = set_.GetCandidates(X.c_str(), 0);
  ASSERT_NE(fromUser, nullptr);
  ASSERT_NE(fromMain, nullptr);
  EXPECT_EQ(Word(fromUser), X);                      // answered by the other dictionary
  EXPECT_EQ(set_.GetCandidates(Z.c_str(), 0), nullptr);  // found nowhere
  EXPECT_EQ(Word(fromMain), A);
  set_.CloseAll();  // closing leaves them valid too
  EXPECT_EQ(Word(fromUser), X);
}

}  // namespace
}  // namespace hanjadb
