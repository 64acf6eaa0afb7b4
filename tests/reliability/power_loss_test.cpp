// The crash test's power-loss mode. A workload of word operations runs on a simulated disk
// (PowerLossFileApi), which logs every write, sync, rename and unlink. At every point of that
// log, the disks that a power loss could leave there (CrashStates: the durable bytes with
// prefixes and subsets of the writes since the last syncs, a write torn at sector boundaries,
// names not yet synced, inode numbers reused at once) are each opened as a host opens them,
// which recovers, and checked:
// - the user dictionary is sound (CDictionaryChecker reports no problem; its notes are
//   information);
// - every operation acknowledged before the power loss is there, and the operation in flight is
//   there whole or not at all: the effective lists (GetCandidates) of the words that the
//   workload changes, and every key the user dictionary holds with its list, equal the snapshot
//   taken before that operation or one taken after it (or after one of its steps);
// - the main dictionary's bytes never change.
//
// The workload goes through CDictionarySet and CDictionary as hosts and the tool use them: adds,
// adds at positions, deletes, resets, reorders of lists over up to 15 record blocks (850 values),
// the copy-downs these make, an import of 300 pairs in one transaction (an outer edit batch),
// CreateUserDictionary over the user dictionary, in-place compactions done as the tool does them
// (a new file under a temporary name, synced, renamed over the user dictionary, the folder
// synced, the replacement announced), twice in a row with no host holding the file (the second
// new file takes the inode number that the first one freed), and the user dictionary removed and
// made again by the next host, followed by an edit (the new file takes the freed number too).
//
// A failing state is counted by kind: a stale journal applied (recovery wrote into a file a
// journal whose header a transaction on another file wrote), unsound, an acknowledged edit lost
// (the lists are those of before an acknowledged operation), half-applied (the lists are no
// snapshot's: an acknowledged operation or the one in flight is there in part); and by the
// operation in flight. Each group shows one example, which HANJADB_POWER_LOSS_ONLY=
// <seed>:<point>:<state> runs again alone, describing the disk in full. At the normal sync level
// no state may fail; at none the same enumeration runs and is reported, not held to anything (a
// power loss there may leave whatever the disk reordered).
//
// Size: about HANJADB_POWER_LOSS_STATES crash states (default 3000 at normal, 1500 at none),
// over one round of the workload's script (28 operations) per 1,500 states.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dictionary_files.h"
#include "dictionary_set/dictionary_set.h"
#include "storage/dictionary_builder.h"
#include "storage/dictionary_checker.h"
#include "storage/journal.h"
#include "support/crash_states.h"
#include "support/power_loss_file_api.h"
#include "support/recording_file_api.h"
#include "support/value_lists.h"

namespace hanjadb::test {
namespace {

using Word = std::u16string;

const std::string kMainName = "/power/main.dic";
const std::string kUserName = "/power/user.dic";
const std::string kJournalName = kUserName + "-journal";
const std::string kTempName = kUserName + ".tmp5e1f07c2a93d4b68";  // a compaction's new file

// The dictionary API's form of a name (ASCII).
Word ApiName(const std::string& name) { return Word(name.begin(), name.end()); }

// Words. Long words have main lists of 850, 100 and 30 one-unit values (15, 2 and 1 record
// blocks), both ways; their short counterparts are in no main list. Two-unit Hangul and Hanja
// words share one bucket and three record chains; the first three of each are paired in the
// main dictionary. Imports add pairs of two-unit words that nothing else uses (ImportWord).
constexpr int kLongValues[] = {850, 100, 30};
constexpr int kLongWords = 3, kShortWords = 3, kHangul = 5, kHanja = 5, kMainPairs = 3;
constexpr int kImportPairs = 300;

Word LongWord(int i) { return Word(1, static_cast<char16_t>(0xB000 + i)); }
Word LongValue(int i, int k) { return Word(1, static_cast<char16_t>(0x6000 + 1000 * i + k)); }
Word ShortWord(int i, int j) { return Word(1, static_cast<char16_t>(0x5000 + 16 * i + j)); }
Word Hangul(int i) { return WordWithHash(static_cast<char16_t>(0xAC00 + i), 700 + 256 * (i % 3)); }
Word Hanja(int j) { return WordWithHash(static_cast<char16_t>(0x4E00 + j), 700 + 256 * (j % 3)); }
// The words of import pair k. They lie in 32 record chains, each in a bucket of its own, so that
// the user dictionary stays small (the import appends some 40 KB) and every crash state is quick
// to check, while the import still appends many blocks, starts new chains and sets new bucket
// heads.
constexpr int kImportChains = 32;
Word ImportWord(int k, bool hanja) {
  return WordWithHash(static_cast<char16_t>((hanja ? 0x4F00 : 0xAD00) + k / kImportChains),
                      1000 + 517 * (k % kImportChains));
}

Bytes MainImage() {
  CDictionaryBuilder builder;
  for (int i = 0; i < kLongWords; ++i) {
    for (int k = 0; k < kLongValues[i]; ++k) {
      builder.Add(LongWord(i), LongValue(i, k));
      builder.Add(LongValue(i, k), LongWord(i));
    }
  }
  for (int i = 0; i < kMainPairs; ++i) {
    builder.Add(Hangul(i), Hanja(i));
    builder.Add(Hanja(i), Hangul(i));
  }
  return builder.Build();
}

// What the library shows of every word: the effective lists (the units of GetCandidates) of the
// workload's words, in a fixed order, and the user dictionary's keys with their lists as the
// checker reads them.
struct Snapshot {
  std::vector<Word> lists;
  std::map<Word, Word> user;
  std::uint64_t digest = 0;

