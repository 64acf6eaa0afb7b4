// The candidates of one match, as libhangul's callers read them: a list that holds its items and
// all their strings in one allocation, and the builder that collects them.

#ifndef HANJADB_HANJA_BACKEND_HANJA_LIST_H_
#define HANJADB_HANJA_BACKEND_HANJA_LIST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/value_unit.h"

namespace hanjadb {

class CHanjaBackend;

// One candidate; the strings are zero-terminated UTF-8. In a list they lie in the list's own
// buffer and live as long as the list.
struct HanjaItem {
  const char* key;        // the part of the asked text it converts
  const char* value;      // the word it converts to
  const char* form = "";  // the key whose list it comes from when that was a folded form of key
                          // (a compatibility or variant form, see CFoldedLookup), else ""
};

// Memory of a freed list kept for the next one (one block per thread: see CHanjaBackend::Free).
// Trivially destructible: its owner frees block.
struct SpareBlock {
  void* block = nullptr;
  std::size_t bytes = 0;
};

// Immutable once made; any number of threads may read one. Made by CHanjaListBuilder::Build,
// freed by its Ptr (or kept as a SpareBlock).
class CHanjaList {
 public:
  struct Deleter {
    void operator()(CHanjaList* list) const;
  };
  using Ptr = std::unique_ptr<CHanjaList, Deleter>;

  // The largest list memory kept as a spare block.
  static constexpr std::size_t kMaxSpareBytes = 4096;

  // Ends list and keeps its memory in *spare when that is empty or smaller (freeing the smaller
  // block) and the list's is at most kMaxSpareBytes; returns false, doing nothing, otherwise.
  static bool Keep(CHanjaList* list, SpareBlock* spare);

  CHanjaList(const CHanjaList&) = delete;
  CHanjaList& operator=(const CHanjaList&) = delete;

  // The first key that matched.
  const char* key() const { return key_; }
  std::size_t size() const { return size_; }
  // The n-th item; null past the end.
  const HanjaItem* item(std::size_t n) const { return n < size_ ? items() + n : nullptr; }
  const HanjaItem* begin() const { return items(); }
  const HanjaItem* end() const { return items() + size_; }

  // The backend that answered: its meanings and learning serve the items. The list holds a
  // plain pointer to it, counting nothing: the backend must outlive the list (libhangul_abi.cpp
  // keeps a deleted table's backend until the last of its lists is deleted).
  CHanjaBackend& backend() const { return *backend_; }

 private:
  friend class CHanjaListBuilder;

  CHanjaList(CHanjaBackend* backend, std::size_t size, std::size_t bytes)
      : backend_(backend), size_(size), bytes_(bytes) {}
  ~CHanjaList() = default;

  // The items follow the list in its allocation, and the strings follow the items.
  const HanjaItem* items() const { return reinterpret_cast<const HanjaItem*>(this + 1); }

  CHanjaBackend* backend_;
  const char* key_ = "";
  std::size_t size_;
  std::size_t bytes_;  // of its allocation
};

// Collects the items of one match in buffers that it keeps from match to match (no allocation
// once they have grown to a match's size), then makes the list. Strings are named by their
// offsets until the list is made. One thread at a time.
class CHanjaListBuilder {
 public:
  // The offset of "", always present.
  static constexpr std::uint32_t kEmpty = 0;

  CHanjaListBuilder() { Clear(); }

  // Forgets the items and strings added.
  void Clear() {
    *Room(1) = '\0';  // kEmpty
    used_ = 1;
    items_.clear();
  }

  // Adds a string (a zero byte follows it) and returns its offset.
  std::uint32_t AddString(std::string_view utf8);

  // Adds the UTF-8 form of units (an unpaired surrogate becoming U+FFFD) and returns its offset.
  std::uint32_t AddUtf8(const ValueUnit* units, std::size_t count);

  // Adds an item of strings added before.
  void AddItem(std::uint32_t key, std::uint32_t value, std::uint32_t form) {
    items_.push_back(Offsets{key, value, form});
  }

  bool empty() const { return items_.empty(); }

  // The list of the items added, in their order, whose key is the string at key. backend: see
  // CHanjaList::backend. The list takes spare's block when it is large enough (spare is then
  // empty), else memory of its own. Throws std::bad_alloc when memory runs out.
  CHanjaList::Ptr Build(std::uint32_t key, CHanjaBackend* backend,
                        SpareBlock* spare = nullptr) const;

 private:
  struct Offsets {
    std::uint32_t key, value, form;
  };

  // Room for bytes more strings' bytes; returns where they go.
  char* Room(std::size_t bytes) {
    if (used_ + bytes > text_.size()) text_.resize(2 * (used_ + bytes));
    return text_.data() + used_;
  }

  std::vector<char> text_;  // text_[0, used_): every string added, each followed by a zero byte
  std::size_t used_ = 0;
  std::vector<Offsets> items_;
};

}  // namespace hanjadb

#endif  // HANJADB_HANJA_BACKEND_HANJA_LIST_H_
