#include "commands.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "CLI/CLI.hpp"
#include "dictionary_set/dictionary_set.h"
#include "platform/file_api.h"
#include "progress.h"
#include "storage/dictionary.h"
#include "storage/dictionary_builder.h"
#include "storage/dictionary_checker.h"
#include "text.h"
#include "tool_platform.h"
#include "word_list.h"

namespace hanjadb::tool {

namespace {

namespace fs = std::filesystem;
using storage::CDictionaryBuilder;
using storage::CDictionaryChecker;
using storage::CheckOptions;
using storage::CheckReport;

// Ends a command with a message and an exit status.
struct Failure {
  int status;
};

[[noreturn]] void Fail(const std::string& message, int status = kExitError) {
  std::cerr << "hanjadb: " << message << "\n";
  throw Failure{status};
}

void Warn(const std::string& message) { std::cerr << "hanjadb: " << message << "\n"; }

std::string Quote(const fs::path& path) { return "'" + PathText(path) + "'"; }

// Options shared by the commands.
struct Settings {
  std::string main;    // --main
  std::string user;    // --user
  bool quiet = false;  // --quiet: no per-line reports
};

// The main dictionary: --main, else HANJADB_MAIN, else the default dictionary beside the tool.
fs::path MainPath(const Settings& s) {
  if (!s.main.empty()) return PathFromUtf8(s.main);
  if (auto env = Environment("HANJADB_MAIN")) return PathFromUtf8(*env);
  fs::path exe = ExecutablePath();
  std::vector<fs::path> candidates;
  if (!exe.empty()) {
    fs::path dir = exe.parent_path();
    candidates.push_back(dir.parent_path() / "share" / "hanjadb" / "main.dic");
    candidates.push_back(dir / "main.dic");
  }
  std::string looked;
  for (const fs::path& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c, ec)) return c;
    looked += (looked.empty() ? "" : ", ") + Quote(c);
  }
  Fail("no main dictionary: give --main or set HANJADB_MAIN" +
       (looked.empty() ? std::string() : " (looked for " + looked + ")"));
}

// The user dictionary: --user, else HANJADB_USER, else the platform's default place.
fs::path UserPath(const Settings& s) {
  if (!s.user.empty()) return PathFromUtf8(s.user);
  if (auto env = Environment("HANJADB_USER")) return PathFromUtf8(*env);
  fs::path p = DefaultUserDictionary();
  if (p.empty()) Fail("no user dictionary: give --user or set HANJADB_USER");
  return p;
}

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Whether another process holds the edit lock of the dictionary file at path right now.
bool LockedElsewhere(const fs::path& path) {
  std::string narrow;
  if (!platform::NarrowPath(ApiPath(path).c_str(), &narrow)) return false;
  platform::FileApi& api = platform::GetFileApi();
  int fd = api.Open(narrow.c_str(), true);
  if (fd < 0) return false;
  bool locked = !api.Lock(fd, 0);
  if (!locked) api.Unlock(fd);
  api.Close(fd);
  return locked;
}

// The main and the user dictionary, opened for one command and closed (bucket table written
// back) at its end.
class OpenSet {
 public:
  // Opens the main dictionary read-only, and the user dictionary: for editing (creating it and
  // its folder when absent), or for reading only when it exists.
  OpenSet(const Settings& s, bool editing) : mainPath_(MainPath(s)), userPath_(UserPath(s)) {
    if (!Exists(mainPath_)) Fail("cannot find main dictionary " + Quote(mainPath_));
    bool userExists = Exists(userPath_);
    if (editing && !userExists) {
      std::error_code ec;
      if (userPath_.has_parent_path()) fs::create_directories(userPath_.parent_path(), ec);
    }
    std::u16string mainApi = ApiPath(mainPath_);
    std::u16string userApi = ApiPath(userPath_);
    bool withUser = editing || userExists;
    if (set_.Open(mainApi.c_str(), withUser ? userApi.c_str() : nullptr) != Result::kOk) {
      Fail("cannot open main dictionary " + Quote(mainPath_) +
           ": not a dictionary file, or not readable");
    }
    if (withUser && set_.user.isOpen == 0) {
      Fail(Exists(userPath_) ? "cannot open user dictionary " + Quote(userPath_) +
                                   ": not a dictionary file, or not readable and writable"
                             : "cannot create user dictionary " + Quote(userPath_));
    }
  }
  OpenSet(const OpenSet&) = delete;
  OpenSet& operator=(const OpenSet&) = delete;
  ~OpenSet() { set_.CloseAll(); }

