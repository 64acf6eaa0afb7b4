#include "dictionary_set/rebase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dictionary_set/dictionary_set.h"
#include "storage/dictionary_builder.h"
#include "storage/dictionary_checker.h"
#include "support/test_files.h"
#include "support/value_lists.h"

namespace hanjadb {
namespace {

namespace fs = std::filesystem;
using Word = std::u16string;
using List = std::vector<Word>;
using Entries = std::vector<std::pair<Word, List>>;
using test::JoinValues;
using test::SplitValues;

// The rule of one word on one-unit values: (base, user, main) -> result.
struct MergeRow {
  const char* name;
  Word base, user, main, result;
};

const MergeRow kMergeRows[] = {
    {"NothingChanged", u"ab", u"ab", u"ab", u"ab"},
    {"UserAddedUpdateAddedAnother", u"a", u"au", u"an", u"anu"},
    {"AddedByTheUserAndByTheUpdate", u"a", u"ax", u"ax", u"ax"},
    {"AddedByBothTheUsersPlaceKept", u"ab", u"axb", u"abx", u"axb"},
    {"DeletedByTheUserAndRemovedByTheUpdate", u"ab", u"a", u"a", u"a"},
    {"DeletedByTheUserKeptByTheUpdate", u"ab", u"a", u"abc", u"ac"},
    {"UserOrderNewValueAfterItsNeighbour", u"abc", u"cab", u"abnc", u"cabn"},
    {"UserOrderNewFirstValueBeforeItsNeighbour", u"abc", u"cab", u"nabc", u"cnab"},
    {"NewValuesInARowKeepTheirOrder", u"a", u"a", u"axy", u"axy"},
    {"HiddenWordShowsOnlyWhatTheUpdateBrings", u"ab", u"", u"abn", u"n"},
    {"MovedMainValueTheUpdateDrops", u"abc", u"cab", u"ab", u"ab"},
    {"KeptMainValueTheUpdateDrops", u"ab", u"abu", u"a", u"au"},
    {"UserValueOutlivesTheWordInTheMain", u"a", u"au", u"", u"u"},
    {"NewValueWithoutNeighboursGoesLast", u"ab", u"u", u"n", u"un"},
    {"RepeatsCountOnce", u"ab", u"aab", u"abb", u"ab"},
    {"NoBaseValuesAtAll", u"", u"u", u"n", u"un"},
};

void PrintTo(const MergeRow& row, std::ostream* os) { *os << row.name; }

class MergeUserChangesTest : public ::testing::TestWithParam<MergeRow> {};

TEST_P(MergeUserChangesTest, ReplaysTheUsersChangesOnce) {
  const MergeRow& row = GetParam();
  Word result = MergeUserChanges(row.base, row.user, row.main, 1);
  EXPECT_EQ(result, row.result);
  // Replaying onto a list already replayed changes nothing: an interrupted rebase run again
  // ends the same.
  EXPECT_EQ(MergeUserChanges(row.base, result, row.main, 1), result);
}

INSTANTIATE_TEST_SUITE_P(Rows, MergeUserChangesTest, ::testing::ValuesIn(kMergeRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MergeUserChangesTest, ValuesAreWholeValuesOfTheWidth) {
  // Two-unit values: 나다 is no value of the list 가나다라 (가나, 다라).
  EXPECT_EQ(MergeUserChanges(u"가나", u"가나다라", u"가나마바", 2), u"가나마바다라");
  EXPECT_EQ(MergeUserChanges(u"가나", u"가나", u"나다", 2), u"나다");
}

// Words of the reproduction: 범용 had 氾用 in the first main dictionary, the second adds 汎用,
// the user added 泛用.
const Word kBeomyong = u"범용", kFan = u"氾用", kFan2 = u"汎用", kFan3 = u"泛用";
const Word A = u"가", B = u"나", W = u"다", X = u"라", Y = u"마", Z = u"바", Q = u"사";

// A dictionary file of lists as `hanjadb build` makes a main dictionary: each key's own values
// first, in order, then (bothWays) the words naming it. Without bothWays, the lists as they
// stand: the user dictionaries of earlier versions in the tests (no base record).
void Write(const fs::path& path, const Entries& lists, bool bothWays = true) {
  CDictionaryBuilder builder;
  for (const auto& [k, values] : lists) {
    builder.AddKey(k);
    for (const Word& v : values) ASSERT_TRUE(builder.Add(k, v));
  }
  for (const auto& [k, values] : lists) {
    for (const Word& v : values) {
      if (bothWays) {
        ASSERT_TRUE(builder.Add(v, k));
      }
    }
  }
  ASSERT_TRUE(builder.WriteFile(test::ApiPath(path).c_str()));
}

class RebaseTest : public ::testing::Test {
 protected:
  fs::path File(const char* name) const { return dir_.File(name); }
  Word Api(const char* name) const { return test::ApiPath(dir_.File(name)); }

  // Opens the set over the main dictionary `main` and the user dictionary.
  void Open(const char* main, bool rebase = true) {
    set_.CloseAll();
    set_.rebaseAtOpen = rebase;
    ASSERT_EQ(set_.Open(Api(main).c_str(), Api("user.dic").c_str()), Result::kOk);
    ASSERT_EQ(set_.user.isOpen, 1);
  }

  List Candidates(const Word& w) { return SplitValues(set_.GetCandidates(w.c_str(), 0), w.size()); }

  bool HasUserGroup(const Word& w) {
    ValueUnit* list = nullptr;
    return set_.user.Lookup(w.c_str(), &list, 0) != Result::kAbsent;
  }

  void ExpectSound(const char* name) {
    CheckReport report;
    ASSERT_EQ(CDictionaryChecker::CheckFile(Api(name).c_str(), CheckOptions{}, &report),
              Result::kOk);
    EXPECT_TRUE(report.sound()) << name << ": " << report.problems.front().message;
  }

  void TearDown() override { set_.CloseAll(); }

  test::TempDir dir_;
  CDictionarySet set_;
};

// A word edit made over the first main dictionary.
using Edit = std::function<Result(CDictionarySet&)>;

Edit Add(const Word& a, const Word& b) {
  return [=](CDictionarySet& s) { return s.AddWord(a.c_str(), b.c_str()); };
}
Edit Delete(const Word& a, const Word& b) {
  return [=](CDictionarySet& s) { return s.DeleteWord(a.c_str(), b.c_str()); };
}
Edit Order(const Word& a, const List& values) {
  Word all = JoinValues(values);
  return [=](CDictionarySet& s) {
    return s.SetCandidateOrder(a.c_str(), all.c_str(), static_cast<int>(all.size()));
  };
}

// The rule's table over real files: the old main dictionary (lists of one direction, stored
// both ways), the user's edits made over it, the new main dictionary; then every listed word's
// list after a writable open of the new one, and the words left without a user group.
struct TableRow {
  const char* name;
  Entries oldMain;
  std::vector<Edit> edits;
  Entries newMain;
  std::map<Word, List> expected;
  std::vector<Word> followMain = {};  // no user group afterwards
  Entries legacyUser = {};            // user groups made before any base record (no base)
};

std::vector<TableRow> TableRows() {
  return {
      {"Reproduction",
       {{kBeomyong, {kFan}}, {u"한국", {u"韓國"}}},
       {Add(kBeomyong, kFan3)},
       {{kBeomyong, {kFan, kFan2}}, {u"한국", {u"韓國"}}},
       {{kBeomyong, {kFan, kFan2, kFan3}}, {kFan2, {kBeomyong}}, {kFan3, {kBeomyong}},
        {kFan, {kBeomyong}}, {u"한국", {u"韓國"}}},
       {kFan2}},
      {"AddedByTheUserAndByTheUpdate",
       {{A, {X}}},
       {Add(A, B)},
       {{A, {X, B}}},
       {{A, {X, B}}, {B, {A}}, {X, {A}}},
       {A, B}},
      {"DeletedByTheUserAndRemovedByTheUpdate",
       {{A, {X, Y}}},
       {Delete(A, Y)},
       {{A, {X}}},
       {{A, {X}}, {X, {A}}, {Y, {}}},
       {A, Y}},
      {"DeletedByTheUserKeptByTheUpdate",
       {{A, {X, Y}}},
       {Delete(A, Y)},
       {{A, {X, Y, Z}}},
       {{A, {X, Z}}, {Y, {}}, {Z, {A}}},
       {Z}},
      {"UserOrderWithNewMainValues",
       {{A, {X, Y, Z}}},
       {Order(A, {Z, X, Y})},
       {{A, {X, Y, W, Z}}},
       {{A, {Z, X, Y, W}}, {W, {A}}, {X, {A}}}},
      {"HiddenWordTheUpdateExtends",
       {{A, {X}}},
       {Delete(A, X)},
       {{A, {X, W}}},
       {{A, {W}}, {W, {A}}, {X, {}}}},
      {"MainWordTheUpdateDropsThatTheUserMoved",
       {{A, {X, Y, Z}}},
       {Order(A, {Z, X, Y})},
       {{A, {X, Y}}},
       {{A, {X, Y}}, {Z, {}}},
       {A}},
      {"UserPairOutlivesTheWordInTheMain",
       {{A, {X}}},
       {Add(A, B)},
       {{u"한국", {u"韓國"}}},
       {{A, {B}}, {B, {A}}, {X, {}}}},
      {"PureCopyFollowsTheMainList",
       {{A, {X, Y}}},
       {Add(A, B), Delete(A, B)},
       {{A, {X, Y, W}}},
       {{A, {X, Y, W}}, {B, {}}, {W, {A}}},
       {A, B}},
      {"CounterpartWithoutBaseFollowsThePair",
       {{A, {X}}},
       {Add(A, B)},
       {{A, {W}}},
       {{A, {B, W}}, {X, {Q}}, {Q, {X}}, {W, {A}}, {B, {A}}},
       {},
       {{X, {A, Q}}, {Q, {X}}}},
  };
}

void PrintTo(const TableRow& row, std::ostream* os) { *os << row.name; }

class RebaseTableTest : public RebaseTest, public ::testing::WithParamInterface<TableRow> {};

TEST_P(RebaseTableTest, UserChangesReplayedOntoTheNewMain) {
  const TableRow& row = GetParam();
  Write(File("old.dic"), row.oldMain);
  Write(File("new.dic"), row.newMain);
  if (!row.legacyUser.empty()) Write(File("user.dic"), row.legacyUser, false);
  Open("old.dic");
  for (const Edit& e : row.edits) ASSERT_EQ(e(set_), Result::kOk);
  set_.CloseAll();
  const test::Bytes oldMain = test::ReadFileBytes(File("old.dic"));
  const test::Bytes newMain = test::ReadFileBytes(File("new.dic"));

  Open("new.dic");
  for (const auto& [word, list] : row.expected) {
    EXPECT_EQ(Candidates(word), list);
  }
  for (const Word& w : row.followMain) EXPECT_FALSE(HasUserGroup(w));
  // Every pair holds both ways.
  for (const auto& [word, list] : row.expected) {
    for (const Word& v : Candidates(word)) {
      List back = Candidates(v);
      EXPECT_NE(std::find(back.begin(), back.end(), word), back.end());
    }
  }
  set_.CloseAll();
  ExpectSound("user.dic");
  ExpectSound("user.dic-base");
  EXPECT_TRUE(test::SameBytes(oldMain, test::ReadFileBytes(File("old.dic"))));
  EXPECT_TRUE(test::SameBytes(newMain, test::ReadFileBytes(File("new.dic"))));

  // A second open changes nothing: the record names the new main dictionary now.
  const test::Bytes user = test::ReadFileBytes(File("user.dic"));
  Open("new.dic");
  EXPECT_TRUE(test::SameBytes(user, test::ReadFileBytes(File("user.dic"))));
  RebaseReport report;
  ASSERT_EQ(CRebase(set_).Run(&report), Result::kOk);
  EXPECT_TRUE(report.ran);
  EXPECT_TRUE(report.changes.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, RebaseTableTest, ::testing::ValuesIn(TableRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The reproduction, step by step: what the rebase reports, that a read-only open shows the user
// dictionary as it is, and that check's one-way pair is repaired.
TEST_F(RebaseTest, ReproductionThroughEveryPath) {
  Write(File("m1.dic"), {{kBeomyong, {kFan}}});
  Write(File("m2.dic"), {{kBeomyong, {kFan, kFan2}}});
  Open("m1.dic");
  ASSERT_EQ(set_.AddWord(kBeomyong.c_str(), kFan3.c_str()), Result::kOk);

  // Read-only over the new main: as it is, with one pair one way.
  set_.CloseAll();
  ASSERT_EQ(set_.main.Open(Api("m2.dic").c_str(), 0), Result::kOk);
  ASSERT_EQ(set_.user.Open(Api("user.dic").c_str(), 0, Sharing::kLive), Result::kOk);
  EXPECT_EQ(Candidates(kBeomyong), (List{kFan, kFan3}));
  EXPECT_EQ(Candidates(kFan2), (List{kBeomyong}));
  CRebase readOnly(set_);
  EXPECT_TRUE(readOnly.Due());
  EXPECT_EQ(readOnly.Run(nullptr), Result::kClosed);
  std::vector<OneWayPair> pairs;
  ASSERT_EQ(readOnly.FindOneWayPairs({kBeomyong, kFan3}, &pairs), Result::kOk);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].from, kFan2);
  EXPECT_EQ(pairs[0].to, kBeomyong);
  EXPECT_TRUE(pairs[0].repairedByRebase);

  // Writable, without the rebase at open: the plan, then the rebase.
  Open("m2.dic", false);
  EXPECT_EQ(Candidates(kBeomyong), (List{kFan, kFan3}));
  RebaseReport plan;
  ASSERT_EQ(CRebase(set_).Plan(&plan), Result::kOk);
  ASSERT_EQ(plan.changes.size(), 1u);
  EXPECT_EQ(plan.changes[0].word, kBeomyong);
  EXPECT_EQ(plan.changes[0].kind, RebaseChange::Kind::kReplayed);
  EXPECT_EQ(plan.changes[0].before, kFan + kFan3);
  EXPECT_EQ(plan.changes[0].after, kFan + kFan2 + kFan3);
  EXPECT_EQ(Candidates(kBeomyong), (List{kFan, kFan3}));  // a plan writes nothing
  RebaseReport done;
  ASSERT_EQ(CRebase(set_).Run(&done), Result::kOk);
  EXPECT_FALSE(done.baseBehind);
  ASSERT_EQ(done.changes.size(), 1u);
  EXPECT_EQ(Candidates(kBeomyong), (List{kFan, kFan2, kFan3}));
  EXPECT_EQ(Candidates(kFan2), (List{kBeomyong}));
  EXPECT_EQ(Candidates(kFan3), (List{kBeomyong}));
  EXPECT_FALSE(CRebase(set_).Due());
  ASSERT_EQ(CRebase(set_).FindOneWayPairs({kBeomyong, kFan3}, &pairs), Result::kOk);
  EXPECT_TRUE(pairs.empty());
}

// A user dictionary without a base record (made by earlier versions, or a host that removed the
// file) keeps today's behaviour: nothing is rebased, nothing is written, no record is made.
TEST_F(RebaseTest, UserDictionaryWithoutBaseRecordIsLeftAsItIs) {
  Write(File("m1.dic"), {{kBeomyong, {kFan}}});
  Write(File("m2.dic"), {{kBeomyong, {kFan, kFan2}}});
  Open("m1.dic");
  ASSERT_EQ(set_.AddWord(kBeomyong.c_str(), kFan3.c_str()), Result::kOk);
  set_.CloseAll();
  fs::remove(File("user.dic-base"));
  fs::remove(File("user.dic-base-journal"));
  const test::Bytes user = test::ReadFileBytes(File("user.dic"));
  Open("m2.dic");
  EXPECT_EQ(Candidates(kBeomyong), (List{kFan, kFan3}));
  set_.CloseAll();
  EXPECT_TRUE(test::SameBytes(user, test::ReadFileBytes(File("user.dic"))));
  EXPECT_FALSE(fs::exists(File("user.dic-base")));
}

// A rebase whose record update was lost (a kill between the user dictionary's commit and the
// record's) runs again at the next writable open, to the same lists.
TEST_F(RebaseTest, RebaseRunAgainAfterItsRecordWasLostEndsTheSame) {
  Write(File("m1.dic"), {{A, {X, Y, Z}}, {B, {X}}});
  Write(File("m2.dic"), {{A, {X, W, Z}}, {B, {Q}}});
  Open("m1.dic");
  ASSERT_EQ(set_.AddWord(A.c_str(), B.c_str()), Result::kOk);
  ASSERT_EQ(set_.DeleteWord(A.c_str(), Z.c_str()), Result::kOk);
  Word order = Y + X + B;
  ASSERT_EQ(set_.SetCandidateOrder(A.c_str(), order.c_str(), 3), Result::kOk);
  set_.CloseAll();
  const test::Bytes record = test::ReadFileBytes(File("user.dic-base"));

  Open("m2.dic");
  std::map<Word, List> once;
  for (const Word& w : {A, B, W, X, Y, Z, Q}) once[w] = Candidates(w);
  EXPECT_EQ(once[A], (List{X, W, B}));
  EXPECT_EQ(once[B], (List{A, Q}));
  set_.CloseAll();
  const test::Bytes user = test::ReadFileBytes(File("user.dic"));

  test::WriteFileBytes(File("user.dic-base"), record);
  Open("m2.dic");
  for (const Word& w : {A, B, W, X, Y, Z, Q}) EXPECT_EQ(Candidates(w), once[w]);
  EXPECT_FALSE(CRebase(set_).Due());
  set_.CloseAll();
  EXPECT_TRUE(test::SameBytes(user, test::ReadFileBytes(File("user.dic"))));
}

// A main dictionary installed as package managers do (a new file renamed over the old one's
// path) is noticed as well as one at another path.
TEST_F(RebaseTest, MainReplacedAtItsPathIsNoticed) {
  Write(File("main.dic"), {{A, {X}}});
  Open("main.dic");
  ASSERT_EQ(set_.AddWord(A.c_str(), B.c_str()), Result::kOk);
  set_.CloseAll();
  Write(File("new.dic"), {{A, {X, W}}});
  fs::rename(File("new.dic"), File("main.dic"));
  Open("main.dic");
  EXPECT_EQ(Candidates(A), (List{X, W, B}));
  EXPECT_EQ(Candidates(W), (List{A}));
}

// The record is noted before the user transaction that needs it, and entries of words whose
// operation failed, or whose group was reset, mean nothing.
TEST_F(RebaseTest, EntriesOfWordsWithoutUserGroupMeanNothing) {
  Write(File("m1.dic"), {{A, {X}}, {B, {Y}}});
  Write(File("m2.dic"), {{A, {X, W}}, {B, {Y, Q}}});
  Open("m1.dic");
  ASSERT_EQ(set_.AddWord(A.c_str(), B.c_str()), Result::kOk);
  ASSERT_EQ(set_.ResetWord(A.c_str()), Result::kOk);  // B loses A, keeps its copy
  EXPECT_FALSE(HasUserGroup(A));
  Word entry;
  ASSERT_EQ(set_.baseRecord.ReadEntry(A, &entry), Result::kOk);  // stays behind
  EXPECT_EQ(entry, X);
  set_.CloseAll();
  Open("m2.dic");
  EXPECT_EQ(Candidates(A), (List{X, W}));
  EXPECT_EQ(Candidates(B), (List{Y, Q}));
  EXPECT_EQ(set_.baseRecord.ReadEntry(A, &entry), Result::kAbsent);  // dropped by the rebase
}

// A word whose first user group is made while no main dictionary is open gets no base.
TEST_F(RebaseTest, GroupMadeWithoutMainDictionaryHasNoBase) {
  Write(File("m1.dic"), {{A, {X}}});
  Write(File("m2.dic"), {{A, {X, W}}, {B, {Q}}});
  Open("m1.dic");
  ASSERT_EQ(set_.AddWord(A.c_str(), Y.c_str()), Result::kOk);  // makes the record
  set_.CloseAll();
  ASSERT_EQ(set_.OpenUserDictionary(Api("user.dic").c_str()), Result::kOk);
  ASSERT_EQ(set_.AddWord(B.c_str(), Z.c_str()), Result::kOk);
  Word entry;
  EXPECT_EQ(set_.baseRecord.ReadEntry(B, &entry), Result::kAbsent);
  set_.CloseAll();
  Open("m2.dic");
  EXPECT_EQ(Candidates(A), (List{X, W, Y}));
  EXPECT_EQ(Candidates(B), (List{Z}));  // as before: its user group hides the main list
}

// A record that is there but cannot serve: an edit that would give a word its first user group
// fails with nothing written; edits of words with user groups go on.
TEST_F(RebaseTest, RecordThatIsNoDictionaryStopsNewGroupsOnly) {
  Write(File("m1.dic"), {{A, {X}}});
  Open("m1.dic");
  ASSERT_EQ(set_.AddWord(A.c_str(), B.c_str()), Result::kOk);
  set_.CloseAll();
  test::WriteFileBytes(File("user.dic-base"), test::Bytes(2000, 'x'));
  Open("m1.dic");
  const test::Bytes user = test::ReadFileBytes(File("user.dic"));
  EXPECT_EQ(set_.AddWord(Y.c_str(), Z.c_str()), Result::kDamaged);
  EXPECT_EQ(set_.baseRecord.problem(), BaseProblem::kNotADictionary);
  EXPECT_TRUE(test::SameBytes(user, test::ReadFileBytes(File("user.dic"))));
  EXPECT_EQ(set_.AddWord(A.c_str(), B.c_str()), Result::kOk);  // there already: nothing to do
  EXPECT_EQ(set_.DeleteWord(A.c_str(), B.c_str()), Result::kOk);  // both have user groups
}

// A main dictionary whose path is the base record's is never taken for the record (nor written):
// an edit that needs the record fails with nothing written.
TEST_F(RebaseTest, MainDictionaryAtTheRecordsPathIsNeverWritten) {
  Write(File("user.dic-base"), {{A, {X}}});
  fs::remove(File("user.dic-base-journal"));  // made by the writing above
  const test::Bytes main = test::ReadFileBytes(File("user.dic-base"));
  Open("user.dic-base");
  EXPECT_EQ(set_.AddWord(A.c_str(), B.c_str()), Result::kIoError);
  EXPECT_EQ(set_.baseRecord.problem(), BaseProblem::kNotOurs);
  EXPECT_EQ(Candidates(A), (List{X}));
  set_.CloseAll();
  EXPECT_TRUE(test::SameBytes(main, test::ReadFileBytes(File("user.dic-base"))));
  EXPECT_FALSE(fs::exists(File("user.dic-base-journal")));
}

}  // namespace
}  // namespace hanjadb
