// Faults the reliability harnesses found, each kept as a case that failed before its fix.
//
// Counterpart side copied down again: when an edit reached the counterpart's side of a pair, the
// counterpart's main list was copied into the user dictionary whether or not the counterpart
// already had user values, so a counterpart whose list had been copied down before ended up with
// every main value twice (found by the crash test's list model).

#include <gtest/gtest.h>

#include <string>

#include "dictionary_files.h"
#include "support/test_files.h"

namespace hanjadb::test {
namespace {

enum class Op { kAdd, kDelete };

// One-unit words: A and B are the pair edited; X, Y, Z further words.
const std::u16string A = u"a", B = u"b", X = u"x", Y = u"y", Z = u"z";

struct Case {
  const char* name;
  Entries main, user;
  Op op;
  int expected;
  ValueList afterA, afterB;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    // B's main list [X, Y] was copied down before; A is new.
    {"AddWordCounterpartCopiedBefore", {{B, {X, Y}}}, {{B, {X, Y}}}, Op::kAdd, 1, {B}, {X, Y, A}},
    // A only in the main dictionary with [B, Z]; B copied down before and holding A.
    {"DeleteWordCounterpartHoldsWord",
     {{A, {B, Z}}, {B, {X, A}}},
     {{B, {X, A}}},
     Op::kDelete,
     1,
     {Z},
     {X}},
    // As before, but A was already taken out of B's user list.
    {"DeleteWordCounterpartWithoutWord",
     {{A, {B, Z}}, {B, {X, A}}},
     {{B, {X}}},
     Op::kDelete,
     1,
     {Z},
     {X}},
    // A with user values holding B; B's user list lacks A while its main list has it.
    {"DeleteWordCounterpartUserListLacksWord",
     {{B, {Y, A}}},
     {{A, {B, X}}, {B, {Y}}},
     Op::kDelete,
     1,
     {X},
     {Y}},
};

class CounterpartCopyDownTest : public ::testing::TestWithParam<Case> {};

TEST_P(CounterpartCopyDownTest, NoValueTwice) {
  const Case& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(WriteDictionary(dir.File("main.dic"), c.main));
  ASSERT_TRUE(WriteDictionary(dir.File("user.dic"), c.user));
  std::u16string mainPath = ApiPath(dir.File("main.dic")), userPath = ApiPath(dir.File("user.dic"));
  CDictionarySet set;
  ASSERT_EQ(set.Open(mainPath.c_str(), userPath.c_str()), 1);
  int r =
      c.op == Op::kAdd ? set.AddWord(A.c_str(), B.c_str()) : set.DeleteWord(A.c_str(), B.c_str());
  EXPECT_EQ(r, c.expected);
  EXPECT_EQ(CandidatesOf(set, A), c.afterA);
  EXPECT_EQ(CandidatesOf(set, B), c.afterB);
  set.CloseAll();
}

INSTANTIATE_TEST_SUITE_P(Findings, CounterpartCopyDownTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hanjadb::test
