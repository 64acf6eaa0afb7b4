/*
 * Times and counts look-ups of one word list through several readers: the component on its mapped
 * and pread paths, the dictionary set over an in-memory image, the minimal reader, libhangul and
 * SQLite. MeasureLookups opens the sides in one LookupSides, wraps each as a function of a key
 * index and runs them in PairedRounds groups, so that compared sides share their rounds. Memory
 * growth, system calls and instructions come from child processes that run the Probe functions at
 * the end. The mapping choice is process-wide and reaches those children through the environment,
 * so code that changes it sets it back to true before returning.
 */
#include "lookup_bench.h"

#include <fcntl.h>
#include <hangul.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "floor_reader.h"
#include "sqlite_peer.h"
#include "subject.h"

extern char** environ;

namespace hanjadb::bench {

namespace {

volatile std::size_t gSink;  // keeps results observable

// Times op(i) for each i in indices, one sample each: the percentiles of single calls.
template <typename Op>
Stats PerCallStats(const std::vector<std::size_t>& indices, Op op) {
  std::vector<double> samples;
  samples.reserve(indices.size());
  std::size_t sum = 0;
  for (std::size_t i : indices) {
    Clock::time_point t0 = Clock::now();
    sum += op(i);
    // The clock is read while the argument is evaluated, before push_back runs, so storing the
    // sample is not part of the time. What remains in each sample is the call plus the cost of
    // reading the clock.
    samples.push_back(MicrosBetween(t0, Clock::now()));
  }
  gSink = sum;
  return Summarize(samples);
}

// A side of paired rounds: one pass of op over indices (which must outlive the rounds).
template <typename Op>
PairedRounds::Work PassOf(const std::vector<std::size_t>& indices, Op op) {
  // The index vector is captured by reference and op by value. A temporary vector here would
  // dangle once the rounds run, while the small lambdas passed as op may go out of scope.
  return [&indices, op](int) {
    std::size_t sum = 0;
    for (std::size_t i : indices) sum += op(i);
    return sum;
  };
}

// The comparison of sides a (ours) and b (the peer) of rounds, per look-up of `keys`.
Comparison Compare(const PairedRounds& rounds, int a, int b, std::size_t keys) {
  Comparison c;
  double n = static_cast<double>(keys);
  c.ours = rounds.MedianTime(a, n);
  c.peer = rounds.MedianTime(b, n);
  c.ratio = rounds.Ratio(a, b);
  return c;
}

std::vector<std::size_t> AllIndices(const WordList& w) {
  std::vector<std::size_t> v(w.keys.size());
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = i;
  return v;
}

std::vector<std::size_t> HangulIndices(const WordList& w) {
  std::vector<std::size_t> v;
  for (std::size_t i = 0; i < w.keys.size(); ++i) {
    if (w.keyIsHangul[i]) v.push_back(i);
  }
  return v;
}

// Null counts as an empty list, so callers can pass the pointer on without testing it first.
std::size_t ListUnits(const ValueUnit* list) {
  return list == nullptr ? 0 : static_cast<std::size_t>(UnitLength(list));
}

// Runs program (searched in PATH) with args in a child process and returns its standard output;
// empty when it cannot be started.
std::string RunChild(const std::string& program, const std::vector<std::string>& args) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The child gets this process's environment, and with it the HANJADB_MMAP choice in force at the
  // time of the call. That is how a probe ends up on the mapped or the pread path without an
  // argument for it.
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end before reading: while it is open, read never reports
  // the end of the output and the loop below would not finish.
  close(pipeFds[1]);
  std::string out;
  if (rc == 0) {
    char buf[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    int status = 0;
    // Waiting comes after the pipe is drained. In the other order a child with more output than
    // the pipe holds would block on its write while the parent waits for it. The exit status is
    // not looked at: a failed probe shows by its output.
    waitpid(pid, &status, 0);
  }
  close(pipeFds[0]);
  return out;
}

template <typename T>
T MedianValue(std::vector<T> v) {
  // v is a copy, so sorting leaves the caller's order alone. With an even number of values the
  // upper of the two middle ones is taken, not their mean: {1, 2, 3, 4} gives 3. An empty v has no
  // element to return, so callers must pass at least one.
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median growth of `runs` runs of the probe (a child process of self with args); -1 where no
// run answered.
MemoryFigures ProbeGrowth(const std::string& self, const std::vector<std::string>& args, int runs) {
  std::vector<std::int64_t> rss, heap, anon, file;
  for (int i = 0; i < runs; ++i) {
    MemoryFigures g;
    // A run whose output does not parse is skipped rather than counted as zero, so the medians may
    // rest on fewer runs than asked for: with one failure out of five, four values are left and
    // the third smallest is taken.
    if (!MemoryFigures::ParseGrowth(RunChild(self, args), &g)) continue;
    rss.push_back(g.rss);
    heap.push_back(g.heap);
    anon.push_back(g.anon);
    file.push_back(g.file);
  }
  MemoryFigures median;
  if (rss.empty()) return median;
  // Each figure has its own median, so the four may come from different runs and need not add up
  // the way the figures of a single run do.
  median.rss = MedianValue(rss);
  median.heap = MedianValue(heap);
  median.anon = MedianValue(anon);
  median.file = MedianValue(file);
  return median;
}

// Opens db over the two files; exits the program when it cannot.
void OpenOrExit(Subject* db, const std::string& mainDic, const std::string& userDic) {
  std::u16string mainPath = WidePath(mainDic);
  std::u16string userPath = WidePath(userDic);
  if (db == nullptr || db->Open(mainPath.c_str(), userPath.c_str()) != 1) {
    std::cerr << "bench: cannot open " << mainDic << "\n";
    std::exit(2);
  }
}

// The interface's object for the library, opened over the two files (on the path that the
// environment chooses), or null.
std::unique_ptr<Subject> OpenInterface(const std::string& library, const std::string& mainDic,
                                       const std::string& userDic) {
  // Unlike OpenOrExit, failure is reported as null and the caller decides: the measurements exit
  // the program, while a probe returns an exit code to its parent.
  std::unique_ptr<Subject> db = CreateInterfaceSubject(library);
  if (db == nullptr) return nullptr;
  std::u16string mainPath = WidePath(mainDic);
  std::u16string userPath = WidePath(userDic);
  if (db->Open(mainPath.c_str(), userPath.c_str()) != 1) return nullptr;
  return db;
}

// The same on the chosen path: the component reads HANJADB_MMAP when it opens.
std::unique_ptr<Subject> OpenInterfaceOn(const std::string& library, const std::string& mainDic,
                                         const std::string& userDic, bool mapped) {
  // The choice matters while Open runs, so it is set just around that call and then put back to
  // mapped. Two subjects on different paths can therefore be open in the same process.
  UseMapping(mapped);
  std::unique_ptr<Subject> db = OpenInterface(library, mainDic, userDic);
  UseMapping(true);
  return db;
}

// Looks up the first n keys once; returns the value units answered, *found the keys answered.
std::size_t PassOver(Subject& db, const std::vector<Word>& keys, std::size_t n,
                     std::size_t* found) {
  // *found is added to and not cleared, so the caller sets it to 0 or lets several passes add up.
  // n may be larger than the list; the loop stops at the last key.
  std::size_t units = 0;
  for (std::size_t i = 0; i < n && i < keys.size(); ++i) {
    ValueUnit* list = nullptr;
    if (db.GetCandidates(keys[i].c_str(), &list) != 1) continue;
    ++*found;
    units += ListUnits(list);
  }
  return units;
}

Answers AnswersOf(Subject& db, const WordList& w) {
  Answers a;
  a.units = PassOver(db, w.keys, w.keys.size(), &a.found);
  return a;
}

// Read- and write-class system calls per key of a pass over n keys (those of reading the
// counters left out), or -1 when the kernel does not count them.
template <typename Pass>
double ReadWriteCallsPerKey(std::size_t n, Pass pass) {
  // Two readings back to back give the cost of one reading, which is then taken off the pass. With
  // a = 100, b = 103, c = 1106 and n = 1000 the pass made (1003 - 3) / 1000 = 1 call per key.
  std::int64_t a = ReadWriteCalls();
  std::int64_t b = ReadWriteCalls();
  gSink = pass();
  std::int64_t c = ReadWriteCalls();
  if (a < 0 || n == 0) return -1;
  return static_cast<double>((c - b) - (b - a)) / static_cast<double>(n);
}

// A pass over every key: its read/write calls per key and the heap it leaves in use.
void PassFigures(Subject& db, const WordList& w, double* calls, std::int64_t* heapGrowth) {
  // The heap is read outside the counted pass, so that whatever reading it costs does not enter
  // *calls.
  std::int64_t heap0 = HeapBytes();
  *calls = ReadWriteCallsPerKey(w.keys.size(), [&] {
    std::size_t found = 0;
    return PassOver(db, w.keys, w.keys.size(), &found);
  });
  *heapGrowth = HeapBytes() - heap0;
}

// The keys whose list through db differs from the minimal reader's.
std::size_t Mismatches(Subject& db, FloorReader& reader, const WordList& w) {
  std::size_t differ = 0;
  for (const Word& key : w.keys) {
    ValueUnit* ours = nullptr;
    const char16_t* theirs = nullptr;
    std::size_t n = reader.Lookup(key.c_str(), &theirs);
    int got = db.GetCandidates(key.c_str(), &ours);
    // With an answer from db the two lists must agree unit for unit; without one the reader must
    // have found nothing either. The reader holds the main dictionary alone, while the subjects
    // compared here are opened over a user dictionary as well.
    bool same = got == 1 ? n > 0 && Word(ours) == Word(theirs, n) : n == 0;
    differ += same ? 0 : 1;
  }
  return differ;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::int64_t size = FileBytes(path);
  // A negative size from FileBytes becomes an empty vector, which the test below treats like a
  // failed read. A file that turns out shorter than its size sets the stream's fail state and ends
  // the program too.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in || bytes.empty()) {
    std::cerr << "bench: cannot read " << path << "\n";
    std::exit(2);
  }
  return bytes;
}

// Looks every key up through this program's dictionary set over recorder (installed meanwhile)
// on the chosen path. Returns, per key i, the index of its first read in recorder->reads (and
// one more entry: the end).
std::vector<std::size_t> RecordLookups(const Setup& setup, const std::string& userDic,
                                       const WordList& w, bool mapped, RecordingFileApi* recorder) {
  // Key i owns the reads from first[i] up to, but not including, first[i + 1]. If three keys cause
  // 3, 0 and 2 reads, first is {0, 3, 3, 5}; the extra entry spares users of the table a special
  // case for the last key.
  std::vector<std::size_t> first(w.keys.size() + 1);
  // The recorder is installed before the dictionaries are opened, so that their descriptors are
  // its own, and removed after the inner block has closed and destroyed db. Recording itself is
  // switched on between the two, which keeps the reads of opening and closing out of the figures.
  platform::FileApi* previous = platform::SetFileApiForTesting(recorder);
  UseMapping(mapped);
  {
    std::unique_ptr<Subject> db = CreateSetSubject();
    OpenOrExit(db.get(), setup.mainDic, userDic);
    recorder->recording = true;
    for (std::size_t i = 0; i < w.keys.size(); ++i) {
      first[i] = recorder->reads.size();
      ValueUnit* list = nullptr;
      db->GetCandidates(w.keys[i].c_str(), &list);
    }
    first[w.keys.size()] = recorder->reads.size();
    recorder->recording = false;
    db->Close();
  }
  UseMapping(true);
  platform::SetFileApiForTesting(previous);
  return first;
}

// What the recorded reads were: the per-look-up counts of *f.
void CountReads(const RecordingFileApi& recorder, const std::vector<std::size_t>& first,
                const std::string& userDic, ReadFigures* f) {
  // first carries the end entry as well, so it has one element more than there are keys.
  std::size_t keys = first.size() - 1;
  double n = static_cast<double>(keys);
  std::size_t blockReads = 0;
  std::size_t distinctBlocks = 0;
  std::size_t userReads = 0;
  // Stays -1 when the user dictionary was not opened, and then no read is counted as its own. If
  // the path occurs at more than one descriptor, the last one is used.
  int userFd = -1;
  for (std::size_t fd = 0; fd < recorder.paths.size(); ++fd) {
    if (recorder.paths[fd] == userDic) userFd = static_cast<int>(fd);
  }
  std::vector<std::pair<int, std::uint32_t>> seen;
  for (std::size_t i = 0; i < keys; ++i) {
    seen.clear();
    for (std::size_t r = first[i]; r < first[i + 1]; ++r) {
      const ReadRecord& rec = recorder.reads[r];
      if (rec.fd == userFd) ++userReads;
      // Reads are told apart by size alone: 1024 bytes is a bucket block, 128 a record block and 4
      // a chain head; the rest goes to otherReads. Heads and other reads count in readsPerLookup
      // but leave the loop before the block statistics.
      if (rec.count == 1024) {
        f->bucketReads += 1;
      } else if (rec.count == 128) {
        f->recordReads += 1;
      } else {
        (rec.count == 4 ? f->headReads : f->otherReads) += 1;
        continue;
      }
      ++blockReads;
      std::pair<int, std::uint32_t> block(rec.fd, rec.offset);
      // Repeats are looked for within one look-up, since seen is cleared for each key. A key that
      // reads one bucket block twice and one record block once adds 3 block reads and 2 distinct
      // blocks, a readsPerBlock of 1.5; a value of 1 means that no look-up read a block twice.
      if (std::find(seen.begin(), seen.end(), block) == seen.end()) seen.push_back(block);
    }
    distinctBlocks += seen.size();
  }
  f->readsPerLookup = static_cast<double>(recorder.reads.size()) / n;
  f->bucketReads /= n;
  f->recordReads /= n;
  f->headReads /= n;
  f->otherReads /= n;
  f->readsPerBlock = distinctBlocks == 0
                         ? 0
                         : static_cast<double>(blockReads) / static_cast<double>(distinctBlocks);
  f->locksPerLookup = static_cast<double>(recorder.locks) / n;
  f->writesPerLookup = static_cast<double>(recorder.writes) / n;
  f->userReadsPerLookup = static_cast<double>(userReads) / n;
  f->fileCallsPerLookup = static_cast<double>(recorder.Calls()) / n;
}

// The I/O floor: the recorded preads of each key issued again on descriptors of the same files,
// into one buffer, with nothing else.
class Replay {
 public:
  // The reads are copied, so the recorder may be destroyed while the replay lives on. The copies
  // still carry the recorder's descriptors, which are indexes into its paths; the loop at the end
  // swaps each for the descriptor opened here on the same file.
  Replay(RecordingFileApi& recorder, std::vector<std::size_t> first)
      : reads_(recorder.reads), first_(std::move(first)), fds_(recorder.paths.size(), -1) {
    for (std::size_t fd = 0; fd < recorder.paths.size(); ++fd) {
      if (!recorder.paths[fd].empty()) fds_[fd] = open(recorder.paths[fd].c_str(), O_RDONLY);
    }
    for (ReadRecord& rec : reads_) rec.fd = fds_[static_cast<std::size_t>(rec.fd)];
  }
  ~Replay() {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  // The object owns its descriptors: a copy would close them a second time.
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  std::size_t Key(std::size_t i) {
    std::size_t sum = 0;
    for (std::size_t r = first_[i]; r < first_[i + 1]; ++r) {
      const ReadRecord& rec = reads_[r];
      // The byte counts are summed and returned so that the pass has a result like the other
      // sides; the data itself is overwritten by the next read.
      sum += static_cast<std::size_t>(pread(rec.fd, buffer_, rec.count, rec.offset));
    }
    return sum;
  }

 private:
  std::vector<ReadRecord> reads_;
  std::vector<std::size_t> first_;
  std::vector<int> fds_;
  alignas(64) unsigned char buffer_[1024];
};

// The total of the "calls" column in the strace -c summary at path, or -1.
std::int64_t StraceTotalCalls(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    // The errors column is blank when no call failed, so a total line has five or six fields.
    // calls is fourth from the left in both cases, while the word total is found from the right:
    // "100.00 0.001 1 1234 total" gives 1234.
    for (std::string x; fields >> x;) f.push_back(x);
    // "% time  seconds  usecs/call  calls  [errors]  total"
    if (f.size() >= 5 && f.back() == "total") return std::atoll(f[3].c_str());
  }
  return -1;
}

// The instructions counted in the callgrind output file at path ("summary:" or "totals:"), or -1.
std::int64_t CallgrindInstructions(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::int64_t total = -1;
  while (std::getline(in, line)) {
    for (const char* head : {"summary: ", "totals: "}) {
      // rfind with position 0 is a test for a prefix. The loop does not stop at the first hit, so
      // when both kinds of line are present the later one in the file decides.
      if (line.rfind(head, 0) == 0) total = std::atoll(line.c_str() + std::strlen(head));
    }
  }
  return total;
}

// The libhangul table of the word list; exits when it cannot be loaded.
HanjaTable* LoadHanjaTable(const std::string& wordsPath) {
  HanjaTable* table = hanja_table_load(wordsPath.c_str());
  if (table == nullptr) {
    std::cerr << "bench: hanja_table_load failed on " << wordsPath << "\n";
    std::exit(2);
  }
  return table;
}

// Every side of the look-up comparisons, open at once.
struct LookupSides {
  // The component on its two paths, then the dictionary set over the file's bytes in memory, once
  // with the second argument of CreateImageSetSubject false and once with it true.
  std::unique_ptr<Subject> mapped, pread, limit, limitHuge;
  FloorReader reader;
  std::unique_ptr<Replay> ioFloor;
  HanjaTable* hangul = nullptr;
  sqlite3* sqlite = nullptr;
  // A second connection to the same database. It maps the file and keeps one read transaction open
  // through all rounds, where the plain connection starts and ends one for each SELECT.
  sqlite3* sqliteHeld = nullptr;
  sqlite3_stmt* select = nullptr;
  sqlite3_stmt* selectHeld = nullptr;

