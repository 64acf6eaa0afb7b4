// libhangul's hanja_* functions with libhangul's binary interface. Tables of the system word
// list (a null path or libhangul's own hanja.txt) are ours; every other table, such as the input
// methods' symbol tables, is libhangul's, and its calls go to the real libhangul untouched. Our
// objects are told from libhangul's by their addresses alone (registries below), so nothing here
// depends on libhangul's private structures. No C++ exception leaves an exported function: the
// input methods are C programs, and one would abort them (Guarded).

#include <hangul.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "hanja_backend/hanja_backend.h"
#include "platform/dynamic_library.h"
#include "platform/environment.h"
#include "platform/file_api.h"

#define HANJADB_EXPORT extern "C" __attribute__((visibility("default")))

namespace hanjadb {
namespace {

constexpr const char* kSystemWordList = "/usr/share/libhangul/hanja/hanja.txt";

struct OurTable {
  std::shared_ptr<CHanjaBackend> backend;
};

struct OurItem {
  HanjaItem item;
};

struct OurList {
  std::shared_ptr<CHanjaBackend> backend;
  std::string key;
  std::vector<OurItem> items;
};

// Which handles are ours. Items are found through their list's item array.
class Registry {
 public:
  void Add(const OurTable* t) {
    std::lock_guard<std::mutex> lock(mutex_);
    tables_.insert(t);
  }
  void Add(const OurList* l) {
    std::lock_guard<std::mutex> lock(mutex_);
    lists_.insert(l);
    if (!l->items.empty()) {
      items_.emplace(l->items.data(), ItemRange{l->items.data() + l->items.size(), l});
    }
  }
  bool Remove(const OurTable* t) {
    std::lock_guard<std::mutex> lock(mutex_);
    return tables_.erase(t) != 0;
  }
  bool Remove(const OurList* l) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lists_.erase(l) == 0) return false;
    if (!l->items.empty()) items_.erase(l->items.data());
    return true;
  }
  const OurTable* Table(const void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    return tables_.count(p) ? static_cast<const OurTable*>(p) : nullptr;
  }
  const OurList* List(const void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    return lists_.count(p) ? static_cast<const OurList*>(p) : nullptr;
  }
  // The item of ours at p and (in *list) the list holding it; null when p is not ours.
  const OurItem* Item(const void* p, const OurList** list) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* item = static_cast<const OurItem*>(p);
    auto it = items_.upper_bound(item);
    if (it == items_.begin()) return nullptr;
    --it;
    if (item < it->first || item >= it->second.end) return nullptr;
    *list = it->second.list;
    return item;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<const void*> tables_;
  std::unordered_set<const void*> lists_;
  struct ItemRange {
    const OurItem* end;  // one past the list's last item
    const OurList* list;
  };
  std::map<const OurItem*, ItemRange> items_;  // first item of a list -> its range
};

// Never destroyed: input methods may call in while the process exits.
Registry& Handles() {
  static Registry* r = new Registry;
  return *r;
}

// The real libhangul's function called name: the next definition after this library (the
// library itself when this one is preloaded, the renamed real library when this one replaces
// libhangul.so.1), else a libhangul loaded by name. Never this library's own.
void* RealFunction(const char* name, void* ours) {
  void* f = platform::NextDefinition(name);
  if (f != nullptr && f != ours) return f;
  // Not under secure execution: a setuid program would load whatever library it names.
  const char* env = platform::Setting("HANJADB_REAL_LIBHANGUL");
  for (const char* lib : {env, "libhangul-real.so.1", "libhangul.so.1"}) {
    if (lib == nullptr || *lib == '\0') continue;
    f = platform::FunctionInLibrary(lib, name);
    if (f != nullptr && f != ours) return f;
  }
  return nullptr;
}

