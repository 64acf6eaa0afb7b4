#include "storage/pending_writes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace hanjadb {

namespace {

constexpr std::uint32_t kPageBytes = 128;
// Pages are laid on the file's block grid: blocks start 1086 + 128k bytes into the file, so that
// a record block is one page and a bucket block eight. Page p starts at 128p - kShift (page 0
// holds the signature, cut to [0, 62)).
constexpr std::uint32_t kShift = 66;

std::uint32_t PageOf(std::uint32_t offset) { return (offset + kShift) / kPageBytes; }
std::uint32_t PageStart(std::uint32_t page) { return page == 0 ? 0 : page * kPageBytes - kShift; }
std::uint32_t PageEnd(std::uint32_t page) { return (page + 1) * kPageBytes - kShift; }

}  // namespace

CPendingWrites::CPendingWrites(std::uint32_t startLength, Reader read)
    : startLength_(startLength), read_(std::move(read)) {}

CPendingWrites::Page* CPendingWrites::Load(std::uint32_t index) {
  auto it = pages_.find(index);
  return it == pages_.end() ? nullptr : &it->second;
}

bool CPendingWrites::LoadRange(std::uint32_t first, std::uint32_t last) {
  // The pages not held yet, read in one go when they are neighbours (as a block's pages are).
  while (first <= last && pages_.count(first) != 0) ++first;
  while (last >= first && pages_.count(last) != 0) --last;
  if (first > last) return true;
  std::uint32_t from = PageStart(first), to = std::min(PageEnd(last), startLength_);
  std::vector<std::uint8_t> bytes(to - from);
  if (!read_(from, bytes.data(), to - from)) return false;
  for (std::uint32_t p = first; p <= last; ++p) {
    if (pages_.count(p) != 0) continue;
    std::uint32_t a = PageStart(p) - from, b = std::min(PageEnd(p), startLength_) - from;
    Page page;
    page.original.assign(bytes.begin() + a, bytes.begin() + b);
    page.current = page.original;
    pages_.emplace(p, std::move(page));
  }
  return true;
}

bool CPendingWrites::Write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t count) {
  if (count == 0) return true;
  std::uint32_t first = PageOf(offset), last = PageOf(offset + count - 1);
  // Every page is read before any is changed, so that a failed read holds nothing.
  if (!LoadRange(first, last)) return false;
  for (std::uint32_t p = first; p <= last; ++p) {
    Page& page = *Load(p);
    if (!marks_.empty() && marks_.back().count(p) == 0) {
      marks_.back().emplace(p, page.current);
    }
    std::uint32_t pageStart = PageStart(p);
    std::uint32_t from = std::max(offset, pageStart);
    std::uint32_t to =
        std::min(offset + count, pageStart + static_cast<std::uint32_t>(page.current.size()));
    std::memcpy(page.current.data() + (from - pageStart), data + (from - offset), to - from);
  }
  return true;
}

void CPendingWrites::Patch(std::uint32_t offset, std::uint8_t* data, std::uint32_t count) const {
  if (count == 0 || offset >= startLength_) return;
  std::uint32_t end = std::min(offset + count, startLength_);
  for (auto it = pages_.lower_bound(PageOf(offset));
       it != pages_.end() && PageStart(it->first) < end; ++it) {
    std::uint32_t pageStart = PageStart(it->first);
    std::uint32_t from = std::max(offset, pageStart);
    std::uint32_t to =
        std::min(end, pageStart + static_cast<std::uint32_t>(it->second.current.size()));
    if (from < to) {
      std::memcpy(data + (from - offset), it->second.current.data() + (from - pageStart),
                  to - from);
    }
  }
}

void CPendingWrites::Mark() { marks_.emplace_back(); }

void CPendingWrites::RollBackToMark() {
  if (marks_.empty()) return;
  for (auto& [index, before] : marks_.back()) {
    // A page first held inside the savepoint held the file's bytes before it.
    Page& page = pages_.at(index);
    page.current = before.has_value() ? *before : page.original;
  }
  marks_.pop_back();
}

void CPendingWrites::DropMark() {
  if (marks_.empty()) return;
  Undo inner = std::move(marks_.back());
  marks_.pop_back();
  if (marks_.empty()) return;
  // A page the enclosing savepoint had not seen changed held, at its start, what it held at the
  // inner one's start.
  for (auto& [index, before] : inner) marks_.back().emplace(index, std::move(before));
}

std::vector<CPendingWrites::Change> CPendingWrites::Changes() const {
  std::vector<Change> changes;
  for (const auto& [index, page] : pages_) {
    if (page.current != page.original) {
      changes.push_back({PageStart(index), page.original, page.current});
    }
  }
  return changes;
}

}  // namespace hanjadb
