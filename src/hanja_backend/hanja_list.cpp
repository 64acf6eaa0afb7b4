/*
 * Packs the candidates of one match into a single block: the list object, then its items, then the
 * text of all strings. The builder first gathers text and offsets in buffers that may move as they
 * grow; Build then copies the text whole and turns each offset into a pointer into the copy. The
 * Deleter frees the block, or Keep hands it to a SpareBlock for a later Build.
 */
#include "hanja_backend/hanja_list.h"

#include <cstring>
#include <new>

#include "platform/utf16.h"

namespace hanjadb {

static_assert(alignof(CHanjaList) >= alignof(HanjaItem) &&
                  sizeof(CHanjaList) % alignof(HanjaItem) == 0,
              "the items follow the list in its allocation");

void CHanjaList::Deleter::operator()(CHanjaList* list) const {
  if (list == nullptr) return;
  list->~CHanjaList();  // the items and strings need no destruction
  ::operator delete(static_cast<void*>(list));
}

std::uint32_t CHanjaListBuilder::AddString(std::string_view utf8) {
  const auto at = static_cast<std::uint32_t>(used_);
  char* to = Room(utf8.size() + 1);
  std::memcpy(to, utf8.data(), utf8.size());
  to[utf8.size()] = '\0';
  used_ += utf8.size() + 1;
  return at;
}

std::uint32_t CHanjaListBuilder::AddUtf8(const ValueUnit* units, std::size_t count) {
  const auto at = static_cast<std::uint32_t>(used_);
  // Reserves the worst case, but used_ advances only by the bytes written, so the next string
  // follows directly.
  char* to = Room(platform::MaxUtf8Bytes(count) + 1);
  // Values are mostly Han of the Basic Multilingual Plane, three bytes each: written here, the
  // rest (from the first unit that is not) by WriteUtf8.
  char* end = to;
  std::size_t i = 0;
  for (; i < count; ++i) {
    const unsigned u = units[i];
    // Shorter forms and surrogates leave the loop. U+97D3 stays and gives E9 9F 93.
    if (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF)) break;
    end[0] = static_cast<char>(0xE0 | (u >> 12));
    end[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    end[2] = static_cast<char>(0x80 | (u & 0x3F));
    end += 3;
  }
  if (i < count) end = platform::WriteUtf8(std::u16string_view(units + i, count - i), end);
  *end = '\0';
  used_ += static_cast<std::size_t>(end + 1 - to);
  return at;
}

bool CHanjaList::Keep(CHanjaList* list, SpareBlock* spare) {
  const std::size_t bytes = list->bytes_;
  // On false the caller still owns list; a spare of equal size also stays.
  if (bytes > kMaxSpareBytes || (spare->block != nullptr && spare->bytes >= bytes)) return false;
  ::operator delete(spare->block);
  list->~CHanjaList();
  *spare = SpareBlock{list, bytes};
  return true;
}

CHanjaList::Ptr CHanjaListBuilder::Build(std::uint32_t key, CHanjaBackend* backend,
                                         SpareBlock* spare) const {
  const std::size_t itemBytes = items_.size() * sizeof(HanjaItem);
  std::size_t bytes = sizeof(CHanjaList) + itemBytes + used_;
  void* block;
  if (spare != nullptr && spare->block != nullptr && spare->bytes >= bytes) {
    block = spare->block;
    // Records the block's full size, not the smaller need, so a later Keep still knows its real
    // capacity.
    bytes = spare->bytes;
    *spare = SpareBlock{};
  } else {
    block = ::operator new(bytes);
  }
  CHanjaList::Ptr list(new (block) CHanjaList(backend, items_.size(), bytes));
  auto* items = reinterpret_cast<HanjaItem*>(list.get() + 1);
  char* text = reinterpret_cast<char*>(items) + itemBytes;
  // One copy keeps every offset valid, now counted from text.
  std::memcpy(text, text_.data(), used_);
  for (const Offsets& o : items_) {
    new (items++) HanjaItem{text + o.key, text + o.value, text + o.form};
  }
  list->key_ = text + key;
  return list;
}

}  // namespace hanjadb
