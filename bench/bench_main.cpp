// hanjadb_bench: measures look-ups and edits of a main dictionary built from the whole word list
// against libhangul, SQLite, the I/O floor and the in-memory limit, on the mapped and the pread
// path, and prints one table.
//
//   hanjadb_bench --library libKvoMavid.so --words hanja.txt --work DIR [--main main.dic]
//                 [--edits N] [--rounds N] [--seed N] [--only edits|lookups|floor]
//
// Every comparison's two sides are timed in the same rounds, one after the other (see
// PairedRounds); a target is judged by the median of the per-round ratios.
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

// Path of the running binary, which Run keeps in setup.self so that the measurements can start
// this program again as a probe. Gives an empty string if the link cannot be read.
std::string SelfPath() {
  char buf[4096];
  // readlink writes no terminating NUL and returns only the length, so one byte of the buffer is
  // held back for the NUL stored below.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  return buf;
}

// Ends the process with status 2, the same status as a dictionary that cannot be written. Because
// it does not return, ParseArgs can call it in the middle of its loop and go on as if the input
// were good.
[[noreturn]] void Usage() {
  std::cerr << "usage: hanjadb_bench --library LIB --words hanja.txt --work DIR [--main MAIN.dic]"
               " [--edits N] [--rounds N] [--seed N] [--only edits|lookups|floor]\n";
  std::exit(2);
}

// The main dictionary: every pair of the word list in both directions, through the bulk writer
// that `hanjadb build` uses.
void BuildMain(const WordList& w, const std::string& path) {
  CDictionaryBuilder builder;
  for (const Pair& p : w.pairs) {
    // The key list of LoadWordList holds words from both sides of a pair, so each pair goes in
    // once per direction; with one direction only, the keys of the other side would find nothing.
    builder.Add(p.hangul, p.hanja);
    builder.Add(p.hanja, p.hangul);
  }
  std::u16string wide = WidePath(path);
  // The look-ups and edits that follow need this file, so a failed write ends the run instead of
  // leaving a table of empty answers.
  if (!builder.WriteFile(wide.c_str())) {
    std::cerr << "bench: cannot write " << path << "\n";
    std::exit(2);
  }
}

// A peer of zero or a negative figure of ours has no meaningful ratio and becomes "n/a".
// AddEditRows relies on this when SQLite holds no values: it passes 0 as the peer. Otherwise 30
// against 40 gives "0.75".
std::string Ratio(double ours, double peer, int decimals = 2) {
  if (peer <= 0 || ours < 0) return "n/a";
  return Fixed(ours / peer, decimals);
}

// Starts with a space because it is glued to the target text, as in "<= 1.05 met".
std::string Verdict(bool met) { return met ? " met" : " MISSED"; }

// Bytes as KiB with one decimal: 1536 becomes "1.5" and 65536 becomes "64.0".
std::string Kib(std::int64_t bytes) { return Fixed(static_cast<double>(bytes) / 1024.0, 1); }

