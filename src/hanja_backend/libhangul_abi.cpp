// libhangul's hanja_* functions with libhangul's binary interface. Tables of the system word
// list (a null path or libhangul's own hanja.txt) are ours; every other table, such as the input
// methods' symbol tables, is libhangul's, and its calls go to the real libhangul untouched. Our
// objects are told from libhangul's by their addresses alone (the handle sets below), so nothing
// here depends on libhangul's private structures. A table's handle is its OurTable, a list's its
// CHanjaList (items and strings in one allocation, freed whole by hanja_list_delete), an item's
// its HanjaItem inside the list. No C++ exception leaves an exported function: the
// input methods are C programs, and one would abort them (Guarded).

#include <hangul.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hanja_backend/handle_set.h"
#include "hanja_backend/hanja_backend.h"
#include "platform/dynamic_library.h"
#include "platform/environment.h"
#include "platform/file_api.h"

#define HANJADB_EXPORT extern "C" __attribute__((visibility("default")))

namespace hanjadb {
namespace {

constexpr const char* kSystemWordList = "/usr/share/libhangul/hanja/hanja.txt";

// A table of ours. Its handle is its address.
struct OurTable {
  std::unique_ptr<CHanjaBackend> backend;
};

// Which tables and lists are ours, asked without a lock on every call. Never destroyed: input
// methods may call in while the process exits.
CHandleSet& Tables() {
  static CHandleSet* s = new CHandleSet;
  return *s;
}
CHandleSet& Lists() {
  static CHandleSet* s = new CHandleSet;
  return *s;
}

// The lists of ours whose items were handed out as Hanja handles (hanja_list_get_nth, which
// nabi calls), by the address range of their items, so that an item is told ours by its address.
// Input methods that only ask for an item's fields by its index never come here.
class ItemRanges {
 public:
  void Add(const CHanjaList* list) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ranges_.emplace(list->begin(), list).second) {
      count_.store(ranges_.size(), std::memory_order_release);
    }
  }
  void Remove(const CHanjaList* list) {
    if (count_.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ranges_.erase(list->begin());
    count_.store(ranges_.size(), std::memory_order_release);
  }
  // The item of ours at p (and in *list, when given, its list); null when p is not one.
  const HanjaItem* Item(const void* p, const CHanjaList** list = nullptr) {
    if (count_.load(std::memory_order_acquire) == 0) return nullptr;
    auto* item = static_cast<const HanjaItem*>(p);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = ranges_.upper_bound(item);
    if (it == ranges_.begin()) return nullptr;
    --it;
    if (item >= it->second->end()) return nullptr;
    if (list != nullptr) *list = it->second;
    return item;
  }

 private:
  std::mutex mutex_;
  std::atomic<std::size_t> count_{0};
  std::map<const HanjaItem*, const CHanjaList*> ranges_;  // first item -> its list
};

ItemRanges& Items() {
  static ItemRanges* r = new ItemRanges;
  return *r;
}

// The tables deleted while lists of theirs were alive: libhangul's lists stay readable after
// their table is deleted, and ours point to their backend without counting (each list is in
// Lists() with its table as owner). A deleted table is freed once Lists() holds none of its
// lists: at its deletion, or at the deletion of its last list.
class RetiredTables {
 public:
  // Frees table now when none of its lists is alive, else when the last one is deleted. The
  // table is no longer in Tables().
  void Retire(OurTable* table) {
    std::lock_guard<std::mutex> lock(mutex_);
    tables_.push_back(table);
    // Announced before Lists() is read: a list taken out of Lists() meanwhile is either not seen
    // by the sweep, or its deleter sees the count and sweeps again.
    count_.store(tables_.size(), std::memory_order_seq_cst);
    SweepLocked();
  }

