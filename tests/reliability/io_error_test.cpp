// I/O errors injected into every file call of a word operation: for each scenario, the operation
// runs once without failures (recording the user file before each of its writes), and then once
// for every k with the k-th read, write, append or sync failing: as an error, as a short transfer
// (half of the bytes moved, then an error, the next try going through), and for writes and appends
// as a short transfer whose next try fails too. Every run must end, once the user dictionary has
// been opened again (which rolls back what the journal says was left half done), with:
// - the main file's bytes unchanged;
// - the user file no worse under the checker than before (blocks that nothing references, left
//   by an append whose link was never written or by an undone transaction, are not damage);
// - every word outside the edited pair with its list unchanged;
// - result 1 only with the whole effect of the operation (the word's list as without failure,
//   the counterpart's with the same values), result 0 with both lists as they were before it:
//   a word operation is all or nothing, whichever read, write or append fails.
// An append torn for good leaves part of a block at the end of the file until the next append
// fills it up; that one finding is allowed after it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dictionary_files.h"
#include "storage/coding.h"
#include "storage/dictionary_checker.h"
#include "storage/key_hash.h"
#include "support/dic_image.h"
#include "support/recording_file_api.h"
#include "support/test_files.h"

namespace hanjadb::test {
namespace {

namespace fs = std::filesystem;
using Word = std::u16string;
using Failure = RecordingFileApi::Failure;

// How the chosen call fails.
enum class Mode {
  kError,         // reports an error, moves nothing
  kShort,         // moves half of the bytes and reports that; the next try goes through
  kShortForGood,  // as kShort, and the next write (the try for the rest) fails too
};

const char* ModeName(Mode m) {
  return m == Mode::kError ? "error" : m == Mode::kShort ? "short" : "short for good";
}

enum class Op { kAdd, kAddAt, kDelete, kOrder };

struct Scenario {
  const char* name;
  Entries main, user;
  Op op;
  Word a, b;          // the pair (kOrder: a only)
  int position = -1;  // kAddAt
  // Raw changes to the user file's bytes after it was written (full bucket blocks).
  std::function<void(Bytes&)> patch = nullptr;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// One-unit value k of a long list.
Word V(int k) { return Word(1, static_cast<char16_t>(0x4E00 + k)); }

ValueList LongList(int n, int from = 0) {
  ValueList values;
  for (int k = 0; k < n; ++k) values.push_back(V(from + k));
  return values;
}

ValueList With(ValueList values, std::size_t at, const Word& v) {
  values.insert(values.begin() + static_cast<std::ptrdiff_t>(at), v);
  return values;
}

// Two-unit keys of one hash (one record chain), each with six values: four fill a block.
Word ChainKey(int i) { return WordWithHash(static_cast<char16_t>(0xAC00 + i), 4321); }
ValueList ChainValues(int i) {
  ValueList values;
  for (int k = 0; k < 6; ++k)
    values.push_back(Word{static_cast<char16_t>(0x4E00 + 8 * i + k), u'子'});
  return values;
}

// Hashes of bucket kFullBucket: 77 keys register them, then the bucket block is padded to 127
// entries by repeating entries; one hash of the bucket stays free for the edited word.
constexpr int kBucketHashBase = 37;  // ReverseBits(37 + 256 * k, 8) is one bucket for every k
Word BucketKey(int k) {
  return WordWithHash(static_cast<char16_t>(0xB000 + k), kBucketHashBase + 256 * k);
}

Entries FullBucketEntries() {
  Entries e;
  for (int k = 0; k < 77; ++k) e.push_back({BucketKey(k), {u"值子"}});
  return e;
}

void PadBucketBlock(Bytes& file) {
  std::uint32_t head = HeadIn(file, BucketOf(BucketKey(0)));
  ASSERT_NE(head, 0u);
  std::uint8_t* block = file.data() + head;
  std::uint32_t count = DecodeFixed32(block);
  ASSERT_EQ(count, 77u);
  for (std::uint32_t i = count; i < 127; ++i) {
    std::copy_n(block + 8 + 8 * (i - count), 8, block + 8 + 8 * i);
  }
  EncodeFixed32(block, 127);
}

const Word A = u"a", B = u"b", X = u"x", Y = u"y", Z = u"z";

std::vector<Scenario> Scenarios() {
  return {
      {"NewWords", {}, {}, Op::kAdd, u"가나", u"漢字"},
      {"CopyDownLongMainList", {{A, LongList(70)}}, {}, Op::kAdd, A, B},
      {"CopyDownBothSides", {{A, {X, Y}}, {B, {Z}}}, {}, Op::kAdd, A, B},
      {"AddAtFrontOfListOverBlocks", {}, {{A, LongList(70)}}, Op::kAddAt, A, B, 0},
      {"AddAtEndOfListOverBlocks", {}, {{A, LongList(70)}, {B, {X}}}, Op::kAddAt, A, B, -1},
      {"AddToUserListOverBlocks", {}, {{A, LongList(70)}}, Op::kAdd, A, B},
      {"DeleteFromSecondBlock", {}, {{A, With(LongList(70), 65, B)}, {B, {A}}}, Op::kDelete, A, B},
      {"DeleteMainOnlyPair", {{A, {B}}, {B, {A}}}, {}, Op::kDelete, A, B},
      {"DeleteWithCopyDown", {{A, With(LongList(70), 20, B)}, {B, {A, X}}}, {}, Op::kDelete, A, B},
      {"ReorderListOverBlocks", {}, {{A, LongList(70)}}, Op::kOrder, A, Word()},
      {"ReorderWithCopyDown", {{A, {X, Y, Z}}}, {}, Op::kOrder, A, Word()},
      {"NewKeyInFullChain",
       {},
       {{ChainKey(0), ChainValues(0)},
        {ChainKey(1), ChainValues(1)},
        {ChainKey(2), ChainValues(2)},
        {ChainKey(3), ChainValues(3)}},
       Op::kAdd,
       ChainKey(4),
       u"木子"},
      {"GrowKeyBehindOtherKeysBlock",
       {},
       {{ChainKey(0), ChainValues(0)},
        {ChainKey(1), ChainValues(1)},
        {ChainKey(2), ChainValues(2)},
        {ChainKey(3), ChainValues(3)},
        {ChainKey(4), ChainValues(4)}},
       Op::kAdd,
       ChainKey(0),
       u"木子"},
      {"NewChainInFullBucketBlock",
       {},
       FullBucketEntries(),
       Op::kAdd,
       BucketKey(77),
       u"新子",
       -1,
       PadBucketBlock},
  };
}

// The words whose lists a run compares: every key of the files, and the pair.
std::set<Word> WordsOf(const Scenario& s) {
  std::set<Word> words;
  for (const Entries* e : {&s.main, &s.user}) {
    for (const auto& [key, values] : *e) {
      words.insert(key);
      for (const Word& v : values) words.insert(v);
    }
  }
  words.insert(s.a);
  if (!s.b.empty()) words.insert(s.b);
  return words;
}

using Lists = std::map<Word, ValueList>;

Lists ListsIn(CDictionarySet& set, const std::set<Word>& words) {
  Lists lists;
  for (const Word& w : words) lists[w] = CandidatesOf(set, w);
  return lists;
}

ValueList Sorted(ValueList v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::multiset<std::string> ProblemsOf(const Bytes& file) {
  CheckReport report = CDictionaryChecker::CheckImage(file.data(), file.size(), CheckOptions{});
  std::multiset<std::string> messages;
  for (const auto& p : report.problems) messages.insert(p.message);
  return messages;
}

// The files of one scenario, and the outcome of the operation without failures.
class IoErrorTest : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    const Scenario& s = GetParam();
    mainFile_ = dir_.File("main.dic");
    userFile_ = dir_.File("user.dic");
    ASSERT_TRUE(WriteDictionary(mainFile_, s.main));
    ASSERT_TRUE(WriteDictionary(userFile_, s.user));
    mainBytes_ = ReadFileBytes(mainFile_);
    userBytes_ = ReadFileBytes(userFile_);
    if (s.patch) {
      s.patch(userBytes_);
      WriteFileBytes(userFile_, userBytes_);
    }
    words_ = WordsOf(s);
    problemsBefore_ = ProblemsOf(userBytes_);
  }

