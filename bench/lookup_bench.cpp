#include "lookup_bench.h"

#include <fcntl.h>
#include <hangul.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "sqlite_peer.h"
#include "subject.h"

extern char** environ;

namespace hanjadb::bench {

namespace {

volatile std::size_t gSink;  // keeps results observable

// Runs pass (which returns a checksum) `passes` times; returns the median pass time in us.
template <typename Pass>
double MedianPassMicros(int passes, Pass pass) {
  std::vector<double> times;
  for (int i = 0; i < passes; ++i) {
    Clock::time_point t0 = Clock::now();
    gSink = pass();
    times.push_back(MicrosBetween(t0, Clock::now()));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Times op(i) for each i in indices, one sample each.
template <typename Op>
std::vector<double> PerCallMicros(const std::vector<std::size_t>& indices, Op op) {
  std::vector<double> samples;
  samples.reserve(indices.size());
  std::size_t sum = 0;
  for (std::size_t i : indices) {
    Clock::time_point t0 = Clock::now();
    sum += op(i);
    samples.push_back(MicrosBetween(t0, Clock::now()));
  }
  gSink = sum;
  return samples;
}

// Mean from whole passes over indices, percentiles from one pass of single timings.
template <typename Op>
Stats TimeLookups(int passes, const std::vector<std::size_t>& indices, Op op) {
  auto pass = [&] {
    std::size_t sum = 0;
    for (std::size_t i : indices) sum += op(i);
    return sum;
  };
  pass();  // warm the page cache and the code
  double total = MedianPassMicros(passes, pass);
  std::vector<double> samples = PerCallMicros(indices, op);
  Stats s = Summarize(samples);
  s.mean = total / static_cast<double>(indices.size());
  return s;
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
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  std::string out;
  if (rc == 0) {
    char buf[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(pipeFds[0]);
  return out;
}

template <typename T>
T MedianOf(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median growth of `runs` runs of the probe (a child process of self with args); -1 where no
// run answered.
MemoryFigures ProbeGrowth(const std::string& self, const std::vector<std::string>& args, int runs) {
  std::vector<std::int64_t> rss, heap, anon, file;
  for (int i = 0; i < runs; ++i) {
    MemoryFigures g;
    if (!MemoryFigures::ParseGrowth(RunChild(self, args), &g)) continue;
    rss.push_back(g.rss);
    heap.push_back(g.heap);
    anon.push_back(g.anon);
    file.push_back(g.file);
  }
  MemoryFigures median;
  if (rss.empty()) return median;
  median.rss = MedianOf(rss);
  median.heap = MedianOf(heap);
  median.anon = MedianOf(anon);
  median.file = MedianOf(file);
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

// The interface's object for the library, opened over the two files, or null.
std::unique_ptr<Subject> OpenInterface(const std::string& library, const std::string& mainDic,
                                       const std::string& userDic) {
  std::unique_ptr<Subject> db = CreateInterfaceSubject(library);
  if (db == nullptr) return nullptr;
  std::u16string mainPath = WidePath(mainDic);
  std::u16string userPath = WidePath(userDic);
  if (db->Open(mainPath.c_str(), userPath.c_str()) != 1) return nullptr;
  return db;
}

// Looks up the first n keys once; returns the value units answered, *found the keys answered.
std::size_t PassOver(Subject& db, const std::vector<Word>& keys, std::size_t n,
                     std::size_t* found) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < n && i < keys.size(); ++i) {
    ValueUnit* list = nullptr;
    if (db.GetCandidates(keys[i].c_str(), &list) != 1) continue;
    ++*found;
    units += ListUnits(list);
  }
  return units;
}

// Read- and write-class system calls per key of a pass over n keys (those of reading the
// counters left out), or -1 when the kernel does not count them.
template <typename Pass>
double ReadWriteCallsPerKey(std::size_t n, Pass pass) {
  std::int64_t a = ReadWriteCalls();
  std::int64_t b = ReadWriteCalls();
  gSink = pass();
  std::int64_t c = ReadWriteCalls();
  if (a < 0 || n == 0) return -1;
  return static_cast<double>((c - b) - (b - a)) / static_cast<double>(n);
}

// Every measurement of look-ups on an open subject.
LookupFigures TimeSubject(const Setup& setup, const WordList& w, Subject& db) {
  LookupFigures f;
  auto lookup = [&](std::size_t i) {
    ValueUnit* list = nullptr;
    return db.GetCandidates(w.keys[i].c_str(), &list) == 1 ? ListUnits(list) : 0;
  };
  f.units = PassOver(db, w.keys, w.keys.size(), &f.found);
  f.readWriteCalls = ReadWriteCallsPerKey(w.keys.size(), [&] {
    std::size_t found = 0;
    return PassOver(db, w.keys, w.keys.size(), &found);
  });
  std::int64_t heap0 = HeapBytes();
  f.all = TimeLookups(setup.passes, AllIndices(w), lookup);
  f.hangul = TimeLookups(setup.passes, HangulIndices(w), lookup);
  f.heapGrowth = HeapBytes() - heap0;
  return f;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::int64_t size = FileBytes(path);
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
  std::vector<std::size_t> first(w.keys.size() + 1);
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
                const std::string& userDic, FloorFigures* f) {
  std::size_t keys = first.size() - 1;
  double n = static_cast<double>(keys);
  std::size_t blockReads = 0;
  std::size_t distinctBlocks = 0;
  std::size_t userReads = 0;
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

// The replay: the same preads on descriptors of the same files, nothing else.
void ReplayReads(const Setup& setup, const WordList& w, RecordingFileApi& recorder,
                 const std::vector<std::size_t>& first, FloorFigures* f) {
  std::vector<int> replayFd(recorder.paths.size(), -1);
  for (std::size_t fd = 0; fd < recorder.paths.size(); ++fd) {
    if (!recorder.paths[fd].empty()) replayFd[fd] = open(recorder.paths[fd].c_str(), O_RDONLY);
  }
  for (ReadRecord& rec : recorder.reads) rec.fd = replayFd[static_cast<std::size_t>(rec.fd)];
  alignas(64) static unsigned char buffer[1024];
  bool skipHeads = false;
  auto replay = [&](std::size_t i) {
    std::size_t sum = 0;
    for (std::size_t r = first[i]; r < first[i + 1]; ++r) {
      const ReadRecord& rec = recorder.reads[r];
      if (skipHeads && rec.count == 4) continue;
      sum += static_cast<std::size_t>(pread(rec.fd, buffer, rec.count, rec.offset));
    }
    return sum;
  };
  f->all = TimeLookups(setup.passes, AllIndices(w), replay);
  f->hangul = TimeLookups(setup.passes, HangulIndices(w), replay);
  skipHeads = true;
  f->allWithoutHeads = TimeLookups(setup.passes, AllIndices(w), replay).mean;
  f->hangulWithoutHeads = TimeLookups(setup.passes, HangulIndices(w), replay).mean;
  for (int fd : replayFd) {
    if (fd >= 0) close(fd);
  }
}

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
  return {now.minor - before.minor, now.major - before.major};
}

// Opens a new interface object and looks up keys[0], then the following keys. Faults are counted
// only with countFaults (that costs system calls: the times are not used then).
OpenRun OpenAndLookUp(const Setup& setup, const std::u16string& mainPath,
                      const std::u16string& userPath, const std::vector<Word>& keys,
                      bool countFaults) {
  OpenRun run;
  std::unique_ptr<Subject> db = CreateInterfaceSubject(setup.library);
  if (db == nullptr) std::exit(2);
  Clock::time_point t0 = Clock::now();
  std::size_t sum = static_cast<std::size_t>(db->Open(mainPath.c_str(), userPath.c_str()));
  Clock::time_point t1 = Clock::now();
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
  db->Close();
  return run;
}

// The medians of runs of OpenAndLookUp.
void OpenMedians(const std::vector<OpenRun>& runs, OpenFigures* f) {
  std::vector<double> open, first, following;
  std::vector<std::int64_t> firstMinor, firstMajor, followingMinor, followingMajor;
  for (const OpenRun& r : runs) {
    open.push_back(r.open);
    first.push_back(r.open + r.first);
    following.push_back(r.following);
    firstMinor.push_back(r.firstFaults.minor);
    firstMajor.push_back(r.firstFaults.major);
    followingMinor.push_back(r.followingFaults.minor);
    followingMajor.push_back(r.followingFaults.major);
  }
  f->openOnlyMicros = MedianOf(open);
  f->openMicros = MedianOf(first);
  f->followingMicros = MedianOf(following);
  f->firstLookupFaults = {MedianOf(firstMinor), MedianOf(firstMajor)};
  f->followingFaults = {MedianOf(followingMinor), MedianOf(followingMajor)};
}

// The total of the "calls" column in the strace -c summary at path, or -1.
std::int64_t StraceTotalCalls(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string x; fields >> x;) f.push_back(x);
    // "% time  seconds  usecs/call  calls  [errors]  total"
    if (f.size() >= 5 && f.back() == "total") return std::atoll(f[3].c_str());
  }
  return -1;
}

}  // namespace

LookupFigures MeasureLookups(const Setup& setup, const std::string& userDic, const WordList& w,
                             bool mapped) {
  // Kept until Close: the component reads the setting when it maps its files, some queries
  // after Open.
  UseMapping(mapped);
  std::unique_ptr<Subject> db = CreateInterfaceSubject(setup.library);
  OpenOrExit(db.get(), setup.mainDic, userDic);
  LookupFigures f = TimeSubject(setup, w, *db);
  db->Close();
  UseMapping(true);
  return f;
}

LookupFigures MeasureLimit(const Setup& setup, const std::string& userDic, const WordList& w,
                           bool hugePages) {
  std::unique_ptr<Subject> db = CreateImageSetSubject(ReadWholeFile(setup.mainDic), hugePages);
  OpenOrExit(db.get(), setup.mainDic, userDic);
  LookupFigures f = TimeSubject(setup, w, *db);
  db->Close();
  return f;
}

FloorFigures MeasureFloor(const Setup& setup, const std::string& userDic, const WordList& w) {
  FloorFigures f;
  RecordingFileApi recorder;
  std::vector<std::size_t> first = RecordLookups(setup, userDic, w, false, &recorder);
  CountReads(recorder, first, userDic, &f);
  ReplayReads(setup, w, recorder, first, &f);
  return f;
}

double FileCallsPerLookup(const Setup& setup, const std::string& userDic, const WordList& w,
                          bool mapped) {
  RecordingFileApi recorder;
  RecordLookups(setup, userDic, w, mapped, &recorder);
  return static_cast<double>(recorder.Calls()) / static_cast<double>(w.keys.size());
}

PeerLookup MeasureLibhangul(const Setup& setup, const WordList& w) {
  PeerLookup p;
  std::vector<double> loads;
  for (int i = 0; i < std::max(3, setup.passes); ++i) {
    Clock::time_point t0 = Clock::now();
    HanjaTable* t = hanja_table_load(setup.wordsPath.c_str());
    loads.push_back(MicrosBetween(t0, Clock::now()));
    hanja_table_delete(t);
  }
  std::sort(loads.begin(), loads.end());
  p.loadMicros = loads[loads.size() / 2];
  HanjaTable* table = hanja_table_load(setup.wordsPath.c_str());
  if (table == nullptr) {
    std::cerr << "bench: hanja_table_load failed on " << setup.wordsPath << "\n";
    std::exit(2);
  }
  auto match = [&](std::size_t i) {
    HanjaList* list = hanja_table_match_exact(table, w.keysUtf8[i].c_str());
    if (list == nullptr) return std::size_t{0};
    std::size_t size = static_cast<std::size_t>(hanja_list_get_size(list));
    hanja_list_delete(list);
    return size;
  };
  p.exact = TimeLookups(setup.passes, HangulIndices(w), match);
  hanja_table_delete(table);
  return p;
}

Stats MeasureSqliteLookups(const Setup& setup, const std::string& dbPath, const WordList& w,
                           SqliteMode mode, Stats* hangul) {
  sqlite3* db = OpenSqlite(dbPath);
  bool held = mode == SqliteMode::kMappedAndHeld;
  if (held) {
    Exec(db, "PRAGMA mmap_size=268435456");
    Exec(db, "BEGIN");  // the read transaction starts at the first SELECT and lasts to COMMIT
  }
  sqlite3_stmt* select = Prepare(db, "SELECT value FROM words WHERE key = ? ORDER BY position");
  auto lookup = [&](std::size_t i) {
    const std::string& key = w.keysUtf8[i];
    sqlite3_bind_text(select, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    return StepToEnd(select);
  };
  Stats all = TimeLookups(setup.passes, AllIndices(w), lookup);
  *hangul = TimeLookups(setup.passes, HangulIndices(w), lookup);
  if (held) Exec(db, "COMMIT");
  sqlite3_finalize(select);
  sqlite3_close(db);
  return all;
}

OpenFigures MeasureOpen(const Setup& setup, const std::string& userDic, const WordList& w,
                        bool mapped) {
  OpenFigures f;
  UseMapping(mapped);
  std::u16string mainPath = WidePath(setup.mainDic);
  std::u16string userPath = WidePath(userDic);
  std::vector<OpenRun> timed;
  std::vector<OpenRun> counted;
  for (int i = 0; i < 200; ++i)
    timed.push_back(OpenAndLookUp(setup, mainPath, userPath, w.keys, false));
  for (int i = 0; i < 51; ++i)
    counted.push_back(OpenAndLookUp(setup, mainPath, userPath, w.keys, true));
  OpenMedians(timed, &f);
  OpenFigures faults;
  OpenMedians(counted, &faults);
  f.firstLookupFaults = faults.firstLookupFaults;
  f.followingFaults = faults.followingFaults;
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
  MemoryFigures m = ProbeGrowth(
      setup.self, {"--probe-pass", setup.library, setup.mainDic, userDic, setup.wordsPath}, 3);
  UseMapping(true);
  return m;
}

double SystemCallsPerLookup(const Setup& setup, const std::string& userDic, bool mapped,
                            std::size_t keys) {
  UseMapping(mapped);
  std::int64_t total[2];
  for (int passes = 0; passes < 2; ++passes) {
    std::string out = setup.workDir + "/strace-" + std::to_string(passes) + ".txt";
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

int ProbeOpen(const std::vector<std::string>& args) {
  if (args.size() != 4) return 2;
  std::u16string mainPath = WidePath(args[1]);
  std::u16string userPath = WidePath(args[2]);
  std::u16string key = WidePath(args[3]);
  std::unique_ptr<Subject> db = CreateInterfaceSubject(args[0]);
  if (db == nullptr) return 2;
  MemoryFigures::Now();  // the first read of the /proc files allocates what later reads reuse
  MemoryFigures before = MemoryFigures::Now();
  int opened = db->Open(mainPath.c_str(), userPath.c_str());
  ValueUnit* list = nullptr;
  int got = db->GetCandidates(key.c_str(), &list);
  MemoryFigures after = MemoryFigures::Now();
  if (opened != 1 || got != 1) return 1;
  MemoryFigures::Print(before, after);
  return 0;
}

int ProbeLibhangul(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  MemoryFigures::Now();
  MemoryFigures before = MemoryFigures::Now();
  HanjaTable* table = hanja_table_load(args[0].c_str());
  HanjaList* list = table == nullptr ? nullptr : hanja_table_match_exact(table, args[1].c_str());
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

int ProbeLookups(const std::vector<std::string>& args) {
  if (args.size() != 6) return 2;
  WordList w = LoadWordList(args[3], 1);
  std::size_t keys = std::strtoul(args[4].c_str(), nullptr, 10);
  int passes = std::atoi(args[5].c_str());
  std::unique_ptr<Subject> db = OpenInterface(args[0], args[1], args[2]);
  if (db == nullptr) return 2;
  std::size_t found = 0;
  std::size_t units = PassOver(*db, w.keys, keys, &found);  // the steady state starts after it
  for (int i = 0; i < passes; ++i) units += PassOver(*db, w.keys, keys, &found);
  std::printf("%zu\n", units);
  return found == 0 ? 1 : 0;
}

}  // namespace hanjadb::bench