  // After a list of ours left Lists(): frees the retired tables that have no list left. One
  // load when there are none (the usual case).
  void AfterListDeleted() {
    if (count_.load(std::memory_order_seq_cst) == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    SweepLocked();
  }

 private:
  void SweepLocked() {
    for (auto it = tables_.begin(); it != tables_.end();) {
      if (Lists().HoldsOwner(*it)) {
        ++it;
        continue;
      }
      delete *it;
      it = tables_.erase(it);
    }
    count_.store(tables_.size(), std::memory_order_seq_cst);
  }

  std::mutex mutex_;
  std::atomic<std::size_t> count_{0};
  std::vector<OurTable*> tables_;
};

RetiredTables& Retired() {
  static RetiredTables* r = new RetiredTables;
  return *r;
}

const OurTable* TableOf(const HanjaTable* table) {
  return Tables().Contains(table) ? reinterpret_cast<const OurTable*>(table) : nullptr;
}

const CHanjaList* ListOf(const HanjaList* list) {
  return Lists().Contains(list) ? reinterpret_cast<const CHanjaList*>(list) : nullptr;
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

// One look-up per function and process, made at the first call.
template <auto Ours>
decltype(Ours) Real(const char* name) {
  static const auto found =
      reinterpret_cast<decltype(Ours)>(RealFunction(name, reinterpret_cast<void*>(Ours)));
  return found;
}

#define REAL(fn) ::hanjadb::Real<&::fn>(#fn)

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
        std::make_unique<CHanjaBackend>(HanjaBackendOptions::FromEnvironment(MainCandidates()));
    if (!backend->Open()) {
      std::fprintf(stderr, "hanjadb: no main dictionary could be opened%s%s; "
                   "libhangul's own table is used\n",
                   backend->options().mainPath.empty() ? "" : " at ",
                   backend->options().mainPath.c_str());
      return nullptr;
    }
    auto table = std::make_unique<OurTable>(OurTable{std::move(backend)});
    Tables().Add(table.get());
    return reinterpret_cast<HanjaTable*>(table.release());
  });
}

// The list is in Lists() with its table as owner: a deleted table stays until its last list is
// deleted (RetiredTables).
HanjaList* Match(const OurTable* table, const char* key, HanjaMatch kind) {
  CHanjaList::Ptr list = table->backend->Match(kind, key);
  if (list == nullptr) return nullptr;
  Lists().Add(list.get(), table);
  return reinterpret_cast<HanjaList*>(list.release());
}

// Valid as long as the backend, which outlives the list.
const char* Comment(const CHanjaList* list, const HanjaItem* item) {
  return list->backend().Meaning(*item).c_str();
}

}  // namespace
}  // namespace hanjadb

using hanjadb::CHanjaList;
using hanjadb::Guarded;
using hanjadb::HanjaItem;
using hanjadb::ListOf;
using hanjadb::OurTable;
using hanjadb::TableOf;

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
    if (hanjadb::Tables().Remove(table)) {
      hanjadb::Retired().Retire(reinterpret_cast<OurTable*>(table));
      return;
    }
    if (auto real = REAL(hanja_table_delete)) real(table);
  });
}

