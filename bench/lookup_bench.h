// Look-up measurements: GetCandidates through the interface, the I/O floor of the same reads,
// libhangul's exact match, SQLite, the in-memory limit, system calls, opening, and memory.

#ifndef HANJADB_BENCH_LOOKUP_BENCH_H_
#define HANJADB_BENCH_LOOKUP_BENCH_H_

#include <string>
#include <vector>

#include "bench_support.h"

namespace hanjadb::bench {

// Where the files are and how often each timed loop runs.
struct Setup {
  std::string library;    // the component's shared library
  std::string mainDic;    // main dictionary built from the word list
  std::string wordsPath;  // the word list
  std::string workDir;    // scratch files
  std::string self;       // this program, for the memory probes
  int rounds = 7;         // paired rounds per comparison; the median ratio counts
  bool floorOnly = false;  // look-ups: only the mapped path against the minimal reader
};

// One row's comparison: each side's time per look-up in us (the median of its rounds) and the
// spread of the per-round ratios ours / peer.
struct Comparison {
  double ours = 0;
  double peer = 0;
  RatioSpread ratio;
};

// What the reads of the pread path are, recorded through a recording file layer.
struct ReadFigures {
  double readsPerLookup = 0;      // positioned reads per look-up, all kinds
  double bucketReads = 0;         // of which 1024-byte bucket blocks
  double recordReads = 0;         // of which 128-byte record blocks
  double headReads = 0;           // of which 4-byte bucket-head rereads
  double otherReads = 0;          // of which anything else
  double readsPerBlock = 0;       // block reads / distinct blocks, per look-up
  double locksPerLookup = 0;      // Lock calls per look-up
  double writesPerLookup = 0;     // writes per look-up
  double userReadsPerLookup = 0;  // reads of the user dictionary per look-up
  double fileCallsPerLookup = 0;  // calls into the file layer of any kind per look-up
};

// The answers of one read path over every key.
struct Answers {
  std::size_t found = 0;  // keys answered with a list
  std::size_t units = 0;  // value units of all those lists
};

// Every look-up measurement that the passes over the keys give. The sides: GetCandidates through
// the interface on the mapped path and on the pread path (HANJADB_MMAP=0 at Open), both with an
// empty user dictionary; the in-memory limit (this program's dictionary set over the main file's
// image in a std::vector, and in transparent huge pages); the minimal reader of the same file
// (FloorReader); the I/O floor (the pread path's recorded reads replayed); libhangul's
// hanja_table_match_exact (Hangul keys); SQLite with its defaults, and mapped with one read
// transaction held.
struct LookupFigures {
  // Every key.
  Comparison mappedVsReader, mappedVsLimit, mappedVsHuge;
  Comparison mappedVsSqlite, preadVsSqlite, mappedVsSqliteHeld;
  Comparison preadVsIoFloor;
  // The Hangul keys.
  Comparison hangulMappedVsReader, hangulMappedVsLimit, hangulMappedVsHuge;
  Comparison hangulMappedVsLibhangul, hangulPreadVsLibhangul, hangulMappedVsSqliteHeld;
  // p50 and p99 from one pass timing each call.
  Stats mappedCalls, preadCalls, limitCalls, readerCalls, ioFloorCalls, sqliteCalls;
  Stats hangulMappedCalls, hangulPreadCalls, hangulReaderCalls, libhangulCalls;
  Answers mapped, pread, limit, limitHuge, reader;
  std::size_t readerMismatches = 0;  // keys whose mapped list differs from the minimal reader's
  std::int64_t mappedHeapGrowth = 0;  // heap bytes gained over a whole pass of look-ups
  std::int64_t preadHeapGrowth = 0;
  double mappedReadWriteCalls = -1;  // read/write-class system calls per look-up over a pass
  double preadReadWriteCalls = -1;
  ReadFigures reads;           // the pread path's reads
  double mappedFileCalls = 0;  // calls into the file layer per look-up, mapped path
};

// Every look-up measurement above, with an empty user dictionary at userDic (with
// setup.floorOnly: mappedVsReader, hangulMappedVsReader, their calls, mapped, reader and
// readerMismatches alone).
LookupFigures MeasureLookups(const Setup& setup, const std::string& userDic, const WordList& w);

// Look-ups timed after the first one following Open: more than the component answers before it
// maps its files (at its 16th query), so that the look-up that maps them is among them.
inline constexpr std::size_t kFollowingLookups = 31;

struct OpenFigures {
  Comparison open;             // Open + first GetCandidates (median of each round's opens) vs
                               // hanja_table_load, in us
  double openOnlyMicros = 0;   // of which Open, median
  double followingMicros = 0;  // the next kFollowingLookups together, median
  Faults firstLookupFaults;    // page faults of the first GetCandidates after Open, median
  Faults followingFaults;      // of the same, median
  MemoryFigures growth;        // gained by Open + first GetCandidates (fresh processes)
  MemoryFigures peerGrowth;    // by hanja_table_load + first match
};

// Open + first look-up, its page faults, and memory growth (in fresh processes of this program),
// through the mapped or the pread path.
OpenFigures MeasureOpen(const Setup& setup, const std::string& userDic, const WordList& w,
                        bool mapped);

// Memory gained by Open and a pass over every key (fresh processes, median), through the mapped
// or the pread path.
MemoryFigures MeasurePassMemory(const Setup& setup, const std::string& userDic, bool mapped);

// System calls per look-up in a steady pass over the first `keys` keys, counted by strace in a
// child process (the difference between a run with one counted pass and one without). -1 when
// strace is missing or fails.
double SystemCallsPerLookup(const Setup& setup, const std::string& userDic, bool mapped,
                            std::size_t keys);

// Instructions per look-up in user space, counted by callgrind in a child process over the first
// `keys` keys after a warm-up pass: GetCandidates through the interface on the mapped path
// (reader false) or the minimal reader (reader true). -1 when valgrind is missing or fails.
double InstructionsPerLookup(const Setup& setup, const std::string& userDic, bool reader,
                             std::size_t keys);

// The probes that run in a child process; args follow the probe's name. ProbeOpen,
// ProbeLibhangul and ProbePass print the memory figures before and after what they measure (see
// MemoryFigures::Print); ProbeLookups and ProbeReaderLookups only look keys up. Each returns the
// exit code.
int ProbeOpen(const std::vector<std::string>& args);
int ProbeLibhangul(const std::vector<std::string>& args);
int ProbePass(const std::vector<std::string>& args);
int ProbeLookups(const std::vector<std::string>& args);
int ProbeReaderLookups(const std::vector<std::string>& args);

}  // namespace hanjadb::bench

#endif  // HANJADB_BENCH_LOOKUP_BENCH_H_