  bool operator==(const Snapshot& o) const {
    return digest == o.digest && lists == o.lists && user == o.user;
  }
};

std::uint64_t Mix(std::uint64_t h, const Word& w) {
  for (char16_t u : w) {
    h ^= u;
    h *= 1099511628211ull;
  }
  h ^= 0xFFFF;
  return h * 1099511628211ull;
}

void Seal(Snapshot* s) {
  std::uint64_t h = 14695981039346656037ull;
  for (const Word& list : s->lists) h = Mix(h, list);
  for (const auto& [key, values] : s->user) h = Mix(Mix(h, key), values);
  s->digest = h;
}

std::map<Word, Word> UserLists(const CheckReport& report) {
  std::map<Word, Word> user;
  for (const KeyValues& kv : report.lists) user[kv.key] += kv.values;
  return user;
}

CheckReport CheckBytes(const Bytes& bytes) {
  CheckOptions options;
  options.lists = true;
  return CDictionaryChecker::CheckImage(bytes.data(), bytes.size(), options);
}

// One operation of the workload: the events it logged, and the snapshots it may leave.
struct Operation {
  std::string kind;
  std::size_t firstEvent = 0, endEvent = 0;  // [first, end) of the log
  std::size_t before = 0;                     // snapshot before it
  std::vector<std::size_t> after;  // snapshots it passes through, the last one when done; empty
                                   // when it failed (it must then leave nothing)
};

// The workload of one seed on the recording disk. The main dictionary and an empty user
// dictionary are there, durable, when it starts.
class Workload {
 public:
  Workload(PowerLossFileApi& disk, unsigned seed, int rounds, SyncLevel sync)
      : disk_(disk), random_(seed), rounds_(rounds) {
    set_.options.sync = sync;
    for (int i = 0; i < kLongWords; ++i) {
      words_.push_back(LongWord(i));
      for (int k = 0; k < kLongValues[i]; ++k) words_.push_back(LongValue(i, k));
      for (int j = 0; j < kShortWords; ++j) words_.push_back(ShortWord(i, j));
    }
    for (int i = 0; i < kHangul; ++i) words_.push_back(Hangul(i));
    for (int j = 0; j < kHanja; ++j) words_.push_back(Hanja(j));
    for (int k = 0; k < kImportPairs; ++k) {
      words_.push_back(ImportWord(k, false));
      words_.push_back(ImportWord(k, true));
    }
  }

  // The words whose effective lists a snapshot holds: once Run is done, only those that some
  // operation changes (every other word has one list in every snapshot, and a change to it in a
  // crash state would show in the user dictionary's keys, which are compared whole).
  const std::vector<Word>& words() const { return words_; }

  void Run() {
    OpenHost();
    snapshots_.push_back(Take());
    for (int r = 0; r < rounds_; ++r) {
      Singles(4);
      Order(0);
      Singles(3);
      Import();
      Order(1);
      Singles(3);
      Compact();
      Singles(2);
      CompactTwice();
      Singles(3);
      Create();
      Singles(2);
      Order(0);
      RemoveAndAdd();
      Singles(2);
      Reset();
    }
    set_.CloseAll();
    KeepChangingWords();
  }

  const std::vector<Operation>& operations() const { return operations_; }
  const std::vector<Snapshot>& snapshots() const { return snapshots_; }

  // The snapshot of the set as it is (open).
  Snapshot Take() {
    Snapshot s;
    s.lists = ListsOf(set_, words_);
    s.user = UserLists(CheckBytes(*disk_.Contents(kUserName)));
    Seal(&s);
    return s;
  }

  // The effective lists of words in set.
  static std::vector<Word> ListsOf(CDictionarySet& set, const std::vector<Word>& words) {
    std::vector<Word> lists;
    lists.reserve(words.size());
    for (const Word& w : words) {
      const ValueUnit* list = set.GetCandidates(w.c_str(), 0);
      lists.push_back(list != nullptr ? Word(list) : Word());
    }
    return lists;
  }

 private:
  // Drops from words() and from every snapshot the words whose lists no operation changes.
  void KeepChangingWords() {
    std::vector<std::size_t> keep;
    for (std::size_t w = 0; w < words_.size(); ++w) {
      for (const Snapshot& s : snapshots_) {
        if (s.lists[w] != snapshots_[0].lists[w]) {
          keep.push_back(w);
          break;
        }
      }
    }
    std::vector<Word> words;
    for (std::size_t w : keep) words.push_back(words_[w]);
    words_ = std::move(words);
    for (Snapshot& s : snapshots_) {
      std::vector<Word> lists;
      for (std::size_t w : keep) lists.push_back(std::move(s.lists[w]));
      s.lists = std::move(lists);
      Seal(&s);
    }
  }

  void OpenHost() {
    Word main = ApiName(kMainName), user = ApiName(kUserName);
    ASSERT_EQ(set_.Open(main.c_str(), user.c_str()), Result::kOk);
    ASSERT_EQ(set_.user.isOpen, 1);
  }

