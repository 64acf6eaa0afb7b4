// Word lists in the text forms the tool reads and writes: libhangul's `hangul:hanja:comment`
// lines and tab-separated `word<TAB>counterpart` lines, `#` starting a comment line.

#ifndef HANJADB_TOOLS_WORD_LIST_H_
#define HANJADB_TOOLS_WORD_LIST_H_

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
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

// The first line of a word list that gives every word's whole list (as export writes it), and
// the line prefix that, in such a list, names a word whose list is empty (a user dictionary's
// word that hides the main dictionary's list). Other readers skip both as comments.
inline constexpr char kWholeListsMark[] = "#hanjadb whole lists";
inline constexpr char kHiddenMark[] = "#hidden:";

// What the word lists say beyond their pairs.
struct WordListLists {
  // Each word's counterparts in the order of its lines, without repeats; in a whole-lists file
  // also every hidden word, with no counterparts.
  std::map<std::u16string, std::vector<std::u16string>> order;
  std::size_t files = 0;       // files read
  std::size_t wholeFiles = 0;  // of those, files that begin with kWholeListsMark

  // Whether every file read gives whole lists: then order holds each named word's whole list.
  bool whole() const { return files > 0 && wholeFiles == files; }
};

// Reads the file at path, appending its pairs in file order to *pairs and its malformed
// lines to *issues. progress (may be empty) is called now and then with the share of the file
// done, 0 to 1. lists (may be null) receives the words' orders and hidden words. Returns false
// when the file cannot be read (nothing is appended then).
bool ReadWordList(const std::filesystem::path& path, std::vector<SourcePair>* pairs,
                  std::vector<SourceIssue>* issues,
                  const std::function<void(double)>& progress = {},
                  WordListLists* lists = nullptr);

// As above, handing each pair to visit in file order instead of keeping it: the file is read a
// piece at a time, so memory stays bounded whatever its size. False when the file cannot be read
// (the pairs before a failed read were visited).
bool ReadWordList(const std::filesystem::path& path,
                  const std::function<void(const SourcePair&)>& visit,
                  std::vector<SourceIssue>* issues, const std::function<void(double)>& progress,
                  WordListLists* lists = nullptr);

// Whether text can stand in a line of the colon form as a word (no ':', tab or line end).
bool WritableInWordList(std::u16string_view text);

}  // namespace hanjadb::tool

#endif  // HANJADB_TOOLS_WORD_LIST_H_
