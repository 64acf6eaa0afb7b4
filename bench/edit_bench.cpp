#include "edit_bench.h"

#include <utf8.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <map>
#include <set>

#include "sqlite_peer.h"
#include "storage/dictionary.h"
#include "subject.h"

namespace hanjadb::bench {

namespace {

struct EditOp {
  int kind;
  Word word;
  Word counterpart;  // empty for kSetOrder
  std::string wordUtf8;
  std::string counterpartUtf8;
};

std::string Utf8(const Word& w) {
  std::string s;
  utf8::utf16to8(w.begin(), w.end(), std::back_inserter(s));
  return s;
}

// The operation mix: half additions of new pairs, a quarter deletions of listed pairs, a quarter
// reorderings; each side of a pair is the word half of the time.
std::vector<EditOp> MakeOps(const WordList& w, std::size_t count, std::uint32_t seed) {
  std::map<std::size_t, std::vector<std::size_t>> byLength;
  for (std::size_t i = 0; i < w.pairs.size(); ++i) byLength[w.pairs[i].hangul.size()].push_back(i);
  Random random(seed);
  std::vector<EditOp> ops;
  ops.reserve(count);
  while (ops.size() < count) {
    const Pair& p = w.pairs[random.Below(w.pairs.size())];
    bool hangulFirst = random.Below(2) == 0;
    std::size_t pick = random.Below(4);
    EditOp op;
    op.kind = pick < 2 ? kAddWord : pick == 2 ? kDeleteWord : kSetOrder;
    op.word = hangulFirst ? p.hangul : p.hanja;
    if (op.kind == kAddWord) {
      // A counterpart of the same length from another pair: a new pair.
      const std::vector<std::size_t>& same = byLength[p.hangul.size()];
      const Pair& q = w.pairs[same[random.Below(same.size())]];
      op.counterpart = hangulFirst ? q.hanja : q.hangul;
      if (op.counterpart == (hangulFirst ? p.hanja : p.hangul)) continue;
    } else if (op.kind == kDeleteWord) {
      op.counterpart = hangulFirst ? p.hanja : p.hangul;
    }
    op.wordUtf8 = Utf8(op.word);
    op.counterpartUtf8 = Utf8(op.counterpart);
    ops.push_back(std::move(op));
  }
  return ops;
}

// The list rotated by one value (unchanged with fewer than two values).
void RotateValues(std::vector<ValueUnit>& list, std::size_t width) {
  if (width == 0 || list.size() < 2 * width) return;
  std::rotate(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(width), list.end());
}

// Runs op on db: a reordering first reads the word's list (rotated by one value); start() and
// stop() bracket the operation call alone. Returns the operation's result.
template <typename Start, typename Stop>
int ApplyOp(Subject& db, const EditOp& op, std::vector<ValueUnit>& values, Start start, Stop stop) {
  int r;
  if (op.kind == kSetOrder) {
    ValueUnit* list = nullptr;
    values.clear();
    if (db.GetCandidates(op.word.c_str(), &list) == 1) values.assign(list, list + UnitLength(list));
    RotateValues(values, op.word.size());
    values.push_back(0);
    start();
    r = db.SetCandidateOrder(op.word.c_str(), values.data(), static_cast<int>(values.size() - 1));
  } else {
    start();
    r = op.kind == kAddWord ? db.AddWord(op.word.c_str(), op.counterpart.c_str())
                            : db.DeleteWord(op.word.c_str(), op.counterpart.c_str());
  }
  stop();
  return r;
}

// A fresh user dictionary at userDic over the main dictionary, through subject db.
void OpenFresh(Subject& db, const Setup& setup, const std::string& userDic) {
  std::remove(userDic.c_str());
  std::u16string mainPath = WidePath(setup.mainDic);
  std::u16string userPath = WidePath(userDic);
  if (db.Open(mainPath.c_str(), userPath.c_str()) != 1) {
    std::cerr << "bench: cannot open " << setup.mainDic << "\n";
    std::exit(2);
  }
}

// Word operations through the interface on a fresh user dictionary, at the sync level named by
// syncLevel (the component reads HANJADB_SYNC when it opens), one batch at a time.
class OurEditor {
 public:
  OurEditor(const Setup& setup, const std::string& userDic, const char* syncLevel) {
    setenv("HANJADB_SYNC", syncLevel, 1);
    db_ = CreateInterfaceSubject(setup.library);
    if (db_ == nullptr) std::exit(2);
    OpenFresh(*db_, setup, userDic);
    unsetenv("HANJADB_SYNC");
  }
  ~OurEditor() { db_->Close(); }

