#include "hanja_backend/meanings.h"

#include <utility>

#include "platform/file_api.h"

namespace hanjadb {

CMeanings::CMeanings(std::string wordListPath) : path_(std::move(wordListPath)) {}

void CMeanings::LoadText(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos || second + 1 == line.size()) continue;
    // The first line of a pair decides, as it does for the dictionary built from the list.
    comments_.emplace(std::string(line.substr(0, second)), std::string(line.substr(second + 1)));
  }
}

namespace {

// The whole regular file at path, of at most kMaxWordListBytes; false when it is not one or
// cannot be read whole.
bool ReadWordList(const std::string& path, std::string* text) {
  platform::FileApi& api = platform::GetFileApi();
  int fd = api.Open(path.c_str(), false);  // regular files only, and never waits
  if (fd < 0) return false;
  std::int64_t size = api.Size(fd);
  bool ok = size >= 0 && size <= kMaxWordListBytes;
  if (ok) {
    text->resize(static_cast<std::size_t>(size));
    std::int64_t n = api.ReadAt(fd, 0, text->data(), static_cast<std::uint32_t>(size));
    ok = n == size;
  }
  api.Close(fd);
  return ok;
}

}  // namespace

void CMeanings::LoadOnce() {
  std::call_once(loaded_, [this] {
    if (path_.empty()) return;
    try {
      std::string text;
      if (ReadWordList(path_, &text)) LoadText(text);
    } catch (...) {  // out of memory: no meanings rather than some, and no exception
      comments_.clear();
    }
  });
}

const std::string& CMeanings::Find(std::string_view key, std::string_view value) {
  LoadOnce();
  if (comments_.empty()) return empty_;
  std::string pair;
  pair.reserve(key.size() + value.size() + 1);
  pair.append(key).append(1, ':').append(value);
  auto it = comments_.find(pair);
  if (it != comments_.end()) return it->second;
  pair.clear();
  pair.append(value).append(1, ':').append(key);
  it = comments_.find(pair);
  return it != comments_.end() ? it->second : empty_;
}

}  // namespace hanjadb
