// Several processes edit one user dictionary at the same time, each with words of its own whose
// hashes share buckets and record chains with the other processes' words. Every edit a process
// saw succeed must be in the file afterwards.
//
// The test binary is its own worker: the parent runs copies of itself with --worker.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <random>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "dictionary_set/dictionary_set.h"
#include "platform/file_api.h"
#include "platform/output_file.h"
#include "storage/dictionary_checker.h"
#include "storage/journal.h"
#include "storage/key_hash.h"
#include "support/test_files.h"

namespace hanjadb {
namespace {

namespace fs = std::filesystem;
using Word = std::u16string;

const char* selfPath = nullptr;  // argv[0], to start workers

constexpr int kPairsPerWorker = 12;
// Hash values of one bucket (equal low 8 bits), shared by every worker's words.
constexpr int kHashes[] = {500, 500 + 256, 500 + 512};

// A two-unit word with first unit `first` whose hash is `hash`.
Word WordWithHash(char16_t first, int hash) {
  int base = ((hash - 100 * static_cast<int>(first)) % kHashModulus + kHashModulus) % kHashModulus;
  for (int b = base; b < 0xFFFE; b += kHashModulus) {
    if (b >= 0x1000 && (b < 0xD800 || b > 0xDFFF)) return Word{first, static_cast<char16_t>(b)};
  }
  return Word{};
}

struct Pair {
  Word word, counterpart;
};

std::vector<Pair> PairsOf(int worker) {
  std::vector<Pair> pairs;
  for (int i = 0; i < kPairsPerWorker; ++i) {
    int hash = kHashes[i % 3];
    pairs.push_back({WordWithHash(static_cast<char16_t>(0xAC00 + worker * 64 + i), hash),
                     WordWithHash(static_cast<char16_t>(0x4E00 + worker * 64 + i), hash)});
  }
  return pairs;
}

bool Holds(CDictionarySet& set, const Word& key, const Word& value) {
  const ValueUnit* list = set.GetCandidates(key.c_str(), 0);
  return list != nullptr && CDictionarySet::ContainsValue(list, value.c_str(), 2) == 1;
}

// Worker: random AddWord / DeleteWord / SetCandidateOrder on its own pairs; logs every outcome
// ("A i", "D i" for a success, "U i" when an edit failed and the pair's state is uncertain).
int RunWorker(const Word& mainPath, const Word& userPath, int worker, unsigned seed, int steps,
              const char* logPath) {
  std::FILE* log = std::fopen(logPath, "w");
  if (log == nullptr) return 3;
  std::vector<Pair> pairs = PairsOf(worker);
  std::vector<bool> present(pairs.size(), false);
  std::mt19937 random(seed);
  CDictionarySet set;
  if (set.Open(mainPath.c_str(), userPath.c_str()) != Result::kOk || set.user.isOpen != 1) return 4;
  for (int step = 0; step < steps; ++step) {
    int i = static_cast<int>(random() % pairs.size());
    const Pair& p = pairs[static_cast<std::size_t>(i)];
    int choice = static_cast<int>(random() % 10);
    if (choice == 0) {
      // Reverse the word's list: only its own words are in it.
      const ValueUnit* list = set.GetCandidates(p.word.c_str(), 0);
      if (list != nullptr && set.user.HasEntry(p.word.c_str()) == Result::kOk) {
        Word values(list);
        Word reversed;
        for (std::size_t at = values.size(); at >= 2; at -= 2) reversed += values.substr(at - 2, 2);
        if (set.SetCandidateOrder(p.word.c_str(), reversed.c_str(),
                                  static_cast<int>(reversed.size())) != Result::kOk) {
          std::fprintf(log, "U %d\n", i);
        }
      }
    } else if (choice == 1) {
      set.CloseAll();
      if (set.Open(mainPath.c_str(), userPath.c_str()) != Result::kOk || set.user.isOpen != 1)
        return 5;
    } else if (!present[static_cast<std::size_t>(i)]) {
      bool ok = set.AddWord(p.word.c_str(), p.counterpart.c_str()) == Result::kOk;
      std::fprintf(log, ok ? "A %d\n" : "U %d\n", i);
      present[static_cast<std::size_t>(i)] = ok;
    } else {
      bool ok = set.DeleteWord(p.word.c_str(), p.counterpart.c_str()) == Result::kOk;
      std::fprintf(log, ok ? "D %d\n" : "U %d\n", i);
      present[static_cast<std::size_t>(i)] = !ok;
    }
    std::fflush(log);
  }
  set.CloseAll();
  std::fclose(log);
  return 0;
}

class SharingTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
  }
  test::TempDir temp_;  // a name of its own: other builds may run this test at the same time
  fs::path dir_;
};