  CDictionarySet& set() { return set_; }
  const fs::path& userPath() const { return userPath_; }

  // Ends a command whose edit returned 0, saying why as far as can be told.
  [[noreturn]] void EditFailed(const std::string& what) {
    if (LockedElsewhere(userPath_)) {
      Fail("user dictionary " + Quote(userPath_) +
           " is busy: locked by another process; nothing was changed, try again");
    }
    Fail(what);
  }

 private:
  fs::path mainPath_;
  fs::path userPath_;
  CDictionarySet set_;
};

std::u16string Word(const std::string& arg) {
  std::u16string w;
  if (!ToUtf16(arg, &w)) Fail("'" + arg + "' is not valid UTF-8");
  if (w.empty() || w.size() > static_cast<std::size_t>(kMaxKeyUnits)) {
    Fail("'" + arg + "' must be 1 to 15 UTF-16 units long");
  }
  return w;
}

// The pair arguments of add and delete, checked as the dictionary checks them.
void CheckPair(const std::u16string& a, const std::u16string& b, const std::string& aText,
               const std::string& bText) {
  if (a.size() != b.size()) {
    Fail("'" + aText + "' and '" + bText + "' differ in length (" + std::to_string(a.size()) +
         " and " + std::to_string(b.size()) + " UTF-16 units)");
  }
  if (a == b) Fail("a word cannot be its own counterpart");
}

// The values of a list (units concatenated), each n units long.
std::vector<std::u16string> Split(const ValueUnit* list, std::size_t n) {
  std::vector<std::u16string> values;
  if (list == nullptr || n == 0) return values;
  std::u16string all(list);
  for (std::size_t i = 0; i + n <= all.size(); i += n) values.push_back(all.substr(i, n));
  return values;
}

std::string Joined(const std::vector<std::u16string>& values) {
  std::string s;
  for (const std::u16string& v : values) s += (s.empty() ? "" : " ") + ToUtf8(v);
  return s;
}

// Reads a dictionary file whole and checks it; ends the command when it cannot be read.
CheckReport CheckDictionaryFile(const fs::path& path, const CheckOptions& options) {
  if (!Exists(path)) Fail("cannot find dictionary " + Quote(path));
  CheckReport report;
  std::u16string api = ApiPath(path);
  if (!CDictionaryChecker::CheckFile(api.c_str(), options, &report)) {
    Fail("cannot read dictionary " + Quote(path));
  }
  return report;
}

void PrintProblems(const std::vector<storage::CheckProblem>& problems, const char* prefix) {
  for (const auto& p : problems)
    std::cout << prefix << "offset " << p.offset << ": " << p.message << "\n";
}

// Writes a new file through a temporary file beside target that is renamed over it at the end,
// so that a failure never leaves a half-written target.
class TempTarget {
 public:
  explicit TempTarget(const fs::path& target)
      : target_(target),
        temp_(target.parent_path() /
              (target.filename().string() + ".tmp" + std::to_string(ProcessId()))) {}
  TempTarget(const TempTarget&) = delete;
  TempTarget& operator=(const TempTarget&) = delete;
  ~TempTarget() {
    if (!done_) {
      std::error_code ec;
      fs::remove(temp_, ec);
    }
  }

