// hanjadb_size_bench: what look-ups, imports and builds cost as dictionaries grow, against
// libhangul and SQLite, each comparison's two sides interleaved round by round.
//
//   hanjadb_size_bench --work DIR [--words FILE] [--tool hanjadb] [--rounds N]
//                      [--main-copies 1,10] [--user-words 100000,1000000]
//                      [--build-copies 1,10,100] [--chain-index-after N|never] [--views 0|1]
//                      [--side both|hanjadb|peer]
//
// - Main dictionaries of the word list's pairs copied N times (bench/synthetic_words.h: new
//   Hangul and Hanja words of the same lengths), built as `hanjadb build
//   --initial-sound-rule=none` builds them; CDictionarySet::GetCandidates (the main dictionary
//   mapped, an empty user dictionary) on the Hangul keys against libhangul's
//   hanja_table_match_exact on the same list (sorted by its words, as libhangul needs).
// - User dictionaries of N new pairs over the main dictionary of the word list, imported as
//   `hanjadb import` imports (IsRegistered both ways, AddWord, no sync, a commit every 1,000
//   words) against SQLite making the same rows in its table of both directions over the word
//   list's rows (a presence check both ways, the next position, two inserts; synchronous=OFF,
//   a commit every 1,000 words); then the look-ups of the word list's Hangul keys with that user
//   dictionary against libhangul.
// - `hanjadb build` of the word list copied N times, in a process of its own: time, peak
//   resident memory (wait4), file size.
//
// Rounds: each comparison runs its two sides on the same slice of the work in every round, the
// side that goes first alternating; the figures are the median of the per-round times and the
// minimum, median and maximum of the per-round ratios (ours / peer). --side hanjadb or peer runs
// one side of each comparison alone (the other counts as 1 s), for profiling that side.

#include <hangul.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dictionary_set/dictionary_set.h"
#include "storage/dictionary_builder.h"
#include "synthetic_words.h"

extern char** environ;

namespace hanjadb::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Per-round times of both sides and their ratios.
struct Paired {
  std::vector<double> ours, peer, ratio;
  void Add(double o, double p) {
    ours.push_back(o);
    peer.push_back(p);
    ratio.push_back(o / p);
  }
  std::string Ratios() const {
    char s[96];
    std::snprintf(s, sizeof s, "%.3f / %.3f / %.3f", *std::min_element(ratio.begin(), ratio.end()),
                  Median(ratio), *std::max_element(ratio.begin(), ratio.end()));
    return s;
  }
};

// Runs both sides of a comparison over rounds slices of n items: ours(from, to) and peer(from,
// to) each return their time for items [from, to).
// Which sides of each comparison run.
enum class Side { kBoth, kOurs, kPeer };

Paired Interleave(std::size_t n, int rounds, Side side,
                  const std::function<double(std::size_t, std::size_t)>& ours,
                  const std::function<double(std::size_t, std::size_t)>& peer) {
  Paired p;
  auto runOurs = [&](std::size_t from, std::size_t to) {
    return side == Side::kPeer ? 1.0 : ours(from, to);
  };
  auto runPeer = [&](std::size_t from, std::size_t to) {
    return side == Side::kOurs ? 1.0 : peer(from, to);
  };
  for (int r = 0; r < rounds; ++r) {
    std::size_t from = n * r / rounds, to = n * (r + 1) / rounds;
    double o, q;
    if (r % 2 == 0) {
      o = runOurs(from, to);
      q = runPeer(from, to);
    } else {
      q = runPeer(from, to);
      o = runOurs(from, to);
    }
    p.Add(o / static_cast<double>(to - from), q / static_cast<double>(to - from));
  }
  return p;
}

[[noreturn]] void Die(const std::string& why) {
  std::cerr << "bench: " << why << "\n";
  std::exit(2);
}

std::vector<int> Numbers(const std::string& list) {
  std::vector<int> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) out.push_back(std::atoi(item.c_str()));
  }
  return out;
}