  // Runs op, which returns its result, as one operation of the workload; steps (taken by a
  // compound op through Milestone) and its end are snapshots.
  template <typename Op>
  void Record(const std::string& kind, Op op) {
    Operation o;
    o.kind = kind;
    o.firstEvent = disk_.log().size();
    o.before = snapshots_.size() - 1;
    current_ = &o;
    Result r = op();
    current_ = nullptr;
    if (r == Result::kOk) {
      snapshots_.push_back(Take());
      o.after.push_back(snapshots_.size() - 1);
    } else {
      ASSERT_TRUE(Take() == snapshots_[o.before]) << kind << " failed but left something";
    }
    o.endEvent = disk_.log().size();
    operations_.push_back(std::move(o));
  }

  // Inside a compound operation: the state reached so far may be what a power loss leaves.
  void Milestone() {
    snapshots_.push_back(Take());
    current_->after.push_back(snapshots_.size() - 1);
  }

  ValueList ListOf(const Word& w) { return CandidatesOf(set_, w); }

  // One random add, add at a position, delete or reorder on a random pair, from either side.
  void Singles(int n) {
    for (int i = 0; i < n; ++i) Single();
  }

  void Single() {
    Word a, b;
    switch (random_() % 4) {
      case 0:
      case 1:
        a = Hangul(static_cast<int>(random_() % kHangul));
        b = Hanja(static_cast<int>(random_() % kHanja));
        break;
      case 2: {
        int i = static_cast<int>(random_() % kLongWords);
        a = LongWord(i);
        b = ShortWord(i, static_cast<int>(random_() % kShortWords));
        break;
      }
      default: {
        int i = static_cast<int>(random_() % kLongWords);
        a = LongWord(i);
        b = LongValue(i, static_cast<int>(random_() % kLongValues[i]));
        break;
      }
    }
    if (random_() % 2 == 0) std::swap(a, b);
    ValueList list = ListOf(a);
    bool present = std::find(list.begin(), list.end(), b) != list.end();
    if (present) {
      Record("delete", [&] { return set_.DeleteWord(a.c_str(), b.c_str()); });
    } else if (random_() % 2 == 0 || list.empty()) {
      Record("add", [&] { return set_.AddWord(a.c_str(), b.c_str()); });
    } else {
      int position = static_cast<int>(random_() % (list.size() + 1));
      Record("add at", [&] { return set_.AddWordAt(a.c_str(), b.c_str(), position); });
    }
  }

  // Long word i's list turned around (a copy-down first, the first time), or rotated.
  void Order(int i) {
    Word w = LongWord(i);
    ValueList list = ListOf(w);
    if (random_() % 2 == 0) {
      std::reverse(list.begin(), list.end());
    } else {
      std::rotate(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() / 3),
                  list.end());
    }
    Word all = JoinValues(list);
    Record("order", [&] {
      return set_.SetCandidateOrder(w.c_str(), all.c_str(), static_cast<int>(all.size()));
    });
  }

  // Puts back the main list of a word that has a user group.
  void Reset() {
    std::vector<Word> candidates = {LongWord(1), LongWord(2), Hangul(0), Hanja(1)};
    Word w = candidates[random_() % candidates.size()];
    Record("reset", [&] { return set_.ResetWord(w.c_str()); });
  }

  // As hanjadb import: the pairs in one outer edit batch of the set, committed once (the base
  // record's notes of the whole batch just before). Each round imports the same pairs: the user
  // dictionary made anew at the end of a round holds none of them.
  void Import() {
    Record("import", [&] {
      if (Result b = set_.BeginEdits(); b != Result::kOk) return b;
      Result r = Result::kOk;
      for (int k = 0; k < kImportPairs && r == Result::kOk; ++k) {
        Word a = ImportWord(k, false), b = ImportWord(k, true);
        r = set_.AddWord(a.c_str(), b.c_str());
      }
      return set_.EndEdits(r);
    });
  }

  void Create() {
    Word user = ApiName(kUserName);
    Record("create", [&] { return set_.CreateUserDictionary(user.c_str()); });
  }

  // As hanjadb compact USER USER: under the old file's lock, its lists (with a dead writer's
  // journal put back) laid out anew, written to a temporary file, synced, renamed over the
  // user dictionary, the folder synced, and the replacement announced in the journal.
  Result CompactFile() {
    int lock = disk_.Open(kUserName.c_str(), false);
    if (lock < 0 || !disk_.Lock(lock, 2000)) return Result::kIoError;
    CheckOptions options;
    options.lists = true;
    options.lockHeld = true;
    CheckReport report;
    Word user = ApiName(kUserName);
    Result r = CDictionaryChecker::CheckFile(user.c_str(), options, &report);
    if (r != Result::kOk || !report.sound()) return Result::kDamaged;
    CDictionaryBuilder builder;
    for (const KeyValues& kv : report.lists) {
      builder.AddKey(kv.key);
      for (const Word& v : SplitValues(kv.values.c_str(), kv.key.size())) builder.Append(kv.key, v);
    }
    Bytes image = builder.Build();
    int out = disk_.CreateExclusive(kTempName.c_str());
    if (out < 0) return Result::kIoError;
    bool ok = disk_.WriteAt(out, 0, image.data(), static_cast<std::uint32_t>(image.size())) ==
                  static_cast<std::int64_t>(image.size()) &&
              disk_.Sync(out);
    disk_.Close(out);
    ok = ok && disk_.Rename(kTempName, kUserName) && disk_.SyncFolderOf(kUserName.c_str());
    if (ok) r = CDictionary::AnnounceReplacement(user.c_str());
    disk_.Unlock(lock);
    disk_.Close(lock);
    return ok ? r : Result::kIoError;
  }

