#include "lookup_bench.h"

#include <fcntl.h>
#include <hangul.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// Runs this program with args in a child process and returns its standard output.
std::string RunChild(const std::string& self, const std::vector<std::string>& args) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(self.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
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

// The median of `runs` probe results (rss growth, heap growth).
void ProbeGrowth(const std::string& self, const std::vector<std::string>& args, int runs,
                 std::int64_t* rss, std::int64_t* heap) {
  std::vector<std::int64_t> rssGrowth;
  std::vector<std::int64_t> heapGrowth;
  for (int i = 0; i < runs; ++i) {
    std::istringstream in(RunChild(self, args));
    long long r0 = 0, r1 = 0, h0 = 0, h1 = 0;
    if (!(in >> r0 >> r1 >> h0 >> h1)) continue;
    rssGrowth.push_back(r1 - r0);
    heapGrowth.push_back(h1 - h0);
  }
  if (rssGrowth.empty()) {
    *rss = *heap = -1;
    return;
  }
  std::sort(rssGrowth.begin(), rssGrowth.end());
  std::sort(heapGrowth.begin(), heapGrowth.end());
  *rss = rssGrowth[rssGrowth.size() / 2];
  *heap = heapGrowth[heapGrowth.size() / 2];
}

}  // namespace

LookupFigures MeasureLookups(const Setup& setup, const std::string& userDic, const WordList& w) {
  LookupFigures f;
  std::unique_ptr<Subject> db = CreateInterfaceSubject(setup.library);
  if (db == nullptr) std::exit(2);
  std::u16string mainPath = WidePath(setup.mainDic);
  std::u16string userPath = WidePath(userDic);
  if (db->Open(mainPath.c_str(), userPath.c_str()) != 1) {
    std::cerr << "bench: cannot open " << setup.mainDic << "\n";
    std::exit(2);
  }
  auto lookup = [&](std::size_t i) {
    ValueUnit* list = nullptr;
    return db->GetCandidates(w.keys[i].c_str(), &list) == 1 ? ListUnits(list) : 0;
  };
  for (std::size_t i = 0; i < w.keys.size(); ++i) {
    ValueUnit* list = nullptr;
    if (db->GetCandidates(w.keys[i].c_str(), &list) == 1) ++f.found;
  }
  std::int64_t heap0 = HeapBytes();
  f.all = TimeLookups(setup.passes, AllIndices(w), lookup);
  f.hangul = TimeLookups(setup.passes, HangulIndices(w), lookup);
  f.heapGrowth = HeapBytes() - heap0;
  db->Close();
  return f;
}

