// Faults the reliability harnesses found, each kept as a case that failed before its fix.
//
// Counterpart side copied down again: when an edit reached the counterpart's side of a pair, the
// counterpart's main list was copied into the user dictionary whether or not the counterpart
// already had user values, so a counterpart whose list had been copied down before ended up with
// every main value twice (found by the crash test's list model).
//
// Found by the I/O-error test, each a failure that was reported as success or left a damaged
// file:
// - a bucket block that could not be read made the key look new: the value went into a new
//   chain registered a second time for its hash, which Find never reaches (AddEntry returned 1);
// - a record block that could not be read made the key look absent from its chain: the value
//   went into a new group whose list no earlier group continues into (AddEntry returned 1);
// - an append that stopped part-way left part of a block at the end of the file, and every later
//   block off the 128-byte grid.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary_files.h"
#include "storage/dictionary_checker.h"
#include "support/recording_file_api.h"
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
  ASSERT_EQ(set.Open(mainPath.c_str(), userPath.c_str()), Result::kOk);
  Result r =
      c.op == Op::kAdd ? set.AddWord(A.c_str(), B.c_str()) : set.DeleteWord(A.c_str(), B.c_str());
  EXPECT_EQ(AnswerOf(r), c.expected);
  EXPECT_EQ(CandidatesOf(set, A), c.afterA);
  EXPECT_EQ(CandidatesOf(set, B), c.afterB);
  set.CloseAll();
}

INSTANTIATE_TEST_SUITE_P(Findings, CounterpartCopyDownTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

using Failure = RecordingFileApi::Failure;

// A user file, one failure of the file layer during AddEntry(key, value), and what must follow.
struct FaultCase {
  const char* name;
  Entries user;
  std::u16string value;  // added to A
  // Makes the chosen call fail; installed as the file layer's hook just before the edit.
  std::function<RecordingFileApi::Decision(const RecordingFileApi::CallInfo&)> fault;
  int expected;         // AddEntry's result
  ValueList afterKey;   // the key's list afterwards
  bool thenAddAnother;  // then AddEntry(u"q", u"r") must succeed too
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

RecordingFileApi::Decision FailFirst(FileOp op, std::uint32_t count, Failure kind,
                                     std::uint32_t transferred,
                                     const RecordingFileApi::CallInfo& call, bool* done) {
  RecordingFileApi::Decision d;
  // Blocks only: the bucket table at offset 62 is 1024 bytes as well.
  if (!*done && call.op == op && call.count == count && call.offset != 62) {
    *done = true;
    d.fail = true;
    d.kind = kind;
    d.transferred = transferred;
  }
  return d;
}

// One-unit values 0x4E00.. : 57 fill one record block.
ValueList Values(int n) {
  ValueList v;
  for (int k = 0; k < n; ++k) v.push_back(std::u16string(1, static_cast<char16_t>(0x4E00 + k)));
  return v;
}

std::vector<FaultCase> FaultCases() {
  auto once = [](FileOp op, std::uint32_t count, Failure kind = Failure::kError,
                 std::uint32_t transferred = 0) {
    auto done = std::make_shared<bool>(false);
    return [=](const RecordingFileApi::CallInfo& call) {
      return FailFirst(op, count, kind, transferred, call, done.get());
    };
  };
  ValueList full = Values(57);
  return {
      {"UnreadableBucketBlock", {{A, {B}}}, X, once(FileOp::kReadAt, 1024), 0, {B}, true},
      {"UnreadableRecordBlock", {{A, full}}, u"\u4F00", once(FileOp::kReadAt, 128), 0, full, true},
      {"AppendStoppedPartWay",
       {},
       B,
       once(FileOp::kAppend, 128, Failure::kShort, 64),
       1,
       {B},
       true},
      {"AppendStoppedPartWayForGood",
       {},
       B,
       [torn = std::make_shared<bool>(false),
        retried = std::make_shared<bool>(false)](const RecordingFileApi::CallInfo& call) {
         // The append moves 64 bytes, and the try to write the rest fails too.
         RecordingFileApi::Decision d;
         if (call.op == FileOp::kAppend && call.number == 1) {
           *torn = true;
           d.fail = true;
           d.kind = Failure::kShort;
           d.transferred = 64;
         } else if (call.op == FileOp::kWriteAt && *torn && !*retried) {
           *retried = true;
           d.fail = true;
         }
         return d;
       },
       0,
       {},
       true},
  };
}

class StorageFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(StorageFaultTest, FailureIsReportedAndTheFileStaysSound) {
  const FaultCase& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(WriteDictionary(dir.File("user.dic"), c.user));
  std::u16string path = ApiPath(dir.File("user.dic"));
  {
    RecordingFileApi api;
    ScopedFileApi use(&api);
    CDictionary user;
    ASSERT_EQ(user.Open(path.c_str(), 1), Result::kOk);
    api.SetFaultHook(c.fault);
    EXPECT_EQ(AnswerOf(user.AddEntry(A.c_str(), c.value.c_str())), c.expected);
    if (c.thenAddAnother) {
      EXPECT_EQ(user.AddEntry(u"q", u"r"), Result::kOk);
    }
    api.SetFaultHook(nullptr);
    user.Close();
  }
  Bytes bytes = ReadFileBytes(dir.File("user.dic"));
  CheckReport report = CDictionaryChecker::CheckImage(bytes.data(), bytes.size(), {});
  EXPECT_TRUE(report.sound()) << report.problems.front().message;
  CDictionary user;
  ASSERT_EQ(user.Open(path.c_str(), 0), Result::kOk);
  ValueList after = LookupList(user, A).value_or(ValueList{});
  EXPECT_EQ(after, c.afterKey);
  if (c.thenAddAnother) {
    EXPECT_EQ(LookupList(user, u"q"), ValueList{u"r"});
  }
  user.Close();
}

INSTANTIATE_TEST_SUITE_P(Findings, StorageFaultTest, ::testing::ValuesIn(FaultCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hanjadb::test