struct Options {
  std::string words = "/usr/share/libhangul/hanja/hanja.txt";
  fs::path work;
  std::string tool;
  int rounds = 7;
  std::vector<int> mainCopies = {1, 10};
  std::vector<int> userWords = {100000, 1000000};
  std::vector<int> buildCopies;
  std::uint32_t chainIndexAfter = CChainIndex::kAutomatic;  // of every dictionary opened
  bool views = true;                                        // whether the main one is mapped
  Side side = Side::kBoth;
};

void PrintRow(const std::string& what, const std::string& ours, const std::string& peer,
              const std::string& ratios, const std::string& target) {
  std::printf("| %-58s | %14s | %14s | %-23s | %-14s |\n", what.c_str(), ours.c_str(),
              peer.c_str(), ratios.c_str(), target.c_str());
  std::fflush(stdout);
}

std::string Micros(double seconds) {
  char s[32];
  std::snprintf(s, sizeof s, "%.3f us", seconds * 1e6);
  return s;
}

std::string Verdict(const Paired& p, double target) {
  char s[48];
  std::snprintf(s, sizeof s, "<= %.2f %s", target, Median(p.ratio) <= target ? "met" : "MISSED");
  return s;
}

// The main dictionary made from lines as `hanjadb build --initial-sound-rule=none` makes it.
void BuildMain(const std::vector<WordPair>& pairs, int copies, const fs::path& file) {
  CDictionaryBuilder builder;
  for (int c = 0; c < copies; ++c) {
    for (const auto& [w, cp] : pairs) builder.Add(CopyOf(w, c), CopyOf(cp, c));
  }
  for (int c = 0; c < copies; ++c) {
    for (const auto& [w, cp] : pairs) builder.Add(CopyOf(cp, c), CopyOf(w, c));
  }
  std::u16string path = file.u16string();
  if (!builder.WriteFile(path.c_str())) Die("cannot write " + file.string());
}