// Writes a number with a comma between groups of three digits, by looking at how many digits are
// still to come.
std::string Count(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // For 1234567 the digits left are 6 at index 1 and 3 at index 4, which gives "1,234,567". The
    // test for i > 0 keeps a leading comma away from numbers such as 123, whose length is itself a
    // multiple of three.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// Fills one cell with two percentiles, so a p50 / p99 row shows the tail of single calls next to
// the means of the row above it.
std::string Spread(const Stats& s) { return Fixed(s.p50, 2) + " / " + Fixed(s.p99, 2); }

// Keys looked up under strace on the pread path: each system call costs tens of microseconds
// there, so a pass over every key would take minutes.
constexpr std::size_t kStracedPreadKeys = 20000;

// Keys counted under callgrind: each look-up runs some fifty times slower there.
constexpr std::size_t kCallgrindKeys = 100000;

// Everything the table shows, from one run.
struct Figures {
  // Defaults for --edits and --seed. The seed orders the look-up keys and is also handed to
  // MeasureEdits, so two runs are comparable only if they share it.
  std::size_t edits = 100000;
  std::uint32_t seed = 20240607;
  bool onlyEdits = false;    // --only edits: the word edits alone, without look-ups and opening
  bool onlyLookups = false;  // --only lookups: the look-ups alone
  LookupFigures look;
  // The four figures from here start at -1, which stands for "not measured" and is printed as
  // "n/a". A start value of 0 would pass for a perfect result in the system call row.
  double mappedSyscalls = -1;  // strace, steady pass over every key
  double preadSyscalls = -1;   // strace, steady pass over kStracedPreadKeys keys
  double instructions = -1;    // callgrind, per look-up, mapped GetCandidates
  double readerInstructions = -1;  // the same for the minimal reader
  OpenFigures openMapped;
  OpenFigures openPread;
  MemoryFigures memoryMapped;  // Open + a pass over every key
  MemoryFigures memoryPread;
  // Filled by MeasureEdits only. It keeps its initial values under --only lookups and --only
  // floor, and Run leaves the edit rows out in those cases.
  EditFigures ed;
};

// Reads the options into *setup and *fig; exits with the usage on a bad command line.
void ParseArgs(int argc, char** argv, Setup* setup, Figures* fig) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Options come strictly in pairs of name and value. A name at the end of the line has no value
    // and ends in the usage text, before argv is read past its last argument.
    if (i + 1 >= argc) Usage();
    std::string v = argv[++i];
    if (a == "--library") {
      setup->library = v;
    } else if (a == "--main") {
      setup->mainDic = v;
    } else if (a == "--words") {
      setup->wordsPath = v;
    } else if (a == "--work") {
      setup->workDir = v;
    } else if (a == "--edits") {
      fig->edits = std::strtoul(v.c_str(), nullptr, 10);
    } else if (a == "--rounds" || a == "--passes") {
      // atoi gives 0 for text that is no number, so both "--rounds 0" and "--rounds abc" end up as
      // one round. --passes is accepted as a second name for the same setting.
      setup->rounds = std::max(1, std::atoi(v.c_str()));
    } else if (a == "--only" && v == "edits") {
      fig->onlyEdits = true;
    } else if (a == "--only" && v == "lookups") {
      fig->onlyLookups = true;
    } else if (a == "--only" && v == "floor") {
      // The floor run is a narrower look-up run, so it sets both flags: onlyLookups makes
      // MeasureAll return early and Run drop the edit rows, while floorOnly cuts the look-up part
      // down further.
      fig->onlyLookups = true;
      setup->floorOnly = true;
    } else if (a == "--seed") {
      fig->seed = static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else {
      // Reached by an unknown option and also by --only with a value other than the three above,
      // since those branches test name and value together.
      Usage();
    }
  }
  // --main is not demanded here: an empty mainDic tells Run to build the dictionary itself.
  if (setup->library.empty() || setup->wordsPath.empty() || setup->workDir.empty()) Usage();
}

// Collects all that concerns look-ups: the timed comparisons first, then the counts taken under
// strace and callgrind. In a floor run the strace part is skipped and its two figures stay at -1,
// but instructions are still counted because that table shows them.
void MeasureReads(const Setup& setup, const std::string& userDic, const WordList& w, Figures* fig) {
  fig->look = MeasureLookups(setup, userDic, w);
  if (!setup.floorOnly) {
    std::cerr << "bench: system calls per look-up (strace)\n";
    fig->mappedSyscalls = SystemCallsPerLookup(setup, userDic, true, w.keys.size());
    // Only the pread path gets the smaller number of keys; the mapped pass above covers the whole
    // key list.
    fig->preadSyscalls = SystemCallsPerLookup(setup, userDic, false, kStracedPreadKeys);
  }
  std::cerr << "bench: instructions per look-up (callgrind)\n";
  // A short word list may have fewer keys than the limit. AddInstructionRows repeats this same
  // minimum for its label, so the two must be changed together.
  std::size_t keys = std::min(kCallgrindKeys, w.keys.size());
  // The bool picks the side: false counts our GetCandidates, true the minimal reader. Both get the
  // same number of keys, which makes the two figures divisible by each other.
  fig->instructions = InstructionsPerLookup(setup, userDic, false, keys);
  fig->readerInstructions = InstructionsPerLookup(setup, userDic, true, keys);
}