  // With the host running: it follows the path at its next edit.
  void Compact() {
    Record("compact", [&] { return CompactFile(); });
  }

  // Twice in a row while no host has the file open: the second new file takes the first one's
  // freed inode number, which the journal may name from the edits before.
  void CompactTwice() {
    Record("compact twice", [&] {
      set_.CloseAll();
      Result r = CompactFile();
      if (r == Result::kOk) r = CompactFile();
      OpenHost();
      return r;
    });
  }

  // The user dictionary removed while no host runs (rm); the next host makes a new one, on the
  // freed inode number, and adds a pair.
  void RemoveAndAdd() {
    Record("remove and add", [&] {
      set_.CloseAll();
      if (!disk_.Unlink(kUserName)) return Result::kIoError;
      OpenHost();
      Milestone();
      // A pair the main dictionary lacks: the add writes.
      Word a = Hangul(static_cast<int>(random_() % kHangul));
      Word b = Hanja(kMainPairs + static_cast<int>(random_() % (kHanja - kMainPairs)));
      return set_.AddWord(a.c_str(), b.c_str());
    });
  }

  PowerLossFileApi& disk_;
  CDictionarySet set_;
  std::mt19937 random_;
  int rounds_;
  std::vector<Word> words_;
  std::vector<Operation> operations_;
  std::vector<Snapshot> snapshots_;
  Operation* current_ = nullptr;
};

// One failing state, as the report shows it.
struct Example {
  unsigned seed = 0;
  std::size_t point = 0, state = 0;
  std::string detail;
};

// Failing states by kind and by the operation concerned.
class Findings {
 public:
  // Counts one failing state; describe gives its example when it is the first of its group.
  template <typename Describe>
  void Add(const std::string& kind, const std::string& operation, Describe describe) {
    Group& g = groups_[{kind, operation}];
    if (g.count++ == 0) g.example = describe();
    ++total_;
  }
  std::size_t total() const { return total_; }

  std::string Text() const {
    std::ostringstream out;
    std::map<std::string, std::size_t> kinds;
    for (const auto& [key, g] : groups_) kinds[key.first] += g.count;
    for (const auto& [kind, count] : kinds) out << "  " << count << " " << kind << "\n";
    for (const auto& [key, g] : groups_) {
      out << "  " << key.first << " (" << key.second << "): " << g.count << " state(s); e.g. "
          << "HANJADB_POWER_LOSS_ONLY=" << g.example.seed << ":" << g.example.point << ":"
          << g.example.state << ": " << g.example.detail << "\n";
    }
    return out.str();
  }

 private:
  struct Group {
    std::size_t count = 0;
    Example example;
  };
  std::map<std::pair<std::string, std::string>, Group> groups_;
  std::size_t total_ = 0;
};

// Where the disks that one point can leave may differ: per file, the byte ranges of the changes
// pending there; a file that a pending truncation concerns may differ anywhere.
struct Differences {
  std::map<int, std::vector<std::pair<std::size_t, std::size_t>>> ranges;  // [from, to)
  std::set<int> anywhere;
};

// Tells apart the disks that one point can leave: names, files, lengths, and the bytes where
// they may differ (elsewhere every file holds its durable bytes).
std::uint64_t HashImage(const DiskImage& image, const Differences& differences) {
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  for (const auto& [name, file] : image) {
    mix(std::hash<std::string>{}(name));
    mix(file.identity);
    mix(static_cast<std::uint64_t>(file.file));
    mix(file.bytes->size());
    auto hashBytes = [&](std::size_t from, std::size_t to) {
      to = std::min(to, file.bytes->size());
      if (from >= to) return;
      mix(std::hash<std::string_view>{}(std::string_view(
          reinterpret_cast<const char*>(file.bytes->data()) + from, to - from)));
    };
    if (differences.anywhere.count(file.file) != 0) {
      hashBytes(0, file.bytes->size());
      continue;
    }
    auto it = differences.ranges.find(file.file);
    if (it == differences.ranges.end()) continue;
    for (const auto& [from, to] : it->second) hashBytes(from, to);
  }
  return h;
}

// The run of one sync level: workloads, crash states and checks.
class PowerLossRun {
 public:
  struct Options {
    std::size_t states = 0;  // about this many crash states in all
    SyncLevel sync = SyncLevel::kNormal;  // the level every host of the run opens with
    bool only = false;          // run just one state, given by onlySeed, onlyPoint, onlyState
    unsigned onlySeed = 0;
    std::size_t onlyPoint = 0, onlyState = 0;
  };

  explicit PowerLossRun(const Options& options) : options_(options), mainImage_(MainImage()) {}

  // Runs every workload and checks every crash state; Findings says what failed. One round of
  // the workload's script (28 operations, some 55 states each) per 1,500 states, two rounds to a
  // workload.
  void Run() {
    int rounds = std::max(1, static_cast<int>((options_.states + 1499) / 1500));
    int workloads = (rounds + 1) / 2;
    for (int w = 0; w < workloads && !::testing::Test::HasFatalFailure(); ++w) {
      unsigned seed = static_cast<unsigned>(w + 1);
      if (options_.only && seed != options_.onlySeed) continue;
      RunWorkload(seed, std::min(2, rounds - 2 * w),
                  options_.states / static_cast<std::size_t>(workloads));
    }
  }

