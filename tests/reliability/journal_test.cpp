// The journal's promises, tried at every write and across a simulated power loss.
// - A process that dies after any number of its writes (every later write and append reaching
//   nothing) leaves a file that, once opened again, holds the operation in flight whole or not
//   at all, and checks sound.
// - At the normal sync level, a power loss (every file back to what its last sync made durable,
//   with any subset of the writes since) leaves a file that opens sound and holds every
//   operation acknowledged before the last sync, and of the later ones a prefix, each whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dictionary_files.h"
#include "platform/file_api.h"
#include "storage/dictionary_checker.h"
#include "storage/journal.h"
#include "support/recording_file_api.h"
#include "support/test_files.h"

namespace hanjadb::test {
namespace {

namespace fs = std::filesystem;
using Word = std::u16string;
using Lists = std::map<Word, ValueList>;  // every word's list, in order

// A file layer whose process can die and whose machine can lose power. It forwards every call;
// after dieAfter writes, appends and syncs, every later write and append fails and moves
// nothing. For power loss it keeps, per file, the bytes that its last sync (or its first
// opening) made durable and the writes since.
class FragileFileApi : public platform::FileApiWrapper {
 public:
  FragileFileApi() : platform::FileApiWrapper(platform::SystemFileApi()) {}

  int dieAfter = -1;  // negative: never

  int mutations() const { return mutations_; }
  int syncs() const { return syncs_; }
  bool dead() const { return dieAfter >= 0 && mutations_ >= dieAfter; }

  int Open(const char* path, bool writable) override {
    return Track(target().Open(path, writable), path);
  }
  int Create(const char* path) override { return Track(target().Create(path), path); }
  int CreateExclusive(const char* path) override {
    return Track(target().CreateExclusive(path), path);
  }
  int OpenCompanion(const char* path, int ownerFd, platform::CompanionAccess access,
                    platform::CompanionProblem* problem) override {
    return Track(target().OpenCompanion(path, ownerFd, access, problem), path);
  }
  std::int64_t WriteAt(int fd, std::uint32_t offset, const void* buffer,
                       std::uint32_t count) override {
    if (!Mutate()) return -1;
    std::int64_t n = target().WriteAt(fd, offset, buffer, count);
    Note(fd, offset, buffer, n);
    return n;
  }
  std::int64_t Append(int fd, const void* buffer, std::uint32_t count,
                      std::int64_t* position) override {
    if (!Mutate()) return -1;
    std::int64_t n = target().Append(fd, buffer, count, position);
    if (n > 0) Note(fd, static_cast<std::uint32_t>(*position), buffer, n);
    return n;
  }
  // The layer keeps what a sync makes durable itself: the device is not asked (its flushes cost
  // seconds over a whole run, under Wine minutes, and prove nothing here).
  bool Sync(int fd) override {
    if (!Mutate()) return false;
    bool ok = true;
    if (paths_.count(fd) != 0) {
      State& s = files_[paths_[fd]];
      s.durable = ReadFileBytes(paths_[fd]);
      s.since.clear();
      ++syncs_;
    }
    return ok;
  }
  bool SyncFolderOf(const char*) override { return !dead(); }

  // Gives every file written through this layer its durable bytes and, of the writes since,
  // those that random keeps, in their order. Call with no descriptor of them open.
  void LosePower(std::mt19937& random) {
    for (auto& [path, state] : files_) {
      Bytes image = state.durable;
      for (const Write& w : state.since) {
        if (random() % 2 == 0) continue;
        if (image.size() < w.offset + w.bytes.size()) image.resize(w.offset + w.bytes.size());
        std::copy(w.bytes.begin(), w.bytes.end(), image.begin() + w.offset);
      }
      WriteFileBytes(path, image);
    }
  }

 private:
  struct Write {
    std::uint32_t offset;
    Bytes bytes;
  };
  struct State {
    Bytes durable;
    std::vector<Write> since;
  };

  bool Mutate() {
    if (dead()) return false;
    ++mutations_;
    return true;
  }
  int Track(int fd, const char* path) {
    if (fd < 0) return fd;
    paths_[fd] = path;
    if (files_.count(path) == 0) files_[path].durable = ReadFileBytes(path);
    return fd;
  }
  void Note(int fd, std::uint32_t offset, const void* buffer, std::int64_t n) {
    if (n <= 0 || paths_.count(fd) == 0) return;
    const auto* b = static_cast<const std::uint8_t*>(buffer);
    files_[paths_[fd]].since.push_back({offset, Bytes(b, b + n)});
  }