  struct Outcome {
    int result = 0;
    Lists lists;                   // every word's list afterwards
    Bytes main, user;              // the files afterwards
    int calls[kFileOpKinds] = {};  // calls of each kind the operation made
  };

  // Restores the files, runs the operation with the failure planned (none when nth is 0), and
  // collects the outcome. before, when given, receives the user file as it was before each
  // write or append of the operation.
  Outcome Run(FileOp op, int nth, Mode mode, std::vector<Bytes>* before = nullptr) {
    const Scenario& s = GetParam();
    WriteFileBytes(mainFile_, mainBytes_);
    WriteFileBytes(userFile_, userBytes_);
    fs::remove(dir_.File("user.dic-journal"));  // what an earlier run left is not this file's
    Outcome out;
    RecordingFileApi api;
    {
      ScopedFileApi use(&api);
      std::u16string mainPath = ApiPath(mainFile_), userPath = ApiPath(userFile_);
      CDictionarySet set;
      EXPECT_EQ(set.Open(mainPath.c_str(), userPath.c_str()), Result::kOk);
      EXPECT_EQ(set.user.isOpen, 1);
      Word order;
      if (s.op == Op::kOrder) {
        ValueList present = CandidatesOf(set, s.a);
        std::reverse(present.begin(), present.end());
        order = JoinValues(present);
      }
      if (before != nullptr) {
        api.SetFaultHook([this, before](const RecordingFileApi::CallInfo& call) {
          if (call.op == FileOp::kWriteAt || call.op == FileOp::kAppend) {
            before->push_back(ReadFileBytes(userFile_));
          }
          return RecordingFileApi::Decision{};
        });
      }
      if (nth > 0) {
        const std::uint64_t target = static_cast<std::uint64_t>(api.Count(op) + nth);
        auto failNextWrite = std::make_shared<bool>(false);
        api.SetFaultHook([=](const RecordingFileApi::CallInfo& call) {
          RecordingFileApi::Decision d;
          if (*failNextWrite && call.op == FileOp::kWriteAt) {
            *failNextWrite = false;
            d.fail = true;
          } else if (call.op == op && call.number == target) {
            d.fail = true;
            d.kind = mode == Mode::kError ? Failure::kError : Failure::kShort;
            d.transferred = kShortBytes;
            *failNextWrite = mode == Mode::kShortForGood;
          }
          return d;
        });
      }
      api.ClearLog();
      switch (s.op) {
        case Op::kAdd:
          out.result = AnswerOf(set.AddWord(s.a.c_str(), s.b.c_str()));
          break;
        case Op::kAddAt:
          out.result = AnswerOf(set.AddWordAt(s.a.c_str(), s.b.c_str(), s.position));
          break;
        case Op::kDelete:
          out.result = AnswerOf(set.DeleteWord(s.a.c_str(), s.b.c_str()));
          break;
        case Op::kOrder:
          out.result = AnswerOf(
              set.SetCandidateOrder(s.a.c_str(), order.c_str(), static_cast<int>(order.size())));
          break;
      }
      api.ClearFailures();
      api.SetFaultHook(nullptr);
      for (const FileCall& call : api.Calls()) ++out.calls[static_cast<int>(call.op)];
      set.CloseAll();
    }
    out.main = ReadFileBytes(mainFile_);
    CDictionarySet after;
    std::u16string mainPath = ApiPath(mainFile_), userPath = ApiPath(userFile_);
    EXPECT_EQ(after.Open(mainPath.c_str(), userPath.c_str()), Result::kOk);
    out.lists = ListsIn(after, words_);
    after.CloseAll();
    out.user = ReadFileBytes(userFile_);
    return out;
  }

