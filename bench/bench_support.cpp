/*
 * Supplies the groundwork of the benchmarks: it turns the word list into shuffled look-up keys,
 * times competing work in interleaved rounds, reads memory and call counters from Linux, and
 * prints the result table. Sides are registered with PairedRounds first; Run then stores one time
 * per side and round, and Ratio divides times of the same round before SpreadOf condenses them.
 * RecordingFileApi passes calls on to the wrapped file layer and counts them while recording is
 * set. Counters that cannot be read are mostly reported as -1, which callers must tell apart from
 * a real zero.
 */
#include "bench_support.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <unordered_set>

namespace hanjadb::bench {

namespace {

// Counted in UTF-16 units, not characters; LoadWordList skips pairs with longer words.
constexpr std::size_t kMaxKeyUnits = 15;

struct WordHash {
  std::size_t operator()(const Word& w) const { return std::hash<std::u16string>()(w); }
};

}  // namespace

// The state advances by a fixed step and only a copy is scrambled, so the sequence depends on the
// starting state alone and a seed reproduces its key order. The unsigned arithmetic wraps by
// design.
std::uint64_t Random::Next() {
  // splitmix64
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Reads lines of the form "hangul:hanja:rest" and exits with status 2 if the file cannot be
// opened. Pairs stay in file order and may repeat, while each distinct word becomes a key once.
WordList LoadWordList(const std::string& path, std::uint32_t seed) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "bench: cannot read the word list " << path << "\n";
    std::exit(2);
  }
  WordList list;
  std::unordered_set<Word, WordHash> seen;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t a = line.find(':');
    // The second search runs only if the first colon exists. A line without two colons is passed
    // over and not counted in skippedPairs.
    std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    Pair p;
    p.hangulUtf8 = line.substr(0, a);
    p.hanjaUtf8 = line.substr(a + 1, b - a - 1);
    // Must come before the conversion, because utf8to16 throws on malformed input.
    if (!utf8::is_valid(p.hangulUtf8.begin(), p.hangulUtf8.end()) ||
        !utf8::is_valid(p.hanjaUtf8.begin(), p.hanjaUtf8.end())) {
      ++list.skippedPairs;
      continue;
    }
    utf8::utf8to16(p.hangulUtf8.begin(), p.hangulUtf8.end(), std::back_inserter(p.hangul));
    utf8::utf8to16(p.hanjaUtf8.begin(), p.hanjaUtf8.end(), std::back_inserter(p.hanja));
    // Sizes are UTF-16 units, so a hanja outside the basic plane counts as two: paired with a
    // single syllable it gives 2 against 1 and the pair is skipped.
    if (p.hangul.empty() || p.hangul.size() != p.hanja.size() || p.hangul.size() > kMaxKeyUnits ||
        p.hangul == p.hanja) {
      ++list.skippedPairs;
      continue;
    }
    // One set serves both sides, so a word seen as Hangul and later as hanja stays a single key
    // with the flag of its first appearance.
    if (seen.insert(p.hangul).second) {
      list.keys.push_back(p.hangul);
      list.keyIsHangul.push_back(true);
      list.keysUtf8.push_back(p.hangulUtf8);
      ++list.hangulKeys;
    }
    if (seen.insert(p.hanja).second) {
      list.keys.push_back(p.hanja);
      list.keyIsHangul.push_back(false);
      list.keysUtf8.push_back(p.hanjaUtf8);
    }
    // The pair is moved from, so this has to follow the key copies above.
    list.pairs.push_back(std::move(p));
  }
  // Shuffle the three parallel arrays through one permutation.
  std::vector<std::size_t> order(list.keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  Random random(seed);
  Shuffle(order, random);
  WordList shuffled;
  shuffled.pairs = std::move(list.pairs);
  shuffled.hangulKeys = list.hangulKeys;
  shuffled.skippedPairs = list.skippedPairs;
  shuffled.keys.reserve(order.size());
  shuffled.keysUtf8.reserve(order.size());
  // An index occurs once in the permutation, so moving out of the old arrays is fine, and the
  // three arrays stay aligned.
  for (std::size_t i : order) {
    shuffled.keys.push_back(std::move(list.keys[i]));
    shuffled.keyIsHangul.push_back(list.keyIsHangul[i]);
    shuffled.keysUtf8.push_back(std::move(list.keysUtf8[i]));
  }
  return shuffled;
}

