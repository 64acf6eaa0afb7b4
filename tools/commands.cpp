/*
 * Implements the commands of the hanjadb tool and the entry point that chooses between them.
 * RunTool lets each command bind its options to its own members, parses the command line once, and
 * then runs the command that was named with the shared Settings. Commands that query or edit go
 * through an OpenSet, opened for reading or for editing; those that work on whole files go through
 * CheckDictionaryFile or a builder and write a replacement file. Errors end a command by way of
 * Fail or EditFailed, whose Failure RunTool turns into the exit status.
 */
#include "commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "CLI/CLI.hpp"
#include "command.h"
#include "conversion/converter.h"
#include "conversion/folded_lookup.h"
#include "dictionary_set/rebase.h"
#include "hanja_backend/meanings.h"
#include "platform/output_file.h"
#include "progress.h"
#include "storage/bulk_builder.h"
#include "storage/dictionary_builder.h"
#include "storage/dictionary_checker.h"
#include "storage/journal.h"
#include "storage/pair_rule.h"
#include "text.h"
#include "text/han_characters.h"
#include "platform/process.h"
#include "tool_support.h"
#include "word_list.h"

namespace hanjadb::tool {

namespace {

namespace fs = std::filesystem;
using Access = OpenSet::Access;

// The pair arguments of add and delete, checked as the dictionary checks them.
void CheckWordPair(const std::u16string& a, const std::u16string& b, const std::string& aText,
                   const std::string& bText) {
  // The failing cases have no break: they count on Fail not returning.
  switch (CheckPair(a, b)) {
    case PairProblem::kDifferentLengths:
      Fail("'" + aText + "' and '" + bText + "' differ in length (" + std::to_string(a.size()) +
           " and " + std::to_string(b.size()) + " UTF-16 units)");
    case PairProblem::kSameWord:
      Fail("a word cannot be its own counterpart");
    default:
      break;  // each word was checked on its own already (Word)
  }
}

// Whether an edit would change nothing, asked only while no user dictionary exists: such an edit
// then makes none (the library writes nothing for it either, but opening for an edit creates the
// file). unchanged gets the dictionaries opened for reading.
bool NothingToDoWithoutUserFile(const Settings& s,
                                const std::function<bool(CDictionarySet&)>& unchanged) {
  // Once a user file exists the question is not asked and the edit takes its normal way. The set
  // opened below is gone again when this function returns, before the caller opens its own for
  // editing.
  if (Exists(UserPath(s))) return false;
  OpenSet open(s, Access::kRead);
  return unchanged(open.set());
}

// Whether the pair is in both lists (registered both ways) or, with both false, in neither.
bool PairStands(CDictionarySet& set, const std::u16string& a, const std::u16string& b, bool in) {
  bool ab = set.IsRegistered(a.c_str(), b.c_str(), 0) != 0;
  bool ba = set.IsRegistered(b.c_str(), a.c_str(), 0) != 0;
  // Both directions must agree with in. A pair registered one way only gives false for either
  // value of in, so add and delete both go on to a real edit for it.
  return ab == in && ba == in;
}

// Reads a dictionary file whole and checks it; ends the command when it cannot be read.
CheckReport CheckDictionaryFile(const fs::path& path, const CheckOptions& options,
                                const std::string& what) {
  if (!Exists(path)) Fail("cannot find dictionary " + Quote(path));
  std::u16string api = ExactPath(path);
  // Asked before the check itself, because CheckFile's result alone would not say why the file
  // cannot be opened.
  std::string problem = platform::OpenProblem(api.c_str(), false);
  if (!problem.empty()) Fail("cannot read dictionary " + Quote(path) + ": " + problem);
  CheckReport report;
  CProgress progress(what);
  progress.Busy();
  Result r = CDictionaryChecker::CheckFile(api.c_str(), options, &report);
  if (r == Result::kBusy) {
    Fail("dictionary " + Quote(path) +
         " is busy: another process is editing it; nothing was read, try again");
  }
  // kOk means only that the file could be read. Damage is found in the report, so callers have to
  // ask report.sound() themselves.
  if (r != Result::kOk) Fail("cannot read dictionary " + Quote(path));
  return report;
}

// The lists of a dictionary file for export and compact; a damaged file only with force.
// lockHeld: the caller holds the file's edit lock.
CheckReport ReadLists(const fs::path& path, bool force, bool lockHeld = false) {
  CheckOptions options;
  options.lists = true;
  // Tells the checker that the caller has the lock already; compact passes true when it rewrites a
  // file in place.
  options.lockHeld = lockHeld;
  CheckReport report = CheckDictionaryFile(path, options, "reading " + PathText(path));
  if (!report.sound()) {
    if (!force) {
      Fail(Quote(path) + " is damaged (" + std::to_string(report.problems.size()) +
           " problems; see hanjadb check); --force takes what can be read");
    }
    // With force the report goes back although it is not sound, and its lists may then lack
    // entries of the file.
    Warn(Quote(path) + " is damaged; taking what can be read");
  }
  return report;
}

// Reads the word lists; reports malformed lines (file:line) unless quiet and ends the command
// when a file cannot be read. *lists (may be null) is set when every file is an export that
// gives whole lists.
void ReadSources(const std::vector<std::string>& files, const Settings& s,
                 const std::function<void(const SourcePair&)>& visit,
                 WordListLists* lists = nullptr) {
  // Counted over all files, so that the closing warning appears once, and also with --quiet, which
  // drops only the lines naming each skipped entry.
  std::size_t skipped = 0;
  for (const std::string& file : files) {
    fs::path path = PathFromUtf8(file);
    std::string problem = platform::OpenProblem(ApiPath(path).c_str(), false);
    if (!problem.empty()) Fail("cannot read word list " + Quote(path) + ": " + problem);
    std::vector<SourceIssue> issues;
    bool ok;
    {
      // The progress display lives only in this block, so it has ended before errors or skipped
      // lines are printed.
      CProgress progress("reading " + file);
      ok = ReadWordList(
          path, visit, &issues, [&progress](double d) { progress.Update(d); }, lists);
    }
    if (!ok) Fail("cannot read word list " + Quote(path));
    if (!s.quiet) {
      for (const SourceIssue& i : issues) {
        std::cerr << file << ":" << i.line << ": skipped: " << i.reason << "\n";
      }
    }
    skipped += issues.size();
  }
  if (skipped > 0) Warn(std::to_string(skipped) + " malformed line(s) skipped");
}

std::vector<SourcePair> ReadSources(const std::vector<std::string>& files, const Settings& s,
                                    WordListLists* lists = nullptr) {
  // Collects everything before returning. An unreadable file ends the command here, before a
  // caller such as import has opened anything for editing.
  std::vector<SourcePair> pairs;
  ReadSources(
      files, s, [&pairs](const SourcePair& p) { pairs.push_back(p); }, lists);
  return pairs;
}

// The bulk builder's output: a replacement file of output, with its progress.
class BuiltOutput : public CBulkBuilder::Output {
 public:
  // Each failure ends the command from inside the member function, so Append and WriteAt return
  // nothing but true to the builder, and the message is the file's own error text.
  explicit BuiltOutput(const fs::path& output) {
    std::u16string api = ExactPath(output);
    if (!file_.Create(api.c_str())) Fail(file_.error());
  }
  bool Append(const std::uint8_t* data, std::size_t size) override {
    if (!file_.Write(data, size)) Fail(file_.error());
    return true;
  }
  bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
    if (!file_.WriteAt(offset, data, size)) Fail(file_.error());
    return true;
  }
  // Kept apart from the destructor on purpose of order: the caller commits only after the builder
  // has reported success, and a Fail before that leaves the object uncommitted.
  void Commit() {
    if (!file_.Commit()) Fail(file_.error());
  }