FloorFigures MeasureFloor(const Setup& setup, const std::string& userDic, const WordList& w) {
  FloorFigures f;
  RecordingFileApi recorder;
  platform::FileApi* previous = platform::SetFileApiForTesting(&recorder);
  std::vector<std::size_t> first(w.keys.size() + 1);
  {
    std::unique_ptr<Subject> db = CreateSetSubject();
    std::u16string mainPath = WidePath(setup.mainDic);
    std::u16string userPath = WidePath(userDic);
    db->Open(mainPath.c_str(), userPath.c_str());
    recorder.recording = true;
    for (std::size_t i = 0; i < w.keys.size(); ++i) {
      first[i] = recorder.reads.size();
      ValueUnit* list = nullptr;
      db->GetCandidates(w.keys[i].c_str(), &list);
    }
    first[w.keys.size()] = recorder.reads.size();
    recorder.recording = false;
    db->Close();
  }
  platform::SetFileApiForTesting(previous);

  // What the reads were.
  double n = static_cast<double>(w.keys.size());
  std::size_t blockReads = 0;
  std::size_t distinctBlocks = 0;
  std::size_t userReads = 0;
  int userFd = -1;
  for (std::size_t fd = 0; fd < recorder.paths.size(); ++fd) {
    if (recorder.paths[fd] == userDic) userFd = static_cast<int>(fd);
  }
  std::vector<std::pair<int, std::uint32_t>> seen;
  for (std::size_t i = 0; i < w.keys.size(); ++i) {
    seen.clear();
    for (std::size_t r = first[i]; r < first[i + 1]; ++r) {
      const ReadRecord& rec = recorder.reads[r];
      if (rec.fd == userFd) ++userReads;
      if (rec.count == 1024) {
        f.bucketReads += 1;
      } else if (rec.count == 128) {
        f.recordReads += 1;
      } else if (rec.count == 4) {
        f.headReads += 1;
        continue;
      } else {
        f.otherReads += 1;
        continue;
      }
      ++blockReads;
      std::pair<int, std::uint32_t> block(rec.fd, rec.offset);
      if (std::find(seen.begin(), seen.end(), block) == seen.end()) seen.push_back(block);
    }
    distinctBlocks += seen.size();
  }
  f.readsPerLookup = static_cast<double>(recorder.reads.size()) / n;
  f.bucketReads /= n;
  f.recordReads /= n;
  f.headReads /= n;
  f.otherReads /= n;
  f.readsPerBlock = distinctBlocks == 0
                        ? 0
                        : static_cast<double>(blockReads) / static_cast<double>(distinctBlocks);
  f.locksPerLookup = static_cast<double>(recorder.locks) / n;
  f.writesPerLookup = static_cast<double>(recorder.writes) / n;
  f.userReadsPerLookup = static_cast<double>(userReads) / n;

  // The replay: the same preads on descriptors of the same files, nothing else.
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
  f.all = TimeLookups(setup.passes, AllIndices(w), replay);
  f.hangul = TimeLookups(setup.passes, HangulIndices(w), replay);
  skipHeads = true;
  f.allWithoutHeads = TimeLookups(setup.passes, AllIndices(w), replay).mean;
  f.hangulWithoutHeads = TimeLookups(setup.passes, HangulIndices(w), replay).mean;
  for (int fd : replayFd) {
    if (fd >= 0) close(fd);
  }
  return f;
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
                           Stats* hangul) {
  sqlite3* db = OpenSqlite(dbPath);
  sqlite3_stmt* select = Prepare(db, "SELECT value FROM words WHERE key = ? ORDER BY position");
  auto lookup = [&](std::size_t i) {
    const std::string& key = w.keysUtf8[i];
    sqlite3_bind_text(select, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    return StepToEnd(select);
  };
  Stats all = TimeLookups(setup.passes, AllIndices(w), lookup);
  *hangul = TimeLookups(setup.passes, HangulIndices(w), lookup);
  sqlite3_finalize(select);
  sqlite3_close(db);
  return all;
}

OpenFigures MeasureOpen(const Setup& setup, const std::string& userDic, const WordList& w) {
  OpenFigures f;
  std::u16string mainPath = WidePath(setup.mainDic);
  std::u16string userPath = WidePath(userDic);
  const Word& key = w.keys.front();
  std::vector<double> times;
  for (int i = 0; i < 200; ++i) {
    std::unique_ptr<Subject> db = CreateInterfaceSubject(setup.library);
    if (db == nullptr) std::exit(2);
    Clock::time_point t0 = Clock::now();
    int opened = db->Open(mainPath.c_str(), userPath.c_str());
    ValueUnit* list = nullptr;
    int got = db->GetCandidates(key.c_str(), &list);
    times.push_back(MicrosBetween(t0, Clock::now()));
    gSink = static_cast<std::size_t>(opened + got) + ListUnits(list);
    db->Close();
  }
  std::sort(times.begin(), times.end());
  f.openMicros = times[times.size() / 2];
  std::string keyUtf8 = w.keysUtf8.front();
  for (std::size_t i = 0; i < w.keys.size(); ++i) {
    if (w.keyIsHangul[i]) {
      keyUtf8 = w.keysUtf8[i];
      break;
    }
  }
  ProbeGrowth(setup.self, {"--probe-open", setup.library, setup.mainDic, userDic, keyUtf8}, 5,
              &f.rssGrowth, &f.heapGrowth);
  ProbeGrowth(setup.self, {"--probe-libhangul", setup.wordsPath, keyUtf8}, 5, &f.peerRssGrowth,
              &f.peerHeapGrowth);
  return f;
}

int ProbeOpen(const std::vector<std::string>& args) {
  if (args.size() != 4) return 2;
  std::u16string mainPath = WidePath(args[1]);
  std::u16string userPath = WidePath(args[2]);
  std::u16string key = WidePath(args[3]);
  std::unique_ptr<Subject> db = CreateInterfaceSubject(args[0]);
  if (db == nullptr) return 2;
  std::int64_t rss0 = ResidentBytes();
  std::int64_t heap0 = HeapBytes();
  int opened = db->Open(mainPath.c_str(), userPath.c_str());
  ValueUnit* list = nullptr;
  int got = db->GetCandidates(key.c_str(), &list);
  std::int64_t rss1 = ResidentBytes();
  std::int64_t heap1 = HeapBytes();
  if (opened != 1 || got != 1) return 1;
  std::printf("%lld %lld %lld %lld\n", static_cast<long long>(rss0), static_cast<long long>(rss1),
              static_cast<long long>(heap0), static_cast<long long>(heap1));
  return 0;
}

int ProbeLibhangul(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  std::int64_t rss0 = ResidentBytes();
  std::int64_t heap0 = HeapBytes();
  HanjaTable* table = hanja_table_load(args[0].c_str());
  HanjaList* list = table == nullptr ? nullptr : hanja_table_match_exact(table, args[1].c_str());
  std::int64_t rss1 = ResidentBytes();
  std::int64_t heap1 = HeapBytes();
  if (list == nullptr) return 1;
  hanja_list_delete(list);
  hanja_table_delete(table);
  std::printf("%lld %lld %lld %lld\n", static_cast<long long>(rss0), static_cast<long long>(rss1),
              static_cast<long long>(heap0), static_cast<long long>(heap1));
  return 0;
}

}  // namespace hanjadb::bench