// Starts the workers, waits for all of them, and returns how many exited with status 0. While
// they run (POSIX), meanwhile is called again and again.
int RunWorkers(const std::vector<std::vector<std::string>>& argvs,
               const std::function<void()>& meanwhile = {}) {
  int ok = 0;
#ifdef _WIN32
  (void)meanwhile;  // a file that processes have open cannot be renamed over on Windows anyway
  std::vector<intptr_t> handles;
  for (const auto& args : argvs) {
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    handles.push_back(_spawnv(_P_NOWAIT, selfPath, argv.data()));
  }
  for (intptr_t h : handles) {
    int status = -1;
    if (h != -1 && _cwait(&status, h, 0) != -1 && status == 0) ++ok;
  }
#else
  std::vector<pid_t> pids;
  for (const auto& args : argvs) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, selfPath, nullptr, nullptr, argv.data(), environ) == 0) {
      pids.push_back(pid);
    }
  }
  std::set<pid_t> running(pids.begin(), pids.end());
  while (!running.empty()) {
    for (auto it = running.begin(); it != running.end();) {
      int status = 0;
      pid_t done = waitpid(*it, &status, meanwhile ? WNOHANG : 0);
      if (done == *it) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++ok;
        it = running.erase(it);
      } else {
        ++it;
      }
    }
    if (!running.empty() && meanwhile) meanwhile();
  }
#endif
  return ok;
}

std::string Narrow(const fs::path& p) { return p.string(); }

void ExpectSound(const fs::path& file) {
  CheckReport report;
  ASSERT_EQ(CDictionaryChecker::CheckFile(file.u16string().c_str(), {}, &report), Result::kOk);
  EXPECT_TRUE(report.sound()) << file << ": " << report.problems.size() << " problems, first at "
                              << report.problems.front().offset << ": "
                              << report.problems.front().message;
}

// The hanjadb tool, run with UTF-16 arguments, without waiting for it.
class ToolRun {
 public:
  ToolRun(const fs::path& tool, const std::vector<Word>& args) {
#ifdef _WIN32
    std::vector<std::wstring> wide{tool.wstring()};
    for (const Word& a : args) wide.push_back(fs::path(a).wstring());
    std::vector<const wchar_t*> argv;
    for (const auto& a : wide) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    handle_ = _wspawnv(_P_NOWAIT, wide[0].c_str(), argv.data());
#else
    std::vector<std::string> narrow{tool.string()};
    for (const Word& a : args) narrow.push_back(fs::path(a).string());  // UTF-8
    std::vector<char*> argv;
    for (auto& a : narrow) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, narrow[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
#endif
  }
  ToolRun(const ToolRun&) = delete;
  ToolRun& operator=(const ToolRun&) = delete;

  bool Started() const {
#ifdef _WIN32
    return handle_ != -1;
#else
    return pid_ != -1;
#endif
  }

  // Ends the tool at once (SIGKILL; TerminateProcess on Windows), as a crash would.
  void Kill() {
#ifdef _WIN32
    TerminateProcess(reinterpret_cast<HANDLE>(handle_), 9);
#else
    kill(pid_, SIGKILL);
#endif
  }

  // Waits for the tool to end and returns its exit status.
  int Wait() {
    int status = -1;
    while (!Ended(&status)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return status;
  }

  // Whether the tool has ended; stores its exit status in *status when it has.
  bool Ended(int* status) {
#ifdef _WIN32
    if (WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), 0) != WAIT_OBJECT_0) return false;
    DWORD code = 1;
    GetExitCodeProcess(reinterpret_cast<HANDLE>(handle_), &code);
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    *status = static_cast<int>(code);
#else
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    return true;
  }