  const Findings& findings() const { return findings_; }
  std::size_t states() const { return states_; }
  std::size_t points() const { return points_; }
  std::size_t operations() const { return operations_; }

 private:
  DiskImage StartImage() const {
    // The empty user dictionary as a host would make it: a file created by the library.
    DiskImage start;
    start[kMainName] = {11, mainImage_};
    PowerLossFileApi maker;
    maker.Install(start);
    {
      ScopedFileApi use(&maker);
      CDictionary user;
      Word path = ApiName(kUserName);
      EXPECT_EQ(user.Create(path.c_str()), Result::kOk);
      user.Close();
    }
    start[kUserName] = {12, *maker.Contents(kUserName)};
    return start;
  }

  // At most this many states at one point (the pending changes' subsets and tears).
  static constexpr std::size_t kStatesPerPoint = 64;

  // The workload of seed, then about budget crash states over its points: each point may take
  // four times its share of what is left, so that points with few changes pending leave their share
  // to later ones.
  void RunWorkload(unsigned seed, int rounds, std::size_t budget) {
    PowerLossFileApi disk;
    disk.Install(StartImage());
    Workload workload(disk, seed, rounds, options_.sync);
    {
      ScopedFileApi use(&disk);
      workload.Run();
    }
    if (::testing::Test::HasFatalFailure()) return;
    const std::vector<FsEvent>& log = disk.log();
    const std::vector<Operation>& ops = workload.operations();
    operations_ += ops.size();

    // The operation in flight at each event; ops.size() between operations.
    std::vector<std::size_t> opAt(log.size(), ops.size());
    for (std::size_t k = 0; k < ops.size(); ++k) {
      for (std::size_t e = ops[k].firstEvent; e < ops[k].endEvent; ++e) opAt[e] = k;
    }

    std::size_t checked = 0;
    CrashStates crash(disk.installed(), log);
    std::map<std::size_t, int> headOwner;  // journal header write -> the user file then
    std::map<int, std::string> nameOf;     // file -> its last name
    for (const auto& [name, file] : disk.installed()) nameOf[crash.LiveFile(name)] = name;
    while (crash.point() < log.size()) {
      std::size_t at = crash.point();
      crash.Advance();
      const FsEvent& e = log[at];
      if (e.kind == FsEvent::Kind::kCreate || e.kind == FsEvent::Kind::kRename) {
        nameOf[e.file] = e.kind == FsEvent::Kind::kCreate ? e.name : e.to;
      }
      if (e.kind == FsEvent::Kind::kWrite && e.offset == 0 &&
          crash.LiveFile(kJournalName) == e.file) {
        headOwner[at] = crash.LiveFile(kUserName);
      }
      std::size_t point = crash.point();
      if (options_.only && point != options_.onlyPoint) continue;
      ++points_;
      std::mt19937 random(seed * 1000003u + static_cast<unsigned>(point));
      std::vector<CrashStates::Choice> choices;
      std::size_t left = budget > checked ? budget - checked : 0;
      std::size_t share = 4 * left / (log.size() - at);
      std::size_t cap = std::clamp<std::size_t>(share, 2, kStatesPerPoint);
      if (options_.only) cap = kStatesPerPoint;
      std::vector<DiskImage> images = StatesAt(crash, log, cap, random, &choices);
      checked += images.size();
      std::size_t k = opAt[at];
      for (std::size_t s = 0; s < images.size(); ++s) {
        if (options_.only && s != options_.onlyState) continue;
        ++states_;
        std::string kind, detail;
        CheckState(std::move(images[s]), workload, k, headOwner, &kind, &detail);
        auto example = [&] {
          return Example{seed, point, s,
                         Describe(crash, log, choices[s], nameOf, at, ops, k, options_.only) +
                             "; " + detail};
        };
        if (options_.only) {
          std::printf("%s: %s\n", kind.empty() ? "as allowed" : kind.c_str(),
                      example().detail.c_str());
        }
        if (kind.empty()) continue;
        findings_.Add(kind, k < ops.size() ? "in " + ops[k].kind : "between operations", example);
      }
    }
  }