template <typename F>
F Real(const char* name, F ours) {
  // One look-up per function and process.
  static std::mutex m;
  static std::map<std::string, void*>* found = new std::map<std::string, void*>;
  std::lock_guard<std::mutex> lock(m);
  auto it = found->find(name);
  if (it == found->end()) {
    it = found->emplace(name, RealFunction(name, reinterpret_cast<void*>(ours))).first;
  }
  return reinterpret_cast<F>(it->second);
}

#define REAL(fn) ::hanjadb::Real(#fn, &::fn)

// Whether filename names the system word list: null, or the same file as libhangul's hanja.txt
// (a user's own copy elsewhere stays libhangul's).
bool IsSystemTable(const char* filename) {
  if (filename == nullptr) return true;
  platform::FileApi& api = platform::GetFileApi();
  platform::FileIdentity a;
  platform::FileIdentity b;
  if (!api.PathIdentity(filename, &a) || !api.PathIdentity(kSystemWordList, &b)) {
    return std::string(filename) == kSystemWordList;
  }
  return a == b;
}

// Where the main dictionary is looked for when HANJADB_MAIN is unset: beside this library
// (<dir>/../share/hanjadb/main.dic, and up to three levels higher: <prefix>/lib/<triplet>/ and
// the replacement library's <prefix>/lib[/<triplet>]/hanjadb/libhangul/), then the place the
// build was configured to install to.
std::vector<std::string> MainCandidates() {
  std::vector<std::string> c;
  std::string lib = platform::FileHolding(reinterpret_cast<const void*>(&MainCandidates));
  if (!lib.empty()) {
    std::string dir = lib.substr(0, lib.rfind('/') == std::string::npos ? 0 : lib.rfind('/'));
    if (!dir.empty()) {
      std::string up = "/..";
      for (int level = 0; level < 4; ++level, up += "/..") {
        c.push_back(dir + up + "/share/hanjadb/main.dic");
      }
    }
  }
#ifdef HANJADB_INSTALLED_MAIN
  c.push_back(HANJADB_INSTALLED_MAIN);
#endif
  return c;
}

// What body returns, or failure when it throws (running out of memory): the answer libhangul
// gives when it has none. No C++ exception may reach an input method's C code.
template <typename R, typename Body>
R Guarded(R failure, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

template <typename Body>
void Guarded(Body body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// A table of ours for the system word list, or null: filename names another table, no main
// dictionary opens (said on standard error), or memory ran out. libhangul's own table serves
// then.
HanjaTable* LoadOurTable(const char* filename) {
  return Guarded<HanjaTable*>(nullptr, [&]() -> HanjaTable* {
    if (!IsSystemTable(filename)) return nullptr;
    auto backend =
        std::make_shared<CHanjaBackend>(HanjaBackendOptions::FromEnvironment(MainCandidates()));
    if (!backend->Open()) {
      std::fprintf(stderr, "hanjadb: no main dictionary could be opened%s%s; "
                   "libhangul's own table is used\n",
                   backend->options().mainPath.empty() ? "" : " at ",
                   backend->options().mainPath.c_str());
      return nullptr;
    }
    auto table = std::make_unique<OurTable>(OurTable{std::move(backend)});
    Handles().Add(table.get());
    return reinterpret_cast<HanjaTable*>(table.release());
  });
}

HanjaList* Match(const HanjaTable* table, const char* key, HanjaMatch kind) {
  const OurTable* t = Handles().Table(table);
  if (t == nullptr) return nullptr;
  auto list = std::make_unique<OurList>();
  std::vector<HanjaItem> items;
  if (!t->backend->Match(kind, key, &items, &list->key)) return nullptr;
  list->backend = t->backend;
  list->items.reserve(items.size());
  for (HanjaItem& i : items) list->items.push_back(OurItem{std::move(i)});
  Handles().Add(list.get());
  return reinterpret_cast<HanjaList*>(list.release());
}

const OurItem* NthItem(const OurList* l, unsigned int n) {
  return n < l->items.size() ? &l->items[n] : nullptr;
}

// Valid as long as the backend, which the list keeps alive.
const char* Comment(const OurList* l, const OurItem* item) {
  return l->backend->Meaning(item->item).c_str();
}

}  // namespace
}  // namespace hanjadb