 private:
#ifdef _WIN32
  intptr_t handle_ = -1;
#else
  pid_t pid_ = -1;
#endif
};

// `hanjadb add` and `hanjadb delete` run while a host process keeps the same user dictionary open
// and edits it, with words in the same buckets and chains: every edit either side saw succeed is
// in the file afterwards.
TEST(ToolSharingTest, ToolEditsWhileHostKeepsTheDictionaryOpen) {
  const char* toolPath = std::getenv("HANJADB_TOOL");
  if (toolPath == nullptr) GTEST_SKIP() << "HANJADB_TOOL names no hanjadb program";
  test::TempDir temp;  // a name of its own: other builds may run this test at the same time
  fs::path dir = temp.path();
  fs::path mainFile = dir / "main.dic", userFile = dir / "user.dic";
  const std::vector<Pair> hostPairs = PairsOf(0), toolPairs = PairsOf(1);
  {
    CDictionary main;
    ASSERT_EQ(main.Create(mainFile.u16string().c_str()), Result::kOk);
    for (int i = 0; i < kPairsPerWorker; i += 4) {
      ASSERT_EQ(main.AddEntry(hostPairs[i].word.c_str(), u"一二"), Result::kOk);
      ASSERT_EQ(main.AddEntry(toolPairs[i].word.c_str(), u"一二"), Result::kOk);
    }
    main.Close();
    CDictionary user;
    ASSERT_EQ(user.Create(userFile.u16string().c_str()), Result::kOk);
  }

  CDictionarySet host;
  ASSERT_EQ(host.Open(mainFile.u16string().c_str(), userFile.u16string().c_str()), Result::kOk);
  std::mt19937 random(7);
  std::map<int, char> hostState, toolState;  // last acknowledged edit: 'A' added, 'D' deleted
  auto hostEdit = [&] {
    int i = static_cast<int>(random() % hostPairs.size());
    const Pair& p = hostPairs[static_cast<std::size_t>(i)];
    bool add = hostState[i] != 'A';
    Result r = add ? host.AddWord(p.word.c_str(), p.counterpart.c_str())
                   : host.DeleteWord(p.word.c_str(), p.counterpart.c_str());
    hostState[i] = r == Result::kOk ? (add ? 'A' : 'D') : 'U';
  };
  int toolEdits = 0, hostEdits = 0;
  for (int run = 0; run < 3 * kPairsPerWorker; ++run) {
    int i = run % kPairsPerWorker;
    const Pair& p = toolPairs[static_cast<std::size_t>(i)];
    bool add = toolState[i] != 'A';
    ToolRun tool(toolPath, {u"--main", mainFile.u16string(), u"--user", userFile.u16string(),
                            add ? u"add" : u"delete", p.word, p.counterpart});
    ASSERT_TRUE(tool.Started());
    int status = -1;
    do {
      hostEdit();
      ++hostEdits;
    } while (!tool.Ended(&status));
    toolState[i] = status == 0 ? (add ? 'A' : 'D') : 'U';
    if (status == 0) ++toolEdits;
  }
  host.CloseAll();
  EXPECT_GT(toolEdits, 0);

  CDictionarySet set;
  ASSERT_EQ(set.Open(mainFile.u16string().c_str(), userFile.u16string().c_str()), Result::kOk);
  for (const auto& [who, pairs, states] :
       {std::tuple{"host", &hostPairs, &hostState}, std::tuple{"tool", &toolPairs, &toolState}}) {
    for (const auto& [index, state] : *states) {
      if (state == 'U') continue;
      const Pair& p = (*pairs)[static_cast<std::size_t>(index)];
      EXPECT_EQ(Holds(set, p.word, p.counterpart), state == 'A') << who << " pair " << index;
      EXPECT_EQ(Holds(set, p.counterpart, p.word), state == 'A') << who << " pair " << index;
    }
  }
  set.CloseAll();
  ExpectSound(userFile);
  std::printf("%d tool edits, %d host edits\n", toolEdits, hostEdits);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}


