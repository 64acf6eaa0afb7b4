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
#include <map>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "dictionary_set/dictionary_set.h"
#include "storage/key_hash.h"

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
  if (set.Open(mainPath.c_str(), userPath.c_str()) != 1 || set.user.isOpen != 1) return 4;
  for (int step = 0; step < steps; ++step) {
    int i = static_cast<int>(random() % pairs.size());
    const Pair& p = pairs[static_cast<std::size_t>(i)];
    int choice = static_cast<int>(random() % 10);
    if (choice == 0) {
      // Reverse the word's list: only its own words are in it.
      const ValueUnit* list = set.GetCandidates(p.word.c_str(), 0);
      if (list != nullptr && set.user.HasEntry(p.word.c_str(), nullptr) == 1) {
        Word values(list);
        Word reversed;
        for (std::size_t at = values.size(); at >= 2; at -= 2) reversed += values.substr(at - 2, 2);
        if (set.SetCandidateOrder(p.word.c_str(), reversed.c_str(),
                                  static_cast<int>(reversed.size())) != 1) {
          std::fprintf(log, "U %d\n", i);
        }
      }
    } else if (choice == 1) {
      set.CloseAll();
      if (set.Open(mainPath.c_str(), userPath.c_str()) != 1 || set.user.isOpen != 1) return 5;
    } else if (!present[static_cast<std::size_t>(i)]) {
      bool ok = set.AddWord(p.word.c_str(), p.counterpart.c_str()) == 1;
      std::fprintf(log, ok ? "A %d\n" : "U %d\n", i);
      present[static_cast<std::size_t>(i)] = ok;
    } else {
      bool ok = set.DeleteWord(p.word.c_str(), p.counterpart.c_str()) == 1;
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
    dir_ = fs::temp_directory_path() / ("hanjadb-share-" + std::to_string(GetParam()) + "-" +
                                        std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

// Starts the workers, waits for all of them, and returns how many exited with status 0.
int RunWorkers(const std::vector<std::vector<std::string>>& argvs) {
  int ok = 0;
#ifdef _WIN32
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
  for (pid_t pid : pids) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) ++ok;
  }
#endif
  return ok;
}

std::string Narrow(const fs::path& p) { return p.string(); }

TEST_P(SharingTest, EveryAcknowledgedEditSurvives) {
  const int workers = GetParam();
  const int rounds = 3, steps = 150;
  fs::path mainFile = dir_ / "main.dic", userFile = dir_ / "user.dic";
  {
    // A main list for some of the words, so that copy-downs happen too.
    CDictionary main;
    ASSERT_EQ(main.Create(mainFile.u16string().c_str()), 1);
    for (int w = 0; w < workers; ++w) {
      std::vector<Pair> pairs = PairsOf(w);
      for (int i = 0; i < kPairsPerWorker; i += 4) {
        ASSERT_EQ(main.AddEntry(pairs[i].word.c_str(), u"一二"), 1);
      }
    }
    main.Close();
  }
  for (int round = 0; round < rounds; ++round) {
    fs::remove(userFile);
    {
      CDictionary user;
      ASSERT_EQ(user.Create(userFile.u16string().c_str()), 1);
    }
    std::vector<std::vector<std::string>> argvs;
    for (int w = 0; w < workers; ++w) {
      argvs.push_back({selfPath, "--worker", Narrow(mainFile), Narrow(userFile), std::to_string(w),
                       std::to_string(round * 100 + w + 1), std::to_string(steps),
                       Narrow(dir_ / ("log" + std::to_string(w)))});
    }
    ASSERT_EQ(RunWorkers(argvs), workers);

    CDictionarySet set;
    ASSERT_EQ(set.Open(mainFile.u16string().c_str(), userFile.u16string().c_str()), 1);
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
    return hanjadb::RunWorker(std::filesystem::path(argv[2]).u16string(),
                              std::filesystem::path(argv[3]).u16string(), std::atoi(argv[4]),
                              static_cast<unsigned>(std::atoi(argv[5])), std::atoi(argv[6]),
                              argv[7]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
