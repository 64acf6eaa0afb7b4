// hanjadb_hangul_bench: the hanja backend of the Linux input methods against the real libhangul,
// in one process, on the whole system word list: table load, exact look-up of every key,
// prefix look-up of every 5-syllable key (reading every item's key and value, as an engine
// does), and prefix and suffix look-ups of a text of 30,000 characters (as long surrounding
// text can be). Prints one table of medians over the passes.
//
//   hanjadb_hangul_bench --backend libhanjadb-hangul.so --main main.dic [--passes N]

#include <dlfcn.h>
#include <hangul.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
  return v[v.size() / 2];
}

// Looks every key up and reads every item; returns seconds per look-up and, in *items, the items.
double Run(const Api& api, const HanjaTable* table, MatchFn Api::*kind,
           const std::vector<std::string>& keys, long* items) {
  MatchFn match = api.*kind;
  long n = 0;
  std::size_t bytes = 0;
  double t0 = Now();
  for (const std::string& k : keys) {
    HanjaList* list = match(table, k.c_str());
    int size = api.size(list);
    for (int i = 0; i < size; ++i) bytes += std::strlen(api.nthValue(list, i));
    n += size;
    api.listDelete(list);
  }
  double t = Now() - t0;
  *items = n;
  if (bytes == 0) std::fprintf(stderr, "no values read\n");
  return t / static_cast<double>(keys.size());
}

}  // namespace

int main(int argc, char** argv) {
  const char* backend = nullptr;
  const char* main = nullptr;
  int passes = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--backend")) backend = argv[i + 1];
    else if (!std::strcmp(argv[i], "--main")) main = argv[i + 1];
    else if (!std::strcmp(argv[i], "--passes")) passes = std::max(1, std::atoi(argv[i + 1]));
  }
  if (backend == nullptr || main == nullptr) {
    std::fprintf(stderr, "usage: hanjadb_hangul_bench --backend LIB --main MAIN.dic [--passes N]\n");
    return 2;
  }
  setenv("HANJADB_MAIN", main, 1);
  setenv("HANJADB_USER", "/nonexistent/hanjadb-bench/user.dic", 1);
  setenv("HANJADB_HANGUL_REVERSE", "0", 1);

  Api real{hanja_table_load,          hanja_table_delete,       hanja_table_match_exact,
           hanja_table_match_prefix,  hanja_table_match_suffix, hanja_list_get_size,
           hanja_list_get_nth_value,  hanja_list_get_nth_comment, hanja_list_delete};
  void* lib = dlopen(backend, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  Api ours{};
  Bind(lib, "hanja_table_load", &ours.load);
  Bind(lib, "hanja_table_delete", &ours.tableDelete);
  Bind(lib, "hanja_table_match_exact", &ours.exact);
  Bind(lib, "hanja_table_match_prefix", &ours.prefix);
  Bind(lib, "hanja_table_match_suffix", &ours.suffix);
  Bind(lib, "hanja_list_get_size", &ours.size);
  Bind(lib, "hanja_list_get_nth_value", &ours.nthValue);
  Bind(lib, "hanja_list_get_nth_comment", &ours.nthComment);
  Bind(lib, "hanja_list_delete", &ours.listDelete);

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

  struct Row {
    const char* what;
    std::vector<double> real, ours;
    long realItems = 0, ourItems = 0;
  };
  Row load{"hanja_table_load(NULL), ms", {}, {}};
  Row comment{"first comment asked, ms", {}, {}};
  Row exact{"match_exact, every key, us", {}, {}};
  Row prefix{"match_prefix, 5-syllable keys, us", {}, {}};
  Row longText{"prefix + suffix, 30,000 chars, ms", {}, {}};
  // 한국어 ... 대한국: both ends match, and everything between is too long to be a key.
  std::string text = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4";  // 한국어
  while (text.size() < 3 * 29997) text += "\xEC\x82\xAC";           // 사
  text += "\xEB\x8C\x80\xED\x95\x9C\xEA\xB5\xAD";             // 대한국
  for (int p = 0; p < passes; ++p) {
    for (const Api* api : {&real, &ours}) {
      const bool isReal = api == &real;
      double t0 = Now();
      HanjaTable* table = api->load(nullptr);
      double t1 = Now();
      (isReal ? load.real : load.ours).push_back((t1 - t0) * 1e3);
      HanjaList* l = api->exact(table, "한국");
      t0 = Now();
      api->nthComment(l, 0);
      t1 = Now();
      (isReal ? comment.real : comment.ours).push_back((t1 - t0) * 1e3);
      api->listDelete(l);
      (isReal ? exact.real : exact.ours)
          .push_back(Run(*api, table, &Api::exact, keys,
                         isReal ? &exact.realItems : &exact.ourItems) * 1e6);
      (isReal ? prefix.real : prefix.ours)
          .push_back(Run(*api, table, &Api::prefix, five,
                         isReal ? &prefix.realItems : &prefix.ourItems) * 1e6);
      long longItems = 0;
      double both = Run(*api, table, &Api::prefix, {text}, &longItems) +
                    Run(*api, table, &Api::suffix, {text}, &longItems);
      (isReal ? longText.real : longText.ours).push_back(both * 1e3);
      api->tableDelete(table);
    }
  }
  // The dictionary set alone on the same keys (UTF-16, converted before timing): what the
  // backend's own layer adds is the difference.
  std::vector<double> setExact;
  {
    std::vector<std::u16string> keys16;
    for (const std::string& k : keys) {
      std::u16string u;
      utf8::utf8to16(k.begin(), k.end(), std::back_inserter(u));
      keys16.push_back(u);
    }
    std::u16string main16;
    std::string m(main);
    utf8::utf8to16(m.begin(), m.end(), std::back_inserter(main16));
    hanjadb::CDictionarySet set;
    set.main.options = hanjadb::EnvironmentOpenOptions();
    set.main.Open(main16.c_str(), 0);
    for (int p = 0; p < passes; ++p) {
      std::size_t units = 0;
      double t0 = Now();
      for (const std::u16string& k : keys16) {
        const hanjadb::ValueUnit* list = set.GetCandidates(k.c_str(), 0);
        if (list != nullptr) units += hanjadb::UnitLength(list);
      }
      setExact.push_back((Now() - t0) / static_cast<double>(keys16.size()) * 1e6);
      if (units == 0) std::fprintf(stderr, "no values read\n");
    }
  }
  std::printf("%zu keys, %zu of 5 syllables, %d passes (medians)\n", keys.size(), five.size(),
              passes);
  std::printf("%-36s %12s %12s %8s\n", "", "libhangul", "hanjadb", "ratio");
  for (const Row* r : {&load, &comment, &exact, &prefix, &longText}) {
    double a = Median(r->real);
    double b = Median(r->ours);
    std::printf("%-36s %12.3f %12.3f %8.2f\n", r->what, a, b, b / a);
  }
  std::printf("%-36s %12s %12.3f\n", "CDictionarySet::GetCandidates, us", "", Median(setExact));
  std::printf("items read: exact %ld / %ld, prefix %ld / %ld (libhangul / hanjadb)\n",
              exact.realItems, exact.ourItems, prefix.realItems, prefix.ourItems);
  return 0;
}