 private:
  platform::ReplacementFile file_;
};

// Writes the builder's file to output, with progress for the layout and the writing.
void WriteBuilt(const CDictionaryBuilder& builder, const fs::path& output) {
  std::vector<std::uint8_t> image;
  {
    CProgress progress("laying out " + PathText(output));
    progress.Busy();
    // An empty image is the builder's sign that the lists do not fit the format; it is tested
    // after the progress display has ended.
    image = builder.Build();
  }
  if (image.empty()) Fail("cannot lay out " + Quote(output) + ": too large for the format");
  WriteOutput(output, "writing " + PathText(output), image.data(), image.size());
}

std::uintmax_t FileSize(const fs::path& path) {
  std::error_code ec;
  return fs::file_size(path, ec);
}

// Commands.

// Where lookup --meanings and the input methods' backend take the meanings from.
constexpr char kDefaultWordList[] = "/usr/share/libhangul/hanja/hanja.txt";

class LookupCommand : public Command {
 public:
  const char* Name() const override { return "lookup"; }
  const char* Help() const override { return "the candidates of each word (user over main)"; }
  void Define(CLI::App& app) override {
    app.add_option("WORD", words_, "words to look up")->required();
    app.add_flag("--prefix", prefix_, "every prefix of the word with candidates, longest first");
    app.add_flag("--meanings", meanings_,
                 "one candidate a line, with its meaning from the word list's comments");
    app.add_option("--word-list", wordList_,
                   "where the meanings come from (default: $HANJADB_WORD_LIST, else libhangul's "
                   "hanja.txt)");
  }
  // One bad word does not stop the others: it is collected, the remaining words are answered, and
  // the command fails at the end with all the bad ones named.
  int Run(const Settings& s) override {
    OpenSet open(s, Access::kRead);
    CFoldedLookup lookup(&open.set());
    std::unique_ptr<CMeanings> meanings;
    if (meanings_) {
      // The option wins over the environment variable, and that over the built-in path. The list
      // is loaded only when meanings were asked for.
      meanings = std::make_unique<CMeanings>(
          wordList_.value_or(platform::EnvironmentText("HANJADB_WORD_LIST").value_or(kDefaultWordList)));
    }
    std::vector<std::string> invalid;
    for (const std::string& arg : words_) {
      std::u16string word;
      if (!ToUtf16(arg, &word) || word.empty()) {
        invalid.push_back(Printable(arg));
      } else if (prefix_) {
        Prefixes(lookup, arg, word, meanings.get());
      } else {
        FoundList found;
        std::vector<std::u16string> values;
        // The list is cut by the length of the form that was found, not of the word typed: values
        // are as long as the key they stand under, and folding may have led to another key.
        // Without a match values stays empty and Print says so.
        if (lookup.Find(word, &found)) values = Split(found.list, found.form.size());
        Print(arg, word, found, values, meanings.get());
      }
    }
    if (invalid.empty()) return kExitOk;
    std::string names;
    for (const std::string& n : invalid) names += (names.empty() ? "" : ", ") + n;
    // Sends the answers out before the error message, so that the two come in order when both
    // streams go to the same place.
    FlushStandardOutput();
    Fail("not a word (empty, or not valid UTF-8): " + names);
  }

 private:
  // "word: values", or "word (as form): values" for a folded form; with meanings one value a
  // line, followed by a tab and its meaning when the word list gives one.
  static void Print(const std::string& arg, const std::u16string& word, const FoundList& found,
                    const std::vector<std::u16string>& values, CMeanings* meanings) {
    std::cout << arg;
    if (!values.empty() && found.folded(word)) {
      // A compatibility ideograph looks like its canonical form: a single character's code
      // point shows which it is.
      std::cout << " (as " << ToUtf8(found.form);
      std::size_t units = 0;
      char32_t c = text::CodePointAt(found.form, 0, &units);
      // True when the first character takes up the whole form, be it one unit or a surrogate pair.
      // U+91D1 is then shown as U+91D1 and U+20000 as U+20000, since 04 is only the least number
      // of digits; a form of two characters gets no code point.
      if (units == found.form.size()) {
        char code[16];
        std::snprintf(code, sizeof code, " U+%04X", static_cast<unsigned>(c));
        std::cout << code;
      }
      std::cout << ")";
    }
    if (values.empty()) {
      std::cout << ": (no candidates)\n";
    } else if (meanings == nullptr) {
      std::cout << ": " << Joined(values) << "\n";
    } else {
      std::cout << ":\n";
      std::string form = ToUtf8(found.form);
      for (const std::u16string& v : values) {
        std::string value = ToUtf8(v);
        // The meaning is looked up under the form found, so a folded word gets the meanings of the
        // key whose list is printed.
        const std::string& meaning = meanings->Find(form, value);
        std::cout << "  " << value << (meaning.empty() ? "" : "\t" + meaning) << "\n";
      }
    }
  }

  static void Prefixes(CFoldedLookup& lookup, const std::string& arg, const std::u16string& word,
                       CMeanings* meanings) {
    bool any = false;
    // Runs from the longest head that can be a key down to a single unit. For a word of three
    // units the heads have 3, 2 and 1 units, as long as kMaxKeyUnits allows them.
    for (std::size_t n = std::min<std::size_t>(word.size(), kMaxKeyUnits); n > 0; --n) {
      // A head must not end between the halves of a surrogate pair: for D840 DC00 4E00 the heads
      // of 3 and 2 units are tried, and that of 1 unit, a lone D840, is skipped.
      if (word[n - 1] >= 0xD800 && word[n - 1] <= 0xDBFF) continue;  // half a character
      std::u16string head = word.substr(0, n);
      FoundList found;
      if (!lookup.Find(head, &found)) continue;
      std::vector<std::u16string> values = Split(found.list, found.form.size());
      // A key may exist with an empty list, one whose values were all removed; it does not count
      // as a prefix with candidates.
      if (values.empty()) continue;
      Print(ToUtf8(head), head, found, values, meanings);
      any = true;
    }
    if (!any) std::cout << arg << ": (no prefix has candidates)\n";
  }