// Makes a main dictionary listing every pair's word, and an empty user dictionary, in a new
// folder.
struct SharedFiles {
  test::TempDir temp;  // a name of its own: other builds may run these tests at the same time
  explicit SharedFiles(const char* /*what*/) : dir(temp.path()) {
    mainFile = dir / "main.dic";
    userFile = dir / "user.dic";
    CDictionary main;
    EXPECT_EQ(main.Create(mainFile.u16string().c_str()), Result::kOk);
    for (const Pair& p : PairsOf(0)) EXPECT_EQ(main.AddEntry(p.word.c_str(), u"一二"), Result::kOk);
    main.Close();
    CDictionary user;
    EXPECT_EQ(user.Create(userFile.u16string().c_str()), Result::kOk);
  }

  std::vector<Word> ToolArgs(std::vector<Word> command) const {
    std::vector<Word> args = {u"--main", mainFile.u16string(), u"--user", userFile.u16string()};
    args.insert(args.end(), command.begin(), command.end());
    return args;
  }
  fs::path dir, mainFile, userFile;
};

// A process whose look-ups walk long chains of the user dictionary keeps an index of them
// (CChainIndex); `hanjadb add` and `hanjadb delete` change those chains from another process,
// in place and behind their ends. Each change shows at the reader's next look-up after the
// check interval (CLiveFile::kCheckInterval), also once the file's modification time says it
// settled long ago (the index may then be trusted again, and must have been made anew).
TEST(ToolSharingTest, IndexedLongChainsShowTheToolsEdits) {
  const char* toolPath = std::getenv("HANJADB_TOOL");
  if (toolPath == nullptr) GTEST_SKIP() << "HANJADB_TOOL names no hanjadb program";
  test::TempDir temp;
  fs::path mainFile = temp.File("main.dic"), userFile = temp.File("user.dic");
  std::vector<Word> words;  // 150 words of one chain, three values each: 25 full blocks
  {
    CDictionary main;
    ASSERT_EQ(main.Create(mainFile.u16string().c_str()), Result::kOk);
    main.Close();
    CDictionary user;
    ASSERT_EQ(user.Create(userFile.u16string().c_str()), Result::kOk);
    for (int i = 0; i < 150; ++i) {
      words.push_back(WordWithHash(static_cast<char16_t>(0x4E00 + i), kHashes[0]));
      for (char16_t v : {u'가', u'나', u'다'}) {
        Word value{v, static_cast<char16_t>(u'가' + i)};
        ASSERT_EQ(user.AddEntry(words.back().c_str(), value.c_str()), Result::kOk);
        ASSERT_EQ(user.AddEntry(value.c_str(), words.back().c_str()), Result::kOk);
      }
    }
  }
  auto settle = [&] {
    fs::last_write_time(userFile, fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  settle();
  CDictionarySet reader;
  ASSERT_EQ(reader.Open(mainFile.u16string().c_str(), nullptr), Result::kOk);
  ASSERT_EQ(reader.user.Open(userFile.u16string().c_str(), 0, Sharing::kLive), Result::kOk);
  auto expectCurrent = [&](const char* when) {
    CDictionarySet fresh;
    fresh.options.chainIndexAfter = CChainIndex::kNever;
    ASSERT_EQ(fresh.Open(mainFile.u16string().c_str(), nullptr), Result::kOk);
    ASSERT_EQ(fresh.user.Open(userFile.u16string().c_str(), 0, Sharing::kLive), Result::kOk);
    for (int round = 0; round < 2; ++round) {
      for (std::size_t i = 0; i < words.size(); ++i) {
        const ValueUnit* a = reader.GetCandidates(words[i].c_str(), 0);
        Word got = a != nullptr ? Word(a) : Word();
        const ValueUnit* b = fresh.GetCandidates(words[i].c_str(), 0);
        ASSERT_EQ(got, b != nullptr ? Word(b) : Word()) << when << ", word " << i;
      }
    }
  };
  expectCurrent("before");
  ASSERT_GE(reader.user.chainIndex().chains(), 1u);

  const Word added = WordWithHash(0x4F00, kHashes[0]);
  words.push_back(added);
  const std::vector<std::vector<Word>> edits = {
      {u"add", added, u"가힣"},                                               // a new group
      {u"delete", words[40], Word{u'나', static_cast<char16_t>(u'가' + 40)}},  // in place
      {u"add", words[100], u"라라"},  // a value for a word in the middle
  };
  for (const auto& edit : edits) {
    std::vector<Word> args = {u"--main", mainFile.u16string(), u"--user", userFile.u16string(),
                              u"--sync", u"none"};
    args.insert(args.end(), edit.begin(), edit.end());
    ToolRun tool(toolPath, args);
    ASSERT_TRUE(tool.Started());
    ASSERT_EQ(tool.Wait(), 0) << std::string(edit[0].begin(), edit[0].end());
    test::WaitPastLiveCheckInterval();  // a tool takes longer anyway; this makes it sure
    expectCurrent("after the edit");
    settle();  // an old modification time again: the reader trusts its stamp from here on
    expectCurrent("settled after the edit");
  }
}

class FollowTest : public ::testing::TestWithParam<bool> {};

// A host that only looks words up sees what another process adds, and, where a tool can replace
// the file while the host has it open (POSIX), the words added to the new file after a compaction.
TEST_P(FollowTest, LookupsSeeOtherProcessesWordsAndFollowACompaction) {
  const char* toolPath = std::getenv("HANJADB_TOOL");
  if (toolPath == nullptr) GTEST_SKIP() << "HANJADB_TOOL names no hanjadb program";
  SharedFiles files("hanjadb-share-follow");
  const std::vector<Pair> pairs = PairsOf(0);
  CDictionarySet host;
  host.options.views = GetParam();
  ASSERT_EQ(host.Open(files.mainFile.u16string().c_str(), files.userFile.u16string().c_str()),
            Result::kOk);
  host.main.MapViews();  // else made at the 16th query
  host.user.MapViews();
  EXPECT_EQ(host.main.viewLength() != 0, GetParam()) << "the main dictionary's read path";
  EXPECT_FALSE(Holds(host, pairs[0].word, pairs[0].counterpart));

  auto tool = [&](std::vector<Word> command) {
    ToolRun run(toolPath, files.ToolArgs(std::move(command)));
    EXPECT_TRUE(run.Started());
    int status = run.Wait();
    test::WaitPastLiveCheckInterval();  // a tool takes longer anyway; this makes it sure
    return status;
  };
  ASSERT_EQ(tool({u"add", pairs[0].word, pairs[0].counterpart}), 0);
  EXPECT_TRUE(Holds(host, pairs[0].word, pairs[0].counterpart));
  EXPECT_TRUE(Holds(host, pairs[0].counterpart, pairs[0].word));

  if (!platform::CanReplaceOpenFiles()) return;
  ToolRun compact(toolPath, {u"compact", u"--force", files.userFile.u16string(), files.userFile.u16string()});
  ASSERT_EQ(compact.Wait(), 0);
  ASSERT_EQ(tool({u"add", pairs[1].word, pairs[1].counterpart}), 0);
  EXPECT_TRUE(Holds(host, pairs[1].word, pairs[1].counterpart)) << "still on the old file";
  EXPECT_TRUE(Holds(host, pairs[0].word, pairs[0].counterpart));
  ASSERT_EQ(tool({u"delete", pairs[0].word, pairs[0].counterpart}), 0);
  EXPECT_FALSE(Holds(host, pairs[0].counterpart, pairs[0].word));
  host.CloseAll();
  ExpectSound(files.userFile);
}

INSTANTIATE_TEST_SUITE_P(ReadPaths, FollowTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Mapped" : "Reads");
                         });

// Users restore files: the user dictionary and its journal truncated, or a saved copy of either
// copied back, 100 times while processes look words up in a loop (one with the user dictionary
// read-only, one writable). No look-up process dies of it (a read of a truncated mapping would
// end it with SIGBUS), and every list it hands out is whole values.
TEST(LookupStressTest, LookupsSurviveTruncationsAndRestores) {
  SharedFiles files("hanjadb-share-restore");
  fs::path journal = files.userFile;
  journal += "-journal";
  {
    CDictionarySet editor;
    ASSERT_EQ(editor.Open(files.mainFile.u16string().c_str(), files.userFile.u16string().c_str()),
              Result::kOk);
    for (const Pair& p : PairsOf(0)) editor.AddWord(p.word.c_str(), p.counterpart.c_str());
  }
  const test::Bytes savedUser = test::ReadFileBytes(files.userFile);
  const test::Bytes savedJournal = test::ReadFileBytes(journal);
  std::vector<std::unique_ptr<ToolRun>> lookers;
  for (const char16_t* mode : {u"--read-only-lookup-worker", u"--lookup-worker"}) {
    lookers.push_back(std::make_unique<ToolRun>(
        fs::path(selfPath),
        std::vector<Word>{mode, files.mainFile.u16string(), files.userFile.u16string(), u"3000"}));
    ASSERT_TRUE(lookers.back()->Started());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let them map what they map
  for (int round = 0; round < 100; ++round) {
    switch (round % 4) {
      case 0:
        test::WriteFileBytes(journal, {});
        break;
      case 1:
        test::WriteFileBytes(journal, savedJournal);
        break;
      case 2:
        test::WriteFileBytes(files.userFile, test::Bytes(savedUser.begin(), savedUser.begin() + 1086));
        break;
      case 3:
        test::WriteFileBytes(files.userFile, savedUser);
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& l : lookers) EXPECT_EQ(l->Wait(), 0) << "a look-up process died or saw a torn list";
}

// A file layer that ends the process when a transaction marks the journal done (the header
// rewritten after the hot header and its records went in), after the transaction's writes went
// into the dictionary: the journal is left hot, as by a writer killed in that instant.
class DieBeforeClearing final : public platform::FileApiWrapper {
 public:
  DieBeforeClearing() : FileApiWrapper(platform::SystemFileApi()) {}
  int OpenCompanion(const char* path, int ownerFd, platform::CompanionAccess access,
                    platform::CompanionProblem* problem) override {
    int fd = target().OpenCompanion(path, ownerFd, access, problem);
    if (fd >= 0) journal_ = fd;
    return fd;
  }
  std::int64_t WriteAt(int fd, std::uint32_t offset, const void* buffer,
                       std::uint32_t count) override {
    if (fd == journal_ && offset == 0 && count == CJournal::kHeaderBytes) {
      bool hot = static_cast<const std::uint8_t*>(buffer)[8] == 1;  // the state field
      if (hot_ && !hot) std::_Exit(0);                               // the done header
      hot_ = hot;
    }
    return target().WriteAt(fd, offset, buffer, count);
  }

 private:
  int journal_ = -1;
  bool hot_ = false;
};

// Dying writer: adds the pair PairsOf(2)[index] (an index, since a command line on Windows is
// narrowed to the ANSI code page) and dies before its transaction's journal is cleared. Exits 1
// when it did not die, 4 when the add failed.
int RunDyingWriter(const Word& mainPath, const Word& userPath, int index) {
  static DieBeforeClearing files;
  platform::SetFileApiForTesting(&files);
  CDictionarySet set;
  if (set.Open(mainPath.c_str(), userPath.c_str()) != Result::kOk) return 3;
  const Pair p = PairsOf(2)[static_cast<std::size_t>(index) % kPairsPerWorker];
  return set.AddWord(p.word.c_str(), p.counterpart.c_str()) == Result::kOk ? 1 : 4;
}

// Lookup worker: looks every pair's words up in a loop for the given milliseconds; each list
// must be whole values of the word's length. With readOnly, the user dictionary is opened
// read-only (as the input methods' backend does). Exits 0, or 1 on a malformed list.
int RunLookupWorker(const Word& mainPath, const Word& userPath, int millis, bool readOnly) {
  CDictionarySet set;
  if (readOnly) {
    if (set.Open(mainPath.c_str(), nullptr) != Result::kOk ||
        set.user.Open(userPath.c_str(), 0, Sharing::kLive) != Result::kOk) {
      return 3;
    }
  } else if (set.Open(mainPath.c_str(), userPath.c_str()) != Result::kOk) {
    return 3;
  }
  std::vector<Pair> pairs = PairsOf(0);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  long lookups = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (const Pair& p : pairs) {
      for (const Word& w : {p.word, p.counterpart}) {
        const ValueUnit* list = set.GetCandidates(w.c_str(), 0);
        if (list != nullptr && Word(list).size() % w.size() != 0) return 1;
        ++lookups;
      }
    }
  }
  std::printf("%ld look-ups\n", lookups);
  return 0;
}

// While two processes look words up in a loop, the user dictionary is edited, created anew over
// itself, compacted onto itself (POSIX), hit by imports killed at random moments, and left with a
// hot journal by a writer that dies before clearing it, which the next operation rolls back: the
// look-ups never crash, no rolled-back add stays, and the file stays sound.
TEST(LookupStressTest, LookupsSurviveRecreationCompactionAndRollBack) {
  const char* toolPath = std::getenv("HANJADB_TOOL");
  if (toolPath == nullptr) GTEST_SKIP() << "HANJADB_TOOL names no hanjadb program";
  SharedFiles files("hanjadb-share-stress");
  const std::vector<Pair> pairs = PairsOf(0), dying = PairsOf(2);
  fs::path words = files.dir / "words.txt";
  {
    std::ofstream out(words, std::ios::binary);
    for (int i = 0; i < 3000; ++i) {
      Word w = {static_cast<char16_t>(0xAC00 + i), static_cast<char16_t>(0xB000 + i % 97)};
      Word c = {static_cast<char16_t>(0x4E00 + i), static_cast<char16_t>(0x5000 + i % 89)};
      out << fs::path(w).string() << "\t" << fs::path(c).string() << "\n";
    }
  }
  std::vector<std::unique_ptr<ToolRun>> lookers;
  for (int i = 0; i < 2; ++i) {
    lookers.push_back(std::make_unique<ToolRun>(
        fs::path(selfPath), std::vector<Word>{u"--lookup-worker", files.mainFile.u16string(),
                                              files.userFile.u16string(), u"4000"}));
    ASSERT_TRUE(lookers.back()->Started());
  }
  CDictionarySet editor;
  ASSERT_EQ(editor.Open(files.mainFile.u16string().c_str(), files.userFile.u16string().c_str()),
            Result::kOk);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
  std::mt19937 random(11);
  for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
    for (const Pair& p : pairs) editor.AddWord(p.word.c_str(), p.counterpart.c_str());
    ToolRun import(toolPath, files.ToolArgs({u"import", files.userFile.u16string(), words.u16string()}));
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 40));
    import.Kill();
    import.Wait();
    // A writer that dies with its journal hot: the editor's next operation rolls it back.
    std::u16string index = fs::path(std::to_string(round % kPairsPerWorker)).u16string();
    ToolRun writer(fs::path(selfPath), {u"--dying-writer", files.mainFile.u16string(),
                                        files.userFile.u16string(), index});
    EXPECT_EQ(writer.Wait(), 0) << "the writer did not die in its commit";
    for (const Pair& p : pairs) editor.DeleteWord(p.word.c_str(), p.counterpart.c_str());
    if (round % 3 == 0) {
      EXPECT_EQ(editor.CreateUserDictionary(files.userFile.u16string().c_str()), Result::kOk);
    } else if (platform::CanReplaceOpenFiles()) {
      ToolRun compact(toolPath,
                      {u"compact", u"--force", files.userFile.u16string(), files.userFile.u16string()});
      EXPECT_EQ(compact.Wait(), 0);
    }
  }
  for (const Pair& p : dying) {
    EXPECT_FALSE(Holds(editor, p.word, p.counterpart)) << "a rolled-back add is in the file";
  }
  editor.CloseAll();
  for (auto& looker : lookers) EXPECT_EQ(looker->Wait(), 0) << "a look-up process failed";
  ExpectSound(files.userFile);
}

