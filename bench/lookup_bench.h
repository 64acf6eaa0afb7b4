// Look-up measurements: GetCandidates through the interface, the I/O floor of the same reads,
// libhangul's exact match, SQLite, opening, and memory.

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
  std::size_t found = 0;        // keys that GetCandidates answered with 1
  std::int64_t heapGrowth = 0;  // heap bytes gained over a whole pass of look-ups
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
};

struct PeerLookup {
  double loadMicros = 0;  // hanja_table_load, median
  Stats exact;            // hanja_table_match_exact on the Hangul keys
};

struct OpenFigures {
  double openMicros = 0;            // Open + first GetCandidates, median
  std::int64_t rssGrowth = 0;       // resident bytes gained by Open + first GetCandidates
  std::int64_t heapGrowth = 0;      // heap bytes gained by the same
  std::int64_t peerRssGrowth = 0;   // by hanja_table_load + first match
  std::int64_t peerHeapGrowth = 0;  // the same, heap
};

// GetCandidates through the interface on every key, with an empty user dictionary at userDic.
LookupFigures MeasureLookups(const Setup& setup, const std::string& userDic, const WordList& w);

// Records the reads of every look-up through this program's dictionary set and replays them.
FloorFigures MeasureFloor(const Setup& setup, const std::string& userDic, const WordList& w);

// libhangul on the Hangul keys.
PeerLookup MeasureLibhangul(const Setup& setup, const WordList& w);

// SQLite defaults on every key (and the Hangul keys) of the database at dbPath.
Stats MeasureSqliteLookups(const Setup& setup, const std::string& dbPath, const WordList& w,
                           Stats* hangul);

// Open + first look-up, and memory growth (in fresh processes of this program).
OpenFigures MeasureOpen(const Setup& setup, const std::string& userDic, const WordList& w);

// The memory probes that MeasureOpen runs in a child process; args follow the probe's name.
// Print "rssBefore rssAfter heapBefore heapAfter" and return the exit code.
int ProbeOpen(const std::vector<std::string>& args);
int ProbeLibhangul(const std::vector<std::string>& args);

}  // namespace hanjadb::bench

#endif  // HANJADB_BENCH_LOOKUP_BENCH_H_