// Reorders the caller's samples while picking percentiles. An empty input gives the initial Stats
// with a count of 0.
Stats Summarize(std::vector<double>& samples) {
  Stats s;
  s.count = samples.size();
  if (samples.empty()) return s;
  double sum = 0;
  for (double v : samples) sum += v;
  s.mean = sum / static_cast<double>(samples.size());
  auto at = [&](double q) {
    // The position is rounded down: with 100 samples p50 takes index 49 and p99 index 98 of the
    // sorted order. nth_element puts just that one in place, which is cheaper than a full sort.
    std::size_t k = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(k),
                     samples.end());
    return samples[k];
  };
  s.p50 = at(0.50);
  s.p99 = at(0.99);
  return s;
}

// Keeps the path under its descriptor even while recording is off, so that later reads can be
// traced to a file. A descriptor number that is reused takes the newer path.
int RecordingFileApi::Open(const char* path, bool writable) {
  int fd = FileApiWrapper::Open(path, writable);
  if (fd >= 0) {
    if (paths.size() <= static_cast<std::size_t>(fd)) paths.resize(fd + 1);
    paths[fd] = path;
  }
  return fd;
}

std::int64_t RecordingFileApi::ReadAt(int fd, std::uint32_t offset, void* buffer,
                                      std::uint32_t count) {
  // Notes the requested count before the call, so short or failed reads are listed too.
  if (recording) reads.push_back({fd, offset, count});
  return FileApiWrapper::ReadAt(fd, offset, buffer, count);
}

std::int64_t RecordingFileApi::WriteAt(int fd, std::uint32_t offset, const void* buffer,
                                       std::uint32_t count) {
  if (recording) ++writes;
  return FileApiWrapper::WriteAt(fd, offset, buffer, count);
}

std::int64_t RecordingFileApi::Size(int fd) {
  if (recording) ++sizes;
  return FileApiWrapper::Size(fd);
}

bool RecordingFileApi::SizeAndLinks(int fd, std::int64_t* size, std::uint32_t* links) {
  if (recording) ++sizes;
  return FileApiWrapper::SizeAndLinks(fd, size, links);
}

std::int64_t RecordingFileApi::Append(int fd, const void* buffer, std::uint32_t count,
                                      std::int64_t* position) {
  if (recording) ++writes;
  return FileApiWrapper::Append(fd, buffer, count, position);
}

bool RecordingFileApi::Lock(int fd, int timeoutMs) {
  if (recording) ++locks;
  return FileApiWrapper::Lock(fd, timeoutMs);
}

bool RecordingFileApi::MapForReading(int fd, std::uint64_t length, platform::MappedView* view) {
  if (recording) ++maps;
  return FileApiWrapper::MapForReading(fd, length, view);
}

// Switches through the process environment: mapping is the default without the variable, and "0"
// turns it off, replacing a value already set.
void UseMapping(bool mapped) {
  if (mapped) {
    unsetenv("HANJADB_MMAP");
  } else {
    setenv("HANJADB_MMAP", "0", 1);
  }
}