  std::vector<std::string> words_;
  bool prefix_ = false;
  bool meanings_ = false;
  std::optional<std::string> wordList_;
};

class ConvertCommand : public Command {
 public:
  const char* Name() const override { return "convert"; }
  const char* Help() const override {
    return "write text with its Hanja read as Hangul (files or standard input, UTF-8)";
  }
  void Define(CLI::App& app) override {
    app.add_option("FILE", files_, "text files, read in turn (none, or -: standard input)");
    app.add_option("--mode", mode_,
                   "hangul: 대한민국; hangul-hanja: 대한민국(大韓民國); hanja-hangul: "
                   "大韓民國(대한민국)")
        ->check(CLI::IsMember({"hangul", "hangul-hanja", "hanja-hangul"}));
  }
  int Run(const Settings& s) override {
    // The option's check admits only the three names, so whatever is left over here is the
    // default, hangul.
    ConvertMode mode = mode_ == "hangul-hanja"   ? ConvertMode::kHangulHanja
                       : mode_ == "hanja-hangul" ? ConvertMode::kHanjaHangul
                                                 : ConvertMode::kHangul;
    if (files_.empty()) files_.push_back("-");
    // Every file is tried before the first is converted, so that a mistyped second name does not
    // leave half of the output written.
    for (const std::string& f : files_) {
      if (f == "-") continue;
      std::string problem = platform::OpenProblem(ApiPath(PathFromUtf8(f)).c_str(), false);
      if (!problem.empty()) Fail("cannot read " + Quote(PathFromUtf8(f)) + ": " + problem);
    }
    OpenSet open(s, Access::kRead);
    // One converter serves all the files and is finished once, after the last. The inputs are thus
    // one continuous text, and neither the end of a buffer nor the end of a file is announced to
    // it as an end of the text.
    CConverter converter(&open.set(), mode);
    // Has to come before the first read or write, so that the bytes pass through unchanged where
    // the platform would translate line ends.
    platform::UseBinaryStandardStreams();
    std::vector<char> buffer(std::size_t{1} << 16);
    std::string out;
    for (const std::string& f : files_) {
      std::ifstream file;
      if (f != "-") {
        file.open(PathFromUtf8(f), std::ios::binary);
        if (!file) Fail("cannot read " + Quote(PathFromUtf8(f)));
      }
      for (;;) {
        std::size_t got;
        if (f == "-") {
          got = std::fread(buffer.data(), 1, buffer.size(), stdin);
          // Zero bytes mean the end of input or an error, and only ferror tells which.
          if (got == 0 && std::ferror(stdin)) Fail("cannot read standard input");
        } else {
          file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
          // The last read of a file usually comes up short and sets the stream's fail state, yet
          // its bytes count. That is why gcount is used, and bad() rather than fail() for real
          // errors: a file of 70000 bytes gives 65536, then 4464, then 0.
          got = static_cast<std::size_t>(file.gcount());
          if (got == 0 && file.bad()) Fail("cannot read " + Quote(PathFromUtf8(f)));
        }
        if (got == 0) break;
        out.clear();
        converter.Feed(std::string_view(buffer.data(), got), &out);
        Write(out);
      }
    }
    out.clear();
    converter.Finish(&out);
    Write(out);
    // The figures go to standard error, since standard output carries the converted text.
    if (s.verbose) {
      const CConverter::Counts& c = converter.counts();
      std::cerr << "hanjadb: converted " << c.words << " words, " << c.characters
                << " characters by their own reading; " << c.unconverted << " left as they were\n";
    }
    return kExitOk;
  }

 private:
  static void Write(const std::string& bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
      FlushStandardOutput();  // says why
    }
  }

  std::vector<std::string> files_;
  std::string mode_ = "hangul";
};

class AddCommand : public Command {
 public:
  const char* Name() const override { return "add"; }
  const char* Help() const override { return "add a pair to the user dictionary, both directions"; }
  void Define(CLI::App& app) override {
    app.add_option("WORD", a_)->required();
    app.add_option("COUNTERPART", b_)->required();
    app.add_option("--at", at_, "position in WORD's list (0 first; negative: last)");
  }
  int Run(const Settings& s) override {
    std::u16string word = Word(a_);
    std::u16string counterpart = Word(b_);
    CheckWordPair(word, counterpart, a_, b_);
    // Without a position, or with a negative one, a pair that stands both ways needs no edit. With
    // --at 0 or higher the shortcut is not taken, because the pair may stand at another place than
    // the one asked for.
    bool plainAdd = !at_.has_value() || *at_ < 0;
    // When a user file exists this gives false and the edit goes ahead, leaving it to the library
    // to see whether anything changes.
    if (plainAdd && NothingToDoWithoutUserFile(s, [&](CDictionarySet& set) {
          return PairStands(set, word, counterpart, true);
        })) {
      return kExitOk;
    }
    OpenSet open(s, Access::kEdit);
    CDictionarySet& set = open.set();
    // A negative position is the end of the list, which AddWord gives every word, also one
    // without candidates yet.
    if (at_.has_value() && *at_ >= 0) {
      // Only position 0 or higher comes here. The word needs a list already, which is why kAbsent
      // gets a message of its own.
      Result r = set.AddWordAt(word.c_str(), counterpart.c_str(), *at_);
      if (r != Result::kOk) {
        open.EditFailed("cannot add '" + b_ + "' at position " + std::to_string(*at_) + " of '" +
                            a_ + "': " +
                            (r == Result::kAbsent ? "the word has no candidates yet"
                                                  : "the position lies past the end of its list"),
                        r);
      }
    } else if (Result r = set.AddWord(word.c_str(), counterpart.c_str()); r != Result::kOk) {
      open.EditFailed("cannot add '" + a_ + "' - '" + b_ + "' to " + Quote(open.userPath()), r);
    }
    return kExitOk;
  }

 private:
  std::string a_, b_;
  std::optional<int> at_;
};

class DeleteCommand : public Command {
 public:
  const char* Name() const override { return "delete"; }
  const char* Help() const override { return "remove a pair, both directions"; }
  void Define(CLI::App& app) override {
    app.add_option("WORD", a_)->required();
    app.add_option("COUNTERPART", b_)->required();
  }
  int Run(const Settings& s) override {
    std::u16string word = Word(a_);
    std::u16string counterpart = Word(b_);
    CheckWordPair(word, counterpart, a_, b_);
    // Nothing is to be done only if neither direction is registered; one remaining direction is
    // enough to open the user dictionary for editing.
    if (NothingToDoWithoutUserFile(s, [&](CDictionarySet& set) {
          return PairStands(set, word, counterpart, false);
        })) {
      return kExitOk;
    }
    OpenSet open(s, Access::kEdit);
    if (Result r = open.set().DeleteWord(word.c_str(), counterpart.c_str()); r != Result::kOk) {
      open.EditFailed("cannot delete '" + a_ + "' - '" + b_ + "'", r);
    }
    return kExitOk;
  }

 private:
  std::string a_, b_;
};

class ResetCommand : public Command {
 public:
  const char* Name() const override { return "reset"; }
  const char* Help() const override {
    return "drop WORD's user list so its main list shows again (counterparts follow)";
  }
  void Define(CLI::App& app) override { app.add_option("WORD", a_)->required(); }
  int Run(const Settings& s) override {
    std::u16string word = Word(a_);
    OpenSet open(s, Access::kEdit);
    Result r = open.set().ResetWord(word.c_str());
    // A word without a user list is no error: a note goes to standard error and the exit status is
    // that of success.
    if (r == Result::kAbsent) {
      std::cerr << "hanjadb: '" << a_ << "' has no user list; nothing was changed\n";
    } else if (r != Result::kOk) {
      open.EditFailed("cannot reset '" + a_ + "'", r);
    }
    return kExitOk;
  }

 private:
  std::string a_;
};