  // The distinct disks a power loss after the last applied event may leave, at most budget:
  // everything there, nothing since the syncs, the write in flight torn, prefixes, and subsets
  // (all of them when there are few), some with a write torn.
  std::vector<DiskImage> StatesAt(const CrashStates& crash, const std::vector<FsEvent>& log,
                                  std::size_t budget, std::mt19937& random,
                                  std::vector<CrashStates::Choice>* choices) const {
    std::vector<DiskImage> images;
    std::unordered_set<std::string> tried;  // choices, as text
    std::unordered_set<std::uint64_t> seen;  // disks
    const std::vector<std::size_t>& pending = crash.pending();
    std::size_t n = pending.size();
    Differences differences;
    for (std::size_t i : pending) {
      const FsEvent& e = log[i];
      if (e.kind == FsEvent::Kind::kTruncate) differences.anywhere.insert(e.file);
      if (e.kind == FsEvent::Kind::kWrite) {
        differences.ranges[e.file].push_back({e.offset, e.offset + e.bytes.size()});
      }
    }
    auto add = [&](const CrashStates::Choice& c) {
      if (images.size() >= budget) return;
      std::string key(c.keep.begin(), c.keep.end());
      key += std::to_string(c.torn) + ":" + std::string(c.sectors.begin(), c.sectors.end());
      if (!tried.insert(key).second) return;
      DiskImage image = crash.Build(c);
      if (!seen.insert(HashImage(image, differences)).second) return;
      images.push_back(std::move(image));
      choices->push_back(c);
    };
    auto tear = [&](CrashStates::Choice* c, std::size_t j) {
      std::size_t sectors = CrashStates::SectorsOf(log[pending[j]]);
      if (sectors < 2) return false;
      c->torn = j;
      c->keep[j] = true;
      c->sectors.assign(sectors, false);
      // Not all and not none: a sector or more reached the disk, and one or more did not.
      std::size_t missing = random() % sectors;
      for (std::size_t s = 0; s < sectors; ++s) c->sectors[s] = random() % 2 == 0;
      c->sectors[missing] = false;
      c->sectors[(missing + 1 + random() % (sectors - 1)) % sectors] = true;
      return true;
    };
    add(crash.Everything());
    add(crash.Nothing());
    // The write in flight, torn, over the others all there or only the durable bytes: its first
    // sectors there and the rest not (a write cut short), the other way round (a header that
    // did not reach the disk while what follows did), and at random.
    std::size_t inFlightSectors =
        n > 0 && pending.back() + 1 == crash.point() ? CrashStates::SectorsOf(log[pending.back()])
                                                     : 0;
    for (int base = 0; base < 2 && inFlightSectors >= 2; ++base) {
      std::size_t cuts = std::min<std::size_t>(inFlightSectors - 1, 4);
      for (std::size_t i = 1; i <= cuts; ++i) {
        std::size_t cut = i * (inFlightSectors - 1) / cuts;  // 1 to sectors - 1
        for (bool headFirst : {true, false}) {
          CrashStates::Choice c = base == 0 ? crash.Everything() : crash.Nothing();
          c.keep[n - 1] = true;
          c.torn = n - 1;
          c.sectors.assign(inFlightSectors, !headFirst);
          std::fill(c.sectors.begin(), c.sectors.begin() + static_cast<std::ptrdiff_t>(cut),
                    headFirst);
          add(c);
        }
      }
      CrashStates::Choice c = base == 0 ? crash.Everything() : crash.Nothing();
      if (tear(&c, n - 1)) add(c);
    }
    // Prefixes: a disk that writes in order.
    std::size_t prefixes = std::min<std::size_t>(n > 1 ? n - 1 : 0, budget / 3);
    for (std::size_t i = 1; i <= prefixes; ++i) add(crash.Prefix(i * (n - 1) / prefixes));
    // Subsets: every one when there are few, else random ones.
    if (n < 20 && (std::size_t{1} << n) <= budget) {
      for (std::size_t bits = 0; bits < (std::size_t{1} << n); ++bits) {
        CrashStates::Choice c = crash.Nothing();
        for (std::size_t j = 0; j < n; ++j) c.keep[j] = (bits >> j & 1) != 0;
        add(c);
      }
    }
    // Random subsets, a third of them with a torn write, until the budget is spent.
    for (std::size_t attempt = 0; attempt < 4 * budget && images.size() < budget && n > 0;
         ++attempt) {
      CrashStates::Choice c = crash.Nothing();
      unsigned odds = 1 + random() % 3;  // of 4: how likely a change reached the disk
      for (std::size_t j = 0; j < n; ++j) c.keep[j] = random() % 4 < odds;
      if (random() % 3 == 0) tear(&c, random() % n);
      add(c);
    }
    return images;
  }

