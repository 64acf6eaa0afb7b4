// SQLite as the peer a host could use instead: one WITHOUT ROWID table of both directions keyed
// by (key, position), default settings unless stated.

#ifndef HANJADB_BENCH_SQLITE_PEER_H_
#define HANJADB_BENCH_SQLITE_PEER_H_

#include <sqlite3.h>

#include <string>

#include "bench_support.h"

namespace hanjadb::bench {

// Creates (replacing any file there) the database at path holding every pair of words in both
// directions, positions in word-list order, in one transaction. Exits on an SQLite error.
void CreateSqliteWords(const std::string& path, const WordList& words);

// Opens path with default settings. Exits on failure.
sqlite3* OpenSqlite(const std::string& path);

// Prepares sql on db. Exits on failure.
sqlite3_stmt* Prepare(sqlite3* db, const char* sql);

// Runs sql (no results). Exits on failure.
void Exec(sqlite3* db, const char* sql);

// Steps stmt to its end; returns the total bytes of column 0 seen (0 for statements without
// results). Resets stmt afterwards. Exits on an error.
std::size_t StepToEnd(sqlite3_stmt* stmt);

}  // namespace hanjadb::bench

#endif  // HANJADB_BENCH_SQLITE_PEER_H_
