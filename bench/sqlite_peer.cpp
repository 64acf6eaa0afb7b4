/*
 * Fills an SQLite database with a word list and gives the thin wrappers that the bench uses to
 * query it. CreateSqliteWords opens the file, creates the table, inserts through one prepared
 * statement, then finalizes, commits and closes. The wrappers send errors to Fail, which ends the
 * process, so callers get no error code to check.
 */
#include "sqlite_peer.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unordered_map>

namespace hanjadb::bench {

namespace {

[[noreturn]] void Fail(sqlite3* db, const char* what) {
  std::cerr << "bench: SQLite " << what << ": " << (db ? sqlite3_errmsg(db) : "?") << "\n";
  std::exit(2);
}

}  // namespace

sqlite3* OpenSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail(db, "open");
  return db;
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) Fail(db, sql);
  return stmt;
}

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db, sql);
}

// The reset lets the caller bind new values and step the same statement again.
std::size_t StepToEnd(sqlite3_stmt* stmt) {
  std::size_t bytes = 0;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (sqlite3_column_count(stmt) > 0) {
      sqlite3_column_text(stmt, 0);
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0));
    }
  }
  if (rc != SQLITE_DONE) Fail(sqlite3_db_handle(stmt), "step");
  sqlite3_reset(stmt);
  return bytes;
}

void CreateSqliteWords(const std::string& path, const WordList& words) {
  std::remove(path.c_str());
  // SQLite could take a leftover journal for that of the new file and roll it back into it.
  std::remove((path + "-journal").c_str());
  sqlite3* db = OpenSqlite(path);
  Exec(db,
       "CREATE TABLE words(key TEXT NOT NULL, position INTEGER NOT NULL, value TEXT NOT NULL, "
       "PRIMARY KEY(key, position)) WITHOUT ROWID");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO words(key, position, value) VALUES(?, ?, ?)");
  std::unordered_map<std::string, int> next;
  // SQLITE_STATIC makes SQLite keep only pointers, so both strings must live until StepToEnd
  // returns. Positions count up per key: a key's first value gets 0, its second 1, so (key,
  // position) doesn't repeat.
  auto add = [&](const std::string& key, const std::string& value) {
    int& position = next[key];
    sqlite3_bind_text(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 2, position++);
    sqlite3_bind_text(insert, 3, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    StepToEnd(insert);
  };
  for (const Pair& p : words.pairs) {
    add(p.hangulUtf8, p.hanjaUtf8);
    add(p.hanjaUtf8, p.hangulUtf8);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

}  // namespace hanjadb::bench
