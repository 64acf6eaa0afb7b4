// Word lists in the text forms the tool reads and writes: libhangul's `hangul:hanja:comment`
// lines and tab-separated `word<TAB>counterpart` lines, `#` starting a comment line.

#ifndef HANJADB_TOOLS_WORD_LIST_H_
#define HANJADB_TOOLS_WORD_LIST_H_

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace hanjadb::tool {

struct SourcePair {
  std::u16string word;
  std::u16string counterpart;
};

// A line that was skipped, with its 1-based number and why.
struct SourceIssue {
  std::size_t line;
  std::string reason;
};

// Splits one line (without its line end) into a pair. Returns true for a pair, false for a line
// without one; then *reason is empty for a comment or blank line, else says what is wrong: no
// separator, an empty field, invalid UTF-8, words of different lengths in UTF-16 units, longer
// than 15 units, or a counterpart equal to the word.
bool ParseWordListLine(std::string_view line, SourcePair* pair, std::string* reason);

// Reads the whole file at path, appending its pairs in file order to *pairs and its malformed
// lines to *issues. progress (may be empty) is called now and then with the share of the file
// done, 0 to 1. Returns false when the file cannot be read (nothing is appended then).
bool ReadWordList(const std::filesystem::path& path, std::vector<SourcePair>* pairs,
                  std::vector<SourceIssue>* issues,
                  const std::function<void(double)>& progress = {});

// Whether text can stand in a line of the colon form as a word (no ':', tab or line end).
bool WritableInWordList(std::u16string_view text);

}  // namespace hanjadb::tool

#endif  // HANJADB_TOOLS_WORD_LIST_H_