class OrderCommand : public Command {
 public:
  const char* Name() const override { return "order"; }
  const char* Help() const override { return "give WORD's candidates a new order"; }
  void Define(CLI::App& app) override {
    app.add_option("WORD", a_)->required();
    app.add_option("VALUE", values_,
                   "every present candidate, once, in the new order; with --front one candidate")
        ->required();
    app.add_flag("--front", front_, "move the one candidate VALUE to the front of the list");
  }
  int Run(const Settings& s) override {
    std::u16string word = Word(a_);
    std::vector<std::u16string> order;
    for (const std::string& v : values_) {
      order.push_back(Word(v));
      // The values are later joined without separators and cut again by the word's length, so one
      // value of another length would shift all those behind it.
      if (order.back().size() != word.size()) {
        Fail("'" + v + "' is not as long as '" + a_ + "' in UTF-16 units");
      }
    }
    if (front_ && order.size() != 1) Fail("--front takes exactly one candidate");
    if (NothingToDoWithoutUserFile(s, [&](CDictionarySet& set) {
          // The shortcut compares whole lists, order included. With --front, wanted is built from
          // the present list, so a value that is in front already makes the two equal and no user
          // file is made.
          std::u16string wanted = Ordered(set, word, order);  // looks up: before the list below
          const ValueUnit* now = set.GetCandidates(word.c_str(), 0);
          // A null list is not equal to anything, so a word without candidates goes on to the
          // edit, where the error is reported.
          return now != nullptr && std::u16string(now) == wanted;
        })) {
      return kExitOk;
    }
    OpenSet open(s, Access::kEdit);
    CDictionarySet& set = open.set();
    // Worked out again from the set opened for editing, because the one used for the question
    // above is closed and its list may have changed since.
    std::u16string all = Ordered(set, word, order);
    // The length handed over is that of the joined list in UTF-16 units, not the number of values:
    // three values of two units make 6.
    Result r = set.SetCandidateOrder(word.c_str(), all.c_str(), static_cast<int>(all.size()));
    if (r != Result::kOk) {
      open.EditFailed(
          "cannot reorder '" + a_ + "': " +
              (r == Result::kAbsent || r == Result::kEmpty
                   ? std::string("it has no candidates")
                   : "give exactly its present candidates, each once, in the new order"),
          r);
    }
    return kExitOk;
  }

 private:
  // The whole new list: the values given, or with --front the present list with the one value
  // moved to the front.
  std::u16string Ordered(CDictionarySet& set, const std::u16string& word,
                         std::vector<std::u16string> order) const {
    if (front_) {
      // Split makes copies of the values, so they can be moved about without touching the
      // dictionary's own list.
      std::vector<std::u16string> now = Split(set.GetCandidates(word.c_str(), 0), word.size());
      auto it = std::find(now.begin(), now.end(), order[0]);
      if (it == now.end()) Fail("'" + values_[0] + "' is not a candidate of '" + a_ + "'");
      // Moves one value and keeps the order of the rest: with A B C D and it at C, the range A B C
      // is turned into C A B, and D stays, giving C A B D.
      std::rotate(now.begin(), it, it + 1);
      order = now;
    }
    std::u16string all;
    for (const std::u16string& v : order) all += v;
    return all;
  }

  std::string a_;
  std::vector<std::string> values_;
  bool front_ = false;
};

class RegisteredCommand : public Command {
 public:
  const char* Name() const override { return "registered"; }
  const char* Help() const override {
    return "whether a word (or pair) is registered; exit 1 if not";
  }
  void Define(CLI::App& app) override {
    app.add_option("WORD", a_)->required();
    app.add_option("COUNTERPART", b_);
    app.add_flag("--user-only", userOnly_, "ask the user dictionary alone");
  }
  int Run(const Settings& s) override {
    std::u16string word = Word(a_);
    std::u16string counterpart;
    if (b_.has_value()) counterpart = Word(*b_);
    OpenSet open(s, Access::kRead);
    // A null counterpart asks about the word itself, with any value. The last argument is 1 to
    // leave the main dictionary out and 0 to ask both, as the other commands do.
    int r = open.set().IsRegistered(word.c_str(), b_.has_value() ? counterpart.c_str() : nullptr,
                                    userOnly_ ? 1 : 0);
    std::cout << (r != 0 ? "registered" : "not registered") << "\n";
    // Scripts can tell the answer no from a failure: kExitNo is returned only here for a query
    // that worked, while errors leave through Fail.
    return r != 0 ? kExitOk : kExitNo;
  }

 private:
  std::string a_;
  std::optional<std::string> b_;
  bool userOnly_ = false;
};

class BuildCommand : public Command {
 public:
  const char* Name() const override { return "build"; }
  const char* Help() const override {
    return "make a dictionary from word lists (hangul:hanja:comment or TAB-separated)";
  }
  void Define(CLI::App& app) override {
    app.add_option("OUTPUT", output_, "dictionary file to write")->required();
    app.add_option("SOURCE", sources_, "word list files")->required();
    app.add_flag("--force", force_,
                 "replace OUTPUT even when it is not a dictionary or is one of the sources");
    app.add_option("--initial-sound-rule", rule_,
                   "south (default): Hanja words list the readings that keep the initial sound "
                   "rule first (女子: 여자 녀자); none: the word lists' own order")
        ->check(CLI::IsMember({"south", "none"}));
  }
  int Run(const Settings& s) override {
    fs::path out = PathFromUtf8(output_);
    std::vector<fs::path> inputs;
    for (const std::string& f : sources_) inputs.push_back(PathFromUtf8(f));
    // Asked before any source is read, so an output that may not be replaced is refused at once
    // and not after a long build.
    GuardOutput(out, inputs, OutputKind::kDictionary, force_);
    // A word's list: the counterparts of its own lines in order, then the words of the lines
    // that name it as counterpart, in order, without repeats. The pairs pass through scratch
    // space beside the output when they are many (CBulkBuilder).
    CBulkBuilder builder(ExactPath(out));
    ReadSources(sources_, s, [&builder](const SourcePair& p) {
      // Add can turn a pair down without an error text; the build then goes on without it. Only an
      // error text ends the command.
      if (!builder.Add(p.word, p.counterpart) && !builder.error().empty()) Fail(builder.error());
    });
    // Taken after the sources are read, so that other writers wait for the writing and not for the
    // reading. It is held until Run returns, and so covers the commit.
    DictionaryLock lock(out);  // writers of a dictionary replaced in place wait, then follow
    bool rule = rule_ == "south";
    CBulkBuilder::Figures built;
    {
      // The block ends the life of the output file before its size is asked for in the report
      // below.
      BuiltOutput file(out);
      {
        CProgress progress("writing " + PathText(out));
        // On failure Fail leaves this block before Commit is reached. The progress display has its
        // own inner block and is over when the file is committed.
        if (!builder.Write(file, rule, &built, [&progress](double d) { progress.Update(d); })) {
          Fail("cannot build " + Quote(out) + ": " + builder.error());
        }
      }
      file.Commit();
    }
    std::cerr << "hanjadb: built " << Quote(out) << ": " << built.keys << " keys, "
              << built.values << " values, " << FileSize(out) << " bytes";
    if (rule) {
      std::cerr << "; initial sound rule: " << built.reading.reordered << " lists reordered, "
                << built.reading.added << " readings added";
    }
    std::cerr << "\n";
    return kExitOk;
  }

 private:
  std::string output_;
  std::vector<std::string> sources_;
  bool force_ = false;
  std::string rule_ = "south";
};

