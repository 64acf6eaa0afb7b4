#include "storage/pending_writes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace hanjadb {

namespace {

constexpr std::uint32_t kPageBytes = 128;

}  // namespace

CPendingWrites::CPendingWrites(std::uint32_t startLength, Reader read)
    : startLength_(startLength), read_(std::move(read)) {}

CPendingWrites::Page* CPendingWrites::Load(std::uint32_t index) {
  auto it = pages_.find(index);
  if (it != pages_.end()) return &it->second;
  std::uint32_t at = index * kPageBytes;
  std::uint32_t size = std::min(kPageBytes, startLength_ - at);
  Page page;
  page.original.resize(size);
  if (!read_(at, page.original.data(), size)) return nullptr;
  page.current = page.original;
  return &pages_.emplace(index, std::move(page)).first->second;
}

bool CPendingWrites::Write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t count) {
  if (count == 0) return true;
  std::uint32_t first = offset / kPageBytes, last = (offset + count - 1) / kPageBytes;
  // Every page is read before any is changed, so that a failed read holds nothing.
  for (std::uint32_t p = first; p <= last; ++p) {
    if (Load(p) == nullptr) return false;
  }
  for (std::uint32_t p = first; p <= last; ++p) {
    Page& page = pages_.at(p);
    if (!marks_.empty() && marks_.back().count(p) == 0) {
      marks_.back().emplace(p, page.current);
    }
    std::uint32_t pageStart = p * kPageBytes;
    std::uint32_t from = std::max(offset, pageStart);
    std::uint32_t to = std::min(offset + count, pageStart + static_cast<std::uint32_t>(
                                                              page.current.size()));
    std::memcpy(page.current.data() + (from - pageStart), data + (from - offset), to - from);
  }
  return true;
}

void CPendingWrites::Patch(std::uint32_t offset, std::uint8_t* data, std::uint32_t count) const {
  if (count == 0 || offset >= startLength_) return;
  std::uint32_t end = std::min(offset + count, startLength_);
  for (auto it = pages_.lower_bound(offset / kPageBytes);
       it != pages_.end() && it->first * kPageBytes < end; ++it) {
    std::uint32_t pageStart = it->first * kPageBytes;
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
      changes.push_back({index * kPageBytes, page.original, page.current});
    }
  }
  return changes;
}

}  // namespace hanjadb