  const fs::path& temp() const { return temp_; }

  // Renames the temporary file over the target; ends the command on failure.
  void Commit() {
    std::error_code ec;
    fs::rename(temp_, target_, ec);
    if (ec) Fail("cannot replace " + Quote(target_) + ": " + ec.message());
    done_ = true;
  }

 private:
  fs::path target_;
  fs::path temp_;
  bool done_ = false;
};

void WriteBuilt(const CDictionaryBuilder& builder, const fs::path& output) {
  TempTarget target(output);
  std::u16string api = ApiPath(target.temp());
  if (!builder.WriteFile(api.c_str())) Fail("cannot write " + Quote(target.temp()));
  target.Commit();
}

// Reads the word lists; reports malformed lines (file:line) unless quiet and ends the command
// when a file cannot be read.
std::vector<SourcePair> ReadSources(const std::vector<std::string>& files, const Settings& s) {
  std::vector<SourcePair> pairs;
  std::size_t skipped = 0;
  for (const std::string& file : files) {
    fs::path path = PathFromUtf8(file);
    std::vector<SourceIssue> issues;
    bool ok;
    {
      CProgress progress("reading " + file);
      ok = ReadWordList(path, &pairs, &issues, [&progress](double d) { progress.Update(d); });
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
  return pairs;
}

// Commands.

int Lookup(const Settings& s, const std::vector<std::string>& words, bool prefix) {
  OpenSet open(s, false);
  CDictionarySet& set = open.set();
  for (const std::string& arg : words) {
    std::u16string word;
    if (!ToUtf16(arg, &word) || word.empty()) Fail("'" + arg + "' is not a word");
    if (!prefix) {
      if (word.size() > static_cast<std::size_t>(kMaxKeyUnits)) {
        std::cout << arg << ": (no candidates)\n";
        continue;
      }
      std::vector<std::u16string> values = Split(set.GetCandidates(word.c_str(), 0), word.size());
      std::cout << arg << ": " << (values.empty() ? "(no candidates)" : Joined(values)) << "\n";
      continue;
    }
    bool any = false;
    for (std::size_t n = std::min<std::size_t>(word.size(), kMaxKeyUnits); n > 0; --n) {
      if (word[n - 1] >= 0xD800 && word[n - 1] <= 0xDBFF) continue;  // half a character
      std::u16string head = word.substr(0, n);
      std::vector<std::u16string> values = Split(set.GetCandidates(head.c_str(), 0), n);
      if (values.empty()) continue;
      std::cout << ToUtf8(head) << ": " << Joined(values) << "\n";
      any = true;
    }
    if (!any) std::cout << arg << ": (no prefix has candidates)\n";
  }
  return kExitOk;
}

int Add(const Settings& s, const std::string& a, const std::string& b, std::optional<int> at) {
  std::u16string word = Word(a);
  std::u16string counterpart = Word(b);
  CheckPair(word, counterpart, a, b);
  OpenSet open(s, true);
  CDictionarySet& set = open.set();
  if (at.has_value()) {
    if (set.AddWordAt(word.c_str(), counterpart.c_str(), *at) != Result::kOk) {
      open.EditFailed("cannot add '" + b + "' at position " + std::to_string(*at) + " of '" + a +
                      "': the word needs candidates and the position must lie within its list");
    }
  } else if (set.AddWord(word.c_str(), counterpart.c_str()) != Result::kOk) {
    open.EditFailed("cannot add '" + a + "' - '" + b + "' to " + Quote(open.userPath()));
  }
  return kExitOk;
}

int Delete(const Settings& s, const std::string& a, const std::string& b) {
  std::u16string word = Word(a);
  std::u16string counterpart = Word(b);
  CheckPair(word, counterpart, a, b);
  OpenSet open(s, true);
  if (open.set().DeleteWord(word.c_str(), counterpart.c_str()) != Result::kOk) {
    open.EditFailed("cannot delete '" + a + "' - '" + b + "': not among the candidates of '" + a +
                    "'");
  }
  return kExitOk;
}

int Order(const Settings& s, const std::string& a, const std::vector<std::string>& values) {
  std::u16string word = Word(a);
  std::u16string all;
  for (const std::string& v : values) {
    std::u16string value = Word(v);
    if (value.size() != word.size()) {
      Fail("'" + v + "' is not as long as '" + a + "' in UTF-16 units");
    }
    all += value;
  }
  OpenSet open(s, true);
  if (open.set().SetCandidateOrder(word.c_str(), all.c_str(), static_cast<int>(all.size())) != Result::kOk) {
    open.EditFailed("cannot reorder '" + a +
                    "': give exactly its present candidates, each once, in the new order");
  }
  return kExitOk;
}

int Registered(const Settings& s, const std::string& a, const std::optional<std::string>& b,
               bool userOnly) {
  std::u16string word = Word(a);
  std::u16string counterpart;
  if (b.has_value()) counterpart = Word(*b);
  OpenSet open(s, false);
  int r = open.set().IsRegistered(word.c_str(), b.has_value() ? counterpart.c_str() : nullptr,
                                  userOnly ? 1 : 0);
  std::cout << (r != 0 ? "registered" : "not registered") << "\n";
  return r != 0 ? kExitOk : kExitNo;
}

int Build(const Settings& s, const std::string& output, const std::vector<std::string>& sources) {
  std::vector<SourcePair> pairs = ReadSources(sources, s);
  CDictionaryBuilder builder;
  // A word's list: the counterparts of its own lines in order, then the words of the lines that
  // name it as counterpart, in order, without repeats.
  for (const SourcePair& p : pairs) builder.Add(p.word, p.counterpart);
  for (const SourcePair& p : pairs) builder.Add(p.counterpart, p.word);
  fs::path out = PathFromUtf8(output);
  WriteBuilt(builder, out);
  std::error_code ec;
  std::cerr << "hanjadb: built " << Quote(out) << ": " << builder.keys() << " keys, "
            << builder.values() << " values, " << fs::file_size(out, ec) << " bytes\n";
  return kExitOk;
}

// The lists of a dictionary file for export and compact; a damaged file only with force.
CheckReport ReadLists(const fs::path& path, bool force) {
  CheckOptions options;
  options.lists = true;
  CheckReport report;
  {
    CProgress progress("reading " + PathText(path));
    progress.Update(0);
    report = CheckDictionaryFile(path, options);
  }
  if (!report.sound()) {
    if (!force) {
      Fail(Quote(path) + " is damaged (" + std::to_string(report.problems.size()) +
           " problems; see hanjadb check); --force takes what can be read");
    }
    Warn(Quote(path) + " is damaged; taking what can be read");
  }
  return report;
}

int Export(const std::string& dictionary, const std::optional<std::string>& output, bool force) {
  fs::path path = PathFromUtf8(dictionary);
  CheckReport report = ReadLists(path, force);
  std::ostringstream text;
  text << "# hanjadb export of " << PathText(path.filename()) << ": " << report.keys << " keys, "
       << report.values << " values\n";
  std::size_t unwritable = 0;
  for (const storage::KeyValues& kv : report.lists) {
    std::vector<std::u16string> values = Split(kv.values.c_str(), kv.key.size());
    if (!WritableInWordList(kv.key)) {
      unwritable += values.size() + (values.empty() ? 1 : 0);
      continue;
    }
    if (values.empty()) text << "# " << ToUtf8(kv.key) << ": empty list\n";
    for (const std::u16string& v : values) {
      if (!WritableInWordList(v)) {
        ++unwritable;
        continue;
      }
      text << ToUtf8(kv.key) << ":" << ToUtf8(v) << ":\n";
    }
  }
  if (unwritable > 0) {
    Warn(std::to_string(unwritable) +
         " value(s) left out: a ':', tab or line end in the word, or a leading '#'");
  }
  if (!output.has_value() || *output == "-") {
    std::cout << text.str();
    return kExitOk;
  }
  fs::path out = PathFromUtf8(*output);
  TempTarget target(out);
  {
    std::ofstream file(target.temp(), std::ios::binary | std::ios::trunc);
    file << text.str();
    file.close();
    if (!file) Fail("cannot write " + Quote(target.temp()));
  }
  target.Commit();
  return kExitOk;
}

int Import(const Settings& base, const std::string& user, const std::vector<std::string>& sources) {
  Settings s = base;
  s.user = user;
  std::vector<SourcePair> pairs = ReadSources(sources, s);
  OpenSet open(s, true);
  CDictionarySet& set = open.set();
  // Each word's counterparts in the order of its lines, for the order pass.
  std::map<std::u16string, std::vector<std::u16string>> wanted;
  std::size_t added = 0, present = 0, oneWay = 0;
  {
    CProgress progress("importing");
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const SourcePair& p = pairs[i];
      progress.Update(static_cast<double>(i) / static_cast<double>(pairs.size()));
      std::vector<std::u16string>& order = wanted[p.word];
      if (std::find(order.begin(), order.end(), p.counterpart) == order.end()) {
        order.push_back(p.counterpart);
      }
      bool forward = set.IsRegistered(p.word.c_str(), p.counterpart.c_str(), 0) != 0;
      bool backward = set.IsRegistered(p.counterpart.c_str(), p.word.c_str(), 0) != 0;
      if (forward && backward) {
        ++present;
      } else if (forward || backward) {
        ++oneWay;  // adding would repeat the direction that is there
      } else if (set.AddWord(p.word.c_str(), p.counterpart.c_str()) == Result::kOk) {
        ++added;
      } else {
        open.EditFailed("cannot add '" + ToUtf8(p.word) + "' - '" + ToUtf8(p.counterpart) +
                        "' to " + Quote(open.userPath()) + " (" + std::to_string(added) +
                        " pairs added before)");
      }
    }
  }
  // A word whose lines name its whole list gets the order of the lines (so that an export
  // imported again comes back as it was); other lists keep the order the additions gave them.
  std::size_t reordered = 0;
  for (const auto& [word, order] : wanted) {
    std::vector<std::u16string> now = Split(set.GetCandidates(word.c_str(), 0), word.size());
    std::vector<std::u16string> next;
    for (const std::u16string& v : order) {
      if (std::find(now.begin(), now.end(), v) != now.end()) next.push_back(v);
    }
    if (next == now || next.size() != now.size()) continue;
    std::u16string all;
    for (const std::u16string& v : next) all += v;
    if (set.SetCandidateOrder(word.c_str(), all.c_str(), static_cast<int>(all.size())) != Result::kOk) {
      open.EditFailed("cannot order the list of '" + ToUtf8(word) + "'");
    }
    ++reordered;
  }
  std::cerr << "hanjadb: imported into " << Quote(open.userPath()) << ": " << added
            << " pairs added, " << present << " already present";
  if (oneWay > 0) std::cerr << ", " << oneWay << " present in one direction only (left alone)";
  std::cerr << ", " << reordered << " lists reordered\n";
  return kExitOk;
}

int Check(const std::string& dictionary, bool pairs) {
  fs::path path = PathFromUtf8(dictionary);
  CheckOptions options;
  options.pairs = pairs;
  CheckReport report;
  {
    CProgress progress("checking " + dictionary);
    progress.Update(0);
    report = CheckDictionaryFile(path, options);
  }
  PrintProblems(report.problems, "");
  PrintProblems(report.notes, "info: ");
  PrintProblems(report.pair_problems, "pair: ");
  if (pairs) {
    std::cout << report.pair_problems.size() << " pair(s) present in one direction only\n";
  }
  if (report.unreferenced_blocks > 0) {
    std::cout << report.unreferenced_blocks << " unreferenced block(s) (left by failed edits)\n";
  }
  if (report.sound()) {
    std::cout << PathText(path) << ": sound\n";
    return kExitOk;
  }
  std::cout << PathText(path) << ": damaged, " << report.problems.size() << " problem(s)\n";
  return kExitNo;
}

int Stats(const std::string& dictionary) {
  fs::path path = PathFromUtf8(dictionary);
  CheckReport r = CheckDictionaryFile(path, CheckOptions{});
  std::uint64_t chainBlocks = 0;
  for (std::size_t n = 1; n < r.chain_lengths.size(); ++n) chainBlocks += n * r.chain_lengths[n];
  char fill[32];
  std::snprintf(fill, sizeof fill, "%.1f%%", r.fill() * 100);
  char average[32];
  std::snprintf(average, sizeof average, "%.2f",
                r.chains == 0 ? 0.0 : static_cast<double>(chainBlocks) / r.chains);
  std::cout << "file size:           " << r.file_size << " bytes\n"
            << "keys:                " << r.keys << " (" << r.empty_keys << " with an empty list)\n"
            << "values:              " << r.values << "\n"
            << "bucket blocks:       " << r.bucket_blocks << " (longest bucket chain "
            << r.longest_bucket << ")\n"
            << "record blocks:       " << r.record_blocks << "\n"
            << "record chains:       " << r.chains << " (average " << average << " blocks, longest "
            << r.longest_chain << ")\n"
            << "fill:                " << fill << " of the record blocks' data units\n"
            << "unreferenced blocks: " << r.unreferenced_blocks << "\n"
            << "chain lengths:      ";
  for (std::size_t n = 1; n < r.chain_lengths.size(); ++n) {
    if (r.chain_lengths[n] != 0) std::cout << " " << n << ":" << r.chain_lengths[n];
  }
  std::cout << "\n";
  if (!r.sound()) {
    Fail(Quote(path) + " is damaged (" + std::to_string(r.problems.size()) +
         " problems; see hanjadb check)");
  }
  return kExitOk;
}

int Compact(const std::string& input, const std::string& output, bool force) {
  fs::path in = PathFromUtf8(input);
  CheckReport report = ReadLists(in, force);
  CDictionaryBuilder builder;
  for (const storage::KeyValues& kv : report.lists) {
    builder.AddKey(kv.key);
    for (const std::u16string& v : Split(kv.values.c_str(), kv.key.size())) {
      builder.Append(kv.key, v);
    }
  }
  fs::path out = PathFromUtf8(output);
  WriteBuilt(builder, out);
  std::error_code ec;
  std::cerr << "hanjadb: compacted " << Quote(in) << " (" << report.file_size << " bytes) into "
            << Quote(out) << " (" << fs::file_size(out, ec) << " bytes)\n";
  return kExitOk;
}

}  // namespace