namespace {

// The value after "name:" on its line of a /proc file of "name: value" lines, or -1.
std::int64_t ProcField(const char* path, const char* name) {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  char line[256];
  std::size_t length = std::strlen(name);
  long long value = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // The colon must follow directly, so a name does not match a longer one that begins with it.
    // strtoll then skips the blanks and stops at a unit such as "kB".
    if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
      value = std::strtoll(line + length + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return value;
}

}  // namespace

MemoryFigures MemoryFigures::Now() {
  MemoryFigures m;
  m.rss = ResidentBytes();
  m.heap = HeapBytes();
  std::int64_t anon = ProcField("/proc/self/status", "RssAnon");
  std::int64_t file = ProcField("/proc/self/status", "RssFile");
  if (anon >= 0) m.anon = anon * 1024;  // kB
  if (file >= 0) m.file = file * 1024;
  return m;
}

// Writes eight numbers, four before and four after, in the order rss, heap, anon, file.
// ParseGrowth reads them by position, so both must change together.
void MemoryFigures::Print(const MemoryFigures& before, const MemoryFigures& after) {
  std::printf("%lld %lld %lld %lld %lld %lld %lld %lld\n", static_cast<long long>(before.rss),
              static_cast<long long>(before.heap), static_cast<long long>(before.anon),
              static_cast<long long>(before.file), static_cast<long long>(after.rss),
              static_cast<long long>(after.heap), static_cast<long long>(after.anon),
              static_cast<long long>(after.file));
}

// Takes after minus before: an rss of 1000 and then 5096 gives 4096. With fewer than eight numbers
// it returns false and leaves *growth untouched.
bool MemoryFigures::ParseGrowth(const std::string& line, MemoryFigures* growth) {
  long long v[8];
  if (std::sscanf(line.c_str(), "%lld %lld %lld %lld %lld %lld %lld %lld", &v[0], &v[1], &v[2],
                  &v[3], &v[4], &v[5], &v[6], &v[7]) != 8) {
    return false;
  }
  growth->rss = v[4] - v[0];
  growth->heap = v[5] - v[1];
  growth->anon = v[6] - v[2];
  growth->file = v[7] - v[3];
  return true;
}

// The counters run from process start, so callers need the difference of two calls. Reading /proc
// is itself counted by later calls.
std::int64_t ReadWriteCalls() {
  std::int64_t reads = ProcField("/proc/self/io", "syscr");
  std::int64_t writes = ProcField("/proc/self/io", "syscw");
  return reads < 0 || writes < 0 ? -1 : reads + writes;
}

Faults PageFaults() {
  struct rusage usage;
  Faults f;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return f;
  f.minor = usage.ru_minflt;
  f.major = usage.ru_majflt;
  return f;
}

std::int64_t ResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long long size = 0;
  long long resident = 0;
  int got = std::fscanf(f, "%lld %lld", &size, &resident);
  std::fclose(f);
  if (got != 2) return -1;
  // statm counts in pages, hence the factor.
  return resident * sysconf(_SC_PAGESIZE);
}