// Runs the measurements that the flags ask for and stores them in *fig. Whatever it skips here
// must also be skipped in Run, or the table would show rows of initial values.
void MeasureAll(const Setup& setup, const WordList& w, Figures* fig) {
  std::string userDic = setup.workDir + "/lookup-user.dic";
  // The look-ups are meant to run beside an empty user dictionary, so a file left by an earlier
  // run is deleted first. The result is ignored because there is usually nothing to delete.
  std::remove(userDic.c_str());
  if (!fig->onlyEdits) {
    MeasureReads(setup, userDic, w, fig);
    // Leaves before opening, memory and edits, whose rows Run omits under the same flag.
    if (fig->onlyLookups) return;
    std::cerr << "bench: opening and memory\n";
    fig->openMapped = MeasureOpen(setup, userDic, w, true);
    fig->openPread = MeasureOpen(setup, userDic, w, false);
    fig->memoryMapped = MeasurePassMemory(setup, userDic, true);
    fig->memoryPread = MeasurePassMemory(setup, userDic, false);
  }
  std::cerr << "bench: " << fig->edits << " word edits, ours and SQLite\n";
  fig->ed = MeasureEdits(setup, w, fig->edits, fig->seed);
}

// A row "<what> ... vs <peer>": both sides' times, the median of the paired ratios and their
// spread, and the target (none when bound <= 0), judged by the median.
Row Versus(const std::string& section, const std::string& what, const Comparison& c,
           double bound, int decimals) {
  std::string target;
  // With a bound of 1.05 and a median of 1.04 the cell reads "<= 1.05 met". The unrounded median
  // is judged, so 1.051 is a miss although it is printed as 1.05.
  if (bound > 0) target = "<= " + Fixed(bound, decimals) + Verdict(c.ratio.median <= bound);
  // The ratio cell is the median of the per-round ratios and not the quotient of the two time
  // cells next to it, so the three numbers need not agree exactly.
  return {section,   what,   Fixed(c.ours, 2),
          Fixed(c.peer, 2), Fixed(c.ratio.median, decimals), target,
          SpreadText(c.ratio, decimals)};
}

// The comparison with the minimal reader. It is the whole look-up section of a --only floor run
// and the start of that section in a full table, where AddMappedRows calls it.
void AddFloorRows(const Figures& fig, const std::string& keys, const std::string& hangulKeys,
                  std::size_t keyCount, std::vector<Row>* rows) {
  const std::string L = "look-up (us)";
  const LookupFigures& f = fig.look;
  rows->push_back(Versus(L, "GetCandidates mean, mapped, " + keys + " vs the minimal reader",
                         f.mappedVsReader, 1.05, 2));
  // The means above come from paired rounds, while these percentiles come from separate per-call
  // samples. The ratio, target and spread cells are left out because there is no pairing to show.
  rows->push_back(
      {L, "  p50 / p99 vs the minimal reader", Spread(f.mappedCalls), Spread(f.readerCalls)});
  // A bound of 0 makes Versus leave the target empty, so this row informs without being judged.
  rows->push_back(Versus(L, "  " + hangulKeys + ", mapped vs the minimal reader",
                         f.hangulMappedVsReader, 0, 2));
  rows->push_back({L, "  p50 / p99, Hangul keys", Spread(f.hangulMappedCalls),
                   Spread(f.hangulReaderCalls)});
  // Shows how many answers agree: with 1,000 keys and 2 mismatches it prints "998 of 1,000" and
  // the target is missed. A speed ratio against the reader means little unless both return the
  // same lists.
  rows->push_back({L, "  keys whose list equals the minimal reader's",
                   Count(keyCount - f.readerMismatches) + " of " + Count(keyCount), "", "",
                   std::string("all") + Verdict(f.readerMismatches == 0)});
}

