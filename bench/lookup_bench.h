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
  int passes = 5;         // timed passes per loop; the median pass counts
};

struct LookupFigures {
  Stats all;                    // every key of both directions (mean from whole passes)
  Stats hangul;                 // the Hangul keys only
  std::size_t found = 0;        // keys answered with a list
  std::size_t units = 0;        // value units of all those lists (the same on every path)
  std::int64_t heapGrowth = 0;  // heap bytes gained over a whole pass of look-ups
  double readWriteCalls = -1;   // read/write-class system calls per look-up over a pass
};

struct FloorFigures {
  Stats all;                      // replay of every key's reads
  Stats hangul;                   // replay of the Hangul keys' reads
  double allWithoutHeads = 0;     // mean replay of every key leaving out the 4-byte head reads
  double hangulWithoutHeads = 0;  // the same for the Hangul keys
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

struct PeerLookup {
  double loadMicros = 0;  // hanja_table_load, median
  Stats exact;            // hanja_table_match_exact on the Hangul keys
};

// Look-ups timed after the first one following Open: more than the component answers before it
// maps its files (at its 16th query), so that the look-up that maps them is among them.
inline constexpr std::size_t kFollowingLookups = 31;

struct OpenFigures {
  double openMicros = 0;       // Open + first GetCandidates, median
  double openOnlyMicros = 0;   // of which Open, median
  double followingMicros = 0;  // the next kFollowingLookups together, median
  Faults firstLookupFaults;    // page faults of the first GetCandidates after Open, median
  Faults followingFaults;      // of the same, median
  MemoryFigures growth;        // gained by Open + first GetCandidates (fresh processes)
  MemoryFigures peerGrowth;    // by hanja_table_load + first match
};

// The SQLite settings of a look-up run.
enum class SqliteMode {
  kDefaults,       // as opened
  kMappedAndHeld,  // mmap_size 256 MiB, one read transaction held over all the passes
};

// GetCandidates through the interface on every key, with an empty user dictionary at userDic,
// through the mapped path or the pread path (see UseMapping).
LookupFigures MeasureLookups(const Setup& setup, const std::string& userDic, const WordList& w,
                             bool mapped);

// The in-memory limit: this program's dictionary set with the main dictionary's file image in a
// std::vector (CDictionary::OpenImage) and the user dictionary at userDic opened as Open does;
// with hugePages, the image copied into memory in transparent huge pages.
LookupFigures MeasureLimit(const Setup& setup, const std::string& userDic, const WordList& w,
                           bool hugePages);

// Records the reads of every look-up through this program's dictionary set (pread path) and
// replays them.
FloorFigures MeasureFloor(const Setup& setup, const std::string& userDic, const WordList& w);

// Calls into the file layer per look-up over a pass through this program's dictionary set.
double FileCallsPerLookup(const Setup& setup, const std::string& userDic, const WordList& w,
                          bool mapped);

// libhangul on the Hangul keys.
PeerLookup MeasureLibhangul(const Setup& setup, const WordList& w);

// SQLite on every key (and the Hangul keys) of the database at dbPath.
Stats MeasureSqliteLookups(const Setup& setup, const std::string& dbPath, const WordList& w,
                           SqliteMode mode, Stats* hangul);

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

// The probes that run in a child process; args follow the probe's name. ProbeOpen,
// ProbeLibhangul and ProbePass print the memory figures before and after what they measure (see
// MemoryFigures::Print); ProbeLookups only looks keys up. Each returns the exit code.
int ProbeOpen(const std::vector<std::string>& args);
int ProbeLibhangul(const std::vector<std::string>& args);
int ProbePass(const std::vector<std::string>& args);
int ProbeLookups(const std::vector<std::string>& args);

}  // namespace hanjadb::bench

#endif  // HANJADB_BENCH_LOOKUP_BENCH_H_
