/*
 * Turns text word lists into checked word and counterpart pairs. The streaming ReadWordList reads
 * a file in pieces, cuts it into lines and lets ParseWordListLine decide what each one is: a pair
 * goes to visit and into lists, a reason becomes an issue, and a hidden-word line of a whole-lists
 * file goes to ReadHidden. The collecting ReadWordList wraps it with local vectors.
 * WritableInWordList tests text against the characters the parser treats specially.
 */
#include "word_list.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "storage/pair_rule.h"
#include "storage/value_unit.h"
#include "text.h"

namespace hanjadb::tool {

bool ParseWordListLine(std::string_view line, SourcePair* pair, std::string* reason) {
  // The reader reuses one string for every line, so a reason left from an earlier line would turn
  // a comment into an issue.
  reason->clear();
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line[0] == '#') return false;
  // A tab anywhere wins over colons, so "a:b<TAB>c" has the word "a:b".
  std::size_t tab = line.find('\t');
  char separator = tab != std::string_view::npos ? '\t' : ':';
  std::size_t first = line.find(separator);
  if (first == std::string_view::npos) {
    *reason = "no ':' or tab between word and counterpart";
    return false;
  }
  // A second separator ends the counterpart and the rest is dropped: in "가:家:note" first is 3 and
  // second is 7, so the counterpart is the 3 bytes from offset 4.
  std::size_t second = line.find(separator, first + 1);
  std::string_view word = line.substr(0, first);
  std::string_view counterpart = line.substr(
      first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  if (word.empty() || counterpart.empty()) {
    *reason = "empty word or counterpart";
    return false;
  }
  if (!ToUtf16(word, &pair->word) || !ToUtf16(counterpart, &pair->counterpart)) {
    *reason = "invalid UTF-8";
    return false;
  }
  std::size_t n = pair->word.size();
  std::size_t m = pair->counterpart.size();
  switch (CheckPair(pair->word, pair->counterpart)) {
    case PairProblem::kNone:
      return true;
    case PairProblem::kEmpty:
      *reason = "empty word or counterpart";
      break;
    case PairProblem::kDifferentLengths:
      *reason = "word and counterpart differ in length (" + std::to_string(n) + " and " +
                std::to_string(m) + " UTF-16 units)";
      break;
    case PairProblem::kTooLong:
      *reason = "longer than 15 UTF-16 units (" + std::to_string(n) + ")";
      break;
    case PairProblem::kSameWord:
      *reason = "counterpart equals the word";
      break;
  }
  return false;
}

namespace {

// A hidden word of a whole-lists file: it gets an empty list unless its lines name values.
void ReadHidden(std::string_view word, WordListLists* lists) {
  if (!word.empty() && word.back() == '\r') word.remove_suffix(1);
  std::u16string units;
  if (ToUtf16(word, &units) && !units.empty() &&
      units.size() <= static_cast<std::size_t>(kMaxKeyUnits)) {
    // Indexing creates an empty list for a new word and leaves an existing one as it is, so hidden
    // lines and pair lines may come in either order.
    lists->order[units];
  }
}

}  // namespace

bool ReadWordList(const std::filesystem::path& path,
                  const std::function<void(const SourcePair&)>& visit,
                  std::vector<SourceIssue>* issues, const std::function<void(double)>& progress,
                  WordListLists* lists) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::error_code ec;
  std::uintmax_t total = std::filesystem::file_size(path, ec);
  // The size serves only progress, so failing to get it does not fail the read.
  if (ec) total = 0;
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string text;        // the lines not yet taken: at most a piece and a line
  std::uintmax_t done = 0;  // bytes before text
  bool first = true, whole = false;
  std::size_t lineNumber = 0;
  std::uintmax_t nextReport = 0;
  SourcePair pair;
  std::string reason;
  std::vector<char> piece(kPiece);
  for (bool more = true; more;) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    std::size_t got = static_cast<std::size_t>(in.gcount());
    // A short last read also sets failbit, so only badbit counts as an error here.
    if (in.bad()) return false;
    // A file of exactly 1 MiB takes a second read of 0 bytes, which ends the loop and takes an
    // unfinished last line.
    more = got == piece.size();
    text.append(piece.data(), got);
    std::size_t at = 0;
    if (first && (text.size() >= 3 + std::strlen(kWholeListsMark) || !more)) {
      first = false;
      if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;  // a byte order mark
      // Compares only the beginning of the line, so a '\r' after the mark does no harm.
      whole = text.compare(at, std::strlen(kWholeListsMark), kWholeListsMark) == 0;
      if (lists != nullptr) {
        ++lists->files;
        if (whole) ++lists->wholeFiles;
      }
    } else if (first) {
      continue;
    }
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) {
        // at stays on the start of the unfinished line, so the erase below keeps it for the next
        // piece.
        if (more) break;  // the rest of the line comes with the next piece
        end = text.size();
      }
      ++lineNumber;
      std::string_view line = std::string_view(text).substr(at, end - at);
      if (ParseWordListLine(line, &pair, &reason)) {
        visit(pair);
        if (lists != nullptr) {
          std::vector<std::u16string>& order = lists->order[pair.word];
          // Repeats are dropped only here; visit still receives them.
          if (std::find(order.begin(), order.end(), pair.counterpart) == order.end()) {
            order.push_back(pair.counterpart);
          }
        }
      } else if (whole && lists != nullptr && line.starts_with(kHiddenMark)) {
        ReadHidden(line.substr(std::strlen(kHiddenMark)), lists);
      } else if (!reason.empty()) {
        issues->push_back({lineNumber, reason});
      }
      at = end + 1;
    }
    // After a last line without '\n', at is one past the end of text, hence the min.
    done += std::min(at, text.size());
    text.erase(0, std::min(at, text.size()));
    if (progress && total > 0 && done >= nextReport) {
      progress(static_cast<double>(done) / static_cast<double>(total));
      // Spaces reports by at least 1% of the file: at 1 GiB the step is 10737419 bytes, about
      // eleven pieces.
      nextReport = done + total / 100 + 1;
    }
  }
  if (progress) progress(1.0);
  return true;
}

bool ReadWordList(const std::filesystem::path& path, std::vector<SourcePair>* pairs,
                  std::vector<SourceIssue>* issues, const std::function<void(double)>& progress,
                  WordListLists* lists) {
  // Collected locally so that a failed read leaves the caller's vectors unchanged; lists is filled
  // directly.
  std::vector<SourcePair> read;
  std::vector<SourceIssue> found;
  if (!ReadWordList(
          path, [&read](const SourcePair& p) { read.push_back(p); }, &found, progress, lists)) {
    return false;
  }
  pairs->insert(pairs->end(), read.begin(), read.end());
  issues->insert(issues->end(), found.begin(), found.end());
  return true;
}

bool WritableInWordList(std::u16string_view text) {
  // A leading '#' would make the whole line a comment, while a later one is ordinary text.
  return text.find_first_of(u":\t\r\n") == std::u16string_view::npos && !text.empty() &&
         text[0] != u'#';
}

}  // namespace hanjadb::tool