// Sets the mapped path against each peer in turn: the minimal reader, the in-memory limit,
// libhangul and SQLite. Rows with a bound of 0 give context only. libhangul is compared on Hangul
// keys alone.
void AddMappedRows(const Figures& fig, const std::string& keys, const std::string& hangulKeys,
                   std::size_t keyCount, std::vector<Row>* rows) {
  const std::string L = "look-up (us)";
  const LookupFigures& f = fig.look;
  AddFloorRows(fig, keys, hangulKeys, keyCount, rows);
  rows->push_back(Versus(L, "GetCandidates mean, mapped, " + keys + " vs the in-memory limit",
                         f.mappedVsLimit, 1.3, 2));
  rows->push_back(
      {L, "  p50 / p99 vs the in-memory limit", Spread(f.mappedCalls), Spread(f.limitCalls)});
  rows->push_back(Versus(L, "  " + hangulKeys + ", mapped vs the in-memory limit",
                         f.hangulMappedVsLimit, 0, 2));
  rows->push_back(Versus(L, "  " + keys + ", mapped vs the limit in huge pages (madvise)",
                         f.mappedVsHuge, 0, 2));
  rows->push_back(Versus(L, "  " + hangulKeys + ", mapped vs the limit in huge pages",
                         f.hangulMappedVsHuge, 0, 2));
  // Small ratios get three decimals here and in the SQLite rows; with two, 0.004 would be printed
  // as 0.00.
  rows->push_back(
      Versus(L, "GetCandidates mean, mapped, " + hangulKeys + " vs hanja_table_match_exact",
             f.hangulMappedVsLibhangul, 0.10, 3));
  rows->push_back({L, "  p50 / p99 vs hanja_table_match_exact", Spread(f.hangulMappedCalls),
                   Spread(f.libhangulCalls)});
  rows->push_back(Versus(L, "GetCandidates mean, mapped, " + keys + " vs SQLite defaults",
                         f.mappedVsSqlite, 0.03, 3));
  rows->push_back({L, "  p50 / p99 vs SQLite defaults", Spread(f.mappedCalls), Spread(f.sqliteCalls)});
  rows->push_back(Versus(L, "  vs SQLite mmap_size 256 MiB, one read transaction held",
                         f.mappedVsSqliteHeld, 0, 3));
  rows->push_back(Versus(L, "  " + hangulKeys + " vs SQLite mmap, read transaction held",
                         f.hangulMappedVsSqliteHeld, 0, 3));
}

// The same kind of comparison for the path without mapping, with its own peer, the I/O floor, and
// looser bounds against libhangul and SQLite than on the mapped path.
void AddPreadRows(const Figures& fig, const std::string& keys, const std::string& hangulKeys,
                  std::vector<Row>* rows) {
  const std::string L = "look-up (us)";
  const LookupFigures& f = fig.look;
  rows->push_back(Versus(L, "pread path (HANJADB_MMAP=0), " + keys + " vs I/O floor",
                         f.preadVsIoFloor, 1.2, 2));
  rows->push_back({L, "  p50 / p99 vs I/O floor", Spread(f.preadCalls), Spread(f.ioFloorCalls)});
  rows->push_back(Versus(L, "pread path, " + hangulKeys + " vs hanja_table_match_exact",
                         f.hangulPreadVsLibhangul, 0.8, 2));
  rows->push_back({L, "  p50 / p99 vs hanja_table_match_exact", Spread(f.hangulPreadCalls),
                   Spread(f.libhangulCalls)});
  rows->push_back(
      Versus(L, "pread path, " + keys + " vs SQLite defaults", f.preadVsSqlite, 0.2, 3));
  rows->push_back({L, "  p50 / p99 vs SQLite defaults", Spread(f.preadCalls), Spread(f.sqliteCalls)});
  // Every term is compared with the pread totals, so one common side ties the paths together.
  // These are sums over all keys: they reveal a lost or extra answer, but the key-by-key check is
  // the one in AddFloorRows.
  bool same = f.mapped.found == f.pread.found && f.mapped.units == f.pread.units &&
              f.limit.found == f.pread.found && f.limit.units == f.pread.units &&
              f.limitHuge.units == f.pread.units && f.reader.found == f.pread.found &&
              f.reader.units == f.pread.units;
  // Formats one path as found keys followed by value units in brackets, for example "1,200
  // (3,450)".
  auto answers = [](const Answers& a) { return Count(a.found) + " (" + Count(a.units) + ")"; };
  rows->push_back(
      {L, "  keys answered (value units): mapped / pread / in-memory limit / minimal reader",
       answers(f.mapped) + " / " + answers(f.pread) + " / " + answers(f.limit) + " / " +
           answers(f.reader),
       "", "", std::string("equal") + Verdict(same)});
}