  std::map<int, std::string> paths_;
  std::map<std::string, State> files_;
  int mutations_ = 0;
  int syncs_ = 0;
};

const Word A = u"a", B = u"b", C = u"c", X = u"x";

// One-unit value k of a long list, and its list over several record blocks.
Word V(int k) { return Word(1, static_cast<char16_t>(0x4E00 + k)); }
ValueList LongList(int n) {
  ValueList values;
  for (int k = 0; k < n; ++k) values.push_back(V(k));
  return values;
}

// Main pairs both ways: a with 100 values (two blocks), b with one, x with none.
Entries MainEntries() {
  Entries e = {{A, LongList(100)}, {B, {C}}, {C, {B}}};
  for (int k = 0; k < 100; ++k) e.push_back({V(k), {A}});
  return e;
}

std::vector<Word> Words() {
  std::vector<Word> words = {A, B, C, X, u"d", u"e"};
  for (int k = 0; k < 100; ++k) words.push_back(V(k));
  return words;
}

Lists ListsIn(CDictionarySet& set) {
  Lists lists;
  for (const Word& w : Words()) lists[w] = CandidatesOf(set, w);
  return lists;
}

enum class Op { kAdd, kAddAt, kDelete, kOrder, kReset };

struct Edit {
  Op op;
  Word a, b;
  int position = 0;
};

// Runs edit, returning its result.
Result Apply(CDictionarySet& set, const Edit& e) {
  switch (e.op) {
    case Op::kAdd:
      return set.AddWord(e.a.c_str(), e.b.c_str());
    case Op::kAddAt:
      return set.AddWordAt(e.a.c_str(), e.b.c_str(), e.position);
    case Op::kDelete:
      return set.DeleteWord(e.a.c_str(), e.b.c_str());
    case Op::kOrder: {
      ValueList now = CandidatesOf(set, e.a);
      std::reverse(now.begin(), now.end());
      Word all = JoinValues(now);
      return set.SetCandidateOrder(e.a.c_str(), all.c_str(), static_cast<int>(all.size()));
    }
    case Op::kReset:
      return set.ResetWord(e.a.c_str());
  }
  return Result::kDamaged;
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mainFile_ = dir_.File("main.dic");
    userFile_ = dir_.File("user.dic");
    ASSERT_TRUE(WriteDictionary(mainFile_, MainEntries()));
  }
  // The level the sets of a test open with.
  SyncLevel level_ = SyncLevel::kNormal;

  // A fresh user dictionary holding user, without a journal or a base record.
  void ResetUser(const Entries& user) {
    for (const char* name : {"user.dic", "user.dic-journal", "user.dic-base",
                             "user.dic-base-journal"}) {
      fs::remove(dir_.File(name));
    }
    ASSERT_TRUE(WriteDictionary(userFile_, user));
  }

  // Opens the pair as a new process would (rolling back what was left), with lists and checks.
  Lists Reopen() {
    CDictionarySet set;
    set.options.sync = level_;
    EXPECT_EQ(set.Open(ApiPath(mainFile_).c_str(), ApiPath(userFile_).c_str()), Result::kOk);
    EXPECT_EQ(set.user.isOpen, 1);
    Lists lists = ListsIn(set);
    set.CloseAll();
    CheckReport report;
    EXPECT_EQ(CDictionaryChecker::CheckFile(ApiPath(userFile_).c_str(), {}, &report), Result::kOk);
    EXPECT_TRUE(report.sound()) << report.problems.front().message;
    return lists;
  }

  // The user dictionary and its base record as they are now.
  std::vector<Bytes> SnapshotUserFiles() {
    ScopedFileApi system(&platform::SystemFileApi());
    return {ReadFileBytes(userFile_), ReadFileBytes(dir_.File("user.dic-base"))};
  }

  // The lists after edit, made on a copy of the files of snapshot (by a process that lives).
  Lists ListsAfterEdit(const std::vector<Bytes>& snapshot, const Edit& edit) {
    ScopedFileApi system(&platform::SystemFileApi());
    fs::path copy = dir_.File("in-flight");
    fs::remove_all(copy);
    fs::create_directories(copy);
    WriteFileBytes(copy / "user.dic", snapshot[0]);
    if (!snapshot[1].empty()) WriteFileBytes(copy / "user.dic-base", snapshot[1]);
    CDictionarySet set;
    EXPECT_EQ(set.Open(ApiPath(mainFile_).c_str(), ApiPath(copy / "user.dic").c_str()),
              Result::kOk);
    Apply(set, edit);
    Lists lists = ListsIn(set);
    set.CloseAll();
    return lists;
  }