  // The members may still be null here, because MeasureLookups can return before the later sides
  // are opened. For SQLite the order counts: the held transaction ends first, then the statements
  // are finalized, since sqlite3_close refuses a connection that still has some. Finalizing a null
  // statement does nothing.
  ~LookupSides() {
    for (Subject* s : {mapped.get(), pread.get(), limit.get(), limitHuge.get()}) {
      if (s != nullptr) s->Close();
    }
    if (hangul != nullptr) hanja_table_delete(hangul);
    if (sqliteHeld != nullptr) Exec(sqliteHeld, "COMMIT");
    for (sqlite3_stmt* s : {select, selectHeld}) sqlite3_finalize(s);
    for (sqlite3* db : {sqlite, sqliteHeld}) {
      if (db != nullptr) sqlite3_close(db);
    }
  }
};

// There is one row per value, and ordering by position makes SQLite deliver a key's values as an
// ordered candidate list.
const char* kSelect = "SELECT value FROM words WHERE key = ? ORDER BY position";

// The time that a comparison's rounds may take: short rounds are run more often (setup.rounds at
// least), so that a burst of load on the shared machine moves the median less.
constexpr double kRoundBudgetSeconds = 15;

}  // namespace

LookupFigures MeasureLookups(const Setup& setup, const std::string& userDic, const WordList& w) {
  LookupFigures f;
  LookupSides s;
  // Both index vectors live until the function returns, because each PassOf below keeps a
  // reference to one of them.
  const std::vector<std::size_t> all = AllIndices(w);
  const std::vector<std::size_t> hangulKeys = HangulIndices(w);

  std::cerr << "bench: opening every side: the component (mapped, pread), the in-memory limit, "
               "the minimal reader, libhangul, SQLite\n";
  s.mapped = OpenInterfaceOn(setup.library, setup.mainDic, userDic, true);
  s.pread = OpenInterfaceOn(setup.library, setup.mainDic, userDic, false);
  if (s.mapped == nullptr || s.pread == nullptr) {
    std::cerr << "bench: cannot open " << setup.mainDic << " through " << setup.library << "\n";
    std::exit(2);
  }
  if (!s.reader.Open(setup.mainDic)) {
    std::cerr << "bench: the minimal reader cannot map " << setup.mainDic << "\n";
    std::exit(2);
  }
  auto viaSubject = [&w](Subject& db) {
    // The closure refers to the Subject itself and not to the unique_ptr, so the members of s must
    // not be reassigned once a side has been made from them.
    return [&w, &db](std::size_t i) {
      ValueUnit* list = nullptr;
      return db.GetCandidates(w.keys[i].c_str(), &list) == 1 ? ListUnits(list) : 0;
    };
  };
  auto mapped = viaSubject(*s.mapped);
  auto reader = [&](std::size_t i) {
    const char16_t* list = nullptr;
    return s.reader.Lookup(w.keys[i].c_str(), &list) != 0 ? ListUnits(list) : 0;
  };
  // What the mapped path answers, and its lists against the minimal reader's.
  f.mapped = AnswersOf(*s.mapped, w);
  for (std::size_t i = 0; i < w.keys.size(); ++i) {
    std::size_t units = reader(i);
    f.reader.found += units > 0 ? 1 : 0;
    f.reader.units += units;
  }
  f.readerMismatches = Mismatches(*s.mapped, s.reader, w);
  // The short run ends here: the in-memory limits, the recorded reads, libhangul and SQLite are
  // not opened, and the figures that belong to them keep their initial values.
  if (setup.floorOnly) {
    std::cerr << "bench: mapped against the minimal reader\n";
    for (int set = 0; set < 2; ++set) {
      // The conditional picks one of two existing vectors, so keys is an alias and no temporary;
      // PassOf may refer to it after this iteration's other locals are gone.
      const std::vector<std::size_t>& keys = set == 0 ? all : hangulKeys;
      PairedRounds r;
      int a = r.Add(PassOf(keys, mapped));
      int b = r.Add(PassOf(keys, reader));
      r.Run(setup.rounds, kRoundBudgetSeconds);
      (set == 0 ? f.mappedVsReader : f.hangulMappedVsReader) = Compare(r, a, b, keys.size());
    }
    f.mappedCalls = PerCallStats(all, mapped);
    f.readerCalls = PerCallStats(all, reader);
    f.hangulMappedCalls = PerCallStats(hangulKeys, mapped);
    f.hangulReaderCalls = PerCallStats(hangulKeys, reader);
    return f;
  }
  // Each of the two limits receives its own copy of the file's bytes, so neither warms the other's
  // memory.
  s.limit = CreateImageSetSubject(ReadWholeFile(setup.mainDic), false);
  OpenOrExit(s.limit.get(), setup.mainDic, userDic);
  s.limitHuge = CreateImageSetSubject(ReadWholeFile(setup.mainDic), true);
  OpenOrExit(s.limitHuge.get(), setup.mainDic, userDic);
  {
    RecordingFileApi recorder;
    std::vector<std::size_t> first = RecordLookups(setup, userDic, w, false, &recorder);
    // The counting has to come before the next statement, which moves first into the replay.
    CountReads(recorder, first, userDic, &f.reads);
    s.ioFloor = std::make_unique<Replay>(recorder, std::move(first));
    // For the mapped path the calls that still reach the file layer are all that is wanted, so the
    // returned table of reads is dropped.
    RecordingFileApi mappedRecorder;
    RecordLookups(setup, userDic, w, true, &mappedRecorder);
    f.mappedFileCalls =
        static_cast<double>(mappedRecorder.Calls()) / static_cast<double>(w.keys.size());
  }
  s.hangul = LoadHanjaTable(setup.wordsPath);
  std::string sqlitePath = setup.workDir + "/words.sqlite";
  CreateSqliteWords(sqlitePath, w);
  s.sqlite = OpenSqlite(sqlitePath);
  s.select = Prepare(s.sqlite, kSelect);
  s.sqliteHeld = OpenSqlite(sqlitePath);
  // Up to 256 MiB of the database may be mapped, which replaces read calls by memory access.
  // Together with the held transaction this removes the per-query file work that the default
  // connection does.
  Exec(s.sqliteHeld, "PRAGMA mmap_size=268435456");
  Exec(s.sqliteHeld, "BEGIN");  // the read transaction starts at the first SELECT, ends at COMMIT
  s.selectHeld = Prepare(s.sqliteHeld, kSelect);

  auto pread = viaSubject(*s.pread);
  auto limit = viaSubject(*s.limit);
  auto limitHuge = viaSubject(*s.limitHuge);
  auto ioFloor = [&](std::size_t i) { return s.ioFloor->Key(i); };
  auto libhangul = [&](std::size_t i) {
    HanjaList* list = hanja_table_match_exact(s.hangul, w.keysUtf8[i].c_str());
    if (list == nullptr) return std::size_t{0};
    // This counts items where the other library sides count value units, so the sums are not
    // comparable; they just keep the work observable. Deleting the list is part of the timed
    // look-up, since each match hands its caller a new one.
    std::size_t size = static_cast<std::size_t>(hanja_list_get_size(list));
    hanja_list_delete(list);
    return size;
  };
  auto sqliteOn = [&w](sqlite3_stmt* select) {
    return [&w, select](std::size_t i) {
      const std::string& key = w.keysUtf8[i];
      // SQLITE_STATIC tells SQLite not to copy the key. That holds because w.keysUtf8 stays
      // unchanged for as long as the statements are used.
      sqlite3_bind_text(select, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      return StepToEnd(select);
    };
  };
  auto sqlite = sqliteOn(s.select);
  auto sqliteHeld = sqliteOn(s.selectHeld);

  // What the other paths answer.
  f.pread = AnswersOf(*s.pread, w);
  f.limit = AnswersOf(*s.limit, w);
  f.limitHuge = AnswersOf(*s.limitHuge, w);
  // Both subjects have answered every key at least once by now. The figures are therefore those of
  // a repeated pass: buffers that the first pass allocated do not show as growth.
  PassFigures(*s.mapped, w, &f.mappedReadWriteCalls, &f.mappedHeapGrowth);
  PassFigures(*s.pread, w, &f.preadReadWriteCalls, &f.preadHeapGrowth);

  // The rounds. Each group holds the sides of its rows; their passes follow each other.
  std::cerr << "bench: every key: mapped, minimal reader, in-memory limits\n";
  {
    // a to d are the handles by which Compare finds the sides again, and they mean something only
    // in this r. A ratio needs both its sides in the same group, which is why the mapped path is
    // run again in several groups.
    PairedRounds r;
    int a = r.Add(PassOf(all, mapped));
    int b = r.Add(PassOf(all, reader));
    int c = r.Add(PassOf(all, limit));
    int d = r.Add(PassOf(all, limitHuge));
    r.Run(setup.rounds, kRoundBudgetSeconds);
    f.mappedVsReader = Compare(r, a, b, all.size());
    f.mappedVsLimit = Compare(r, a, c, all.size());
    f.mappedVsHuge = Compare(r, a, d, all.size());
  }
  std::cerr << "bench: Hangul keys: mapped, minimal reader, limits, libhangul, pread, SQLite "
               "mapped and held\n";
  {
    PairedRounds r;
    int a = r.Add(PassOf(hangulKeys, mapped));
    int b = r.Add(PassOf(hangulKeys, reader));
    int c = r.Add(PassOf(hangulKeys, limit));
    int d = r.Add(PassOf(hangulKeys, limitHuge));
    // libhangul takes part in this group alone, over the Hangul keys, and serves as the peer of
    // both the mapped and the pread path.
    int e = r.Add(PassOf(hangulKeys, libhangul));
    int p = r.Add(PassOf(hangulKeys, pread));
    int q = r.Add(PassOf(hangulKeys, sqliteHeld));
    r.Run(setup.rounds, kRoundBudgetSeconds);
    std::size_t n = hangulKeys.size();
    f.hangulMappedVsReader = Compare(r, a, b, n);
    f.hangulMappedVsLimit = Compare(r, a, c, n);
    f.hangulMappedVsHuge = Compare(r, a, d, n);
    f.hangulMappedVsLibhangul = Compare(r, a, e, n);
    f.hangulPreadVsLibhangul = Compare(r, p, e, n);
    f.hangulMappedVsSqliteHeld = Compare(r, a, q, n);
  }
  std::cerr << "bench: every key: pread path and the I/O floor\n";
  {
    PairedRounds r;
    int a = r.Add(PassOf(all, pread));
    // The replay issues the same preads without hashing, searching or copying values out, so the
    // ratio shows how much the pread path adds to the system calls it makes.
    int b = r.Add(PassOf(all, ioFloor));
    r.Run(setup.rounds, kRoundBudgetSeconds);
    f.preadVsIoFloor = Compare(r, a, b, all.size());
  }
  std::cerr << "bench: every key: mapped, pread, SQLite defaults and mapped with a held read "
               "transaction\n";
  {
    PairedRounds r;
    int a = r.Add(PassOf(all, mapped));
    int b = r.Add(PassOf(all, sqlite));
    int c = r.Add(PassOf(all, pread));
    int d = r.Add(PassOf(all, sqliteHeld));
    r.Run(setup.rounds, kRoundBudgetSeconds);
    f.mappedVsSqlite = Compare(r, a, b, all.size());
    f.preadVsSqlite = Compare(r, c, b, all.size());
    f.mappedVsSqliteHeld = Compare(r, a, d, all.size());
  }
  std::cerr << "bench: single calls timed (p50, p99)\n";
  // These passes come after the paired rounds and are not paired themselves. They give the spread
  // of single calls, including the clock's own cost, and the ratios above do not use them.
  f.mappedCalls = PerCallStats(all, mapped);
  f.preadCalls = PerCallStats(all, pread);
  f.limitCalls = PerCallStats(all, limit);
  f.readerCalls = PerCallStats(all, reader);
  f.ioFloorCalls = PerCallStats(all, ioFloor);
  f.sqliteCalls = PerCallStats(all, sqlite);
  f.hangulMappedCalls = PerCallStats(hangulKeys, mapped);
  f.hangulPreadCalls = PerCallStats(hangulKeys, pread);
  f.hangulReaderCalls = PerCallStats(hangulKeys, reader);
  f.libhangulCalls = PerCallStats(hangulKeys, libhangul);
  return f;
}

namespace {

// One Open and the look-ups after it, in us, with page faults when counted.
struct OpenRun {
  double open = 0;       // Open alone
  double first = 0;      // the first GetCandidates
  double following = 0;  // the kFollowingLookups after it, together
  Faults firstFaults;
  Faults followingFaults;
};

Faults FaultsSince(const Faults& before) {
  Faults now = PageFaults();
  // The counters only grow during a run, so the difference is what happened since before was
  // taken.
  return {now.minor - before.minor, now.major - before.major};
}

// Opens a new interface object and looks up keys[0], then the following keys. Faults are counted
// only with countFaults (that costs system calls: the times are not used then).
OpenRun OpenAndLookUp(const Setup& setup, const std::u16string& mainPath,
                      const std::u16string& userPath, const std::vector<Word>& keys,
                      bool countFaults) {
  OpenRun run;
  // The object is created before the clock starts, so loading the library is not part of the time
  // of Open. keys must hold at least one word, as keys[0] is looked up without a test.
  std::unique_ptr<Subject> db = CreateInterfaceSubject(setup.library);
  if (db == nullptr) std::exit(2);
  Clock::time_point t0 = Clock::now();
  std::size_t sum = static_cast<std::size_t>(db->Open(mainPath.c_str(), userPath.c_str()));
  Clock::time_point t1 = Clock::now();
  // Without countFaults nothing is asked of the system inside the timed spans. With it, the extra
  // calls fall between t1 and t3, which is why MeasureOpen takes its times from other runs.
  Faults before = countFaults ? PageFaults() : Faults{};
  ValueUnit* list = nullptr;
  sum += static_cast<std::size_t>(db->GetCandidates(keys[0].c_str(), &list)) + ListUnits(list);
  if (countFaults) run.firstFaults = FaultsSince(before);
  Clock::time_point t2 = Clock::now();
  before = countFaults ? PageFaults() : Faults{};
  for (std::size_t i = 1; i <= kFollowingLookups && i < keys.size(); ++i) {
    if (db->GetCandidates(keys[i].c_str(), &list) == 1) sum += ListUnits(list);
  }
  if (countFaults) run.followingFaults = FaultsSince(before);
  Clock::time_point t3 = Clock::now();
  run.open = MicrosBetween(t0, t1);
  run.first = MicrosBetween(t1, t2);
  run.following = MicrosBetween(t2, t3);
  gSink = sum;
  // Closing happens after t3 and is in none of the three times.
  db->Close();
  return run;
}

// The medians of runs of OpenAndLookUp (open: Open + the first look-up).
void OpenMedians(const std::vector<OpenRun>& runs, OpenFigures* f) {
  std::vector<double> open, following;
  std::vector<std::int64_t> firstMinor, firstMajor, followingMinor, followingMajor;
  for (const OpenRun& r : runs) {
    open.push_back(r.open);
    following.push_back(r.following);
    firstMinor.push_back(r.firstFaults.minor);
    firstMajor.push_back(r.firstFaults.major);
    followingMinor.push_back(r.followingFaults.minor);
    followingMajor.push_back(r.followingFaults.major);
  }
  // openOnlyMicros leaves the first look-up out. The combined time of Open and first look-up is
  // not set here: MeasureOpen takes it from its paired rounds.
  f->openOnlyMicros = MedianValue(open);
  f->followingMicros = MedianValue(following);
  f->firstLookupFaults = {MedianValue(firstMinor), MedianValue(firstMajor)};
  f->followingFaults = {MedianValue(followingMinor), MedianValue(followingMajor)};
}

// Opens timed per round of MeasureOpen.
constexpr int kOpensPerRound = 40;

}  // namespace

OpenFigures MeasureOpen(const Setup& setup, const std::string& userDic, const WordList& w,
                        bool mapped) {
  OpenFigures f;
  // Stays in force for the whole function, for the opens in this process as well as for the probe
  // children further down.
  UseMapping(mapped);
  std::u16string mainPath = WidePath(setup.mainDic);
  std::u16string userPath = WidePath(userDic);
  std::vector<OpenRun> timed;
  // Each round: kOpensPerRound opens (their median) against one hanja_table_load.
  PairedRounds rounds;
  // A work given to AddTimed returns its own time. One open is short against a whole table load,
  // so the median of 40 opens stands for this side in a round, and each single run is also kept in
  // timed for the medians below.
  int ours = rounds.AddTimed([&](int) {
    std::vector<double> times;
    for (int i = 0; i < kOpensPerRound; ++i) {
      OpenRun run = OpenAndLookUp(setup, mainPath, userPath, w.keys, false);
      timed.push_back(run);
      times.push_back(run.open + run.first);
    }
    return MedianOf(times);
  });
  int peer = rounds.AddTimed([&](int) {
    Clock::time_point t0 = Clock::now();
    HanjaTable* t = hanja_table_load(setup.wordsPath.c_str());
    // The clock stops before the table is deleted, so the peer's figure is the load alone.
    double micros = MicrosBetween(t0, Clock::now());
    hanja_table_delete(t);
    return micros;
  });
  rounds.Run(setup.rounds, kRoundBudgetSeconds);
  f.open.ours = rounds.MedianTime(ours);
  f.open.peer = rounds.MedianTime(peer);
  f.open.ratio = rounds.Ratio(ours, peer);
  std::vector<OpenRun> counted;
  // With 51 runs the median is the 26th smallest, a count with as many runs below as above it.
  for (int i = 0; i < 51; ++i) {
    counted.push_back(OpenAndLookUp(setup, mainPath, userPath, w.keys, true));
  }
  // The times come from the runs without fault counting and the faults from the runs with it. The
  // first call also fills the fault fields of f, and the two assignments below replace them with
  // the counted ones.
  OpenMedians(timed, &f);
  OpenFigures faults;
  OpenMedians(counted, &faults);
  f.firstLookupFaults = faults.firstLookupFaults;
  f.followingFaults = faults.followingFaults;
  // Finds the first Hangul key, so that both memory probes can ask for the same word, libhangul
  // included. If there is none, k stops at the last index and does not run past the end.
  std::size_t k = 0;
  while (k + 1 < w.keys.size() && !w.keyIsHangul[k]) ++k;
  f.growth = ProbeGrowth(setup.self,
                         {"--probe-open", setup.library, setup.mainDic, userDic, w.keysUtf8[k]}, 5);
  f.peerGrowth = ProbeGrowth(setup.self, {"--probe-libhangul", setup.wordsPath, w.keysUtf8[k]}, 5);
  UseMapping(true);
  return f;
}

MemoryFigures MeasurePassMemory(const Setup& setup, const std::string& userDic, bool mapped) {
  UseMapping(mapped);
  // A new process for each run keeps the growth apart from the memory that this process already
  // holds for its own sides.
  MemoryFigures m = ProbeGrowth(
      setup.self, {"--probe-pass", setup.library, setup.mainDic, userDic, setup.wordsPath}, 3);
  UseMapping(true);
  return m;
}

double SystemCallsPerLookup(const Setup& setup, const std::string& userDic, bool mapped,
                            std::size_t keys) {
  UseMapping(mapped);
  std::int64_t total[2];
  // The two runs differ by one pass over the keys. Start-up, the word list, opening and the
  // warm-up pass are in both totals and cancel out: 5200 calls with 0 passes and 8200 with 1, over
  // 1000 keys, make 3 calls per look-up. keys should not exceed the word list, since the probe
  // stops at its end while the division uses the full number.
  for (int passes = 0; passes < 2; ++passes) {
    std::string out = setup.workDir + "/strace-" + std::to_string(passes) + ".txt";
    // An output file left from an earlier run is removed first. If strace cannot be started there
    // is then no file to read, and the result is -1 instead of an old figure.
    std::remove(out.c_str());
    RunChild("strace",
             {"-f", "-c", "-o", out, setup.self, "--probe-lookups", setup.library, setup.mainDic,
              userDic, setup.wordsPath, std::to_string(keys), std::to_string(passes)});
    total[passes] = StraceTotalCalls(out);
  }
  UseMapping(true);
  if (total[0] < 0 || total[1] < 0 || keys == 0) return -1;
  return static_cast<double>(total[1] - total[0]) / static_cast<double>(keys);
}

double InstructionsPerLookup(const Setup& setup, const std::string& userDic, bool reader,
                             std::size_t keys) {
  std::string out = setup.workDir + "/callgrind-" + (reader ? "reader" : "component") + ".out";
  std::remove(out.c_str());
  // Collection is off at the start and the probe switches it on for its measured pass, so one run
  // is enough here and no second total has to be subtracted. The path setting is not touched: the
  // component runs on the one in force.
  std::vector<std::string> args = {"--tool=callgrind", "--collect-atstart=no",
                                   "--callgrind-out-file=" + out, setup.self};
  if (reader) {
    args.insert(args.end(), {"--probe-reader-lookups", setup.mainDic, setup.wordsPath});
  } else {
    args.insert(args.end(),
                {"--probe-lookups", setup.library, setup.mainDic, userDic, setup.wordsPath});
  }
  // Both probes end with the number of keys and the number of passes. One pass is asked for, so
  // the total divided by keys is the cost of one look-up, with the loop around it included.
  args.insert(args.end(), {std::to_string(keys), "1"});
  RunChild("valgrind", args);
  std::int64_t total = CallgrindInstructions(out);
  if (total < 0 || keys == 0) return -1;
  return static_cast<double>(total) / static_cast<double>(keys);
}

int ProbeOpen(const std::vector<std::string>& args) {
  if (args.size() != 4) return 2;
  std::u16string mainPath = WidePath(args[1]);
  std::u16string userPath = WidePath(args[2]);
  // WidePath serves here as a plain conversion of the key to UTF-16.
  std::u16string key = WidePath(args[3]);
  std::unique_ptr<Subject> db = CreateInterfaceSubject(args[0]);
  if (db == nullptr) return 2;
  MemoryFigures::Now();  // the first read of the /proc files allocates what later reads reuse
  MemoryFigures before = MemoryFigures::Now();
  int opened = db->Open(mainPath.c_str(), userPath.c_str());
  ValueUnit* list = nullptr;
  int got = db->GetCandidates(key.c_str(), &list);
  // Read while the dictionaries are still open and the list is held, so the growth contains all
  // that the first answer needs. Failures are reported after it: exit code 1 means no answer, 2
  // that the probe could not be set up.
  MemoryFigures after = MemoryFigures::Now();
  if (opened != 1 || got != 1) return 1;
  MemoryFigures::Print(before, after);
  return 0;
}

int ProbeLibhangul(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  // The first reading is thrown away for the same reason as in ProbeOpen.
  MemoryFigures::Now();
  MemoryFigures before = MemoryFigures::Now();
  HanjaTable* table = hanja_table_load(args[0].c_str());
  HanjaList* list = table == nullptr ? nullptr : hanja_table_match_exact(table, args[1].c_str());
  // The table and the list are both alive at this point; freeing them earlier would hide the
  // memory to be measured.
  MemoryFigures after = MemoryFigures::Now();
  if (list == nullptr) return 1;
  hanja_list_delete(list);
  hanja_table_delete(table);
  MemoryFigures::Print(before, after);
  return 0;
}

int ProbePass(const std::vector<std::string>& args) {
  if (args.size() != 4) return 2;
  WordList w = LoadWordList(args[3], 1);
  // The library is loaded before the first figure: its code pages are not the dictionaries'.
  if (CreateInterfaceSubject(args[0]) == nullptr) return 2;
  MemoryFigures::Now();
  // The word list is loaded by now, so its memory is in both readings and cancels out. The
  // dictionaries are opened after this line and belong to the growth.
  MemoryFigures before = MemoryFigures::Now();
  std::unique_ptr<Subject> db = OpenInterface(args[0], args[1], args[2]);
  if (db == nullptr) return 2;
  std::size_t found = 0;
  gSink = PassOver(*db, w.keys, w.keys.size(), &found);
  MemoryFigures after = MemoryFigures::Now();
  if (found == 0) return 1;
  MemoryFigures::Print(before, after);
  return 0;
}

// Under callgrind (--collect-atstart=no) only the passes after the first are counted.
int ProbeLookups(const std::vector<std::string>& args) {
  if (args.size() != 6) return 2;
  WordList w = LoadWordList(args[3], 1);
  std::size_t keys = std::strtoul(args[4].c_str(), nullptr, 10);
  int passes = std::atoi(args[5].c_str());
  std::unique_ptr<Subject> db = OpenInterface(args[0], args[1], args[2]);
  if (db == nullptr) return 2;
  std::size_t found = 0;
  std::size_t units = PassOver(*db, w.keys, keys, &found);  // the steady state starts after it
  // The first toggle turns collection on and the second turns it off again, which leaves loading
  // and the warm-up pass uncounted. Outside valgrind the macro has no effect, so the strace runs
  // can use the same probe.
  CALLGRIND_TOGGLE_COLLECT;
  for (int i = 0; i < passes; ++i) units += PassOver(*db, w.keys, keys, &found);
  CALLGRIND_TOGGLE_COLLECT;
  std::printf("%zu\n", units);
  return found == 0 ? 1 : 0;
}

int ProbeReaderLookups(const std::vector<std::string>& args) {
  if (args.size() != 4) return 2;
  WordList w = LoadWordList(args[1], 1);
  // Clipped here because the pass below indexes w.keys directly, while ProbeLookups leaves this
  // limit to PassOver.
  std::size_t keys = std::min<std::size_t>(std::strtoul(args[2].c_str(), nullptr, 10),
                                           w.keys.size());
  int passes = std::atoi(args[3].c_str());
  FloorReader reader;
  if (!reader.Open(args[0])) return 2;
  std::size_t units = 0;
  auto pass = [&] {
    for (std::size_t i = 0; i < keys; ++i) {
      const char16_t* list = nullptr;
      if (reader.Lookup(w.keys[i].c_str(), &list) != 0) units += ListUnits(list);
    }
  };
  // The warm-up pass touches the needed pages of the mapping and lets the reader's list buffer
  // grow to its final size, so that the counted passes do not pay for either.
  pass();
  CALLGRIND_TOGGLE_COLLECT;
  for (int i = 0; i < passes; ++i) pass();
  CALLGRIND_TOGGLE_COLLECT;
  // Printing the sum makes the look-ups' results observable, so the compiler cannot drop the
  // passes.
  std::printf("%zu\n", units);
  return units == 0 ? 1 : 0;
}

}  // namespace hanjadb::bench