#define HANJADB_MATCH(fn, kind)                                            \
  HANJADB_EXPORT HanjaList* fn(const HanjaTable* table, const char* key) { \
    if (table == nullptr) return nullptr;                                  \
    return Guarded<HanjaList*>(nullptr, [&]() -> HanjaList* {              \
      if (const OurTable* t = TableOf(table)) {                            \
        return hanjadb::Match(t, key, kind);                               \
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
    if (const CHanjaList* l = ListOf(list)) return static_cast<int>(l->size());
    auto real = REAL(hanja_list_get_size);
    return real != nullptr ? real(list) : 0;
  });
}

HANJADB_EXPORT const char* hanja_list_get_key(const HanjaList* list) {
  if (list == nullptr) return nullptr;
  return Guarded<const char*>(nullptr, [&]() -> const char* {
    if (const CHanjaList* l = ListOf(list)) return l->key();
    auto real = REAL(hanja_list_get_key);
    return real != nullptr ? real(list) : nullptr;
  });
}

HANJADB_EXPORT const Hanja* hanja_list_get_nth(const HanjaList* list, unsigned int n) {
  if (list == nullptr) return nullptr;
  return Guarded<const Hanja*>(nullptr, [&]() -> const Hanja* {
    if (const CHanjaList* l = ListOf(list)) {
      const HanjaItem* item = l->item(n);
      if (item != nullptr) hanjadb::Items().Add(l);
      return reinterpret_cast<const Hanja*>(item);
    }
    auto real = REAL(hanja_list_get_nth);
    return real != nullptr ? real(list, n) : nullptr;
  });
}

HANJADB_EXPORT const char* hanja_list_get_nth_key(const HanjaList* list, unsigned int n) {
  if (list == nullptr) return nullptr;
  return Guarded<const char*>(nullptr, [&]() -> const char* {
    if (const CHanjaList* l = ListOf(list)) {
      const HanjaItem* item = l->item(n);
      if (item == nullptr) return nullptr;
      // Input methods ask for the key only of the candidate they commit. Learning that fails
      // leaves the commit alone.
      Guarded([&] { l->backend().Learn(*item); });
      return item->key;
    }
    auto real = REAL(hanja_list_get_nth_key);
    return real != nullptr ? real(list, n) : nullptr;
  });
}

HANJADB_EXPORT const char* hanja_list_get_nth_value(const HanjaList* list, unsigned int n) {
  if (list == nullptr) return nullptr;
  return Guarded<const char*>(nullptr, [&]() -> const char* {
    if (const CHanjaList* l = ListOf(list)) {
      const HanjaItem* item = l->item(n);
      return item != nullptr ? item->value : nullptr;
    }
    auto real = REAL(hanja_list_get_nth_value);
    return real != nullptr ? real(list, n) : nullptr;
  });
}

HANJADB_EXPORT const char* hanja_list_get_nth_comment(const HanjaList* list, unsigned int n) {
  if (list == nullptr) return nullptr;
  return Guarded<const char*>(nullptr, [&]() -> const char* {
    if (const CHanjaList* l = ListOf(list)) {
      const HanjaItem* item = l->item(n);
      return item != nullptr ? hanjadb::Comment(l, item) : nullptr;
    }
    auto real = REAL(hanja_list_get_nth_comment);
    return real != nullptr ? real(list, n) : nullptr;
  });
}

HANJADB_EXPORT void hanja_list_delete(HanjaList* list) {
  if (list == nullptr) return;
  Guarded([&] {
    if (hanjadb::Lists().Remove(list)) {
      auto* l = reinterpret_cast<CHanjaList*>(list);
      hanjadb::Items().Remove(l);
      hanjadb::CHanjaBackend::Free(l);
      hanjadb::Retired().AfterListDeleted();
      return;
    }
    if (auto real = REAL(hanja_list_delete)) real(list);
  });
}

// A Hanja of ours is one of its list's items, valid until the list is deleted; it is known by its
// address once hanja_list_get_nth has handed it out.
HANJADB_EXPORT const char* hanja_get_key(const Hanja* hanja) {
  if (hanja == nullptr) return nullptr;
  return Guarded<const char*>(nullptr, [&]() -> const char* {
    if (const HanjaItem* item = hanjadb::Items().Item(hanja)) return item->key;
    auto real = REAL(hanja_get_key);
    return real != nullptr ? real(hanja) : nullptr;
  });
}

HANJADB_EXPORT const char* hanja_get_value(const Hanja* hanja) {
  if (hanja == nullptr) return nullptr;
  return Guarded<const char*>(nullptr, [&]() -> const char* {
    if (const HanjaItem* item = hanjadb::Items().Item(hanja)) return item->value;
    auto real = REAL(hanja_get_value);
    return real != nullptr ? real(hanja) : nullptr;
  });
}

HANJADB_EXPORT const char* hanja_get_comment(const Hanja* hanja) {
  if (hanja == nullptr) return nullptr;
  return Guarded<const char*>(nullptr, [&]() -> const char* {
    const CHanjaList* list = nullptr;
    if (const HanjaItem* item = hanjadb::Items().Item(hanja, &list)) {
      return hanjadb::Comment(list, item);
    }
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
