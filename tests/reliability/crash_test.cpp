// Crash safety: a child process applies random word edits to a user dictionary and reports each
// edit before it starts and after it returned 1; the parent kills it with SIGKILL at a random
// moment, reopens the file and compares every word's whole list with its model, a multiset of
// values kept by applying the acknowledged edits. The main dictionary holds its pairs both ways,
// and the child holds every edit that returned 1 to the pair rules at once: the pair is then in
// both lists (add) or in neither (delete), once, and nothing else in the two lists changed, so
// no main value is hidden and no repeat is made. Only the words of the edit in flight at the
// kill may differ: their lists may be half done (a first direction without the second, a value
// duplicated or missing where a list was being rewritten over several blocks, part of a main
// list copied down). The parent then takes those two words' lists from the file as they are,
// removing the in-flight pair from both so that the child starts from a consistent state.
//
// Edits whose rewrite could lose values when killed halfway are kept out of the mix on purpose:
// the file format has no journal, so a list spread over several blocks that is rewritten in a
// new order (a reorder, or an insertion before the end) is written block by block, and a kill
// between two block writes can lose a value. The child reorders and inserts before the end only
// where the word's user list lies in a single record block (one 128-byte write).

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
#include "storage/dictionary_checker.h"
#include "storage/key_hash.h"
#include "storage/record_chain.h"
#include "support/pair_rules.h"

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
constexpr int kMainValues = 70;         // a long main list: two record blocks
// Long-list words 0 and 1 are copied down by the child's edits. Words 2 and 3 are copied down
// before the first child starts.
constexpr int kCopiedBefore = 2;

Word LongWord(int i) { return Word(1, static_cast<char16_t>(0xB000 + i)); }
Word ShortWord(int i, int j) { return Word(1, static_cast<char16_t>(0x5000 + 16 * i + j)); }
Word MainValue(int i, int k) { return Word(1, static_cast<char16_t>(0x6000 + 100 * i + k)); }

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
Multiset ListOf(CDictionarySet& set, const Word& word) {
  Multiset values;
  if (const ValueUnit* list = set.GetCandidates(word.c_str(), 0)) {
    Word all(list);
    for (std::size_t at = 0; at + word.size() <= all.size(); at += word.size()) {
      values.push_back(all.substr(at, word.size()));
    }
  }
  return values;
}

bool Holds(CDictionarySet& set, const Word& key, const Word& value) {
  const ValueUnit* list = set.GetCandidates(key.c_str(), 0);
  return list != nullptr &&
         CDictionarySet::ContainsValue(list, value.c_str(), static_cast<int>(value.size())) == 1;
}

// The number of record blocks that hold groups of key in the dictionary (0: none).
std::size_t GroupBlocks(CDictionary& d, const Word& key) {
  CKeyHash hasher;
  auto hash = static_cast<std::uint32_t>(hasher.HashKey(key.c_str()));
  std::uint32_t record =
      d.index.Find(static_cast<std::uint32_t>(hasher.ReverseBits(hash, 8)), hash);
  if (record == 0) return 0;
  CRecordChain chain;
  if (chain.Load(&d.file, record, key.c_str()) != Result::kOk) return 0;
  std::size_t n = chain.blocks.size();
  chain.Release(0);
  return n;
}

// Messages from the child, two bytes each: kind and pair. 'B' an edit begins; after it returned 1,
// 'A' added, 'D' deleted, 'O' reordered; 'F' it returned 0 (its effect is then unknown); 'X' it
// returned 1 but broke the pair rules.
void Report(int out, char kind, std::size_t pair) {
  char message[2] = {kind, static_cast<char>(pair)};
  if (write(out, message, 2) != 2) _exit(4);
}