  // Installs the state, opens the pair as a host does, and compares. Sets *kind to the failure
  // (empty when none) and *detail to what was found.
  void CheckState(DiskImage image, const Workload& workload, std::size_t k,
                  const std::map<std::size_t, int>& headOwner, std::string* kind,
                  std::string* detail) {
    const std::vector<Operation>& ops = workload.operations();
    const std::vector<Snapshot>& snapshots = workload.snapshots();
    // The snapshots allowed: before the operation in flight and after each of its steps; between
    // operations, the last one's.
    std::vector<std::size_t> allowed;
    std::size_t before;
    if (k < ops.size()) {
      before = ops[k].before;
      allowed.push_back(before);
      allowed.insert(allowed.end(), ops[k].after.begin(), ops[k].after.end());
    } else {
      before = snapshots.size() - 1;
      allowed.push_back(before);
    }

    PowerLossFileApi replay;
    replay.Install(std::move(image));
    const DiskImage& state = replay.installed();
    static const Bytes kNone;
    auto contents = [&replay](const std::string& name) -> const Bytes& {
      const Bytes* bytes = replay.Contents(name);
      return bytes != nullptr ? *bytes : kNone;
    };
    Snapshot now;
    bool opened;
    bool recoveryWrote = false;
    {
      ScopedFileApi use(&replay);
      CDictionarySet set;
      set.options.sync = options_.sync;
      Word main = ApiName(kMainName), user = ApiName(kUserName);
      opened = set.Open(main.c_str(), user.c_str()) == Result::kOk && set.user.isOpen == 1;
      auto installedUser = state.find(kUserName);
      recoveryWrote = installedUser == state.end() || *installedUser->second.bytes != contents(kUserName);
      if (opened) now.lists = Workload::ListsOf(set, workload.words());
      set.CloseAll();
    }
    CheckReport report = CheckBytes(contents(kUserName));
    now.user = UserLists(report);
    Seal(&now);
    std::ostringstream out;
    if (contents(kMainName) != mainImage_) {
      *kind = "main dictionary changed";
      *detail = "the main dictionary's bytes changed";
      return;
    }
    // A journal whose header a transaction on another file wrote, put back into this one.
    auto journal = state.find(kJournalName);
    auto user = state.find(kUserName);
    bool stale = false;
    if (journal != state.end() && user != state.end() && journal->second.headWrite != kNoEvent) {
      auto owner = headOwner.find(journal->second.headWrite);
      stale = owner != headOwner.end() && owner->second != user->second.file;
    }
    bool match = false;
    if (opened) {
      for (std::size_t a : allowed) match = match || now == snapshots[a];
    }
    if (!opened) {
      *kind = "unsound: the user dictionary does not open";
    } else if (stale && recoveryWrote && !match) {
      *kind = "stale journal applied";
    } else if (!report.sound()) {
      *kind = "unsound: " + ProblemKind(report.problems.front().message);
    } else if (!match && EarlierThan(now, snapshots, before) != kNoEvent) {
      std::size_t j = EarlierThan(now, snapshots, before);
      *kind = "acknowledged edit lost: " + ops[FirstAfter(ops, j)].kind;
      out << "the lists are those before operation " << FirstAfter(ops, j) << " ("
          << ops[FirstAfter(ops, j)].kind << "), acknowledged";
    } else if (!match) {
      // Which words the operation in flight may change: those that differ between its
      // snapshots. A difference elsewhere is an acknowledged edit lost.
      std::set<std::size_t> touched;
      std::set<Word> touchedKeys;
      for (std::size_t a : allowed) {
        const Snapshot& s = snapshots[a];
        for (std::size_t w = 0; w < s.lists.size(); ++w) {
          if (s.lists[w] != snapshots[before].lists[w]) touched.insert(w);
        }
        for (const auto& [key, values] : s.user) {
          auto it = snapshots[before].user.find(key);
          if (it == snapshots[before].user.end() || it->second != values) touchedKeys.insert(key);
        }
        for (const auto& [key, values] : snapshots[before].user) {
          if (s.user.count(key) == 0) touchedKeys.insert(key);
        }
      }
      const Snapshot& b = snapshots[before];
      std::size_t lostWords = 0, changedWords = 0;
      std::size_t first = b.lists.size();
      for (std::size_t w = 0; w < b.lists.size(); ++w) {
        if (now.lists[w] == b.lists[w]) continue;
        bool mine = touched.count(w) != 0;
        if (!mine) ++lostWords;
        ++changedWords;
        if (first == b.lists.size() || (!mine && touched.count(first) != 0)) first = w;
      }
      std::size_t lostKeys = 0;
      for (const auto& [key, values] : now.user) {
        auto it = b.user.find(key);
        if ((it == b.user.end() || it->second != values) && touchedKeys.count(key) == 0) {
          ++lostKeys;
        }
      }
      for (const auto& [key, values] : b.user) {
        if (now.user.count(key) == 0 && touchedKeys.count(key) == 0) ++lostKeys;
      }
      *kind = lostWords + lostKeys > 0 ? "half-applied, an acknowledged operation"
                                       : "half-applied, the operation in flight";
      out << changedWords << " word(s) differ from before the operation in flight (" << lostWords
          << " that it does not change), " << lostKeys << " user key(s) that it does not change";
      if (first < b.lists.size()) {
        const Word& w = workload.words()[first];
        std::size_t n = w.size();
        out << "; e.g. word " << Show(w) << ": " << b.lists[first].size() / n
            << " value(s) before, " << now.lists[first].size() / n << " now";
        for (std::size_t a : allowed) {
          if (a != before) out << ", " << snapshots[a].lists[first].size() / n << " after";
        }
      }
    }
    if (!report.sound()) {
      out << (out.tellp() > 0 ? "; " : "") << report.problems.size()
          << " problem(s), first: " << report.problems.front().message;
    }
    if (stale) out << (out.tellp() > 0 ? "; " : "") << "the journal's header is another file's";
    if (recoveryWrote) out << (out.tellp() > 0 ? "; " : "") << "recovery wrote";
    *detail = out.str();
  }

  // A checker's message with N for its numbers and "..." for its quoted words: the kind of
  // problem.
  static std::string ProblemKind(const std::string& message) {
    std::string kind;
    bool quoted = false;
    for (char c : message) {
      bool digit = c >= '0' && c <= '9';
      if (c == '"') {
        quoted = !quoted;
        if (quoted) kind += "\"...\"";
      } else if (!quoted && !(digit && !kind.empty() && kind.back() == 'N')) {
        kind += digit ? 'N' : c;
      }
    }
    return kind;
  }

  // The latest snapshot before snapshot `before` that now equals, or kNoEvent.
  static std::size_t EarlierThan(const Snapshot& now, const std::vector<Snapshot>& snapshots,
                                 std::size_t before) {
    for (std::size_t j = before; j-- > 0;) {
      if (now == snapshots[j]) return j;
    }
    return kNoEvent;
  }

  // The operation whose effect is missing from snapshot j: one that went on from a step of it,
  // or the first acknowledged one that started from it.
  static std::size_t FirstAfter(const std::vector<Operation>& ops, std::size_t j) {
    for (std::size_t k = 0; k < ops.size(); ++k) {
      const std::vector<std::size_t>& a = ops[k].after;
      if (!a.empty() && ops[k].before <= j && j < a.back()) return k;
    }
    return ops.size() - 1;
  }