class ExportCommand : public Command {
 public:
  const char* Name() const override { return "export"; }
  const char* Help() const override { return "write a dictionary's lists as a word list"; }
  void Define(CLI::App& app) override {
    app.add_option("DICTIONARY", input_)->required();
    app.add_option("OUTPUT", output_, "file to write (default: standard output)");
    app.add_flag("--force", force_,
                 "export what can be read of a damaged file; replace an OUTPUT that is a "
                 "dictionary or the input");
  }
  int Run(const Settings&) override {
    fs::path path = PathFromUtf8(input_);
    // No OUTPUT and a single dash both mean standard output, for which there is nothing to guard.
    bool toFile = output_.has_value() && *output_ != "-";
    if (toFile) GuardOutput(PathFromUtf8(*output_), {path}, OutputKind::kText, force_);
    CheckReport report = ReadLists(path, force_);
    // The whole text is made in memory before the first byte is written, so an error in reading
    // the dictionary comes before the output is touched.
    std::string text = ExportText(report, PathText(path.filename()));
    if (!toFile) {
      std::cout << text;
      return kExitOk;
    }
    fs::path out = PathFromUtf8(*output_);
    WriteOutput(out, "writing " + PathText(out), reinterpret_cast<const std::uint8_t*>(text.data()),
                text.size());
    return kExitOk;
  }

 private:
  static std::string ExportText(const CheckReport& report, const std::string& name) {
    std::ostringstream text;
    // The mark opens the text because import treats exports differently: when all of its sources
    // give whole lists, it also deletes values that their lines do not name.
    text << kWholeListsMark << "\n# hanjadb export of " << name << ": " << report.keys << " keys, "
         << report.values << " values\n";
    std::size_t unwritable = 0;
    for (const KeyValues& kv : report.lists) {
      std::vector<std::u16string> values = Split(kv.values.c_str(), kv.key.size());
      if (!WritableInWordList(kv.key)) {
        // A key that cannot be written takes its whole list with it: three values count as 3, and
        // an empty list counts as 1 so that its loss is reported too.
        unwritable += values.size() + (values.empty() ? 1 : 0);
        continue;
      }
      // A key with an empty list has no value line to stand in, yet it means something: over a
      // main dictionary it hides the word. It gets a line of its own with the mark.
      if (values.empty()) text << kHiddenMark << ToUtf8(kv.key) << "\n";
      for (const std::u16string& v : values) {
        if (!WritableInWordList(v)) {
          ++unwritable;
          continue;
        }
        // The second colon closes the value and leaves the comment field empty. The units are
        // written in list order, which import uses to restore the order.
        text << ToUtf8(kv.key) << ":" << ToUtf8(v) << ":\n";
      }
    }
    if (unwritable > 0) {
      Warn(std::to_string(unwritable) +
           " value(s) left out: a ':', tab or line end in the word, or a leading '#'");
    }
    return text.str();
  }

  std::string input_;
  std::optional<std::string> output_;
  bool force_ = false;
};

// Bulk edits in groups: each group is one transaction (one journal, one sync) of the edits made
// within about 100 ms, so that a host waiting for the lock is never kept out for long. An edit
// counts as done only once its group committed.
class EditGroups {
 public:
  // A group is open from construction on. There is no destructor that commits, so Finish has to be
  // called after the last edit, and the OpenSet must outlive this object.
  explicit EditGroups(OpenSet& open) : open_(open) { Begin(); }
  EditGroups(const EditGroups&) = delete;
  EditGroups& operator=(const EditGroups&) = delete;

  // After one edit: commits the group when it is old enough. Returns how many edits committed.
  std::size_t Tick() {
    // To be called once after each successful edit, since the count returned at a commit comes
    // from here. If 500 edits fall within the first 100 ms they return 0 each; an edit 501 that
    // ends later returns 501.
    ++inGroup_;
    // The age is looked at only after an edit, so a group lasts as long as its last edit needs
    // beyond the limit.
    if (std::chrono::steady_clock::now() - started_ < std::chrono::milliseconds(100)) return 0;
    return Commit(true);
  }

  // Commits the last group; returns how many edits it held.
  std::size_t Finish() { return Commit(false); }

 private:
  void Begin() {
    // The clock starts after BeginEdits has returned, so time spent in it does not shorten the
    // group.
    Result r = open_.set().BeginEdits();
    if (r != Result::kOk) open_.EditFailed("cannot begin editing", r);
    started_ = std::chrono::steady_clock::now();
  }
  std::size_t Commit(bool again) {
    Result r = open_.set().EndEdits(Result::kOk);
    // On failure the command ends before inGroup_ is handed out, so the edits of a group that did
    // not commit are not counted as done.
    if (r != Result::kOk) open_.EditFailed("cannot write the last edits", r);
    std::size_t done = inGroup_;
    inGroup_ = 0;
    // A new group follows only from Tick. After Finish none is open, and Tick must not be called
    // any more.
    if (again) Begin();
    return done;
  }

  OpenSet& open_;
  std::chrono::steady_clock::time_point started_;
  std::size_t inGroup_ = 0;
};

class ImportCommand : public Command {
 public:
  const char* Name() const override { return "import"; }
  const char* Help() const override { return "add the pairs of word lists to a user dictionary"; }
  void Define(CLI::App& app) override {
    app.add_option("USER", user_, "user dictionary (created when absent)")->required();
    app.add_option("SOURCE", sources_, "word list files")->required();
  }
  int Run(const Settings& base) override {
    Settings s = base;
    // The USER argument takes the place of whatever --user said, in a copy, since the settings
    // passed in are constant.
    s.user = user_;
    WordListLists lists;
    // All sources are read before the user dictionary is opened, so an unreadable one leaves it as
    // it was and its lock is not held during the reading.
    std::vector<SourcePair> pairs = ReadSources(sources_, s, &lists);
    OpenSet open(s, Access::kEdit);
    Counts counts;
    // The three steps depend on their order. Reorder acts only on lists holding exactly the values
    // of the lines, which is the case once missing pairs were added and surplus ones deleted.
    AddPairs(open, pairs, &counts);
    // Sources that are not all exports say nothing about values they leave out, so nothing is
    // deleted for them.
    if (lists.whole()) Trim(open, lists, &counts);
    Reorder(open, lists.order, &counts);
    std::cerr << "hanjadb: imported into " << Quote(open.userPath()) << ": " << counts.added
              << " pairs added, " << counts.present << " already present";
    if (counts.oneWay > 0) {
      std::cerr << ", " << counts.oneWay << " present in one direction only (left alone)";
    }
    if (lists.whole()) std::cerr << ", " << counts.removed << " pairs removed";
    std::cerr << ", " << counts.reordered << " lists reordered\n";
    return kExitOk;
  }

 private:
  struct Counts {
    std::size_t added = 0, present = 0, oneWay = 0, removed = 0, reordered = 0;
  };

