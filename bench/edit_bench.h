// Editing measurements: AddWord, DeleteWord and SetCandidateOrder on a user dictionary over the
// full main dictionary against SQLite making the same changes, the file growth they cause, and
// the cost of the exclusive lock each edit takes.

#ifndef HANJADB_BENCH_EDIT_BENCH_H_
#define HANJADB_BENCH_EDIT_BENCH_H_

#include <string>

#include "bench_support.h"
#include "lookup_bench.h"

namespace hanjadb::bench {

enum EditKind { kAddWord = 0, kDeleteWord = 1, kSetOrder = 2, kEditKinds = 3 };

const char* EditKindName(int kind);

struct EditFigures {
  Stats ours[kEditKinds];                  // through the interface, per operation kind, no sync
  Stats sqlite[kEditKinds];                // one transaction per word operation, synchronous=OFF
  Stats oursSynced[kEditKinds];            // the same operations (the first ones) at sync normal
  Stats sqliteSynced[kEditKinds];          // and SQLite's at synchronous=FULL
  RatioSpread ratio[kEditKinds];           // ours / SQLite's, batch by batch (see MeasureEdits)
  RatioSpread syncedRatio[kEditKinds];     // the same at the synced levels
  std::size_t syncedCount = 0;             // operations run at the synced levels
  std::size_t oursDone[kEditKinds] = {};   // operations that returned 1
  std::size_t count[kEditKinds] = {};      // operations run
  std::int64_t userBytes = 0;              // user dictionary after all edits
  std::size_t userValues = 0;              // values live in it
  std::int64_t sqliteBytes = 0;            // SQLite database after all edits
  std::size_t sqliteValues = 0;            // rows live in it
  std::int64_t mainBytes = 0;              // the main dictionary, for comparison
  std::size_t mainValues = 0;              // values in it (both directions)
  double lockCycleMicros = 0;              // Lock + table reload + Unlock of one dictionary edit
  double locksPerOp[kEditKinds] = {};      // Lock calls per word operation
  double fileCallsPerOp[kEditKinds] = {};  // file-layer calls per word operation (lock, unlock too)
};

// The synced runs take this many operations at most: a sync costs the device's flush.
inline constexpr std::size_t kSyncedEdits = 2000;

// Runs `edits` random word operations (fixed seed) on both, paired: in setup.rounds consecutive
// batches, each batch run by one side and then by the other (the order turning), the ratios
// taken batch by batch.
EditFigures MeasureEdits(const Setup& setup, const WordList& w, std::size_t edits,
                         std::uint32_t seed);

}  // namespace hanjadb::bench

#endif  // HANJADB_BENCH_EDIT_BENCH_H_