  // Runs ops[from, to), each operation's time into samples[kind]; counts what returned 1 into
  // done[kind] and the operations into count[kind] when given.
  void Run(const std::vector<EditOp>& ops, std::size_t from, std::size_t to,
           std::vector<double> samples[kEditKinds], std::size_t* done, std::size_t* count) {
    for (std::size_t i = from; i < to; ++i) {
      const EditOp& op = ops[i];
      Clock::time_point t0;
      Clock::time_point t1;
      int r = ApplyOp(
          *db_, op, values_, [&] { t0 = Clock::now(); }, [&] { t1 = Clock::now(); });
      samples[op.kind].push_back(MicrosBetween(t0, t1));
      if (done != nullptr) done[op.kind] += r == 1 ? 1 : 0;
      if (count != nullptr) ++count[op.kind];
    }
  }

 private:
  std::unique_ptr<Subject> db_;
  std::vector<ValueUnit> values_;
};

// Values live in the user dictionary: the keys edited are the only ones it can hold.
std::size_t CountUserValues(const std::string& userDic, const std::vector<EditOp>& ops) {
  std::set<Word> keys;
  for (const EditOp& op : ops) {
    keys.insert(op.word);
    if (!op.counterpart.empty()) keys.insert(op.counterpart);
  }
  CDictionary user;
  std::u16string path = WidePath(userDic);
  if (user.Open(path.c_str(), 0) != Result::kOk) return 0;
  std::size_t values = 0;
  for (const Word& key : keys) {
    ValueUnit* list = nullptr;
    if (user.Lookup(key.c_str(), &list, 0) == Result::kOk) {
      values += static_cast<std::size_t>(UnitLength(list)) / key.size();
    }
  }
  user.Close();
  return values;
}

// Locks and file-layer calls per word operation: the same operations on a fresh user dictionary
// through this program's dictionary set, over a recording file layer.
void CountLocks(const Setup& setup, const std::string& userDic, const std::vector<EditOp>& ops,
                EditFigures* f) {
  RecordingFileApi recorder;
  platform::FileApi* previous = platform::SetFileApiForTesting(&recorder);
  {
    std::unique_ptr<Subject> db = CreateSetSubject();
    OpenFresh(*db, setup, userDic);
    std::size_t runs[kEditKinds] = {};
    std::size_t locks[kEditKinds] = {};
    std::size_t calls[kEditKinds] = {};
    std::vector<ValueUnit> values;
    for (std::size_t i = 0; i < ops.size(); ++i) {
      recorder.locks = recorder.writes = recorder.sizes = 0;
      recorder.reads.clear();
      ApplyOp(
          *db, ops[i], values, [&] { recorder.recording = true; },
          [&] { recorder.recording = false; });
      locks[ops[i].kind] += recorder.locks;
      // Lock and Unlock are one call each.
      calls[ops[i].kind] +=
          2 * recorder.locks + recorder.writes + recorder.sizes + recorder.reads.size();
      ++runs[ops[i].kind];
    }
    db->Close();
    for (int k = 0; k < kEditKinds; ++k) {
      f->locksPerOp[k] = runs[k] == 0 ? 0 : static_cast<double>(locks[k]) / runs[k];
      f->fileCallsPerOp[k] = runs[k] == 0 ? 0 : static_cast<double>(calls[k]) / runs[k];
    }
  }
  platform::SetFileApiForTesting(previous);
}

// What one dictionary edit pays for sharing: the exclusive lock, the table reread under it, the
// unlock.
double LockCycleMicros(const std::string& userDic) {
  CDictionary user;
  std::u16string path = WidePath(userDic);
  if (user.Open(path.c_str(), 1) != Result::kOk) return -1;
  const int kCycles = 20000;
  std::vector<double> passes;
  for (int pass = 0; pass < 3; ++pass) {
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kCycles; ++i) {
      user.file.Lock();
      user.index.ReloadTable(user.file);
      user.file.Unlock();
    }
    passes.push_back(MicrosBetween(t0, Clock::now()) / kCycles);
  }
  user.Close();
  std::sort(passes.begin(), passes.end());
  return passes[1];
}

struct SqliteEditor {
  SqliteEditor(const std::string& path, const char* synchronous) : db(OpenSqlite(path)) {
    Exec(db, (std::string("PRAGMA synchronous=") + synchronous).c_str());
    begin = Prepare(db, "BEGIN");
    commit = Prepare(db, "COMMIT");
    nextPosition = Prepare(db, "SELECT COALESCE(MAX(position) + 1, 0) FROM words WHERE key = ?");
    insert = Prepare(db, "INSERT INTO words(key, position, value) VALUES(?, ?, ?)");
    removeValue = Prepare(db, "DELETE FROM words WHERE key = ? AND value = ?");
    removeKey = Prepare(db, "DELETE FROM words WHERE key = ?");
    select = Prepare(db, "SELECT value FROM words WHERE key = ? ORDER BY position");
  }
  ~SqliteEditor() {
    for (sqlite3_stmt* s : {begin, commit, nextPosition, insert, removeValue, removeKey, select}) {
      sqlite3_finalize(s);
    }
    sqlite3_close(db);
  }