int RunTool(int argc, char** argv) {
  CLI::App app{
      "Hangul/Hanja dictionary tool: look words up, edit the user dictionary, build, "
      "check and convert dictionary files.",
      "hanjadb"};
  app.require_subcommand(1);
  // Options are -x and --name on every platform: an argument such as /data/user.dic is a path,
  // never a Windows-style option. Subcommands added below inherit this.
  app.allow_windows_style_options(false);
  Settings s;
  app.add_option("--main", s.main,
                 "main dictionary (default: $HANJADB_MAIN, else the default dictionary)");
  app.add_option("--user", s.user,
                 "user dictionary (default: $HANJADB_USER, else the platform's data folder)");
  app.add_flag("-q,--quiet", s.quiet, "do not list malformed source lines one by one");

  std::vector<std::string> words;
  bool prefix = false;
  CLI::App* lookup = app.add_subcommand("lookup", "the candidates of each word (user over main)");
  lookup->add_option("WORD", words, "words to look up")->required();
  lookup->add_flag("--prefix", prefix, "every prefix of the word with candidates, longest first");

  std::string a, b;
  std::optional<int> at;
  CLI::App* add = app.add_subcommand("add", "add a pair to the user dictionary, both directions");
  add->add_option("WORD", a)->required();
  add->add_option("COUNTERPART", b)->required();
  add->add_option("--at", at, "position in WORD's list (0 first; negative: last)");

  CLI::App* del = app.add_subcommand("delete", "remove a pair, both directions");
  del->add_option("WORD", a)->required();
  del->add_option("COUNTERPART", b)->required();

  std::vector<std::string> values;
  CLI::App* order = app.add_subcommand("order", "give WORD's candidates a new order");
  order->add_option("WORD", a)->required();
  order->add_option("VALUE", values, "every present candidate, once, in the new order")->required();

  std::optional<std::string> counterpart;
  bool userOnly = false;
  CLI::App* registered =
      app.add_subcommand("registered", "whether a word (or pair) is registered; exit 1 if not");
  registered->add_option("WORD", a)->required();
  registered->add_option("COUNTERPART", counterpart);
  registered->add_flag("--user-only", userOnly, "ask the user dictionary alone");

  std::string output, input;
  std::vector<std::string> sources;
  CLI::App* build = app.add_subcommand(
      "build", "make a dictionary from word lists (hangul:hanja:comment or TAB-separated)");
  build->add_option("OUTPUT", output, "dictionary file to write")->required();
  build->add_option("SOURCE", sources, "word list files")->required();

  bool force = false;
  std::optional<std::string> exportOutput;
  CLI::App* exp = app.add_subcommand("export", "write a dictionary's lists as a word list");
  exp->add_option("DICTIONARY", input)->required();
  exp->add_option("OUTPUT", exportOutput, "file to write (default: standard output)");
  exp->add_flag("--force", force, "export what can be read of a damaged file");

  std::string user;
  CLI::App* imp = app.add_subcommand("import", "add the pairs of word lists to a user dictionary");
  imp->add_option("USER", user, "user dictionary (created when absent)")->required();
  imp->add_option("SOURCE", sources, "word list files")->required();

  bool pairs = false;
  CLI::App* check = app.add_subcommand(
      "check", "verify a dictionary file; exit 0 sound, 1 damaged, 2 unreadable");
  check->add_option("DICTIONARY", input)->required();
  check->add_flag("--pairs", pairs, "also list pairs present in one direction only");

  CLI::App* stats = app.add_subcommand("stats", "figures of a dictionary file");
  stats->add_option("DICTIONARY", input)->required();

  CLI::App* compact =
      app.add_subcommand("compact", "write the same lists into a fresh, dense file");
  compact->add_option("INPUT", input)->required();
  compact->add_option("OUTPUT", output)->required();
  compact->add_flag("--force", force, "compact what can be read of a damaged file");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int status = app.exit(e);
    return status == 0 ? kExitOk : kExitError;
  }
  try {
    if (lookup->parsed()) return Lookup(s, words, prefix);
    if (add->parsed()) return Add(s, a, b, at);
    if (del->parsed()) return Delete(s, a, b);
    if (order->parsed()) return Order(s, a, values);
    if (registered->parsed()) return Registered(s, a, counterpart, userOnly);
    if (build->parsed()) return Build(s, output, sources);
    if (exp->parsed()) return Export(input, exportOutput, force);
    if (imp->parsed()) return Import(s, user, sources);
    if (check->parsed()) return Check(input, pairs);
    if (stats->parsed()) return Stats(input);
    if (compact->parsed()) return Compact(input, output, force);
  } catch (const Failure& f) {
    return f.status;
  } catch (const std::exception& e) {
    std::cerr << "hanjadb: " << e.what() << "\n";
    return kExitError;
  }
  return kExitError;
}

}  // namespace hanjadb::tool