// The child: runs edits until it is killed. Never returns into the test framework.
[[noreturn]] void RunChild(const Word& mainPath, const Word& userPath, unsigned seed, int out) {
  const std::vector<Pair>& pairs = Pairs();
  CDictionarySet set;
  if (set.Open(mainPath.c_str(), userPath.c_str()) != Result::kOk || set.user.isOpen != 1) _exit(3);
  std::mt19937 random(seed);
  for (;;) {
    std::size_t i = random() % pairs.size();
    // Either direction: the word and its counterpart swap places half of the time.
    const bool swap = random() % 2 == 0;
    const Word& a = swap ? pairs[i].counterpart : pairs[i].word;
    const Word& b = swap ? pairs[i].word : pairs[i].counterpart;
    const bool present = Holds(set, a, b);
    const bool oneBlock = GroupBlocks(set.user, a) == 1;
    const int choice = static_cast<int>(random() % 8);
    const Multiset beforeA = Sorted(ListOf(set, a)), beforeB = Sorted(ListOf(set, b));
    Report(out, 'B', i);
    Result r;
    char kind;
    if (choice == 0 && oneBlock && ListOf(set, a).size() >= 2) {
      // Reverse a's list, which lies in one block.
      Multiset values = ListOf(set, a);
      Word order;
      for (auto v = values.rbegin(); v != values.rend(); ++v) order += *v;
      r = set.SetCandidateOrder(a.c_str(), order.c_str(), static_cast<int>(order.size()));
      kind = 'O';
    } else if (present) {
      r = set.DeleteWord(a.c_str(), b.c_str());
      kind = 'D';
    } else if (choice <= 3) {
      r = set.AddWord(a.c_str(), b.c_str());
      kind = 'A';
    } else {
      // At the end, or anywhere when a's list lies in one block.
      int length = static_cast<int>(ListOf(set, a).size());
      int position = oneBlock ? static_cast<int>(random() % (length + 1)) : -1;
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

// The multiset model of every word's list.
class Model {
 public:
  Model() {
    for (const Pair& p : Pairs()) {
      lists_[p.word];
      lists_[p.counterpart];
    }
    for (int i = 0; i < kLong; ++i) {
      for (int k = 0; k < kMainValues; ++k) {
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
  ASSERT_TRUE(CDictionaryChecker::CheckFile(path.u16string().c_str(), options, &report));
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
      for (int k = 0; k < kMainValues; ++k) {
        ASSERT_EQ(main.AddEntryAtEnd(LongWord(i).c_str(), MainValue(i, k).c_str()), Result::kOk);
        ASSERT_EQ(main.AddEntryAtEnd(MainValue(i, k).c_str(), LongWord(i).c_str()), Result::kOk);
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
      for (int k = 1; k < kMainValues; ++k) main += MainValue(i, k);
      ASSERT_EQ(set.CopyDownList(LongWord(i).c_str(), main.c_str()), Result::kOk);
    }
    set.CloseAll();
  }

  Model model;
  std::mt19937 random(12345);
  int acknowledged = 0, inFlight = 0;
  for (int kill = 0; kill < kills && !::testing::Test::HasFailure(); ++kill) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      RunChild(mainPath, userPath, static_cast<unsigned>(kill + 1), fds[1]);
    }
    close(fds[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << status;

    std::vector<char> bytes;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    close(fds[0]);
    // Pairs whose words' lists are uncertain: an edit in flight, or one that returned 0.
    std::vector<std::size_t> uncertain;
    std::size_t open = pairs.size();  // the pair of a 'B' without its answer
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
      auto i = static_cast<unsigned char>(bytes[at + 1]);
      ASSERT_LT(i, pairs.size());
      switch (bytes[at]) {
        case 'B':
          open = i;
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
          uncertain.push_back(i);
          break;
        case 'X':
          ADD_FAILURE() << "kill " << kill << ": an edit of pair " << static_cast<int>(i)
                        << " returned 1 but broke the pair rules";
          uncertain.push_back(i);
          break;
      }
      open = pairs.size();
    }
    if (open < pairs.size()) {
      uncertain.push_back(open);
      ++inFlight;
    }

    ExpectSoundFile(userFile, kill);
    CDictionarySet set;
    ASSERT_EQ(set.Open(mainPath.c_str(), userPath.c_str()), Result::kOk);
    ASSERT_EQ(set.user.isOpen, 1);
    for (const auto& entry : model.lists()) {
      const Word& word = entry.first;
      bool touched = std::any_of(uncertain.begin(), uncertain.end(), [&](std::size_t i) {
        return pairs[i].word == word || pairs[i].counterpart == word;
      });
      if (touched) continue;
      EXPECT_EQ(Sorted(ListOf(set, word)), entry.second)
          << "kill " << kill << " word " << Show(word);
    }
    // Settle the uncertain pairs: neither direction, and the words' lists as they now are.
    for (std::size_t i : uncertain) {
      const Pair& p = pairs[i];
      while (set.user.RemoveEntry(p.word.c_str(), p.counterpart.c_str()) == Result::kOk) {
      }
      while (set.user.RemoveEntry(p.counterpart.c_str(), p.word.c_str()) == Result::kOk) {
      }
      EXPECT_FALSE(Holds(set, p.word, p.counterpart));
      EXPECT_FALSE(Holds(set, p.counterpart, p.word));
      model.Set(p.word, ListOf(set, p.word));
      model.Set(p.counterpart, ListOf(set, p.counterpart));
    }
    set.CloseAll();
  }
  std::printf("kills: %d, edits acknowledged: %d, kills with an edit in flight: %d\n", kills,
              acknowledged, inFlight);
  // The run exercised something: edits were acknowledged, and kills met edits half done.
  EXPECT_GT(acknowledged, 0);
  EXPECT_GT(inFlight, 0);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace hanjadb