void AddInstructionRows(const Figures& fig, std::size_t keyCount, std::vector<Row>* rows) {
  const std::string I = "instructions";
  std::string keys = Count(std::min(kCallgrindKeys, keyCount));
  // Both counts must be positive before they are divided. If one is unknown, its own cell says
  // "n/a" and the ratio cell stays empty.
  bool known = fig.instructions > 0 && fig.readerInstructions > 0;
  rows->push_back({I,
                   "per look-up (callgrind, first " + keys +
                       " keys): mapped GetCandidates vs the minimal reader",
                   fig.instructions > 0 ? Fixed(fig.instructions, 0) : "n/a",
                   fig.readerInstructions > 0 ? Fixed(fig.readerInstructions, 0) : "n/a",
                   known ? Fixed(fig.instructions / fig.readerInstructions, 2) : "", ""});
}

// Negative means the count could not be taken; 0 is a real result and is printed as "0.000".
std::string CallsPerLookup(double calls) { return calls < 0 ? "n/a" : Fixed(calls, 3); }

// Reports calls per look-up from three independent sources: strace sees all system calls,
// /proc/self/io only those of the read and write class, and the recording layer what the code asks
// of its file layer. Only the strace figure of the mapped path has a target.
void AddCallRows(const Figures& fig, const std::string& keys, std::vector<Row>* rows) {
  const std::string S = "system calls";
  // Zero is judged at the printed precision: anything below 0.0005 shows as 0.000 and counts as
  // met, which leaves room for a few stray calls over a long pass. The check for >= 0 keeps an
  // unmeasured -1 from passing.
  rows->push_back({S, "per look-up, steady pass (strace -f -c): mapped, " + keys,
                   CallsPerLookup(fig.mappedSyscalls), "", "",
                   "0" + Verdict(fig.mappedSyscalls >= 0 && fig.mappedSyscalls < 0.0005)});
  rows->push_back({S, "  pread path, first " + Count(kStracedPreadKeys) + " keys",
                   CallsPerLookup(fig.preadSyscalls), "", "", ""});
  rows->push_back(
      {S, "read/write-class calls per look-up (/proc/self/io): mapped / pread",
       CallsPerLookup(fig.look.mappedReadWriteCalls) + " / " +
           CallsPerLookup(fig.look.preadReadWriteCalls),
       "", "", ""});
  rows->push_back(
      {S, "file-layer calls per look-up (recording layer): mapped / pread",
       CallsPerLookup(fig.look.mappedFileCalls) + " / " +
           CallsPerLookup(fig.look.reads.fileCallsPerLookup),
       "", "", ""});
}

// "anonymous / file-backed" growth in KiB.
std::string AnonAndFile(const MemoryFigures& m) { return Kib(m.anon) + " / " + Kib(m.file); }

// The limit is 64 KiB, compared in bytes: 65536 still meets it and 65537 does not. A negative
// figure is not accepted as met.
std::string AnonTarget(const MemoryFigures& m) {
  return "<= 64" + Verdict(m.anon >= 0 && m.anon <= 64 * 1024);
}