  // The lists of the words that a user file holds.
  Lists ListsWithUserFile(const Bytes& user) {
    fs::path snapshot = dir_.File("snapshot.dic");
    WriteFileBytes(snapshot, user);
    std::u16string mainPath = ApiPath(mainFile_), userPath = ApiPath(snapshot);
    CDictionarySet set;
    EXPECT_EQ(set.Open(mainPath.c_str(), userPath.c_str()), Result::kOk);
    Lists lists = ListsIn(set, words_);
    set.CloseAll();
    return lists;
  }

  static constexpr std::uint32_t kShortBytes = 64;  // half a record block; a part of the others

  TempDir dir_;
  fs::path mainFile_, userFile_;
  Bytes mainBytes_, userBytes_;
  std::set<Word> words_;
  std::multiset<std::string> problemsBefore_;
};

TEST_P(IoErrorTest, EveryFailingCallLeavesAnAllowedState) {
  const Scenario& s = GetParam();
  std::vector<Bytes> before;
  const Outcome clean = Run(FileOp::kReadAt, 0, Mode::kError, &before);
  ASSERT_EQ(clean.result, 1) << "the operation fails without any injected failure";
  ASSERT_EQ(ProblemsOf(clean.user), problemsBefore_);
  const Lists old = ListsWithUserFile(userBytes_);
  std::vector<Word> pair = {s.a};
  if (!s.b.empty()) pair.push_back(s.b);

  int injected = 0;
  for (FileOp op : {FileOp::kReadAt, FileOp::kWriteAt, FileOp::kAppend, FileOp::kSync}) {
    for (Mode mode : {Mode::kError, Mode::kShort, Mode::kShortForGood}) {
      if (mode == Mode::kShortForGood && op == FileOp::kReadAt) continue;  // reads are not retried
      if (mode != Mode::kError && op == FileOp::kSync) continue;           // a sync moves nothing
      for (int k = 1; k <= clean.calls[static_cast<int>(op)]; ++k) {
        SCOPED_TRACE(::testing::Message()
                     << s.name << ": " << op << " " << k << " of "
                     << clean.calls[static_cast<int>(op)] << " " << ModeName(mode));
        Outcome run = Run(op, k, mode);
        ++injected;
        ASSERT_TRUE(SameBytes(mainBytes_, run.main)) << "the main file was written";
        // Checked as a multiset of findings: no new damage. An append torn for good leaves part of
        // a block at the end of the file, which the next append fills up.
        std::multiset<std::string> problems = ProblemsOf(run.user);
        if (op == FileOp::kAppend && mode == Mode::kShortForGood) {
          problems.erase("file ends with 64 bytes that are no whole block");
        }
        EXPECT_EQ(problems, problemsBefore_);
        for (const Word& w : words_) {
          if (std::find(pair.begin(), pair.end(), w) != pair.end()) continue;
          EXPECT_EQ(run.lists[w], old.at(w)) << "a word outside the pair changed";
        }
        if (run.result == 1) {
          EXPECT_EQ(run.lists[s.a], clean.lists.at(s.a));
          if (!s.b.empty()) {
            EXPECT_EQ(Sorted(run.lists[s.b]), Sorted(clean.lists.at(s.b)));
          }
        } else {
          for (const Word& w : pair) {
            EXPECT_EQ(run.lists[w], old.at(w)) << "a failed operation left part of itself";
          }
        }
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  std::printf("%s: %d injected failures\n", s.name, injected);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, IoErrorTest, ::testing::ValuesIn(Scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hanjadb::test