// The Hangul keys of copies of the pairs (their words and counterparts that are Hangul), each
// once, shuffled with a fixed seed.
std::vector<std::u16string> HangulKeys(const std::vector<WordPair>& pairs, int copies) {
  std::vector<std::u16string> keys;
  for (int c = 0; c < copies; ++c) {
    for (const auto& [w, cp] : pairs) {
      for (const std::u16string* s : {&w, &cp}) {
        if ((*s)[0] >= 0xAC00 && (*s)[0] <= 0xD7A3) keys.push_back(CopyOf(*s, c));
      }
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::uint64_t state = 12345;
  for (std::size_t i = keys.size(); i > 1; --i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    std::swap(keys[i - 1], keys[(state >> 33) % i]);
  }
  return keys;
}

// Look-ups of keys in set against libhangul's table of list, interleaved.
Paired CompareLookups(CDictionarySet& set, HanjaTable* table, Side side,
                      const std::vector<std::u16string>& keys, int rounds,
                      std::size_t* answered) {
  std::vector<std::string> utf8;
  utf8.reserve(keys.size());
  for (const auto& k : keys) utf8.push_back(Utf8(k));
  std::size_t units = 0, bytes = 0, found = 0;
  auto ours = [&](std::size_t from, std::size_t to) {
    auto t0 = Clock::now();
    for (std::size_t i = from; i < to; ++i) {
      const ValueUnit* list = set.GetCandidates(keys[i].c_str(), 0);
      if (list != nullptr) {
        ++found;
        units += UnitLength(list);
      }
    }
    return Seconds(Clock::now() - t0);
  };
  auto theirs = [&](std::size_t from, std::size_t to) {
    auto t0 = Clock::now();
    for (std::size_t i = from; i < to; ++i) {
      HanjaList* list = hanja_table_match_exact(table, utf8[i].c_str());
      int n = hanja_list_get_size(list);
      for (int j = 0; j < n; ++j) bytes += std::strlen(hanja_list_get_nth_value(list, j));
      hanja_list_delete(list);
    }
    return Seconds(Clock::now() - t0);
  };
  ours(0, keys.size());  // warm: every page and every chain index made once
  theirs(0, keys.size());
  found = 0;
  Paired p = Interleave(keys.size(), rounds, side, ours, theirs);
  *answered = found;
  if (units == 0 || bytes == 0) Die("no values read");
  return p;
}

void MainScaling(const Options& o, const std::vector<WordPair>& pairs) {
  for (int copies : o.mainCopies) {
    fs::path list = o.work / ("words-" + std::to_string(copies) + ".txt");
    fs::path dic = o.work / ("main-" + std::to_string(copies) + ".dic");
    std::size_t lines = WriteCopies(pairs, copies, true, list.string());
    BuildMain(pairs, copies, dic);
    std::vector<std::u16string> keys = HangulKeys(pairs, copies);
    HanjaTable* table = hanja_table_load(list.c_str());
    if (table == nullptr) Die("hanja_table_load failed on " + list.string());
    CDictionarySet set;
    set.options.sync = SyncLevel::kNone;
    set.options.chainIndexAfter = o.chainIndexAfter;
    set.options.views = o.views;
    fs::path user = o.work / "empty-user.dic";
    fs::remove(user);
    if (set.Open(dic.u16string().c_str(), user.u16string().c_str()) != Result::kOk) {
      Die("cannot open " + dic.string());
    }
    std::size_t answered = 0;
    Paired p = CompareLookups(set, table, o.side, keys, o.rounds, &answered);
    char what[160];
    std::snprintf(what, sizeof what, "main x%d (%zu lines, %zu Hangul keys, %ju bytes)", copies,
                  lines, keys.size(), static_cast<std::uintmax_t>(fs::file_size(dic)));
    PrintRow(what, Micros(Median(p.ours)), Micros(Median(p.peer)), p.Ratios(),
             copies == 10 ? Verdict(p, 0.5) : "");
    std::printf("|   answered %zu of %zu; chain index %zu chains, %zu bytes%*s|\n", answered,
                keys.size(), set.main.chainIndex().chains(),
                set.main.chainIndex().bytes(), 40, "");
    set.CloseAll();
    hanja_table_delete(table);
    fs::remove(list);
    fs::remove(dic);
    fs::remove(user);
    fs::remove(user.string() + "-journal");
  }
}

// SQLite with the word list's rows of both directions, ready for the import.
sqlite3* SqliteOverMain(const std::vector<WordPair>& pairs, const fs::path& file) {
  fs::remove(file);
  fs::remove(file.string() + "-journal");
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) Die("sqlite open");
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE words(key TEXT NOT NULL, position INTEGER NOT NULL, value TEXT NOT "
               "NULL, PRIMARY KEY(key, position)) WITHOUT ROWID",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO words VALUES(?, ?, ?)", -1, &insert, nullptr);
  std::map<std::string, int> next;
  auto add = [&](const std::string& k, const std::string& v) {
    sqlite3_bind_text(insert, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 2, next[k]++);
    sqlite3_bind_text(insert, 3, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  };
  for (const auto& [w, c] : pairs) add(Utf8(w), Utf8(c));
  for (const auto& [w, c] : pairs) add(Utf8(c), Utf8(w));
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  // The index a presence check of (key, value) uses.
  sqlite3_exec(db, "CREATE INDEX pairs ON words(key, value)", nullptr, nullptr, nullptr);
  return db;
}

void UserScaling(const Options& o, const std::vector<WordPair>& pairs) {
  fs::path mainDic = o.work / "main-1.dic";
  fs::path list = o.work / "words-1.txt";
  WriteCopies(pairs, 1, true, list.string());
  BuildMain(pairs, 1, mainDic);
  HanjaTable* table = hanja_table_load(list.c_str());
  if (table == nullptr) Die("hanja_table_load failed");
  std::vector<std::u16string> keys = HangulKeys(pairs, 1);
  for (int count : o.userWords) {
    std::vector<WordPair> fresh = NewPairs(pairs, static_cast<std::size_t>(count), 99);
    fs::path user = o.work / ("user-" + std::to_string(count) + ".dic");
    fs::path sqliteFile = o.work / "import.sqlite";
    for (const char* suffix : {"", "-journal", "-base", "-base-journal"}) {
      fs::remove(user.string() + suffix);
    }
    sqlite3* db = SqliteOverMain(pairs, sqliteFile);

    // Import, 1,000 words to a transaction on both sides.
    constexpr std::size_t kGroup = 1000;
    CDictionarySet set;
    set.options.sync = SyncLevel::kNone;
    set.options.chainIndexAfter = o.chainIndexAfter;
    if (set.Open(mainDic.u16string().c_str(), user.u16string().c_str()) != Result::kOk) {
      Die("cannot open the dictionaries");
    }
    std::size_t added = 0, inserted = 0;
    auto ours = [&](std::size_t from, std::size_t to) {
      auto t0 = Clock::now();
      for (std::size_t g = from; g < to; g += kGroup) {
        if (set.BeginEdits() != Result::kOk) Die("cannot begin editing");
        for (std::size_t i = g; i < std::min(to, g + kGroup); ++i) {
          const auto& [w, c] = fresh[i];
          if (set.IsRegistered(w.c_str(), c.c_str(), 0) != 0 ||
              set.IsRegistered(c.c_str(), w.c_str(), 0) != 0) {
            continue;
          }
          if (set.AddWord(w.c_str(), c.c_str()) == Result::kOk) ++added;
        }
        if (set.EndEdits(Result::kOk) != Result::kOk) Die("cannot commit");
      }
      return Seconds(Clock::now() - t0);
    };
    sqlite3_stmt *has = nullptr, *last = nullptr, *insert = nullptr;
    sqlite3_prepare_v2(db, "SELECT 1 FROM words WHERE key = ? AND value = ?", -1, &has, nullptr);
    sqlite3_prepare_v2(db, "SELECT COALESCE(MAX(position) + 1, 0) FROM words WHERE key = ?", -1,
                       &last, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO words VALUES(?, ?, ?)", -1, &insert, nullptr);
    auto present = [&](const std::string& k, const std::string& v) {
      sqlite3_bind_text(has, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
      sqlite3_bind_text(has, 2, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
      bool found = sqlite3_step(has) == SQLITE_ROW;
      sqlite3_reset(has);
      return found;
    };
    auto append = [&](const std::string& k, const std::string& v) {
      sqlite3_bind_text(last, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
      sqlite3_step(last);
      int position = sqlite3_column_int(last, 0);
      sqlite3_reset(last);
      sqlite3_bind_text(insert, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
      sqlite3_bind_int(insert, 2, position);
      sqlite3_bind_text(insert, 3, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) Die("sqlite insert");
      sqlite3_reset(insert);
    };
    auto theirs = [&](std::size_t from, std::size_t to) {
      auto t0 = Clock::now();
      for (std::size_t g = from; g < to; g += kGroup) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (std::size_t i = g; i < std::min(to, g + kGroup); ++i) {
          std::string w = Utf8(fresh[i].first), c = Utf8(fresh[i].second);
          if (present(w, c) || present(c, w)) continue;
          append(w, c);
          append(c, w);
          ++inserted;
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      }
      return Seconds(Clock::now() - t0);
    };
    Paired imported = Interleave(fresh.size(), o.rounds, o.side, ours, theirs);
    sqlite3_finalize(has);
    sqlite3_finalize(last);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    char what[160];
    std::snprintf(what, sizeof what, "import of %d words (%zu / %zu added), per word", count,
                  added, inserted);
    PrintRow(what, Micros(Median(imported.ours)), Micros(Median(imported.peer)),
             imported.Ratios(), count == 1000000 ? Verdict(imported, 1.0) : "");
    set.CloseAll();

    // Look-ups once the file's stamp can be trusted (its modification time two seconds past).
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    CDictionarySet reader;
    reader.options.chainIndexAfter = o.chainIndexAfter;
    reader.options.views = o.views;
    if (reader.Open(mainDic.u16string().c_str(), user.u16string().c_str()) != Result::kOk) {
      Die("cannot open the dictionaries again");
    }
    std::size_t answered = 0;
    Paired p = CompareLookups(reader, table, o.side, keys, o.rounds, &answered);
    std::snprintf(what, sizeof what, "look-ups with %d user words (%ju bytes)", count,
                  static_cast<std::uintmax_t>(fs::file_size(user)));
    PrintRow(what, Micros(Median(p.ours)), Micros(Median(p.peer)), p.Ratios(),
             Verdict(p, count >= 1000000 ? 1.0 : 0.5));
    std::printf("|   chain index of the user dictionary: %zu chains, %zu bytes%*s|\n",
                reader.user.chainIndex().chains(), reader.user.chainIndex().bytes(), 60, "");
    reader.CloseAll();
    // The user dictionary, its journal, and its base record with its own journal.
    for (const char* suffix : {"", "-journal", "-base", "-base-journal"}) {
      fs::remove(user.string() + suffix);
    }
    fs::remove(sqliteFile);
  }
  hanja_table_delete(table);
  fs::remove(list);
  fs::remove(mainDic);
}

void BuildScaling(const Options& o, const std::vector<WordPair>& pairs) {
  if (o.tool.empty()) return;
  for (int copies : o.buildCopies) {
    fs::path list = o.work / ("build-" + std::to_string(copies) + ".txt");
    fs::path dic = o.work / ("build-" + std::to_string(copies) + ".dic");
    std::size_t lines = WriteCopies(pairs, copies, false, list.string());
    std::vector<std::string> args = {o.tool, "--quiet", "build", dic.string(), list.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto t0 = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, o.tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      Die("cannot start " + o.tool);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    double seconds = Seconds(Clock::now() - t0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("hanjadb build failed");
    char what[160], peak[32], time[32];
    std::snprintf(what, sizeof what, "hanjadb build x%d (%zu lines, %ju bytes out)", copies, lines,
                  static_cast<std::uintmax_t>(fs::file_size(dic)));
    std::snprintf(peak, sizeof peak, "%.0f MiB", usage.ru_maxrss / 1024.0);
    std::snprintf(time, sizeof time, "%.1f s", seconds);
    PrintRow(what, peak, time, "", copies == 100 ? (usage.ru_maxrss <= 1536 * 1024
                                                        ? "<= 1.5 GiB met"
                                                        : "<= 1.5 GiB MISSED")
                                                 : "");
    fs::remove(list);
    fs::remove(dic);
  }
}

}  // namespace
}  // namespace hanjadb::bench

int main(int argc, char** argv) {
  using namespace hanjadb::bench;
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--words") {
      o.words = v;
    } else if (a == "--work") {
      o.work = v;
    } else if (a == "--tool") {
      o.tool = v;
    } else if (a == "--rounds") {
      o.rounds = std::max(1, std::atoi(v.c_str()));
    } else if (a == "--main-copies") {
      o.mainCopies = Numbers(v);
    } else if (a == "--user-words") {
      o.userWords = Numbers(v);
    } else if (a == "--build-copies") {
      o.buildCopies = Numbers(v);
    } else if (a == "--side") {
      if (v != "both" && v != "hanjadb" && v != "peer") Die("--side is both, hanjadb or peer");
      o.side = v == "hanjadb" ? Side::kOurs : v == "peer" ? Side::kPeer : Side::kBoth;
    } else if (a == "--views") {
      o.views = v != "0";
    } else if (a == "--chain-index-after") {
      o.chainIndexAfter = v == "never" ? hanjadb::CChainIndex::kNever
                                       : static_cast<std::uint32_t>(std::atoi(v.c_str()));
    } else {
      Die("unknown option " + a);
    }
  }
  if (o.work.empty()) Die("--work DIR is required");
  std::vector<WordPair> pairs = ReadPairs(o.words);
  std::printf("| %-58s | %14s | %14s | %-23s | %-14s |\n", "measure", "HanjaDB", "peer",
              "ratio min / median / max", "target");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(60, '-').c_str(), std::string(16, '-').c_str(),
              std::string(16, '-').c_str(), std::string(25, '-').c_str(),
              std::string(16, '-').c_str());
  MainScaling(o, pairs);
  UserScaling(o, pairs);
  BuildScaling(o, pairs);
  return 0;
}