TEST_P(SharingTest, EveryAcknowledgedEditSurvives) {
  const int workers = GetParam();
  const int rounds = 3, steps = 150;
  fs::path mainFile = dir_ / "main.dic", userFile = dir_ / "user.dic";
  {
    // A main list for some of the words, so that copy-downs happen too.
    CDictionary main;
    ASSERT_EQ(main.Create(mainFile.u16string().c_str()), Result::kOk);
    for (int w = 0; w < workers; ++w) {
      std::vector<Pair> pairs = PairsOf(w);
      for (int i = 0; i < kPairsPerWorker; i += 4) {
        ASSERT_EQ(main.AddEntry(pairs[i].word.c_str(), u"一二"), Result::kOk);
      }
    }
    main.Close();
  }
  for (int round = 0; round < rounds; ++round) {
    fs::remove(userFile);
    {
      CDictionary user;
      ASSERT_EQ(user.Create(userFile.u16string().c_str()), Result::kOk);
    }
    std::vector<std::vector<std::string>> argvs;
    for (int w = 0; w < workers; ++w) {
      argvs.push_back({selfPath, "--worker", Narrow(mainFile), Narrow(userFile), std::to_string(w),
                       std::to_string(round * 100 + w + 1), std::to_string(steps),
                       Narrow(dir_ / ("log" + std::to_string(w)))});
    }
    // Checking the file while they edit it finds it sound every time: the check reads under the
    // lock, between operations. In the last round the tool also compacts the file in place, again
    // and again, under the workers' feet: they follow the path to the new file, and no edit of
    // theirs goes into the one it replaced.
    const char* toolPath = std::getenv("HANJADB_TOOL");
#ifdef _WIN32
    bool compact = false;
#else
    bool compact = round == rounds - 1 && toolPath != nullptr;
#endif
    int checks = 0, compactions = 0;
    ASSERT_EQ(RunWorkers(argvs,
                         [&] {
                           ExpectSound(userFile);
                           ++checks;
                           if (!compact) return;
                           ToolRun tool(toolPath, {u"compact", u"--force", userFile.u16string(),
                                                   userFile.u16string()});
                           int status = -1;
                           while (tool.Started() && !tool.Ended(&status)) {
                           }
                           compactions += status == 0 ? 1 : 0;
                         }),
              workers);
    std::printf("round %d: %d checks and %d compactions while %d workers edited\n", round,
                checks, compactions, workers);
    if (compact) {
      EXPECT_GT(compactions, 0);
    }

    CDictionarySet set;
    ASSERT_EQ(set.Open(mainFile.u16string().c_str(), userFile.u16string().c_str()), Result::kOk);
    int checked = 0;
    for (int w = 0; w < workers; ++w) {
      std::vector<Pair> pairs = PairsOf(w);
      std::map<int, char> last;
      std::ifstream log(dir_ / ("log" + std::to_string(w)));
      char what;
      int i;
      while (log >> what >> i) last[i] = what;
      for (const auto& [index, state] : last) {
        if (state == 'U') continue;
        const Pair& p = pairs[static_cast<std::size_t>(index)];
        bool expected = state == 'A';
        EXPECT_EQ(Holds(set, p.word, p.counterpart), expected)
            << "round " << round << " worker " << w << " pair " << index;
        EXPECT_EQ(Holds(set, p.counterpart, p.word), expected)
            << "round " << round << " worker " << w << " pair " << index;
        ++checked;
      }
    }
    EXPECT_GT(checked, 0);
    set.CloseAll();
    ExpectSound(userFile);
  }
}