std::int64_t HeapBytes() {
  struct mallinfo2 info = mallinfo2();
  // Large blocks that malloc obtains by mmap are missing from uordblks, so hblkhd is added.
  return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

std::int64_t FileBytes(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

std::string Fixed(double v, int decimals) {
  if (std::isnan(v)) return "n/a";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

RatioSpread SpreadOf(std::vector<double> ratios) {
  RatioSpread s;
  s.rounds = ratios.size();
  if (ratios.empty()) return s;
  std::sort(ratios.begin(), ratios.end());
  s.min = ratios.front();
  s.max = ratios.back();
  s.median = MedianOf(ratios);
  return s;
}

// Works on its own sorted copy. An even count averages the middle two: 1, 2, 4, 10 gives 3. An
// empty input gives 0.
double MedianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

namespace {
volatile std::size_t gRoundSink;  // keeps the work's checksums observable
}  // namespace

// Wraps the work in a timer. Its checksum goes into the volatile sink, so the compiler cannot drop
// the work as unused.
int PairedRounds::Add(Work work) {
  return AddTimed([work = std::move(work)](int round) {
    Clock::time_point t0 = Clock::now();
    gRoundSink = gRoundSink + work(round);
    return MicrosBetween(t0, Clock::now());
  });
}

// The returned index names this side in MedianTime and Ratio.
int PairedRounds::AddTimed(TimedWork work) {
  sides_.push_back(std::move(work));
  times_.emplace_back();
  return static_cast<int>(sides_.size() - 1);
}

void PairedRounds::Run(int rounds, double budgetSeconds, int maxRounds) {
  std::size_t n = sides_.size();
  double round = 0;
  // A warm-up pass with round number -1: its times are not stored but estimate the length of a
  // round.
  for (TimedWork& side : sides_) round += side(-1);
  // With 200,000 us per round and a budget of 10 seconds, 50 rounds fit; if that exceeds the
  // number asked for, it is used, capped by maxRounds.
  if (round > 0 && budgetSeconds * 1e6 / round > rounds) {
    rounds = std::min(maxRounds, static_cast<int>(budgetSeconds * 1e6 / round));
  }
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < n; ++k) {
      // Rotates who goes first: three sides run as 0, 1, 2, then 1, 2, 0. Otherwise one side would
      // always inherit the caches left by the same neighbour.
      std::size_t s = (static_cast<std::size_t>(r) + k) % n;
      times_[s].push_back(sides_[s](r));
    }
  }
}

// per scales a round to one operation: 5,000 us over 1,000 look-ups gives 5.
double PairedRounds::MedianTime(int s, double per) const { return MedianOf(Times(s)) / per; }

RatioSpread PairedRounds::Ratio(int a, int b) const {
  const std::vector<double>& ta = Times(a);
  const std::vector<double>& tb = Times(b);
  std::vector<double> ratios;
  for (std::size_t r = 0; r < ta.size() && r < tb.size(); ++r) {
    // Pairs times by round, so a slow spell that hits both sides largely cancels out. Rounds with
    // a zero divisor are dropped and lower the reported count.
    if (tb[r] > 0) ratios.push_back(ta[r] / tb[r]);
  }
  return SpreadOf(ratios);
}

std::string SpreadText(const RatioSpread& spread, int decimals) {
  if (spread.rounds == 0) return "";
  return Fixed(spread.min, decimals) + " / " + Fixed(spread.median, decimals) + " / " +
         Fixed(spread.max, decimals) + " (" + std::to_string(spread.rounds) + ")";
}

// Goes over the rows twice, first for the column widths and then to print them as a Markdown
// table.
void PrintTable(const std::vector<Row>& rows) {
  const char* heads[] = {"section", "measure", "HanjaDB", "peer", "ratio", "target",
                         "paired ratios min / median / max (rounds)"};
  constexpr int kColumns = 7;
  std::size_t width[kColumns];
  for (int i = 0; i < kColumns; ++i) width[i] = std::string(heads[i]).size();
  // The order must match heads above.
  auto cells = [](const Row& r) {
    return std::vector<std::string>{r.section, r.what,   r.ours,  r.peer,
                                     r.ratio,   r.target, r.spread};
  };
  // Column widths in code points, so that Hangul in a cell keeps the columns aligned as text.
  auto len = [](const std::string& s) {
    return static_cast<std::size_t>(utf8::unchecked::distance(s.begin(), s.end()));
  };
  for (const Row& r : rows) {
    auto c = cells(r);
    for (int i = 0; i < kColumns; ++i) width[i] = std::max(width[i], len(c[i]));
  }
  auto line = [&](const std::vector<std::string>& c) {
    std::string out = "|";
    for (int i = 0; i < kColumns; ++i) {
      // The padding cannot go below zero, which would wrap as unsigned, because the widths cover
      // the headings and all rows.
      out += " " + c[i] + std::string(width[i] - len(c[i]), ' ') + " |";
    }
    std::cout << out << "\n";
  };
  line(std::vector<std::string>(heads, heads + kColumns));
  std::vector<std::string> rule;
  for (int i = 0; i < kColumns; ++i) rule.push_back(std::string(width[i], '-'));
  line(rule);
  for (const Row& r : rows) line(cells(r));
  std::cout.flush();
}

}  // namespace hanjadb::bench
