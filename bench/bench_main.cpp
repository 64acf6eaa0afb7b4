// hanjadb_bench: measures look-ups and edits of a main dictionary built from the whole word list
// against libhangul, SQLite and the I/O floor, and prints one table.
//
//   hanjadb_bench --library libKvoMavid.so --words hanja.txt --work DIR [--main main.dic]
//                 [--edits N] [--passes N] [--seed N] [--only edits]
//
// Without --main, the main dictionary is built from the word list into DIR/main.dic.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "edit_bench.h"
#include "lookup_bench.h"
#include "sqlite_peer.h"
#include "storage/dictionary_builder.h"
#include "subject.h"

namespace hanjadb::bench {
namespace {

std::string SelfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  return buf;
}

[[noreturn]] void Usage() {
  std::cerr << "usage: hanjadb_bench --library LIB --words hanja.txt --work DIR [--main MAIN.dic]"
               " [--edits N] [--passes N] [--seed N] [--only edits]\n";
  std::exit(2);
}

// The main dictionary: every pair of the word list in both directions, through the bulk writer
// that `hanjadb build` uses.
void BuildMain(const WordList& w, const std::string& path) {
  CDictionaryBuilder builder;
  for (const Pair& p : w.pairs) {
    builder.Add(p.hangul, p.hanja);
    builder.Add(p.hanja, p.hangul);
  }
  std::u16string wide = WidePath(path);
  if (!builder.WriteFile(wide.c_str())) {
    std::cerr << "bench: cannot write " << path << "\n";
    std::exit(2);
  }
}

std::string Ratio(double ours, double peer, int decimals = 2) {
  if (peer <= 0 || ours < 0) return "n/a";
  return Fixed(ours / peer, decimals);
}

std::string Verdict(bool met) { return met ? " met" : " MISSED"; }

std::string Kib(std::int64_t bytes) { return Fixed(static_cast<double>(bytes) / 1024.0, 1); }

std::string Count(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string Spread(const Stats& s) { return Fixed(s.p50, 2) + " / " + Fixed(s.p99, 2); }

int Run(int argc, char** argv) {
  Setup setup;
  std::size_t edits = 100000;
  std::uint32_t seed = 20240607;
  bool onlyEdits = false;  // --only edits: the word edits alone, without look-ups and opening
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) Usage();
    std::string v = argv[++i];
    if (a == "--library") {
      setup.library = v;
    } else if (a == "--main") {
      setup.mainDic = v;
    } else if (a == "--words") {
      setup.wordsPath = v;
    } else if (a == "--work") {
      setup.workDir = v;
    } else if (a == "--edits") {
      edits = std::strtoul(v.c_str(), nullptr, 10);
    } else if (a == "--passes") {
      setup.passes = std::max(1, std::atoi(v.c_str()));
    } else if (a == "--only" && v == "edits") {
      onlyEdits = true;
    } else if (a == "--seed") {
      seed = static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else {
      Usage();
    }
  }
  if (setup.library.empty() || setup.wordsPath.empty() || setup.workDir.empty()) Usage();
  setup.self = SelfPath();

  std::cerr << "bench: reading " << setup.wordsPath << "\n";
  WordList w = LoadWordList(setup.wordsPath, seed);
  if (setup.mainDic.empty()) {
    setup.mainDic = setup.workDir + "/main.dic";
    std::cerr << "bench: building " << setup.mainDic << "\n";
    BuildMain(w, setup.mainDic);
  }
  std::string userDic = setup.workDir + "/lookup-user.dic";
  std::remove(userDic.c_str());

  LookupFigures ours;
  FloorFigures floor;
  PeerLookup hangul;
  Stats sqlite;
  OpenFigures open;
  if (!onlyEdits) {
    std::cerr << "bench: GetCandidates through the interface\n";
    ours = MeasureLookups(setup, userDic, w);
    std::cerr << "bench: I/O floor\n";
    floor = MeasureFloor(setup, userDic, w);
    std::cerr << "bench: libhangul\n";
    hangul = MeasureLibhangul(setup, w);
    std::cerr << "bench: SQLite look-ups\n";
    std::string sqlitePath = setup.workDir + "/words.sqlite";
    CreateSqliteWords(sqlitePath, w);
    Stats sqliteHangul;
    sqlite = MeasureSqliteLookups(setup, sqlitePath, w, &sqliteHangul);
    std::cerr << "bench: opening and memory\n";
    open = MeasureOpen(setup, userDic, w);
  }
  std::cerr << "bench: " << edits << " word edits, ours and SQLite\n";
  EditFigures ed = MeasureEdits(setup, w, edits, seed);

  std::vector<Row> rows;
  const std::string L = "look-up (us)";
  std::string keys = Count(w.keys.size()) + " keys";
  std::string hangulKeys = Count(w.hangulKeys) + " Hangul keys";
  double r;

  r = ours.all.mean / floor.all.mean;
  rows.push_back({L, "GetCandidates mean, " + keys + " vs I/O floor", Fixed(ours.all.mean, 2),
                  Fixed(floor.all.mean, 2), Fixed(r, 2), "<= 1.2" + Verdict(r <= 1.2)});
  rows.push_back({L, "  p50 / p99 vs I/O floor", Spread(ours.all), Spread(floor.all), "", ""});
  rows.push_back({L, "  I/O floor without the 4-byte head reads", "",
                  Fixed(floor.allWithoutHeads, 2), "", ""});
  r = ours.hangul.mean / hangul.exact.mean;
  rows.push_back({L, "GetCandidates mean, " + hangulKeys + " vs hanja_table_match_exact",
                  Fixed(ours.hangul.mean, 2), Fixed(hangul.exact.mean, 2), Fixed(r, 2),
                  "<= 0.8" + Verdict(r <= 0.8)});
  rows.push_back({L, "  p50 / p99 vs hanja_table_match_exact", Spread(ours.hangul),
                  Spread(hangul.exact), "", ""});
  rows.push_back({L, "  I/O floor of the Hangul keys, with / without the 4-byte head reads",
                  Fixed(floor.hangul.mean, 2) + " / " + Fixed(floor.hangulWithoutHeads, 2), "", "",
                  ""});
  r = ours.all.mean / sqlite.mean;
  rows.push_back({L, "GetCandidates mean, " + keys + " vs SQLite defaults", Fixed(ours.all.mean, 2),
                  Fixed(sqlite.mean, 2), Fixed(r, 3), "<= 0.2" + Verdict(r <= 0.2)});
  rows.push_back({L, "  p50 / p99 vs SQLite defaults", Spread(ours.all), Spread(sqlite), "", ""});
  rows.push_back({L, "  keys answered", Count(ours.found), "", "", ""});

  const std::string O = "opening";
  r = open.openMicros / hangul.loadMicros;
  rows.push_back({O, "Open + first GetCandidates vs hanja_table_load (us)",
                  Fixed(open.openMicros, 1), Fixed(hangul.loadMicros, 0), Fixed(r, 5),
                  "<= 0.001" + Verdict(r <= 0.001)});
  rows.push_back({O, "resident memory growth after open (KiB)", Kib(open.rssGrowth),
                  Kib(open.peerRssGrowth), "", "<= 64" + Verdict(open.rssGrowth <= 64 * 1024)});
  rows.push_back({O, "  heap growth after open (KiB)", Kib(open.heapGrowth),
                  Kib(open.peerHeapGrowth), "", ""});
  rows.push_back({O, "  heap growth over a whole look-up pass (bytes)",
                  std::to_string(ours.heapGrowth), "", "", ""});

  const std::string R = "reads";
  rows.push_back(
      {R, "positioned reads per look-up (mean)", Fixed(floor.readsPerLookup, 2), "", "", ""});
  rows.push_back({R, "  bucket blocks / record blocks / 4-byte heads",
                  Fixed(floor.bucketReads, 2) + " / " + Fixed(floor.recordReads, 2) + " / " +
                      Fixed(floor.headReads, 2),
                  "", "", ""});
  rows.push_back({R, "  of which in the (empty) user dictionary",
                  Fixed(floor.userReadsPerLookup, 2), "", "", ""});
  rows.push_back({R, "positioned reads per block", Fixed(floor.readsPerBlock, 3), "", "",
                  "= 1" + Verdict(floor.readsPerBlock == 1.0 && floor.otherReads == 0)});
  rows.push_back({R, "locks / writes per look-up",
                  Fixed(floor.locksPerLookup, 2) + " / " + Fixed(floor.writesPerLookup, 2), "", "",
                  "0 / 0" + Verdict(floor.locksPerLookup == 0 && floor.writesPerLookup == 0)});

  if (onlyEdits) rows.clear();
  const std::string E = "editing (us)";
  for (int k = 0; k < kEditKinds; ++k) {
    r = ed.ours[k].mean / ed.sqlite[k].mean;
    rows.push_back({E,
                    std::string(EditKindName(k)) + " mean, no sync vs SQLite OFF (" +
                        Count(ed.count[k]) + " ops, " + Count(ed.oursDone[k]) + " returned 1)",
                    Fixed(ed.ours[k].mean, 1), Fixed(ed.sqlite[k].mean, 1), Fixed(r, 2),
                    "<= 0.5" + Verdict(r <= 0.5)});
    rows.push_back({E, "  p50 / p99", Fixed(ed.ours[k].p50, 1) + " / " + Fixed(ed.ours[k].p99, 1),
                    Fixed(ed.sqlite[k].p50, 1) + " / " + Fixed(ed.sqlite[k].p99, 1), "", ""});
  }
  for (int k = 0; k < kEditKinds; ++k) {
    r = ed.oursSynced[k].mean / ed.sqliteSynced[k].mean;
    rows.push_back({E,
                    std::string(EditKindName(k)) + ", sync normal vs SQLite synchronous=FULL (" +
                        Count(ed.syncedCount) + " ops of all kinds)",
                    Fixed(ed.oursSynced[k].mean, 1), Fixed(ed.sqliteSynced[k].mean, 1), Fixed(r, 2),
                    ""});
  }
  const std::string G = "file growth";
  double oursPerValue = ed.userValues == 0 ? 0 : static_cast<double>(ed.userBytes) / ed.userValues;
  double sqlitePerValue =
      ed.sqliteValues == 0 ? 0 : static_cast<double>(ed.sqliteBytes) / ed.sqliteValues;
  rows.push_back({G, "bytes per live value after " + Count(edits) + " edits",
                  Fixed(oursPerValue, 1), Fixed(sqlitePerValue, 1),
                  Ratio(oursPerValue, sqlitePerValue), ""});
  rows.push_back({G, "  file bytes / live values",
                  Count(static_cast<std::size_t>(ed.userBytes)) + " / " + Count(ed.userValues),
                  Count(static_cast<std::size_t>(ed.sqliteBytes)) + " / " + Count(ed.sqliteValues),
                  "", ""});
  rows.push_back({G, "  main dictionary bytes per value",
                  Fixed(static_cast<double>(ed.mainBytes) / ed.mainValues, 1), "", "", ""});

  const std::string K = "edit lock";
  rows.push_back({K, "lock + table reread + unlock per dictionary edit (us)",
                  Fixed(ed.lockCycleMicros, 2), "", "", ""});
  for (int k = 0; k < kEditKinds; ++k) {
    double cost = ed.locksPerOp[k] * ed.lockCycleMicros;
    rows.push_back({K,
                    std::string("  ") + EditKindName(k) +
                        ": locks / file calls per op; lock cost (us, share of the op)",
                    Fixed(ed.locksPerOp[k], 2) + " / " + Fixed(ed.fileCallsPerOp[k], 1) + "; " +
                        Fixed(cost, 1) + ", " + Fixed(100.0 * cost / ed.ours[k].mean, 0) + "%",
                    "", "", ""});
  }

  PrintTable(rows);
  return 0;
}

}  // namespace
}  // namespace hanjadb::bench

int main(int argc, char** argv) {
  using namespace hanjadb::bench;
  if (argc >= 2 && std::strcmp(argv[1], "--probe-open") == 0) {
    return ProbeOpen(std::vector<std::string>(argv + 2, argv + argc));
  }
  if (argc >= 2 && std::strcmp(argv[1], "--probe-libhangul") == 0) {
    return ProbeLibhangul(std::vector<std::string>(argv + 2, argv + argc));
  }
  return Run(argc, argv);
}
