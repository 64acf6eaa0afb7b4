// Shared pieces of the benchmark program: the word list, timing statistics, a recording file
// layer, memory figures and the result table.

#ifndef HANJADB_BENCH_BENCH_SUPPORT_H_
#define HANJADB_BENCH_BENCH_SUPPORT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_api.h"

namespace hanjadb::bench {

using Word = std::u16string;

// One line of the word list, both sides in UTF-16 and UTF-8.
struct Pair {
  Word hangul;
  Word hanja;
  std::string hangulUtf8;
  std::string hanjaUtf8;
};

// The word list and the distinct keys of both directions that a dictionary can hold (key and
// value of one length, at most 15 units).
struct WordList {
  std::vector<Pair> pairs;            // storable pairs, in file order
  std::vector<Word> keys;             // distinct keys of both directions, shuffled
  std::vector<bool> keyIsHangul;      // per entry of keys
  std::vector<std::string> keysUtf8;  // keys in UTF-8, same order
  std::size_t hangulKeys = 0;         // how many of keys are Hangul
  std::size_t skippedPairs = 0;       // lines that no dictionary can store
};

// Reads path ("hangul:hanja:comment" lines, '#' comments) and shuffles the keys with seed.
// Exits the program with a message when the file cannot be read.
WordList LoadWordList(const std::string& path, std::uint32_t seed);

// A small deterministic generator (the same sequence with every standard library).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t Next();
  // Uniform in 0 .. n-1; requires n > 0.
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }

 private:
  std::uint64_t state_;
};

// Fisher-Yates with Random.
template <typename T>
void Shuffle(std::vector<T>& v, Random& random) {
  for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[random.Below(i)]);
}

using Clock = std::chrono::steady_clock;

inline double MicrosBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

// Mean, median and 99th percentile of per-operation times in microseconds.
struct Stats {
  double mean = 0;
  double p50 = 0;
  double p99 = 0;
  std::size_t count = 0;
};

// Computes the statistics of samples (reordered by the call).
Stats Summarize(std::vector<double>& samples);

// Paired timing. The machine is shared and its load drifts, so two things timed in separate
// phases can differ by more than they differ from each other. The two sides of a comparison are
// therefore timed in rounds, each side once per round, back to back, the order turning from round
// to round; the comparison is judged by the median of its per-round ratios.

// The per-round ratios of a comparison: their smallest, median and largest.
struct RatioSpread {
  double min = 0;
  double median = 0;
  double max = 0;
  std::size_t rounds = 0;  // 0: no ratio (a side did not run)
};

// The spread of ratios (reordered by the call).
RatioSpread SpreadOf(std::vector<double> ratios);

// The median of values (0 for none).
double MedianOf(std::vector<double> values);

// Times sides in rounds. A side is one unit of work (a pass over keys, a batch of edits) that
// returns a checksum; each round runs every side once, starting with side r mod n in round r and
// going on in order, so that each side goes first (and follows each other side) as often as the
// others.
class PairedRounds {
 public:
  // Work timed by the rounds: returns a checksum. round is -1 for the untimed warm-up.
  using Work = std::function<std::size_t(int round)>;
  // Work that times itself (a median of its own repeats, say): returns its time in us.
  using TimedWork = std::function<double(int round)>;

  // Adds a side; returns its index.
  int Add(Work work);
  int AddTimed(TimedWork work);

  // Runs every side once untimed (for warm caches), then rounds rounds, or more where a round is
  // short: as many as fill budgetSeconds (by the warm-up's times), at most maxRounds.
  void Run(int rounds, double budgetSeconds = 0, int maxRounds = 51);

  // Side s's time in each round, in us.
  const std::vector<double>& Times(int s) const { return times_[static_cast<std::size_t>(s)]; }

  // The median of side s's round times, divided by per (a number of operations).
  double MedianTime(int s, double per = 1) const;

  // The ratios of side a's time to side b's, round by round.
  RatioSpread Ratio(int a, int b) const;

 private:
  std::vector<TimedWork> sides_;
  std::vector<std::vector<double>> times_;
};

// One positioned read as the dictionary code issued it.
struct ReadRecord {
  int fd;
  std::uint32_t offset;
  std::uint32_t count;
};