  static void Bind(sqlite3_stmt* s, int i, const std::string& text) {
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }

  void Insert(const std::string& key, int position, const std::string& value) {
    Bind(insert, 1, key);
    sqlite3_bind_int(insert, 2, position);
    Bind(insert, 3, value);
    StepToEnd(insert);
  }

  void Append(const std::string& key, const std::string& value) {
    Bind(nextPosition, 1, key);
    int position = 0;
    if (sqlite3_step(nextPosition) == SQLITE_ROW) position = sqlite3_column_int(nextPosition, 0);
    sqlite3_reset(nextPosition);
    Insert(key, position, value);
  }

  void Remove(const std::string& key, const std::string& value) {
    Bind(removeValue, 1, key);
    Bind(removeValue, 2, value);
    StepToEnd(removeValue);
  }

  std::vector<std::string> List(const std::string& key) {
    std::vector<std::string> values;
    Bind(select, 1, key);
    while (sqlite3_step(select) == SQLITE_ROW) {
      values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                          static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
    }
    sqlite3_reset(select);
    return values;
  }

  void Rewrite(const std::string& key, const std::vector<std::string>& values) {
    Bind(removeKey, 1, key);
    StepToEnd(removeKey);
    for (std::size_t i = 0; i < values.size(); ++i) Insert(key, static_cast<int>(i), values[i]);
  }