  TempDir dir_;
  fs::path mainFile_, userFile_;
};

// Each edit dies after its first write, its second, ... up to its last: the file then holds the
// edit whole or not at all.
TEST_F(JournalTest, DeathAfterAnyWriteLeavesTheEditWholeOrAbsent) {
  const std::vector<std::pair<Entries, Edit>> cases = {
      {{}, {Op::kAdd, A, X}},                                      // copy-down of two blocks
      {{}, {Op::kAddAt, B, X, 0}},                                 // copy-down, front
      {{{A, LongList(100)}}, {Op::kOrder, A, Word()}},             // rewrite over two blocks
      {{{A, LongList(100)}}, {Op::kAddAt, A, X, 0}},               // insert at the front
      {{}, {Op::kDelete, A, V(50)}},                               // copy-down without one
      {{}, {Op::kAdd, u"d", u"e"}},                                // new chains, new buckets
      {{{A, {X}}, {X, {A}}}, {Op::kReset, A, Word()}},             // counterparts follow
  };
  for (SyncLevel level : {SyncLevel::kNone, SyncLevel::kNormal}) {
    level_ = level;
    for (const auto& [user, edit] : cases) {
      ResetUser(user);
      const Lists before = Reopen();
      int writes = 0;
      Lists after;
      {
        FragileFileApi api;
        ScopedFileApi use(&api);
        CDictionarySet set;
        set.options.sync = level_;
        ASSERT_EQ(set.Open(ApiPath(mainFile_).c_str(), ApiPath(userFile_).c_str()), Result::kOk);
        int start = api.mutations();
        ASSERT_EQ(Apply(set, edit), Result::kOk);
        writes = api.mutations() - start;
        set.CloseAll();
      }
      after = Reopen();
      ASSERT_NE(before, after);
      for (int k = 0; k < writes; ++k) {
        SCOPED_TRACE(::testing::Message() << "edit " << static_cast<int>(edit.op) << " of "
                                          << std::string(edit.a.begin(), edit.a.end()).size()
                                          << ", death after write " << k << " of " << writes);
        ResetUser(user);
        {
          FragileFileApi api;
          ScopedFileApi use(&api);
          CDictionarySet set;
          set.options.sync = level_;
          ASSERT_EQ(set.Open(ApiPath(mainFile_).c_str(), ApiPath(userFile_).c_str()),
                    Result::kOk);
          api.dieAfter = api.mutations() + k;
          Apply(set, edit);
          set.CloseAll();
        }
        Lists now = Reopen();
        EXPECT_TRUE(now == before || now == after);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// Random edits at the normal level; the process dies after a random number of writes (the edit
// then in flight reports a failure, but may have passed its commit point), and then the machine
// loses power.
TEST_F(JournalTest, PowerLossKeepsEverythingAcknowledgedBeforeTheLastSync) {
  level_ = SyncLevel::kNormal;
  const std::vector<Word> pool = {A, B, C, X, u"d", u"e", V(3), V(70)};
  int trials = 150, lost = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    std::mt19937 random(static_cast<unsigned>(trial + 1));
    ResetUser({});
    std::vector<Lists> history = {Reopen()};  // the lists after each edit
    std::vector<int> syncsAtReturn;           // the syncs made before each edit returned
    std::optional<Lists> inFlight;            // the lists had the edit at the death been whole
    FragileFileApi api;
    {
      ScopedFileApi use(&api);
      CDictionarySet set;
      set.options.sync = level_;
      ASSERT_EQ(set.Open(ApiPath(mainFile_).c_str(), ApiPath(userFile_).c_str()), Result::kOk);
      api.dieAfter = api.mutations() + static_cast<int>(random() % 400);
      for (int i = 0; i < 30 && !api.dead(); ++i) {
        Edit e{static_cast<Op>(random() % 5), pool[random() % pool.size()],
               pool[random() % pool.size()], static_cast<int>(random() % 4) - 1};
        const std::vector<Bytes> files = SnapshotUserFiles();
        if (Apply(set, e) == Result::kOk) {
          history.push_back(ListsIn(set));
        } else {
          history.push_back(history.back());  // a failed edit leaves nothing
          if (api.dead()) inFlight = ListsAfterEdit(files, e);
        }
        syncsAtReturn.push_back(api.syncs());
      }
      set.CloseAll();
    }
    api.LosePower(random);
    Lists now = Reopen();
    // Edits that returned before the last sync are there; of the rest, a prefix.
    std::size_t durable = 0;
    while (durable < syncsAtReturn.size() && syncsAtReturn[durable] < api.syncs()) ++durable;
    bool found = inFlight.has_value() && *inFlight == now;
    for (std::size_t p = durable; p < history.size() && !found; ++p) found = history[p] == now;
    EXPECT_TRUE(found) << "the lists after power loss match no allowed state";
    lost += static_cast<int>(history.size() - 1 - durable);
    if (::testing::Test::HasFailure()) return;
  }
  std::printf("%d power losses, %d edits after the last sync\n", trials, lost);
}

}  // namespace
}  // namespace hanjadb::test