  static void AddPairs(OpenSet& open, const std::vector<SourcePair>& pairs, Counts* counts) {
    CDictionarySet& set = open.set();
    CProgress progress("importing");
    EditGroups groups(open);
    std::size_t added = 0;  // in the group not yet committed
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const SourcePair& p = pairs[i];
      progress.Update(static_cast<double>(i) / static_cast<double>(pairs.size()));
      // Each pair is asked for in the present state of the set, open group included, so a pair
      // that occurs twice in the sources is added the first time and counted as present the
      // second.
      bool forward = set.IsRegistered(p.word.c_str(), p.counterpart.c_str(), 0) != 0;
      bool backward = set.IsRegistered(p.counterpart.c_str(), p.word.c_str(), 0) != 0;
      if (forward && backward) {
        ++counts->present;
      } else if (forward || backward) {
        ++counts->oneWay;  // adding would repeat the direction that is there
      } else if (Result r = set.AddWord(p.word.c_str(), p.counterpart.c_str()); r == Result::kOk) {
        ++added;
        // A commit covers all edits since the last one, so the whole local count moves over. After
        // 300 additions in a committed group and 20 in the next, counts->added is 300 and added is
        // 20.
        if (groups.Tick() > 0) {
          counts->added += added;
          added = 0;
        }
      } else {
        // The number named is that of the committed groups; additions still waiting in the open
        // group are not claimed.
        open.EditFailed("cannot add '" + ToUtf8(p.word) + "' - '" + ToUtf8(p.counterpart) +
                            "' to " + Quote(open.userPath()) + " (" +
                            std::to_string(counts->added) + " pairs added before)",
                        r);
      }
    }
    // Ends the command when the last group cannot be written, so the line below is reached only
    // for additions that were committed.
    groups.Finish();
    counts->added += added;
  }

  // An export names whole lists: a value that a listed word has but its lines do not name is
  // deleted (both directions, as delete does), and a hidden word loses every value.
  static void Trim(OpenSet& open, const WordListLists& lists, Counts* counts) {
    CDictionarySet& set = open.set();
    for (const auto& [word, order] : lists.order) {
      // Read anew for each word, because deleting a pair for an earlier word also changes the list
      // of its counterpart. Split copies the values, so the loop may delete from the very list it
      // came from.
      std::vector<std::u16string> now = Split(set.GetCandidates(word.c_str(), 0), word.size());
      for (const std::u16string& v : now) {
        // A hidden word has an empty order, so no value is found in it and all of them are
        // deleted.
        if (std::find(order.begin(), order.end(), v) != order.end()) continue;
        if (Result r = set.DeleteWord(word.c_str(), v.c_str()); r != Result::kOk) {
          open.EditFailed("cannot delete '" + ToUtf8(word) + "' - '" + ToUtf8(v) + "'", r);
        }
        ++counts->removed;
      }
    }
  }

  // A word whose lines name its whole list gets the order of the lines (so that an export
  // imported again comes back as it was); other lists keep the order the additions gave them.
  static void Reorder(OpenSet& open,
                      const std::map<std::u16string, std::vector<std::u16string>>& wanted,
                      Counts* counts) {
    CDictionarySet& set = open.set();
    for (const auto& [word, order] : wanted) {
      std::vector<std::u16string> now = Split(set.GetCandidates(word.c_str(), 0), word.size());
      std::vector<std::u16string> next;
      // Keeps the order of the lines but drops values the word does not have at present. Lines A B
      // C over a list C A B give A B C, which is then set.
      for (const std::u16string& v : order) {
        if (std::find(now.begin(), now.end(), v) != now.end()) next.push_back(v);
      }
      // Two reasons to leave a list alone: it is in order already, or it holds values that the
      // lines do not name. Lines A B C over C A B D give only three of four values, and an order
      // has to name every one.
      if (next == now || next.size() != now.size()) continue;
      std::u16string all;
      for (const std::u16string& v : next) all += v;
      Result r = set.SetCandidateOrder(word.c_str(), all.c_str(), static_cast<int>(all.size()));
      if (r != Result::kOk) open.EditFailed("cannot order the list of '" + ToUtf8(word) + "'", r);
      ++counts->reordered;
    }
  }

  std::string user_;
  std::vector<std::string> sources_;
};

// One line per kind of problem: the first with its offset, then how many there are and where
// the next few are. Kinds are the messages with their numbers and quoted words left out.
void PrintGrouped(const std::vector<CheckProblem>& problems, const char* prefix, bool verbose) {
  // Verbose output keeps the order of the report and groups nothing.
  if (verbose) {
    for (const CheckProblem& p : problems) {
      std::cout << prefix << "offset " << p.offset << ": " << p.message << "\n";
    }
    return;
  }
  auto kindOf = [](const std::string& m) {
    std::string kind;
    bool quoted = false;
    for (char c : m) {
      // The flag turns before the character is judged, so an opening quote is dropped and the
      // closing one kept. The messages word 'a' at 12 and word 'b3' at 7 both become word ' at
      // followed by a space, and so count as one kind.
      if (c == '\'') quoted = !quoted;
      if (!quoted && (c < '0' || c > '9')) kind += c;
    }
    return kind;
  };
  // The map sorts by text; this list keeps the kinds in the order in which they first turned up.
  std::vector<std::string> kinds;
  std::map<std::string, std::vector<const CheckProblem*>> byKind;
  for (const CheckProblem& p : problems) {
    std::string kind = kindOf(p.message);
    // The index operator makes an empty entry for a new kind, which is how the first problem of a
    // kind is recognized.
    if (byKind[kind].empty()) kinds.push_back(kind);
    byKind[kind].push_back(&p);
  }
  constexpr std::size_t kShown = 5;
  for (const std::string& kind : kinds) {
    const std::vector<const CheckProblem*>& all = byKind[kind];
    std::cout << prefix << "offset " << all[0]->offset << ": " << all[0]->message;
    // With 8 problems of a kind the first gives the message, the next 5 are listed by offset, and
    // the dots stand for the last 2. With 6 all offsets are shown and there are no dots.
    if (all.size() > 1) {
      std::cout << " (" << all.size() << " of this kind, also at offsets";
      for (std::size_t i = 1; i < all.size() && i <= kShown; ++i) {
        std::cout << (i > 1 ? ", " : " ") << all[i]->offset;
      }
      std::cout << (all.size() > kShown + 1 ? ", ...; all with --verbose)" : ")");
    }
    std::cout << "\n";
  }
}

class CheckCommand : public Command {
 public:
  const char* Name() const override { return "check"; }
  const char* Help() const override {
    return "verify a dictionary file; exit 0 sound, 1 damaged, 2 unreadable";
  }
  void Define(CLI::App& app) override {
    app.add_option("DICTIONARY", input_)->required();
    app.add_flag("--pairs", pairs_,
                 "also list pairs present in one direction only (for a user dictionary with a "
                 "base record, also over the main dictionary, and which a rebase repairs)");
  }
  int Run(const Settings& s) override {
    fs::path path = PathFromUtf8(input_);
    CheckOptions options;
    options.pairs = pairs_;
    // The lists are needed along with the pairs, because OverMainDictionary takes the words it
    // asks about from them.
    options.lists = pairs_;
    CheckReport report = CheckDictionaryFile(path, options, "checking " + input_);
    PrintGrouped(report.problems, "", s.verbose);
    PrintGrouped(report.notes, "info: ", s.verbose);
    PrintGrouped(report.pairProblems, "pair: ", s.verbose);
    if (pairs_) {
      std::cout << report.pairProblems.size() << " pair(s) present in one direction only\n";
      // The lists of a damaged file may be incomplete, so they are not held against the main
      // dictionary.
      if (report.sound()) OverMainDictionary(s, path, report);
    }
    if (report.unreferencedBlocks > 0) {
      std::cout << report.unreferencedBlocks << " unreferenced block(s) (left by failed edits)\n";
    }
    // Only problems decide the exit status. Notes, one-way pairs and unreferenced blocks are
    // printed, but the file still counts as sound.
    if (report.sound()) {
      std::cout << PathText(path) << ": sound\n";
      return kExitOk;
    }
    std::cout << PathText(path) << ": damaged, " << report.problems.size() << " problem(s)\n";
    return kExitNo;
  }