// A file layer that forwards to the system's and, while recording, keeps every ReadAt and counts
// locks, writes and size queries. Install with platform::SetFileApiForTesting before the
// dictionaries are opened.
class RecordingFileApi final : public platform::FileApiWrapper {
 public:
  RecordingFileApi() : FileApiWrapper(platform::SystemFileApi()) {}

  int Open(const char* path, bool writable) override;
  std::int64_t ReadAt(int fd, std::uint32_t offset, void* buffer, std::uint32_t count) override;
  std::int64_t WriteAt(int fd, std::uint32_t offset, const void* buffer,
                       std::uint32_t count) override;
  std::int64_t Size(int fd) override;
  bool SizeAndLinks(int fd, std::int64_t* size, std::uint32_t* links) override;
  std::int64_t Append(int fd, const void* buffer, std::uint32_t count,
                      std::int64_t* position) override;
  bool Lock(int fd, int timeoutMs) override;
  bool MapForReading(int fd, std::uint64_t length, platform::MappedView* view) override;

  // Every call recorded while recording: reads, locks, writes, size queries and mappings.
  std::size_t Calls() const { return reads.size() + locks + writes + sizes + maps; }

  bool recording = false;          // whether calls are recorded now
  std::vector<ReadRecord> reads;   // recorded reads, in call order
  std::size_t locks = 0;           // Lock calls while recording
  std::size_t writes = 0;          // WriteAt and Append calls while recording
  std::size_t sizes = 0;           // Size and SizeAndLinks calls while recording
  std::size_t maps = 0;            // MapForReading calls while recording
  std::vector<std::string> paths;  // path opened per descriptor (index fd), for the replay
};

// Chooses the read path of the dictionaries opened from now on, in this process and in the
// children it starts: mapped (HANJADB_MMAP unset, the default) or pread (HANJADB_MMAP=0).
void UseMapping(bool mapped);

// Resident set size of this process in bytes (from /proc/self/statm).
std::int64_t ResidentBytes();

// Memory of this process in bytes (or, as a difference of two, its growth); -1 where unknown.
struct MemoryFigures {
  std::int64_t rss = -1;   // resident set (/proc/self/statm)
  std::int64_t heap = -1;  // heap in use (mallinfo2)
  std::int64_t anon = -1;  // resident anonymous pages: heap, stacks, copies (RssAnon)
  std::int64_t file = -1;  // resident pages of mapped files: code, mapped dictionaries (RssFile)

  // This process's figures now.
  static MemoryFigures Now();
  // Prints "rss heap anon file" of before and after on one line, for ParseGrowth.
  static void Print(const MemoryFigures& before, const MemoryFigures& after);
  // The growth from a line of Print. False when the line is not one.
  static bool ParseGrowth(const std::string& line, MemoryFigures* growth);
};

// Read- and write-class system calls this process has made (syscr + syscw of /proc/self/io), or
// -1 when the kernel does not count them.
std::int64_t ReadWriteCalls();

// Minor and major page faults of this process so far (getrusage).
struct Faults {
  std::int64_t minor = 0;
  std::int64_t major = 0;
};
Faults PageFaults();

// Bytes of heap in use (mallinfo2).
std::int64_t HeapBytes();

// Size of the file at path in bytes, or -1.
std::int64_t FileBytes(const std::string& path);

// One row of the result table.
struct Row {
  Row(std::string section, std::string what, std::string ours = "", std::string peer = "",
      std::string ratio = "", std::string target = "", std::string spread = "")
      : section(std::move(section)),
        what(std::move(what)),
        ours(std::move(ours)),
        peer(std::move(peer)),
        ratio(std::move(ratio)),
        target(std::move(target)),
        spread(std::move(spread)) {}

  std::string section;
  std::string what;
  std::string ours;
  std::string peer;
  std::string ratio;   // the median of the paired ratios where the row compares times
  std::string target;
  std::string spread;  // the paired ratios' min / median / max (SpreadText)
};

// "min / median / max (rounds)" of a spread, with the given decimals; empty without rounds.
std::string SpreadText(const RatioSpread& spread, int decimals);

// Formats a number with the given number of decimals.
std::string Fixed(double v, int decimals);

// Prints rows as one aligned Markdown table on standard output.
void PrintTable(const std::vector<Row>& rows);

}  // namespace hanjadb::bench

#endif  // HANJADB_BENCH_BENCH_SUPPORT_H_