// Writes the same block of rows twice, once for the mapped and once for the pread path, followed
// by one row for heap growth that holds both paths.
void AddOpenRows(const Figures& fig, std::vector<Row>* rows) {
  const std::string O = "opening";
  const OpenFigures* paths[2] = {&fig.openMapped, &fig.openPread};
  const char* names[2] = {"mapped", "pread path"};
  for (int i = 0; i < 2; ++i) {
    const OpenFigures& open = *paths[i];
    // Loading the libhangul table takes so much longer that the bound is 0.001, hence five
    // decimals for the ratio. Versus would print both times with two decimals, so the cells are
    // overwritten below with precision that suits their size.
    Row row = Versus(O, std::string("Open + first GetCandidates vs hanja_table_load (us), ") +
                            names[i],
                     open.open, 0.001, 5);
    row.ours = Fixed(open.open.ours, 1);
    row.peer = Fixed(open.open.peer, 0);
    rows->push_back(row);
    // The first look-up is not timed by itself here but derived: the total minus Open. A total of
    // 50.0 us with 42.0 us for Open gives "42.0 / 8.0".
    rows->push_back({O, "  of which Open / the first look-up (us)",
                     Fixed(open.openOnlyMicros, 1) + " / " +
                         Fixed(open.open.ours - open.openOnlyMicros, 1),
                     "", "", ""});
    rows->push_back({O, "  page faults of the first look-up, minor / major",
                     std::to_string(open.firstLookupFaults.minor) + " / " +
                         std::to_string(open.firstLookupFaults.major),
                     "", "", ""});
    // Kept apart from the first look-up because the cost of creating the mapping falls among these
    // calls; without this row that cost would not be visible in the opening figures.
    rows->push_back({O,
                     "  the next " + std::to_string(kFollowingLookups) +
                         " look-ups (a mapped open maps among them): us; faults minor / major",
                     Fixed(open.followingMicros, 1) + "; " +
                         std::to_string(open.followingFaults.minor) + " / " +
                         std::to_string(open.followingFaults.major),
                     "", "", ""});
    rows->push_back({O, "  resident growth after open (KiB): all", Kib(open.growth.rss),
                     Kib(open.peerGrowth.rss), "", ""});
    // Only anonymous growth is judged. File-backed pages belong to the page cache and can be
    // shared or dropped by the kernel, so they are shown without a target.
    rows->push_back({O, "    anonymous / file-backed", AnonAndFile(open.growth),
                     AnonAndFile(open.peerGrowth), "", AnonTarget(open.growth)});
    rows->push_back({O, "    heap", Kib(open.growth.heap), Kib(open.peerGrowth.heap), "", ""});
  }
  rows->push_back(
      {O, "heap growth over a whole look-up pass (bytes), mapped / pread",
       std::to_string(fig.look.mappedHeapGrowth) + " / " +
           std::to_string(fig.look.preadHeapGrowth),
       "", "", ""});
}

// Unlike the growth in the opening rows, this is taken after a whole pass over the keys, so memory
// that builds up with use shows here. It is held to the same anonymous limit.
void AddMemoryRows(const Figures& fig, const std::string& keys, std::vector<Row>* rows) {
  const std::string M = "memory";
  const MemoryFigures* paths[2] = {&fig.memoryMapped, &fig.memoryPread};
  const char* names[2] = {"mapped", "pread path"};
  for (int i = 0; i < 2; ++i) {
    rows->push_back(
        {M,
         "Open + a pass over " + keys + ", " + names[i] + ": anonymous / file-backed growth (KiB)",
         AnonAndFile(*paths[i]), "", "", AnonTarget(*paths[i])});
  }
}

// Breaks down the reads of the pread path by what they fetch, and checks the promises that a
// look-up makes: one read per block, no lock and no write.
void AddReadRows(const ReadFigures& floor, std::vector<Row>* rows) {
  const std::string R = "reads";
  rows->push_back({R, "positioned reads per look-up (mean), pread path",
                   Fixed(floor.readsPerLookup, 2), "", "", ""});
  rows->push_back({R, "  bucket blocks / record blocks / 4-byte heads",
                   Fixed(floor.bucketReads, 2) + " / " + Fixed(floor.recordReads, 2) + " / " +
                       Fixed(floor.headReads, 2),
                   "", "", ""});
  rows->push_back({R, "  of which in the (empty) user dictionary",
                   Fixed(floor.userReadsPerLookup, 2), "", "", ""});
  // The comparison with 1.0 is exact, so 1.0001 is a miss although it prints as 1.000. otherReads
  // must be zero as well; a perfect ratio alone is not enough.
  rows->push_back({R, "positioned reads per block", Fixed(floor.readsPerBlock, 3), "", "",
                   "= 1" + Verdict(floor.readsPerBlock == 1.0 && floor.otherReads == 0)});
  // Also exact: a single lock in a long pass may print as 0.00 and still turns the verdict to a
  // miss.
  rows->push_back({R, "locks / writes per look-up",
                   Fixed(floor.locksPerLookup, 2) + " / " + Fixed(floor.writesPerLookup, 2), "", "",
                   "0 / 0" + Verdict(floor.locksPerLookup == 0 && floor.writesPerLookup == 0)});
}

