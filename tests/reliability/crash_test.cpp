// Crash safety: a child process applies random word operations to a user dictionary (adds at
// the end and at any position, deletes, reorders, on lists of one, two and fifteen record blocks,
// with copy-downs of up to 850 values) and reports each before it starts and after it returned;
// the parent kills it with SIGKILL at a random moment, opens the file again (which rolls back a
// transaction left half done) and compares every word's whole list with its model, a multiset of
// values kept by applying the acknowledged operations. The operation in flight at the kill is
// there as a whole or not at all: the lists of its two words equal the model before it, or the
// model after it, together. An operation that failed left nothing. The main dictionary holds its
// pairs both ways, and the child holds every operation that returned 1 to the pair rules at
// once: the pair is then in both lists (add) or in neither (delete), once, and nothing else in the
// two lists changed, so no main value is hidden and no repeat is made. Half of the children
// commit without syncing, half with the syncs of the normal level.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dictionary_files.h"
#include "dictionary_set/dictionary_set.h"
#include "dictionary_set/rebase.h"
#include "storage/dictionary_checker.h"
#include "storage/key_hash.h"
#include "storage/record_chain.h"
#include "support/pair_rules.h"
#include "support/test_files.h"
#include "support/value_lists.h"

namespace hanjadb {
namespace {

using test::WordWithHash;

namespace fs = std::filesystem;
using Word = std::u16string;
using Multiset = test::ValueMultiset;  // kept sorted
using test::AfterAdd;
using test::AfterDelete;

constexpr int kHangul = 5, kHanja = 5;  // two-unit words sharing one bucket and three chains
constexpr int kLong = 4, kShort = 3;    // one-unit words: with long main lists, and without
// The main lists of the long-list words: one, two, two and fifteen record blocks of one-unit
// values (57 to a block).
constexpr int kMainValues[kLong] = {30, 100, 100, 850};
// Long-list words 0 and 1 are copied down by the child's edits. Words 2 and 3 are copied down
// before the first child starts.
constexpr int kCopiedBefore = 2;

Word LongWord(int i) { return Word(1, static_cast<char16_t>(0xB000 + i)); }
Word ShortWord(int i, int j) { return Word(1, static_cast<char16_t>(0x5000 + 16 * i + j)); }
Word MainValue(int i, int k) { return Word(1, static_cast<char16_t>(0x6000 + 1000 * i + k)); }

struct Pair {
  Word word, counterpart;
};

// Every pair of a Hangul with a Hanja word, and of a long-list word with a short one. Each word
// is in several pairs, so its list holds several counterparts. The child edits each pair from
// either side: from the counterpart's side, a long-list word without a user group is copied down
// before it takes the pair.
const std::vector<Pair>& Pairs() {
  static const std::vector<Pair> pairs = [] {
    std::vector<Pair> p;
    for (int i = 0; i < kHangul; ++i) {
      for (int j = 0; j < kHanja; ++j) {
        p.push_back({WordWithHash(static_cast<char16_t>(0xAC00 + i), 700 + 256 * (i % 3)),
                     WordWithHash(static_cast<char16_t>(0x4E00 + j), 700 + 256 * (j % 3))});
      }
    }
    for (int i = 0; i < kLong; ++i) {
      for (int j = 0; j < kShort; ++j) {
        p.push_back({LongWord(i), ShortWord(i, j)});
      }
    }
    return p;
  }();
  return pairs;
}

Multiset Sorted(Multiset m) { return test::SortedValues(std::move(m)); }

// The word's effective list as values.
Multiset ListOf(CDictionarySet& set, const Word& word) { return test::CandidatesOf(set, word); }

bool Holds(CDictionarySet& set, const Word& key, const Word& value) {
  const ValueUnit* list = set.GetCandidates(key.c_str(), 0);
  return list != nullptr &&
         CDictionarySet::ContainsValue(list, value.c_str(), static_cast<int>(value.size())) == 1;
}

// Messages from the child, two bytes each: kind and pair. 'a', 'd', 'o': an add, delete or
// reorder begins; after it returned 1, 'A' added, 'D' deleted, 'O' reordered; 'F' it failed (and
// left nothing); 'X' it returned 1 but broke the pair rules.
void Report(int out, char kind, std::size_t pair) {
  char message[2] = {kind, static_cast<char>(pair)};
  if (write(out, message, 2) != 2) _exit(4);
}

// The child: runs edits until it is killed. Never returns into the test framework.
[[noreturn]] void RunChild(const Word& mainPath, const Word& userPath, unsigned seed, int out) {
  const std::vector<Pair>& pairs = Pairs();
  CDictionarySet set;
  set.options.sync = seed % 2 == 0 ? SyncLevel::kNone : SyncLevel::kNormal;
  if (set.Open(mainPath.c_str(), userPath.c_str()) != Result::kOk || set.user.isOpen != 1) {
    _exit(3);
  }
  std::mt19937 random(seed);
  for (;;) {
    std::size_t i = random() % pairs.size();
    // Either direction: the word and its counterpart swap places half of the time.
    const bool swap = random() % 2 == 0;
    const Word& a = swap ? pairs[i].counterpart : pairs[i].word;
    const Word& b = swap ? pairs[i].word : pairs[i].counterpart;
    const bool present = Holds(set, a, b);
    const int choice = static_cast<int>(random() % 8);
    const Multiset beforeA = Sorted(ListOf(set, a)), beforeB = Sorted(ListOf(set, b));
    Result r;
    char kind;
    if (choice == 0 && ListOf(set, a).size() >= 2) {
      // Reverse a's list, over however many blocks it lies.
      Multiset values = ListOf(set, a);
      Word order;
      for (auto v = values.rbegin(); v != values.rend(); ++v) order += *v;
      Report(out, 'o', i);
      r = set.SetCandidateOrder(a.c_str(), order.c_str(), static_cast<int>(order.size()));
      kind = 'O';
    } else if (present) {
      Report(out, 'd', i);
      r = set.DeleteWord(a.c_str(), b.c_str());
      kind = 'D';
    } else if (choice <= 3) {
      Report(out, 'a', i);
      r = set.AddWord(a.c_str(), b.c_str());
      kind = 'A';
    } else {
      // Anywhere in a's list, the front of a long list included.
      int length = static_cast<int>(ListOf(set, a).size());
      int position = static_cast<int>(random() % (length + 1));
      Report(out, 'a', i);
      r = set.AddWordAt(a.c_str(), b.c_str(), position);
      if (r != Result::kOk && length == 0) r = set.AddWord(a.c_str(), b.c_str());  // a has no list
      kind = 'A';
    }
    if (r == Result::kOk && kind != 'O') {
      auto rule = kind == 'A' ? AfterAdd : AfterDelete;
      if (Sorted(ListOf(set, a)) != rule(beforeA, b) ||
          Sorted(ListOf(set, b)) != rule(beforeB, a)) {
        kind = 'X';
      }
    }
    Report(out, r == Result::kOk ? kind : 'F', i);
  }
}

// Starts a child process that runs run(out), out the writing end of a pipe whose reading end
// goes to *in; run never returns. Returns the child's id, or -1 (and *in -1) when it could not
// be started.
template <typename Run>
pid_t StartChild(Run run, int* in) {
  int fds[2];
  *in = -1;
  if (pipe(fds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    run(fds[1]);
  }
  close(fds[1]);
  if (child < 0) {
    close(fds[0]);
    return -1;
  }
  *in = fds[0];
  return child;
}

// The multiset model of every word's list.
class Model {
 public:
  Model() {
    for (const Pair& p : Pairs()) {
      lists_[p.word];
      lists_[p.counterpart];
    }
    for (int i = 0; i < kLong; ++i) {
      for (int k = 0; k < kMainValues[i]; ++k) {
        lists_[LongWord(i)].push_back(MainValue(i, k));
        lists_[MainValue(i, k)].push_back(LongWord(i));
      }
    }
    for (auto& [word, values] : lists_) values = Sorted(values);
  }

  void Add(const Word& a, const Word& b) {
    lists_[a] = AfterAdd(lists_[a], b);
    lists_[b] = AfterAdd(lists_[b], a);
  }
  void Delete(const Word& a, const Word& b) {
    lists_[a] = AfterDelete(lists_[a], b);
    lists_[b] = AfterDelete(lists_[b], a);
  }
  void Set(const Word& word, Multiset values) { lists_[word] = Sorted(std::move(values)); }
  const Multiset& Of(const Word& word) { return lists_[word]; }

  const std::map<Word, Multiset>& lists() const { return lists_; }

 private:
  std::map<Word, Multiset> lists_;
};

std::string Show(const Word& w) {
  std::string s;
  for (char16_t u : w) s += std::to_string(static_cast<int>(u)) + " ";
  return s;
}

void ExpectSoundFile(const fs::path& path, int kill) {
  CheckOptions options;  // blocks that nothing references are not damage
  CheckReport report;
  ASSERT_EQ(CDictionaryChecker::CheckFile(path.u16string().c_str(), options, &report), Result::kOk);
  EXPECT_TRUE(report.sound()) << "kill " << kill << ": " << report.problems.size()
                              << " problems, first: " << report.problems.front().message;
}

TEST(CrashTest, AcknowledgedEditsSurviveSigkill) {
  int kills = 300;
  if (const char* env = std::getenv("HANJADB_CRASH_KILLS")) kills = std::atoi(env);
  fs::path dir = fs::temp_directory_path() / ("hanjadb-crash-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path userFile = dir / "user.dic";
  const Word mainPath = (dir / "main.dic").u16string(), userPath = userFile.u16string();
  const std::vector<Pair>& pairs = Pairs();
  {
    CDictionary main;
    ASSERT_EQ(main.Create(mainPath.c_str()), Result::kOk);
    for (int i = 0; i < kLong; ++i) {
      for (int k = 0; k < kMainValues[i]; ++k) {
        ASSERT_EQ(main.AddEntry(LongWord(i).c_str(), MainValue(i, k).c_str()), Result::kOk);
        ASSERT_EQ(main.AddEntry(MainValue(i, k).c_str(), LongWord(i).c_str()), Result::kOk);
      }
    }
    main.Close();
    CDictionary user;  // made here: a kill while the child creates it is not what is tested
    ASSERT_EQ(user.Create(userPath.c_str()), Result::kOk);
    user.Close();
    CDictionarySet set;
    ASSERT_EQ(set.Open(mainPath.c_str(), userPath.c_str()), Result::kOk);
    for (int i = kCopiedBefore; i < kLong; ++i) {
      Word main = MainValue(i, 0);
      for (int k = 1; k < kMainValues[i]; ++k) main += MainValue(i, k);
      ASSERT_EQ(set.CopyDownList(LongWord(i).c_str(), main.c_str()), Result::kOk);
    }
    set.CloseAll();
  }

  Model model;
  std::mt19937 random(12345);
  int acknowledged = 0, inFlight = 0, failed = 0;
  for (int kill = 0; kill < kills && !::testing::Test::HasFailure(); ++kill) {
    int in = -1;
    pid_t child = StartChild(
        [&](int out) { RunChild(mainPath, userPath, static_cast<unsigned>(kill + 1), out); }, &in);
    ASSERT_GE(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << status;

    std::vector<char> bytes;
    char buffer[4096];
    for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;) {
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    close(in);
    // The operation begun and not answered when the child died, if any.
    std::size_t open = pairs.size();
    char openKind = 0;
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
      auto i = static_cast<unsigned char>(bytes[at + 1]);
      ASSERT_LT(i, pairs.size());
      switch (bytes[at]) {
        case 'a':
        case 'd':
        case 'o':
          open = i;
          openKind = bytes[at];
          continue;
        case 'A':
          model.Add(pairs[i].word, pairs[i].counterpart);
          ++acknowledged;
          break;
        case 'D':
          model.Delete(pairs[i].word, pairs[i].counterpart);
          ++acknowledged;
          break;
        case 'O':
          ++acknowledged;
          break;
        case 'F':
          ++failed;
          break;
        case 'X':
          ADD_FAILURE() << "kill " << kill << ": an edit of pair " << static_cast<int>(i)
                        << " returned 1 but broke the pair rules";
          break;
      }
      open = pairs.size();
    }

    CDictionarySet set;
    ASSERT_EQ(set.Open(mainPath.c_str(), userPath.c_str()), Result::kOk);
    ASSERT_EQ(set.user.isOpen, 1);
    set.CloseAll();
    ExpectSoundFile(userFile, kill);
    ASSERT_EQ(set.Open(mainPath.c_str(), userPath.c_str()), Result::kOk);
    if (open < pairs.size()) {
      // The operation in flight: all of it, or nothing of it.
      ++inFlight;
      const Word& w = pairs[open].word;
      const Word& c = pairs[open].counterpart;
      Multiset nowW = Sorted(ListOf(set, w)), nowC = Sorted(ListOf(set, c));
      Multiset afterW = model.Of(w), afterC = model.Of(c);
      if (openKind == 'a') {
        afterW = AfterAdd(afterW, c);
        afterC = AfterAdd(afterC, w);
      } else if (openKind == 'd') {
        afterW = AfterDelete(afterW, c);
        afterC = AfterDelete(afterC, w);
      }
      bool before = nowW == model.Of(w) && nowC == model.Of(c);
      bool after = nowW == afterW && nowC == afterC;
      EXPECT_TRUE(before || after) << "kill " << kill << ": the operation in flight on pair "
                                   << open << " (" << openKind << ") is there in part";
      if (after && !before) {
        model.Set(w, afterW);
        model.Set(c, afterC);
      }
    }
    for (const auto& entry : model.lists()) {
      EXPECT_EQ(Sorted(ListOf(set, entry.first)), entry.second)
          << "kill " << kill << " word " << Show(entry.first);
    }
    set.CloseAll();
  }
  std::printf("kills: %d, edits acknowledged: %d, failed: %d, kills with an edit in flight: %d\n",
              kills, acknowledged, failed, inFlight);
  // The run exercised something: edits were acknowledged, and kills met edits half done.
  EXPECT_GT(acknowledged, 0);
  EXPECT_GT(inFlight, 0);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// A rebase in flight: a child opens a user dictionary, made over one main dictionary, over an
// updated one (which rebases it: the user transaction, the base record's notes before it and
// its update after) and is killed at a random moment, sometimes twice in a row. Once a process
// opens it again, every word's list must be what an uninterrupted rebase gives, both ways, and
// both files sound.
namespace rebase_kill {

constexpr int kWords = 160;
constexpr int kLongWords = 2;
constexpr int kLongValues = 100;  // four record blocks of two-unit values

Word Key(int i) { return Word{static_cast<char16_t>(0xAC00 + i), u'용'}; }
Word Value(int i, int k) { return Word{static_cast<char16_t>(0x4E00 + 8 * i + k), u'用'}; }
Word UserValue(int i) { return Word{static_cast<char16_t>(0x7000 + i), u'字'}; }
Word LongKey(int j) { return Word{static_cast<char16_t>(0xB000 + j), u'장'}; }
Word LongValue(int j, int k) { return Word{static_cast<char16_t>(0x8000 + 400 * j + k), u'長'}; }

// The main lists, both ways: the update drops the third value of every word and adds a sixth,
// and gives the long lists ten more values.
void WriteMain(const fs::path& path, bool updated) {
  std::map<Word, std::vector<Word>> lists;
  std::vector<Word> order;
  auto add = [&](const Word& a, const Word& b) {
    for (const auto& [k, v] : {std::make_pair(a, b), std::make_pair(b, a)}) {
      if (lists.count(k) == 0) order.push_back(k);
      lists[k].push_back(v);
    }
  };
  for (int i = 0; i < kWords; ++i) {
    for (int k = 0; k < 5; ++k) {
      if (!(updated && k == 2)) add(Key(i), Value(i, k));
    }
    if (updated) add(Key(i), Value(i, 5));
  }
  for (int j = 0; j < kLongWords; ++j) {
    for (int k = 0; k < kLongValues + (updated ? 10 : 0); ++k) add(LongKey(j), LongValue(j, k));
  }
  CDictionary d;
  ASSERT_EQ(d.Create(path.u16string().c_str()), Result::kOk);
  for (const Word& k : order) {
    for (const Word& v : lists[k]) ASSERT_EQ(d.AddEntryAtEnd(k.c_str(), v.c_str()), Result::kOk);
  }
  d.Close();
}

std::vector<Word> AllWords() {
  std::vector<Word> words;
  for (int i = 0; i < kWords; ++i) {
    words.push_back(Key(i));
    words.push_back(UserValue(i));
    for (int k = 0; k < 6; ++k) words.push_back(Value(i, k));
  }
  for (int j = 0; j < kLongWords; ++j) {
    words.push_back(LongKey(j));
    for (int k = 0; k < kLongValues + 10; ++k) words.push_back(LongValue(j, k));
  }
  return words;
}

using Lists = std::map<Word, test::ValueList>;

Lists ListsIn(CDictionarySet& set) {
  Lists lists;
  for (const Word& w : AllWords()) lists[w] = test::CandidatesOf(set, w);
  return lists;
}

// The user's edits over the first main dictionary: additions, deletions, orders, and pure
// copies (an addition taken back).
void EditUser(CDictionarySet& set) {
  for (int i = 0; i < kWords; ++i) {
    const Word a = Key(i);
    switch (i % 4) {
      case 0:
        ASSERT_EQ(set.AddWord(a.c_str(), UserValue(i).c_str()), Result::kOk);
        break;
      case 1:
        ASSERT_EQ(set.DeleteWord(a.c_str(), Value(i, 1).c_str()), Result::kOk);
        break;
      case 2: {
        Word order;
        for (int k = 4; k >= 0; --k) order += Value(i, k);
        ASSERT_EQ(set.SetCandidateOrder(a.c_str(), order.c_str(), 10), Result::kOk);
        break;
      }
      case 3:
        ASSERT_EQ(set.AddWord(a.c_str(), UserValue(i).c_str()), Result::kOk);
        ASSERT_EQ(set.DeleteWord(a.c_str(), UserValue(i).c_str()), Result::kOk);
        break;
    }
  }
  for (int j = 0; j < kLongWords; ++j) {
    const Word a = LongKey(j);
    ASSERT_EQ(set.AddWordAt(a.c_str(), UserValue(j).c_str(), 0), Result::kOk);
  }
}

const char* const kUserFiles[] = {"user.dic", "user.dic-journal", "user.dic-base",
                                  "user.dic-base-journal"};

// Child: reports 'b', opens the set over the new main dictionary (the rebase), reports 'e' and
// waits to be killed.
[[noreturn]] void RunRebaseChild(const Word& mainPath, const Word& userPath, unsigned seed,
                                 int out) {
  if (write(out, "b", 1) != 1) _exit(4);
  CDictionarySet set;
  set.options.sync = seed % 2 == 0 ? SyncLevel::kNone : SyncLevel::kNormal;
  if (set.Open(mainPath.c_str(), userPath.c_str()) != Result::kOk) _exit(3);
  if (write(out, "e", 1) != 1) _exit(4);
  for (;;) pause();
}

}  // namespace rebase_kill

TEST(CrashTest, RebaseInFlightEndsAsAWholeRebase) {
  using namespace rebase_kill;
  int kills = 60;
  if (const char* env = std::getenv("HANJADB_CRASH_KILLS")) kills = std::max(1, std::atoi(env) / 5);
  fs::path dir = fs::temp_directory_path() / ("hanjadb-crash-rebase-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "pristine");
  const Word oldMain = (dir / "old.dic").u16string(), newMain = (dir / "new.dic").u16string();
  const Word userPath = (dir / "user.dic").u16string();
  WriteMain(dir / "old.dic", false);
  WriteMain(dir / "new.dic", true);
  {
    CDictionarySet set;
    ASSERT_EQ(set.Open(oldMain.c_str(), userPath.c_str()), Result::kOk);
    EditUser(set);
    set.CloseAll();
  }
  for (const char* f : kUserFiles) {
    if (fs::exists(dir / f)) fs::copy_file(dir / f, dir / "pristine" / f);
  }
  auto restore = [&] {
    for (const char* f : kUserFiles) {
      fs::remove(dir / f);
      if (fs::exists(dir / "pristine" / f)) fs::copy_file(dir / "pristine" / f, dir / f);
    }
  };
  // The lists an uninterrupted rebase gives, and how long it takes.
  Lists expected;
  std::chrono::microseconds took{0};
  {
    auto start = std::chrono::steady_clock::now();
    CDictionarySet set;
    ASSERT_EQ(set.Open(newMain.c_str(), userPath.c_str()), Result::kOk);
    took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    expected = ListsIn(set);
    EXPECT_FALSE(CRebase(set).Due());
    set.CloseAll();
  }
  ASSERT_EQ(expected[Key(0)], (test::ValueList{Value(0, 0), Value(0, 1), Value(0, 3),
                                                Value(0, 4), Value(0, 5), UserValue(0)}));
  const test::Bytes oldBytes = test::ReadFileBytes(dir / "old.dic");
  const test::Bytes newBytes = test::ReadFileBytes(dir / "new.dic");

  std::mt19937 random(4242);
  int inFlight = 0, twice = 0;
  for (int kill = 0; kill < kills && !::testing::Test::HasFailure(); ++kill) {
    restore();
    const int rounds = kill % 3 == 0 ? 2 : 1;
    for (int round = 0; round < rounds; ++round) {
      int in = -1;
      const unsigned seed = static_cast<unsigned>(kill * 2 + round);
      pid_t child =
          StartChild([&](int out) { RunRebaseChild(newMain, userPath, seed, out); }, &in);
      ASSERT_GE(child, 0);
      auto wait = std::chrono::microseconds(
          random() % static_cast<unsigned>(std::max<long long>(2000, took.count() * 3 / 2)));
      std::this_thread::sleep_for(wait);
      ::kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      char seen[2] = {0, 0};
      ssize_t n = read(in, seen, 2);
      close(in);
      if (n == 1 && seen[0] == 'b') {
        ++inFlight;
        if (round == 1) ++twice;
      }
    }
    CDictionarySet set;
    ASSERT_EQ(set.Open(newMain.c_str(), userPath.c_str()), Result::kOk);
    Lists now = ListsIn(set);
    EXPECT_FALSE(CRebase(set).Due()) << "kill " << kill;
    set.CloseAll();
    for (const auto& [word, list] : expected) {
      EXPECT_EQ(now[word], list) << "kill " << kill << " word " << Show(word);
    }
    for (const auto& [word, list] : now) {
      for (const Word& v : list) {
        const test::ValueList& back = now[v];
        EXPECT_NE(std::find(back.begin(), back.end(), word), back.end())
            << "kill " << kill << ": " << Show(word) << "-> " << Show(v) << " one way";
      }
    }
    ExpectSoundFile(dir / "user.dic", kill);
    ExpectSoundFile(dir / "user.dic-base", kill);
    ASSERT_TRUE(test::SameBytes(oldBytes, test::ReadFileBytes(dir / "old.dic")));
    ASSERT_TRUE(test::SameBytes(newBytes, test::ReadFileBytes(dir / "new.dic")));
  }
  std::printf("rebase of %zu words in %lld us; kills: %d, during the rebase: %d (%d a second "
              "time)\n",
              expected.size(), static_cast<long long>(took.count()), kills, inFlight, twice);
  EXPECT_GT(inFlight, 0);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace hanjadb
