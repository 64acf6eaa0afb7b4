// hanjadb_hangul_bench: the hanja backend of the Linux input methods against the real libhangul,
// in one process, on the whole system word list: table load (and delete), load up to the first comment shown,
// exact look-up of every key, prefix and suffix look-ups of every 5-syllable key (reading every
// item's value, as an engine does), prefix and suffix look-ups of a text of 30,000 characters
// (as long surrounding text can be), and the dictionary set's own look-up on the exact keys.
//
// Every row runs its two sides in turn within each round, the side that goes first alternating
// from round to round, and each round gives one ratio hanjadb / libhangul. A row's verdict is the
// median of its paired ratios, printed with their minimum and maximum: load from other programs
// slows both sides of a pair alike, where medians of separate phases move apart.
//
//   hanjadb_hangul_bench --backend libhanjadb-hangul.so --main main.dic [--rounds N]
//                        [--only ROW,ROW,...] [--side libhangul|hanjadb] [--against LIB]
//
// ROW is one of load, comment, exact, prefix, suffix, long, set. --side runs one side alone (for
// counting instructions with callgrind: collect inside RunSide only). --against puts another
// build of the backend library in libhangul's place, paired the same way (a change measured
// against the backend before it).

#include <dlfcn.h>
#include <hangul.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "dictionary_set/dictionary_set.h"
#include "utf8cpp/utf8.h"

namespace {

using MatchFn = HanjaList* (*)(const HanjaTable*, const char*);

struct Api {
  HanjaTable* (*load)(const char*);
  void (*tableDelete)(HanjaTable*);
  HanjaList* (*exact)(const HanjaTable*, const char*);
  HanjaList* (*prefix)(const HanjaTable*, const char*);
  HanjaList* (*suffix)(const HanjaTable*, const char*);
  int (*size)(const HanjaList*);
  const char* (*nthValue)(const HanjaList*, unsigned int);
  const char* (*nthComment)(const HanjaList*, unsigned int);
  void (*listDelete)(HanjaList*);
};

template <typename F>
void Bind(void* lib, const char* name, F* f) {
  *f = reinterpret_cast<F>(dlsym(lib, name));
  if (*f == nullptr) {
    std::fprintf(stderr, "missing %s\n", name);
    std::exit(2);
  }
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Looks every key up and reads every item's value; returns the items read.
long LookUpAll(const Api& api, const HanjaTable* table, MatchFn Api::*kind,
               const std::vector<std::string>& keys) {
  MatchFn match = api.*kind;
  long n = 0;
  std::size_t bytes = 0;
  for (const std::string& k : keys) {
    HanjaList* list = match(table, k.c_str());
    int size = api.size(list);
    for (int i = 0; i < size; ++i) bytes += std::strlen(api.nthValue(list, i));
    n += size;
    api.listDelete(list);
  }
  if (n > 0 && bytes == 0) std::fprintf(stderr, "no values read\n");
  return n;
}

// One side of a row: does its work once and returns how many operations it did (look-ups,
// loads); *items gets what it read.
using Side = std::function<long(long* items)>;

struct Row {
  const char* name;   // for --only
  const char* what;   // the table's first column
  double unit;        // seconds per operation are multiplied by this (1e3: ms, 1e6: us)
  double target;      // the ratio the row must stay at or under; 0: none
  Side real;
  Side ours;
  std::vector<double> realTimes = {}, ourTimes = {}, ratios = {};  // per round
  long realItems = 0, ourItems = 0;
};

// Kept out of line so that callgrind can collect inside it alone (--toggle-collect=*RunSide*).
[[gnu::noinline]] double RunSide(const Side& side, long* items) {
  double t0 = Now();
  long ops = side(items);
  double t = Now() - t0;
  return t / static_cast<double>(std::max(ops, 1L));
}

}  // namespace

int main(int argc, char** argv) {
  const char* backend = nullptr;
  const char* main = nullptr;
  int rounds = 7;
  std::string only;
  std::string side;
  const char* against = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--backend")) backend = argv[i + 1];
    else if (!std::strcmp(argv[i], "--main")) main = argv[i + 1];
    else if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
    else if (!std::strcmp(argv[i], "--side")) side = argv[i + 1];
    else if (!std::strcmp(argv[i], "--against")) against = argv[i + 1];
  }
  if (backend == nullptr || main == nullptr ||
      (!side.empty() && side != "libhangul" && side != "hanjadb")) {
    std::fprintf(stderr,
                 "usage: hanjadb_hangul_bench --backend LIB --main MAIN.dic [--rounds N] "
                 "[--only ROW,...] [--side libhangul|hanjadb] [--against LIB]\n");
    return 2;
  }
  setenv("HANJADB_MAIN", main, 1);
  setenv("HANJADB_USER", "/nonexistent/hanjadb-bench/user.dic", 1);
  setenv("HANJADB_HANGUL_REVERSE", "0", 1);