 private:
  // A user dictionary with a base record beside it: the pairs of its words' effective lists
  // over the main dictionary that hold one way only (a main dictionary updated since the last
  // rebase leaves them), and which of them a rebase repairs.
  static void OverMainDictionary(const Settings& s, const fs::path& path, const CheckReport& file) {
    fs::path base = path;
    // Appends to the file name itself, without a separator: user.dic gives user.dic-base in the
    // same folder.
    base += "-base";
    std::optional<fs::path> main = FindMainPath(s);
    // Says nothing and leaves when there is nothing to compare: no base record, no main
    // dictionary, or the file checked is the main dictionary itself.
    if (!Exists(base) || !main.has_value() || !Exists(*main) ||
        platform::SameExistingFile(ApiPath(*main).c_str(), ApiPath(path).c_str())) {
      return;
    }
    CDictionarySet set;
    std::u16string mainApi = ExactPath(*main), userApi = ExactPath(path);
    // The main dictionary is opened through the set without a user file, and the user dictionary
    // is then opened on its own, so that the file named on the command line is used and not the
    // one from the settings.
    if (set.Open(mainApi.c_str(), nullptr) != Result::kOk ||
        set.user.Open(userApi.c_str(), 0, Sharing::kLive) != Result::kOk) {
      Warn("cannot open " + Quote(path) + " over the main dictionary " + Quote(*main) +
           "; its pairs over it were not checked");
      return;
    }
    std::vector<std::u16string> words;
    // Only words with a list in the user file are asked about, an empty list included.
    for (const KeyValues& kv : file.lists) words.push_back(kv.key);
    std::vector<OneWayPair> pairs;
    if (CRebase(set).FindOneWayPairs(words, &pairs) != Result::kOk) {
      Warn("cannot read the lists of " + Quote(path) + " over the main dictionary " +
           Quote(*main) + " (or its base record); its pairs over it were not checked");
      return;
    }
    std::size_t repaired = 0;
    for (const OneWayPair& p : pairs) {
      repaired += p.repairedByRebase ? 1 : 0;
      std::cout << "pair over the main dictionary: '" << ToUtf8(p.from) << "' -> '"
                << ToUtf8(p.to) << "' has no '" << ToUtf8(p.to) << "' -> '" << ToUtf8(p.from)
                << "'" << (p.repairedByRebase ? " (a rebase repairs it)" : "") << "\n";
    }
    std::cout << pairs.size() << " pair(s) over the main dictionary " << Quote(*main)
              << " present in one direction only, " << repaired
              << " of them repaired by 'hanjadb rebase'\n";
  }

  std::string input_;
  bool pairs_ = false;
};

// Replays the user dictionary's changes onto the main dictionary, as a writable open does when
// the main dictionary changed since; here whatever the record says, and with the changes named.
class RebaseCommand : public Command {
 public:
  const char* Name() const override { return "rebase"; }
  const char* Help() const override {
    return "replay the user dictionary's changes onto an updated main dictionary";
  }
  void Define(CLI::App& app) override {
    app.add_flag("--dry-run", dryRun_, "print what would change, change nothing");
  }
  int Run(const Settings& s) override {
    fs::path user = UserPath(s);
    // Checked first, because opening for an edit would create the file.
    if (!Exists(user)) {
      std::cerr << "hanjadb: no user dictionary " << Quote(user) << "; nothing to rebase\n";
      return kExitOk;
    }
    OpenSet open(s, dryRun_ ? Access::kRead : Access::kEdit, false);
    RebaseReport report;
    CRebase rebase(open.set());
    // A dry run opens the set for reading and only plans. Both ways fill the same report, so the
    // printing below serves either.
    Result r = dryRun_ ? rebase.Plan(&report) : rebase.Run(&report);
    if (r == Result::kDamaged && open.set().baseRecord.problem() == BaseProblem::kNone) {
      fs::path base = open.userPath();
      base += "-base";
      Fail("cannot rebase " + Quote(open.userPath()) + ": its base record " + Quote(base) +
           " is damaged (see 'hanjadb check' of it); nothing was changed");
    }
    if (r != Result::kOk) open.EditFailed("cannot rebase " + Quote(open.userPath()), r);
    if (!report.ran) {
      std::cerr << "hanjadb: " << Quote(open.userPath())
                << " has no base record (made by an earlier version); its lists stay as they "
                   "are\n";
      return kExitOk;
    }
    // The changes go to standard output, one word a line, and the summary to standard error, so
    // that the list can be used by itself.
    for (const RebaseChange& c : report.changes) {
      std::cout << ToUtf8(c.word) << ": " << Shown(c.before, c.word.size()) << " -> "
                << Shown(c.after, c.word.size());
      if (c.kind == RebaseChange::Kind::kFollowsMain) std::cout << " (follows the main list)";
      if (c.kind == RebaseChange::Kind::kCounterpart) std::cout << " (other side of a pair)";
      std::cout << "\n";
    }
    std::cerr << "hanjadb: " << report.changes.size() << " word(s)"
              << (dryRun_ ? " would change; nothing was written\n" : " changed\n");
    if (report.baseBehind) {
      Warn("the base record could not be brought up to date; the next edit replays the same "
           "changes again, to the same lists");
    }
    return kExitOk;
  }

 private:
  static std::string Shown(const std::u16string& list, std::size_t width) {
    // The width is the length of the word, which all of its values share. An empty list is spelled
    // out, as it would otherwise show as nothing beside the arrow.
    return list.empty() ? "(no candidates)" : Joined(Split(list.c_str(), width));
  }

  bool dryRun_ = false;
};