using hanjadb::Guarded;
using hanjadb::Handles;
using hanjadb::OurItem;
using hanjadb::OurList;
using hanjadb::OurTable;

// Not in libhangul's header; the signatures are those of its library.
HANJADB_EXPORT size_t hanja_compatibility_form(ucschar* hanja, const ucschar* hangul, size_t n);
HANJADB_EXPORT size_t hanja_unified_form(ucschar* str, size_t n);

HANJADB_EXPORT HanjaTable* hanja_table_load(const char* filename) {
  if (HanjaTable* ours = hanjadb::LoadOurTable(filename)) return ours;
  return Guarded<HanjaTable*>(nullptr, [&]() -> HanjaTable* {
    auto real = REAL(hanja_table_load);
    return real != nullptr ? real(filename) : nullptr;
  });
}

HANJADB_EXPORT void hanja_table_delete(HanjaTable* table) {
  if (table == nullptr) return;
  Guarded([&] {
    auto* t = reinterpret_cast<OurTable*>(table);
    if (Handles().Remove(t)) {
      delete t;
      return;
    }
    if (auto real = REAL(hanja_table_delete)) real(table);
  });
}

#define HANJADB_MATCH(fn, kind)                                            \
  HANJADB_EXPORT HanjaList* fn(const HanjaTable* table, const char* key) { \
    if (table == nullptr) return nullptr;                                  \
    return Guarded<HanjaList*>(nullptr, [&]() -> HanjaList* {              \
      if (Handles().Table(table) != nullptr) {                             \
        return hanjadb::Match(table, key, kind);                           \
      }                                                                    \
      auto real = REAL(fn);                                                \
      return real != nullptr ? real(table, key) : nullptr;                 \
    });                                                                    \
  }

HANJADB_MATCH(hanja_table_match_exact, hanjadb::HanjaMatch::kExact)
HANJADB_MATCH(hanja_table_match_prefix, hanjadb::HanjaMatch::kPrefix)
HANJADB_MATCH(hanja_table_match_suffix, hanjadb::HanjaMatch::kSuffix)

HANJADB_EXPORT int hanja_list_get_size(const HanjaList* list) {
  if (list == nullptr) return 0;
  return Guarded(0, [&] {
    if (const OurList* l = Handles().List(list)) return static_cast<int>(l->items.size());
    auto real = REAL(hanja_list_get_size);
    return real != nullptr ? real(list) : 0;
  });
}

HANJADB_EXPORT const char* hanja_list_get_key(const HanjaList* list) {
  if (list == nullptr) return nullptr;
  return Guarded<const char*>(nullptr, [&]() -> const char* {
    if (const OurList* l = Handles().List(list)) return l->key.c_str();
    auto real = REAL(hanja_list_get_key);
    return real != nullptr ? real(list) : nullptr;
  });
}

HANJADB_EXPORT const Hanja* hanja_list_get_nth(const HanjaList* list, unsigned int n) {
  if (list == nullptr) return nullptr;
  return Guarded<const Hanja*>(nullptr, [&]() -> const Hanja* {
    if (const OurList* l = Handles().List(list)) {
      return reinterpret_cast<const Hanja*>(hanjadb::NthItem(l, n));
    }
    auto real = REAL(hanja_list_get_nth);
    return real != nullptr ? real(list, n) : nullptr;
  });
}