  static std::string Show(const Word& w) {
    std::ostringstream out;
    for (char16_t u : w) out << std::hex << "U+" << static_cast<unsigned>(u) << std::dec;
    return out.str();
  }

  static std::string Describe(const CrashStates& crash, const std::vector<FsEvent>& log,
                              const CrashStates::Choice& c, const std::map<int, std::string>& nameOf,
                              std::size_t at, const std::vector<Operation>& ops, std::size_t k,
                              bool full) {
    std::ostringstream out;
    auto event = [&](std::size_t i) {
      const FsEvent& e = log[i];
      std::ostringstream s;
      s << "#" << i << " " << FsEventName(e.kind);
      if (e.kind == FsEvent::Kind::kWrite) {
        s << " of " << e.bytes.size() << " bytes at " << e.offset << (e.append ? " (append)" : "")
          << (e.same ? " (the bytes there)" : "");
      }
      if (e.kind == FsEvent::Kind::kRename) s << " " << e.name << " -> " << e.to;
      if (e.file >= 0) s << " [" << nameOf.at(e.file) << ", file " << e.file << "]";
      if (e.kind == FsEvent::Kind::kSyncFolder) s << " [" << e.name << "]";
      return s.str();
    };
    out << "power lost after " << event(at);
    if (k < ops.size()) out << " in " << ops[k].kind << " (operation " << k << ")";
    const std::vector<std::size_t>& pending = crash.pending();
    out << "; " << pending.size() << " change(s) since the syncs";
    if (full) {
      out << ":";
      for (std::size_t j = 0; j < pending.size(); ++j) {
        out << "\n    " << (c.keep[j] ? "kept " : "lost ") << event(pending[j]);
      }
      out << "\n   ";
    }
    std::size_t kept = 0;
    for (bool b : c.keep) kept += b ? 1 : 0;
    if (kept == pending.size() && c.torn == kNoEvent) {
      out << ", all kept";
    } else if (kept == 0) {
      out << ", none kept";
    } else {
      out << ", " << kept << " kept:";
      std::size_t shown = 0;
      for (std::size_t j = 0; j < pending.size(); ++j) {
        if (!c.keep[j]) continue;
        if (full || ++shown <= 8) {
          out << " " << event(pending[j]);
        } else if (shown == 9) {
          out << " ...";
        }
      }
    }
    if (c.torn != kNoEvent) {
      out << "; torn: " << event(pending[c.torn]) << ", of its " << c.sectors.size()
          << " sectors these reached the disk:";
      std::size_t runs = 0;
      for (std::size_t i = 0; i < c.sectors.size();) {
        std::size_t j = i;
        while (j < c.sectors.size() && c.sectors[j] == c.sectors[i]) ++j;
        if (c.sectors[i] && (full || ++runs <= 8)) {
          out << " " << i << (j - i > 1 ? "-" + std::to_string(j - 1) : "");
        } else if (c.sectors[i] && runs == 9) {
          out << " ...";
        }
        i = j;
      }
    }
    return out.str();
  }

  Options options_;
  Bytes mainImage_;
  Findings findings_;
  std::size_t states_ = 0, points_ = 0, operations_ = 0;
};

// The run's size: HANJADB_POWER_LOSS_STATES, else states.
PowerLossRun::Options OptionsFromEnvironment(std::size_t states) {
  PowerLossRun::Options o;
  o.states = states;
  if (const char* env = std::getenv("HANJADB_POWER_LOSS_STATES")) {
    o.states = static_cast<std::size_t>(std::max(1, std::atoi(env)));
  }
  if (const char* env = std::getenv("HANJADB_POWER_LOSS_ONLY")) {
    unsigned seed = 0;
    unsigned long point = 0, state = 0;
    if (std::sscanf(env, "%u:%lu:%lu", &seed, &point, &state) == 3) {
      o.only = true;
      o.onlySeed = seed;
      o.onlyPoint = point;
      o.onlyState = state;
    }
  }
  return o;
}

class PowerLossTest : public ::testing::Test {
 protected:
  // Runs about states crash states (or as the environment says) at level and prints what failed.
  static Findings RunAt(SyncLevel level, const char* name, std::size_t states) {
    PowerLossRun::Options options = OptionsFromEnvironment(states);
    options.sync = level;
    PowerLossRun run(options);
    run.Run();
    std::printf("power loss at %s: %zu states at %zu points over %zu operations, %zu failing\n%s",
                name, run.states(), run.points(), run.operations(), run.findings().total(),
                run.findings().Text().c_str());
    EXPECT_GT(run.states(), 0u);
    return run.findings();
  }
};

TEST_F(PowerLossTest, NormalLevelKeepsAcknowledgedEditsAndTheEditInFlightWholeOrAbsent) {
  Findings findings = RunAt(SyncLevel::kNormal, "normal", 3000);
  EXPECT_EQ(findings.total(), 0u) << "the failing states are listed above";
}

// A power loss at the none level may leave anything the disk reordered: the same enumeration,
// reported, not asserted (half the size by default: it holds nothing to account).
TEST_F(PowerLossTest, NoneLevelIsMeasured) { RunAt(SyncLevel::kNone, "none", 1500); }

}  // namespace
}  // namespace hanjadb::test