  Api real{hanja_table_load,          hanja_table_delete,       hanja_table_match_exact,
           hanja_table_match_prefix,  hanja_table_match_suffix, hanja_list_get_size,
           hanja_list_get_nth_value,  hanja_list_get_nth_comment, hanja_list_delete};
  // A backend library's functions, loaded privately (each copy keeps its own state).
  auto loadBackend = [](const char* path, Api* api) {
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::fprintf(stderr, "%s\n", dlerror());
      std::exit(2);
    }
    Bind(lib, "hanja_table_load", &api->load);
    Bind(lib, "hanja_table_delete", &api->tableDelete);
    Bind(lib, "hanja_table_match_exact", &api->exact);
    Bind(lib, "hanja_table_match_prefix", &api->prefix);
    Bind(lib, "hanja_table_match_suffix", &api->suffix);
    Bind(lib, "hanja_list_get_size", &api->size);
    Bind(lib, "hanja_list_get_nth_value", &api->nthValue);
    Bind(lib, "hanja_list_get_nth_comment", &api->nthComment);
    Bind(lib, "hanja_list_delete", &api->listDelete);
  };
  Api ours{};
  loadBackend(backend, &ours);
  if (against != nullptr) loadBackend(against, &real);
  const char* realName = against != nullptr ? "against" : "libhangul";

  std::vector<std::string> keys;
  std::vector<std::string> five;
  {
    std::ifstream in("/usr/share/libhangul/hanja/hanja.txt");
    std::string line;
    std::set<std::string> seen;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::string key = line.substr(0, line.find(':'));
      if (!seen.insert(key).second) continue;
      keys.push_back(key);
      if (key.size() == 15) five.push_back(key);  // five syllables of three bytes
    }
  }
  // 한국어 ... 대한국: both ends match, and everything between is too long to be a key.
  std::string text = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4";  // 한국어
  while (text.size() < 3 * 29997) text += "\xEC\x82\xAC";     // 사
  text += "\xEB\x8C\x80\xED\x95\x9C\xEA\xB5\xAD";             // 대한국
  const std::vector<std::string> texts = {text};

  // The dictionary set alone on the same keys, converted to UTF-16 before timing: how much of
  // the backend's time its own layer adds.
  std::vector<std::u16string> keys16;
  for (const std::string& k : keys) {
    std::u16string u;
    utf8::utf8to16(k.begin(), k.end(), std::back_inserter(u));
    keys16.push_back(u);
  }
  std::u16string main16;
  {
    std::string m(main);
    utf8::utf8to16(m.begin(), m.end(), std::back_inserter(main16));
  }
  hanjadb::CDictionarySet set;
  set.main.options = hanjadb::EnvironmentOpenOptions();
  if (set.main.Open(main16.c_str(), 0) != hanjadb::Result::kOk) {
    std::fprintf(stderr, "cannot open %s\n", main);
    return 2;
  }

  HanjaTable* realTable = real.load(nullptr);
  HanjaTable* ourTable = ours.load(nullptr);
  if (realTable == nullptr || ourTable == nullptr) {
    std::fprintf(stderr, "a table did not load\n");
    return 2;
  }

  auto load = [](const Api& api) {
    return [&api](long*) {
      api.tableDelete(api.load(nullptr));
      return 1L;
    };
  };
  // The wait until an engine can show the first meaning: libhangul reads them at load, the
  // backend at the first comment asked for.
  auto firstComment = [](const Api& api) {
    return [&api](long* items) {
      HanjaTable* table = api.load(nullptr);
      HanjaList* list = api.exact(table, "\xED\x95\x9C\xEA\xB5\xAD");  // 한국
      const char* comment = api.nthComment(list, 0);
      *items = comment != nullptr && *comment != '\0' ? 1 : 0;
      api.listDelete(list);
      api.tableDelete(table);
      return 1L;
    };
  };
  auto lookUp = [](const Api& api, const HanjaTable* table, MatchFn Api::*kind,
                   const std::vector<std::string>& on) {
    return [&api, table, kind, &on](long* items) {
      *items = LookUpAll(api, table, kind, on);
      return static_cast<long>(on.size());
    };
  };
  auto longText = [&texts](const Api& api, const HanjaTable* table) {
    return [&api, table, &texts](long* items) {
      *items = LookUpAll(api, table, &Api::prefix, texts) +
               LookUpAll(api, table, &Api::suffix, texts);
      return 1L;
    };
  };
  auto setExact = [&set, &keys16](long* items) {
    long units = 0;
    for (const std::u16string& k : keys16) {
      const hanjadb::ValueUnit* list = set.GetCandidates(k.c_str(), 0);
      if (list != nullptr) units += hanjadb::UnitLength(list);
    }
    *items = units;
    return static_cast<long>(keys16.size());
  };

  std::vector<Row> rows;
  rows.push_back({"load", "table load + delete, ms", 1e3, 0, load(real), load(ours)});
  rows.push_back({"comment", "load to the first comment, ms", 1e3, 0, firstComment(real),
                  firstComment(ours)});
  rows.push_back({"exact", "match_exact, every key, us", 1e6, 0.25,
                  lookUp(real, realTable, &Api::exact, keys),
                  lookUp(ours, ourTable, &Api::exact, keys)});
  rows.push_back({"prefix", "match_prefix, 5-syllable keys, us", 1e6, 0.30,
                  lookUp(real, realTable, &Api::prefix, five),
                  lookUp(ours, ourTable, &Api::prefix, five)});
  rows.push_back({"suffix", "match_suffix, 5-syllable keys, us", 1e6, 0.30,
                  lookUp(real, realTable, &Api::suffix, five),
                  lookUp(ours, ourTable, &Api::suffix, five)});
  rows.push_back({"long", "prefix + suffix, 30,000 chars, ms", 1e3, 0,
                  longText(real, realTable), longText(ours, ourTable)});
  rows.push_back({"set", "GetCandidates alone vs exact, us", 1e6, 0,
                  lookUp(real, realTable, &Api::exact, keys), setExact});
  if (!only.empty()) {
    std::vector<Row> chosen;
    for (Row& r : rows) {
      if (("," + only + ",").find(std::string(",") + r.name + ",") != std::string::npos) {
        chosen.push_back(std::move(r));
      }
    }
    rows = std::move(chosen);
  }

  // One untimed round first: page cache, views, meanings, caches of both sides.
  for (int round = -1; round < rounds; ++round) {
    for (Row& r : rows) {
      double realTime = 0;
      double ourTime = 0;
      const bool realFirst = round % 2 == 0;
      for (int turn = 0; turn < 2; ++turn) {
        const bool isReal = (turn == 0) == realFirst;
        if (!side.empty() && isReal != (side == "libhangul")) continue;
        (isReal ? realTime : ourTime) =
            RunSide(isReal ? r.real : r.ours, isReal ? &r.realItems : &r.ourItems) * r.unit;
      }
      if (round < 0) continue;
      r.realTimes.push_back(realTime);
      r.ourTimes.push_back(ourTime);
      if (realTime > 0 && ourTime > 0) r.ratios.push_back(ourTime / realTime);
    }
  }

  std::printf("%zu keys, %zu of 5 syllables; %d rounds, each row's two sides in turn\n",
              keys.size(), five.size(), rounds);
  std::printf("%-36s %10s %10s   %-22s %s\n", "", realName, "hanjadb",
              "ratio min/median/max", "target");
  for (const Row& r : rows) {
    std::printf("%-36s %10.3f %10.3f", r.what, Median(r.realTimes), Median(r.ourTimes));
    if (r.ratios.empty()) {
      std::printf("\n");
      continue;
    }
    const double median = Median(r.ratios);
    std::printf("   %6.3f %6.3f %6.3f", *std::min_element(r.ratios.begin(), r.ratios.end()),
                median, *std::max_element(r.ratios.begin(), r.ratios.end()));
    if (r.target > 0 && against == nullptr) {  // the targets are against libhangul
      std::printf("   <= %.2f %s", r.target, median <= r.target ? "met" : "MISSED");
    }
    std::printf("\n");
  }
  for (const Row& r : rows) {
    if (std::string(r.name) == "exact" || std::string(r.name) == "prefix" ||
        std::string(r.name) == "suffix") {
      std::printf("items read, %s: %ld / %ld (%s / hanjadb)\n", r.name, r.realItems,
                  r.ourItems, realName);
    }
  }
  ours.tableDelete(ourTable);
  real.tableDelete(realTable);
  set.CloseAll();
  return 0;
}