class StatsCommand : public Command {
 public:
  const char* Name() const override { return "stats"; }
  const char* Help() const override { return "figures of a dictionary file"; }
  void Define(CLI::App& app) override { app.add_option("DICTIONARY", input_)->required(); }
  int Run(const Settings&) override {
    fs::path path = PathFromUtf8(input_);
    CheckReport r = CheckDictionaryFile(path, CheckOptions{}, "reading " + input_);
    std::uint64_t chainBlocks = 0;
    // The index is a chain's length in blocks and the entry is how many chains have it. Three
    // chains of 1 block and one of 2 give 3 + 2 = 5 blocks, an average of 1.25 over 4 chains.
    for (std::size_t n = 1; n < r.chainLengths.size(); ++n) chainBlocks += n * r.chainLengths[n];
    char fill[32];
    std::snprintf(fill, sizeof fill, "%.1f%%", r.fill() * 100);
    char average[32];
    // A dictionary without chains would otherwise divide by zero.
    std::snprintf(average, sizeof average, "%.2f",
                  r.chains == 0 ? 0.0 : static_cast<double>(chainBlocks) / r.chains);
    std::cout << "file size:           " << r.fileSize << " bytes\n"
              << "keys:                " << r.keys << " (" << r.emptyKeys
              << " with an empty list)\n"
              << "values:              " << r.values << "\n"
              << "bucket blocks:       " << r.bucketBlocks << " (longest bucket chain "
              << r.longestBucket << ")\n"
              << "record blocks:       " << r.recordBlocks << "\n"
              << "record chains:       " << r.chains << " (average " << average
              << " blocks, longest " << r.longestChain << ")\n"
              << "fill:                " << fill << " of the record blocks' data units\n"
              << "unreferenced blocks: " << r.unreferencedBlocks << "\n"
              << "chain lengths:      ";
    for (std::size_t n = 1; n < r.chainLengths.size(); ++n) {
      // Lengths that do not occur are left out: the same example prints 1:3 2:1.
      if (r.chainLengths[n] != 0) std::cout << " " << n << ":" << r.chainLengths[n];
    }
    std::cout << "\n";
    // The figures of a damaged file are printed all the same; the failure comes after them and
    // sets the exit status.
    if (!r.sound()) {
      Fail(Quote(path) + " is damaged (" + std::to_string(r.problems.size()) +
           " problems; see hanjadb check)");
    }
    return kExitOk;
  }

 private:
  std::string input_;
};

class CompactCommand : public Command {
 public:
  const char* Name() const override { return "compact"; }
  const char* Help() const override { return "write the same lists into a fresh, dense file"; }
  void Define(CLI::App& app) override {
    app.add_option("INPUT", input_)->required();
    app.add_option("OUTPUT", output_)->required();
    app.add_flag("--force", force_,
                 "compact what can be read of a damaged file; replace an OUTPUT that is not a "
                 "dictionary or is the input");
  }
  int Run(const Settings&) override {
    fs::path in = PathFromUtf8(input_);
    fs::path out = PathFromUtf8(output_);
    GuardOutput(out, {in}, OutputKind::kDictionary, force_);
    // A dictionary replaced in place (a user dictionary that hosts have open) is read, compacted
    // and replaced under its lock: no edit comes between, and writers follow the path after.
    DictionaryLock lock(out);
    // The reader is told that the lock is held only if input and output are the same file. The
    // lock belongs to the output, so for a separate input the reader has to take its own.
    CheckReport report = ReadLists(
        in, force_,
        lock.held() && platform::SameExistingFile(ApiPath(in).c_str(), ApiPath(out).c_str()));
    CDictionaryBuilder builder;
    for (const KeyValues& kv : report.lists) {
      // Adding the key by itself keeps words with an empty list, for which the loop below appends
      // nothing.
      builder.AddKey(kv.key);
      for (const std::u16string& v : Split(kv.values.c_str(), kv.key.size())) {
        builder.Append(kv.key, v);
      }
    }
    WriteBuilt(builder, out);
    std::cerr << "hanjadb: compacted " << Quote(in) << " (" << report.fileSize << " bytes) into "
              << Quote(out) << " (" << FileSize(out) << " bytes)\n";
    return kExitOk;
  }

 private:
  std::string input_, output_;
  bool force_ = false;
};

// Every command, in the order of the help text.
std::vector<std::unique_ptr<Command>> AllCommands() {
  // The objects are made anew on each call and start with their default options; parsing then
  // writes into their members.
  std::vector<std::unique_ptr<Command>> all;
  all.push_back(std::make_unique<LookupCommand>());
  all.push_back(std::make_unique<ConvertCommand>());
  all.push_back(std::make_unique<AddCommand>());
  all.push_back(std::make_unique<DeleteCommand>());
  all.push_back(std::make_unique<OrderCommand>());
  all.push_back(std::make_unique<ResetCommand>());
  all.push_back(std::make_unique<RebaseCommand>());
  all.push_back(std::make_unique<RegisteredCommand>());
  all.push_back(std::make_unique<BuildCommand>());
  all.push_back(std::make_unique<ExportCommand>());
  all.push_back(std::make_unique<ImportCommand>());
  all.push_back(std::make_unique<CheckCommand>());
  all.push_back(std::make_unique<StatsCommand>());
  all.push_back(std::make_unique<CompactCommand>());
#ifdef HANJADB_IME_COMMAND
  all.push_back(MakeImeCommand());
#endif
  return all;
}

void DefineSettings(CLI::App& app, Settings& s) {
  // The options are bound to the fields of s by reference, so s has to live until parsing is over,
  // and RunTool hands the same object to Run.
  app.add_option("--main", s.main,
                 "main dictionary (default: $HANJADB_MAIN, else the default dictionary)");
  app.add_option("--user", s.user,
                 "user dictionary (default: $HANJADB_USER, else the platform's data folder)");
  app.add_flag("-q,--quiet", s.quiet, "do not list malformed source lines one by one");
  app.add_flag("-v,--verbose", s.verbose, "check: list every problem, not one line per kind");
  app.add_option("--sync", s.sync,
                 "edits: normal waits for the disk (safe across a power loss), none does not "
                 "(safe across a crash of the program); default: $HANJADB_SYNC, else normal")
      ->check(CLI::IsMember({"none", "normal"}));
}

}  // namespace

int RunTool(int argc, char** argv) {
  // Comes before anything that could write, so an interrupt at any later point finds the handler
  // in place.
  platform::RemoveOutputsOnInterrupt();
  CLI::App app{
      "Hangul/Hanja dictionary tool: look words up, edit the user dictionary, build, "
      "check and convert dictionary files.",
      "hanjadb"};
  // Exactly one command must be named; without one, parsing fails with a message.
  app.require_subcommand(1);
  // Options are -x and --name on every platform: an argument such as /data/user.dic is a path,
  // never a Windows-style option. The tool's own options are taken before and after the
  // command's name. Subcommands added below inherit both.
  app.allow_windows_style_options(false);
  app.fallthrough();
  app.set_version_flag("--version", std::string("hanjadb ") + HANJADB_VERSION);
  Settings s;
  DefineSettings(app, s);
  // Owns the commands for the rest of the function: the parser writes into their members, and the
  // table below holds plain pointers to them.
  std::vector<std::unique_ptr<Command>> commands = AllCommands();
  std::vector<std::pair<CLI::App*, Command*>> table;
  for (const auto& c : commands) {
    CLI::App* sub = app.add_subcommand(c->Name(), c->Help());
    c->Define(*sub);
    table.emplace_back(sub, c.get());
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version by an exception too, with status 0. Its other statuses
    // differ by kind of error and are all folded into kExitError.
    int status = app.exit(e);
    return status == 0 ? kExitOk : kExitError;
  }
  try {
    for (const auto& [sub, command] : table) {
      if (!sub->parsed()) continue;
      int status = command->Run(s);
      // Inside the try block, so that output which cannot be written still turns into a failing
      // exit status instead of the command's own.
      FlushStandardOutput();
      return status;
    }
  } catch (const Failure& f) {
    // Nothing is printed here, unlike for other exceptions; only the status is passed on.
    return f.status;
  } catch (const std::exception& e) {
    std::cerr << "hanjadb: " << e.what() << "\n";
    return kExitError;
  }
  // Reached only if no command was parsed, which the requirement of one command rules out.
  return kExitError;
}

}  // namespace hanjadb::tool