INSTANTIATE_TEST_SUITE_P(Processes, SharingTest, ::testing::Values(2, 4));

}  // namespace
}  // namespace hanjadb

int main(int argc, char** argv) {
  hanjadb::selfPath = argv[0];
  if (argc >= 2 && std::strcmp(argv[1], "--worker") == 0) {
    // A worker never runs the tests itself (which would start workers of its own).
    if (argc != 8) return 2;
    return hanjadb::RunWorker(
        std::filesystem::path(argv[2]).u16string(), std::filesystem::path(argv[3]).u16string(),
        std::atoi(argv[4]), static_cast<unsigned>(std::atoi(argv[5])), std::atoi(argv[6]), argv[7]);
  }
  if (argc == 5 && std::strcmp(argv[1], "--dying-writer") == 0) {
    return hanjadb::RunDyingWriter(std::filesystem::path(argv[2]).u16string(),
                                   std::filesystem::path(argv[3]).u16string(), std::atoi(argv[4]));
  }
  if (argc == 5 && (std::strcmp(argv[1], "--lookup-worker") == 0 ||
                    std::strcmp(argv[1], "--read-only-lookup-worker") == 0)) {
    return hanjadb::RunLookupWorker(std::filesystem::path(argv[2]).u16string(),
                                    std::filesystem::path(argv[3]).u16string(), std::atoi(argv[4]),
                                    argv[1][2] == 'r');
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