// One pair of rows per edit kind without syncing, judged at half of SQLite's time, then one row
// per kind with syncing on both sides, which has no target. The file sizes left by the edits come
// last.
void AddEditRows(const EditFigures& ed, std::size_t edits, std::vector<Row>* rows) {
  const std::string E = "editing (us)";
  for (int k = 0; k < kEditKinds; ++k) {
    const RatioSpread& r = ed.ratio[k];
    rows->push_back({E,
                     std::string(EditKindName(k)) + " mean, no sync vs SQLite OFF (" +
                         Count(ed.count[k]) + " ops, " + Count(ed.oursDone[k]) + " returned 1)",
                     Fixed(ed.ours[k].mean, 1), Fixed(ed.sqlite[k].mean, 1), Fixed(r.median, 2),
                     "<= 0.5" + Verdict(r.median <= 0.5), SpreadText(r, 2)});
    rows->push_back({E, "  p50 / p99", Fixed(ed.ours[k].p50, 1) + " / " + Fixed(ed.ours[k].p99, 1),
                     Fixed(ed.sqlite[k].p50, 1) + " / " + Fixed(ed.sqlite[k].p99, 1), "", ""});
  }
  for (int k = 0; k < kEditKinds; ++k) {
    const RatioSpread& r = ed.syncedRatio[k];
    rows->push_back({E,
                     std::string(EditKindName(k)) + ", sync normal vs SQLite synchronous=FULL (" +
                         Count(ed.syncedCount) + " ops of all kinds)",
                     Fixed(ed.oursSynced[k].mean, 1), Fixed(ed.sqliteSynced[k].mean, 1),
                     Fixed(r.median, 2), "", SpreadText(r, 2)});
  }
  const std::string G = "file growth";
  // Guards the division when no values are left. With 4,000,000 bytes for 100,000 values the cell
  // reads 40.0, and against 50.0 on the SQLite side the ratio is 0.80.
  double oursPerValue = ed.userValues == 0 ? 0 : static_cast<double>(ed.userBytes) / ed.userValues;
  double sqlitePerValue =
      ed.sqliteValues == 0 ? 0 : static_cast<double>(ed.sqliteBytes) / ed.sqliteValues;
  rows->push_back({G, "bytes per live value after " + Count(edits) + " edits",
                   Fixed(oursPerValue, 1), Fixed(sqlitePerValue, 1),
                   Ratio(oursPerValue, sqlitePerValue), ""});
  rows->push_back({G, "  file bytes / live values",
                   Count(static_cast<std::size_t>(ed.userBytes)) + " / " + Count(ed.userValues),
                   Count(static_cast<std::size_t>(ed.sqliteBytes)) + " / " + Count(ed.sqliteValues),
                   "", ""});
  rows->push_back({G, "  main dictionary bytes per value",
                   Fixed(static_cast<double>(ed.mainBytes) / ed.mainValues, 1), "", "", ""});
}