HANJADB_EXPORT const char* hanja_list_get_nth_key(const HanjaList* list, unsigned int n) {
  if (list == nullptr) return nullptr;
  return Guarded<const char*>(nullptr, [&]() -> const char* {
    if (const OurList* l = Handles().List(list)) {
      const OurItem* item = hanjadb::NthItem(l, n);
      if (item == nullptr) return nullptr;
      // Input methods ask for the key only of the candidate they commit. Learning that fails
      // leaves the commit alone.
      Guarded([&] { l->backend->Learn(item->item); });
      return item->item.key.c_str();
    }
    auto real = REAL(hanja_list_get_nth_key);
    return real != nullptr ? real(list, n) : nullptr;
  });
}

HANJADB_EXPORT const char* hanja_list_get_nth_value(const HanjaList* list, unsigned int n) {
  if (list == nullptr) return nullptr;
  return Guarded<const char*>(nullptr, [&]() -> const char* {
    if (const OurList* l = Handles().List(list)) {
      const OurItem* item = hanjadb::NthItem(l, n);
      return item != nullptr ? item->item.value.c_str() : nullptr;
    }
    auto real = REAL(hanja_list_get_nth_value);
    return real != nullptr ? real(list, n) : nullptr;
  });
}

HANJADB_EXPORT const char* hanja_list_get_nth_comment(const HanjaList* list, unsigned int n) {
  if (list == nullptr) return nullptr;
  return Guarded<const char*>(nullptr, [&]() -> const char* {
    if (const OurList* l = Handles().List(list)) {
      const OurItem* item = hanjadb::NthItem(l, n);
      return item != nullptr ? hanjadb::Comment(l, item) : nullptr;
    }
    auto real = REAL(hanja_list_get_nth_comment);
    return real != nullptr ? real(list, n) : nullptr;
  });
}

HANJADB_EXPORT void hanja_list_delete(HanjaList* list) {
  if (list == nullptr) return;
  Guarded([&] {
    auto* l = reinterpret_cast<OurList*>(list);
    if (Handles().Remove(l)) {
      delete l;
      return;
    }
    if (auto real = REAL(hanja_list_delete)) real(list);
  });
}

// A Hanja of ours lives in its list's item array, valid until the list is deleted.
HANJADB_EXPORT const char* hanja_get_key(const Hanja* hanja) {
  if (hanja == nullptr) return nullptr;
  return Guarded<const char*>(nullptr, [&]() -> const char* {
    const OurList* l = nullptr;
    if (const OurItem* item = Handles().Item(hanja, &l)) return item->item.key.c_str();
    auto real = REAL(hanja_get_key);
    return real != nullptr ? real(hanja) : nullptr;
  });
}

HANJADB_EXPORT const char* hanja_get_value(const Hanja* hanja) {
  if (hanja == nullptr) return nullptr;
  return Guarded<const char*>(nullptr, [&]() -> const char* {
    const OurList* l = nullptr;
    if (const OurItem* item = Handles().Item(hanja, &l)) return item->item.value.c_str();
    auto real = REAL(hanja_get_value);
    return real != nullptr ? real(hanja) : nullptr;
  });
}

HANJADB_EXPORT const char* hanja_get_comment(const Hanja* hanja) {
  if (hanja == nullptr) return nullptr;
  return Guarded<const char*>(nullptr, [&]() -> const char* {
    const OurList* l = nullptr;
    if (const OurItem* item = Handles().Item(hanja, &l)) return hanjadb::Comment(l, item);
    auto real = REAL(hanja_get_comment);
    return real != nullptr ? real(hanja) : nullptr;
  });
}

HANJADB_EXPORT size_t hanja_compatibility_form(ucschar* hanja, const ucschar* hangul, size_t n) {
  return Guarded<size_t>(0, [&]() -> size_t {
    auto real = REAL(hanja_compatibility_form);
    return real != nullptr ? real(hanja, hangul, n) : 0;
  });
}

HANJADB_EXPORT size_t hanja_unified_form(ucschar* str, size_t n) {
  return Guarded<size_t>(0, [&]() -> size_t {
    auto real = REAL(hanja_unified_form);
    return real != nullptr ? real(str, n) : 0;
  });
}