  sqlite3* db;
  sqlite3_stmt* begin;
  sqlite3_stmt* commit;
  sqlite3_stmt* nextPosition;
  sqlite3_stmt* insert;
  sqlite3_stmt* removeValue;
  sqlite3_stmt* removeKey;
  sqlite3_stmt* select;
};

// SqliteEditor making the same changes as the word operations, one transaction each.
void RunSqlite(SqliteEditor& e, const std::vector<EditOp>& ops, std::size_t from, std::size_t to,
               std::vector<double> samples[kEditKinds]) {
  for (std::size_t i = from; i < to; ++i) {
    const EditOp& op = ops[i];
    std::vector<std::string> values;
    if (op.kind == kSetOrder) {
      values = e.List(op.wordUtf8);
      if (values.size() >= 2) std::rotate(values.begin(), values.begin() + 1, values.end());
    }
    Clock::time_point t0 = Clock::now();
    StepToEnd(e.begin);
    if (op.kind == kAddWord) {
      e.Append(op.wordUtf8, op.counterpartUtf8);
      e.Append(op.counterpartUtf8, op.wordUtf8);
    } else if (op.kind == kDeleteWord) {
      e.Remove(op.wordUtf8, op.counterpartUtf8);
      e.Remove(op.counterpartUtf8, op.wordUtf8);
    } else {
      e.Rewrite(op.wordUtf8, values);
    }
    StepToEnd(e.commit);
    samples[op.kind].push_back(MicrosBetween(t0, Clock::now()));
  }
}

double Mean(const std::vector<double>& v, std::size_t from) {
  if (from >= v.size()) return 0;
  double sum = 0;
  for (std::size_t i = from; i < v.size(); ++i) sum += v[i];
  return sum / static_cast<double>(v.size() - from);
}

// Runs ops on both, paired: the operations in `rounds` consecutive batches, each batch first by
// one side and then by the other, the order turning from batch to batch. Each kind's ratio per
// batch is our mean time over SQLite's. Fills ours, sqlite and ratio per kind; done and count
// when given.
void RunPaired(OurEditor& our, SqliteEditor& theirs, const std::vector<EditOp>& ops, int rounds,
               Stats ours[kEditKinds], Stats sqlite[kEditKinds], RatioSpread ratio[kEditKinds],
               std::size_t* done, std::size_t* count) {
  std::vector<double> a[kEditKinds], b[kEditKinds], ratios[kEditKinds];
  std::size_t n = ops.size();
  for (int r = 0; r < rounds; ++r) {
    std::size_t from = n * static_cast<std::size_t>(r) / static_cast<std::size_t>(rounds);
    std::size_t to = n * static_cast<std::size_t>(r + 1) / static_cast<std::size_t>(rounds);
    std::size_t startA[kEditKinds], startB[kEditKinds];
    for (int k = 0; k < kEditKinds; ++k) {
      startA[k] = a[k].size();
      startB[k] = b[k].size();
    }
    if (r % 2 == 0) {
      our.Run(ops, from, to, a, done, count);
      RunSqlite(theirs, ops, from, to, b);
    } else {
      RunSqlite(theirs, ops, from, to, b);
      our.Run(ops, from, to, a, done, count);
    }
    for (int k = 0; k < kEditKinds; ++k) {
      double mb = Mean(b[k], startB[k]);
      if (a[k].size() > startA[k] && mb > 0) ratios[k].push_back(Mean(a[k], startA[k]) / mb);
    }
  }
  for (int k = 0; k < kEditKinds; ++k) {
    ours[k] = Summarize(a[k]);
    sqlite[k] = Summarize(b[k]);
    ratio[k] = SpreadOf(ratios[k]);
  }
}

std::size_t CountRows(SqliteEditor& e) {
  std::size_t rows = 0;
  sqlite3_stmt* count = Prepare(e.db, "SELECT COUNT(*) FROM words");
  if (sqlite3_step(count) == SQLITE_ROW) rows = static_cast<std::size_t>(sqlite3_column_int64(count, 0));
  sqlite3_finalize(count);
  return rows;
}

}  // namespace

const char* EditKindName(int kind) {
  switch (kind) {
    case kAddWord:
      return "AddWord";
    case kDeleteWord:
      return "DeleteWord";
    default:
      return "SetCandidateOrder";
  }
}

EditFigures MeasureEdits(const Setup& setup, const WordList& w, std::size_t edits,
                         std::uint32_t seed) {
  EditFigures f;
  std::vector<EditOp> ops = MakeOps(w, edits, seed);
  std::string userDic = setup.workDir + "/edit-user.dic";
  std::string sqlitePath = setup.workDir + "/edit-words.sqlite";
  CreateSqliteWords(sqlitePath, w);
  {
    OurEditor our(setup, userDic, "none");
    SqliteEditor theirs(sqlitePath, "OFF");
    RunPaired(our, theirs, ops, setup.rounds, f.ours, f.sqlite, f.ratio, f.oursDone, f.count);
    f.sqliteValues = CountRows(theirs);
  }
  f.userBytes = FileBytes(userDic);
  f.userValues = CountUserValues(userDic, ops);
  f.lockCycleMicros = LockCycleMicros(userDic);
  f.mainBytes = FileBytes(setup.mainDic);
  f.mainValues = 2 * w.pairs.size();
  f.sqliteBytes = FileBytes(sqlitePath);

  // The levels that wait for the device, on the first operations.
  std::vector<EditOp> first(ops.begin(), ops.begin() + std::min(ops.size(), kSyncedEdits));
  f.syncedCount = first.size();
  std::string syncedPath = setup.workDir + "/edit-words-synced.sqlite";
  CreateSqliteWords(syncedPath, w);
  {
    OurEditor our(setup, setup.workDir + "/edit-user-synced.dic", "normal");
    SqliteEditor theirs(syncedPath, "FULL");
    RunPaired(our, theirs, first, setup.rounds, f.oursSynced, f.sqliteSynced, f.syncedRatio,
              nullptr, nullptr);
  }

  CountLocks(setup, setup.workDir + "/lock-user.dic", ops, &f);
  return f;
}

}  // namespace hanjadb::bench