// Estimates how much of each edit goes into locking. The cost of one lock cycle is measured once
// and then scaled by the locks each edit kind takes.
void AddLockRows(const EditFigures& ed, std::vector<Row>* rows) {
  const std::string K = "edit lock";
  rows->push_back({K, "lock + table reread + unlock per dictionary edit (us)",
                   Fixed(ed.lockCycleMicros, 2), "", "", ""});
  for (int k = 0; k < kEditKinds; ++k) {
    // Two locks per operation at 1.5 us each cost 3.0 us; if the operation takes 12 us on average,
    // the row ends in "3.0, 25%". The share uses the mean of the runs without sync.
    double cost = ed.locksPerOp[k] * ed.lockCycleMicros;
    rows->push_back({K,
                     std::string("  ") + EditKindName(k) +
                         ": locks / file calls per op; lock cost (us, share of the op)",
                     Fixed(ed.locksPerOp[k], 2) + " / " + Fixed(ed.fileCallsPerOp[k], 1) + "; " +
                         Fixed(cost, 1) + ", " + Fixed(100.0 * cost / ed.ours[k].mean, 0) + "%",
                     "", "", ""});
  }
}

// Parses, loads, builds if needed, measures, and only then assembles the table. Progress goes to
// stderr and the table to stdout, so the output can be redirected on its own.
int Run(int argc, char** argv) {
  Setup setup;
  Figures fig;
  ParseArgs(argc, argv, &setup, &fig);
  // Has to be set before MeasureAll, since the probes are child processes of this binary.
  setup.self = SelfPath();

  std::cerr << "bench: reading " << setup.wordsPath << "\n";
  WordList w = LoadWordList(setup.wordsPath, fig.seed);
  // A dictionary given with --main is used as it is and not rebuilt; only an empty path leads to a
  // build inside the work directory.
  if (setup.mainDic.empty()) {
    setup.mainDic = setup.workDir + "/main.dic";
    std::cerr << "bench: building " << setup.mainDic << "\n";
    BuildMain(w, setup.mainDic);
  }
  MeasureAll(setup, w, &fig);

  std::vector<Row> rows;
  std::string keys = Count(w.keys.size()) + " keys";
  std::string hangulKeys = Count(w.hangulKeys) + " Hangul keys";
  // The choice of rows mirrors what MeasureReads and MeasureAll filled in. A new measurement that
  // depends on a flag needs the same condition here.
  if (setup.floorOnly) {
    AddFloorRows(fig, keys, hangulKeys, w.keys.size(), &rows);
    AddInstructionRows(fig, w.keys.size(), &rows);
  } else if (!fig.onlyEdits) {
    AddMappedRows(fig, keys, hangulKeys, w.keys.size(), &rows);
    AddPreadRows(fig, keys, hangulKeys, &rows);
    AddInstructionRows(fig, w.keys.size(), &rows);
    AddCallRows(fig, keys, &rows);
    if (!fig.onlyLookups) {
      AddOpenRows(fig, &rows);
      AddMemoryRows(fig, keys, &rows);
    }
    AddReadRows(fig.look.reads, &rows);
  }
  // Also false in a floor run, because ParseArgs sets onlyLookups for it.
  if (!fig.onlyLookups) {
    AddEditRows(fig.ed, fig.edits, &rows);
    AddLockRows(fig.ed, &rows);
  }
  PrintTable(rows);
  return 0;
}

}  // namespace
}  // namespace hanjadb::bench

// Serves as both the benchmark and its own child processes. The probe names are tested before the
// normal options are parsed, since ParseArgs would reject them with the usage text.
int main(int argc, char** argv) {
  using namespace hanjadb::bench;
  // The probes that the measurements start in child processes of this program.
  struct Probe {
    const char* option;
    int (*run)(const std::vector<std::string>& args);
  };
  static const Probe kProbes[] = {{"--probe-open", ProbeOpen},
                                  {"--probe-libhangul", ProbeLibhangul},
                                  {"--probe-pass", ProbePass},
                                  {"--probe-lookups", ProbeLookups},
                                  {"--probe-reader-lookups", ProbeReaderLookups}};
  for (const Probe& probe : kProbes) {
    if (argc >= 2 && std::strcmp(argv[1], probe.option) == 0) {
      // Passes on what follows the probe name; with argc of 2 the range is empty. The probe's
      // return value becomes the exit status of the child.
      return probe.run(std::vector<std::string>(argv + 2, argv + argc));
    }
  }
  return Run(argc, argv);
}
