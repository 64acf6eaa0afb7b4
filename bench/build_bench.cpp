// Building a main dictionary from the whole libhangul word list against importing the same pairs
// into SQLite: time and file size, side by side in one run.
//
//   hanjadb_build_bench [--words FILE] [--work DIR] [--runs N]
//
// Both sides start from the parsed word list in memory (the pairs of valid lines, in file
// order). Ours: the bulk builder takes each pair in both directions (dropping repeats) and writes
// the file. SQLite: one transaction inserting every (key, position, value) of the same lists into
// a WITHOUT ROWID table keyed by (key, position); the lists themselves (repeats dropped,
// positions counted) are made before the clock starts. SQLite runs with its default settings,
// and once more with synchronous=OFF, since the builder does not sync its file.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "storage/dictionary_builder.h"
#include "text.h"
#include "word_list.h"

namespace {

namespace fs = std::filesystem;
using hanjadb::tool::SourcePair;

struct Row {
  std::string key;
  int position;
  std::string value;
};

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "sqlite: %s: %s\n", what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  std::exit(1);
}

// The rows of both directions, each list in the order the builder uses: a word's own
// counterparts first, then the words naming it, without repeats.
std::vector<Row> Rows(const std::vector<SourcePair>& pairs) {
  std::unordered_map<std::u16string, std::vector<std::u16string>> lists;
  std::vector<std::u16string> order;
  std::unordered_set<std::u16string> seen;
  auto add = [&](const std::u16string& k, const std::u16string& v) {
    if (!seen.insert(k + u'\t' + v).second) return;
    auto [it, fresh] = lists.try_emplace(k);
    if (fresh) order.push_back(k);
    it->second.push_back(v);
  };
  for (const SourcePair& p : pairs) add(p.word, p.counterpart);
  for (const SourcePair& p : pairs) add(p.counterpart, p.word);
  std::vector<Row> rows;
  for (const std::u16string& k : order) {
    const auto& values = lists[k];
    for (std::size_t i = 0; i < values.size(); ++i) {
      rows.push_back(
          {hanjadb::tool::ToUtf8(k), static_cast<int>(i), hanjadb::tool::ToUtf8(values[i])});
    }
  }
  return rows;
}

double BuildOurs(const std::vector<SourcePair>& pairs, const fs::path& file) {
  auto start = std::chrono::steady_clock::now();
  hanjadb::CDictionaryBuilder builder;
  for (const SourcePair& p : pairs) builder.Add(p.word, p.counterpart);
  for (const SourcePair& p : pairs) builder.Add(p.counterpart, p.word);
  std::u16string path = hanjadb::tool::ApiPath(file);
  if (!builder.WriteFile(path.c_str())) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    std::exit(1);
  }
  return Seconds(std::chrono::steady_clock::now() - start);
}

double ImportSqlite(const std::vector<Row>& rows, const fs::path& file, bool sync) {
  fs::remove(file);
  fs::remove(file.string() + "-journal");
  auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  Check(sqlite3_open(file.c_str(), &db), db, "open");
  if (!sync)
    Check(sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr), db, "pragma");
  Check(sqlite3_exec(db,
                     "CREATE TABLE words(key TEXT NOT NULL, position INTEGER NOT NULL, "
                     "value TEXT NOT NULL, PRIMARY KEY(key, position)) WITHOUT ROWID",
                     nullptr, nullptr, nullptr),
        db, "create");
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO words VALUES (?, ?, ?)", -1, &insert, nullptr), db,
        "prepare");
  for (const Row& r : rows) {
    sqlite3_bind_text(insert, 1, r.key.data(), static_cast<int>(r.key.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 2, r.position);
    sqlite3_bind_text(insert, 3, r.value.data(), static_cast<int>(r.value.size()), SQLITE_STATIC);
    Check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
  return Seconds(std::chrono::steady_clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path words = "/usr/share/libhangul/hanja/hanja.txt";
  fs::path work = fs::temp_directory_path();
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--words") {
      words = argv[i + 1];
    } else if (option == "--work") {
      work = argv[i + 1];
    } else if (option == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  std::vector<SourcePair> pairs;
  std::vector<hanjadb::tool::SourceIssue> issues;
  if (!hanjadb::tool::ReadWordList(words, &pairs, &issues)) {
    std::fprintf(stderr, "cannot read %s\n", words.c_str());
    return 2;
  }
  std::vector<Row> rows = Rows(pairs);
  fs::path ours = work / "build_bench.dic";
  fs::path theirs = work / "build_bench.sqlite";

  std::vector<double> tOurs, tSqlite, tSqliteNoSync;
  for (int r = 0; r < runs; ++r) {
    tOurs.push_back(BuildOurs(pairs, ours));
    tSqlite.push_back(ImportSqlite(rows, theirs, true));
    tSqliteNoSync.push_back(ImportSqlite(rows, theirs, false));
  }
  auto sizeOurs = fs::file_size(ours);
  auto sizeSqlite = fs::file_size(theirs);
  std::printf("word list: %s, %zu valid lines (%zu skipped), %zu values in both directions\n",
              words.c_str(), pairs.size(), issues.size(), rows.size());
  std::printf("median of %d runs          time (s)   file (bytes)\n", runs);
  std::printf("hanjadb builder            %8.3f   %12ju\n", Median(tOurs),
              static_cast<std::uintmax_t>(sizeOurs));
  std::printf("SQLite, default settings   %8.3f   %12ju\n", Median(tSqlite),
              static_cast<std::uintmax_t>(sizeSqlite));
  std::printf("SQLite, synchronous=OFF    %8.3f   %12ju\n", Median(tSqliteNoSync),
              static_cast<std::uintmax_t>(sizeSqlite));
  std::printf("ratio (ours / SQLite default): time %.2f, size %.2f\n",
              Median(tOurs) / Median(tSqlite),
              static_cast<double>(sizeOurs) / static_cast<double>(sizeSqlite));
  fs::remove(ours);
  fs::remove(theirs);
  return 0;
}
