// The meanings libhangul's word list gives its pairs: the third field of its `key:value:comment`
// lines. Read once, on first use, keeping only the lines that carry one.

#ifndef HANJADB_HANJA_BACKEND_MEANINGS_H_
#define HANJADB_HANJA_BACKEND_MEANINGS_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace hanjadb {

// The largest word list read for meanings (libhangul's is about 6.5 MB).
inline constexpr std::int64_t kMaxWordListBytes = std::int64_t{64} << 20;

// Thread-safe. The file is read at the first Find, never before, and never written.
class CMeanings {
 public:
  // wordListPath: a file of UTF-8 lines `key:value:comment`, `#` starting a comment line. An
  // empty path, a file that cannot be read, anything but a regular file (a folder, a device, a
  // FIFO) and a file longer than kMaxWordListBytes give no meanings. Find never throws: running
  // out of memory while reading gives no meanings too.
  explicit CMeanings(std::string wordListPath);
  CMeanings(const CMeanings&) = delete;
  CMeanings& operator=(const CMeanings&) = delete;
  ~CMeanings() = default;

  // The comment of the pair (key, value), else of (value, key) (a pair looked up from its Hanja
  // side), else "". The returned reference stays valid as long as this object.
  const std::string& Find(std::string_view key, std::string_view value);

  // Fills the table from the text of a word list (what the first Find does with the file).
  void LoadText(std::string_view text);

 private:
  void LoadOnce();

  std::string path_;
  std::once_flag loaded_;
  // "key:value" -> comment, for the pairs with a non-empty comment.
  std::unordered_map<std::string, std::string> comments_;
  const std::string empty_;
};

}  // namespace hanjadb

#endif  // HANJADB_HANJA_BACKEND_MEANINGS_H_
