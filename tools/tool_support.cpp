/*
 * Carries out the steps that commands share: finding the two dictionaries, opening them as one
 * set, explaining failures and replacing output files. Errors leave through Fail, which prints the
 * message and throws, so the destructors of finished objects still close files and release locks
 * on the way out. WriteOutput neither checks its target nor locks it: a command that replaces a
 * dictionary calls GuardOutput before it and keeps a DictionaryLock alive across it.
 */
#include "tool_support.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>

#include "commands.h"
#include "platform/file_api.h"
#include "platform/output_file.h"
#include "dictionary_set/rebase.h"
#include "progress.h"
#include "storage/dictionary.h"
#include "text.h"
#include "platform/process.h"

namespace hanjadb::tool {

namespace fs = std::filesystem;

void Fail(const std::string& message, int status) {
  std::cerr << "hanjadb: " << message << "\n";
  throw Failure{status};
}

void Warn(const std::string& message) { std::cerr << "hanjadb: " << message << "\n"; }

std::string Quote(const fs::path& path) { return "'" + PathText(path) + "'"; }

// The conversion to UTF-16 serves only as a validity test. When it fails, each byte from 0x80 up
// is escaped, even those of well-formed characters: the bytes 61 EA B0 80 FF come out as
// 'a\xEA\xB0\x80\xFF'.
std::string Printable(const std::string& arg) {
  std::u16string units;
  if (ToUtf16(arg, &units)) return "'" + arg + "'";
  std::string out = "'";
  for (unsigned char c : arg) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "'";
}

// The narrow form is made only to learn whether the name survives the conversion; callers get the
// UTF-16 form.
std::u16string ExactPath(const fs::path& path) {
  std::u16string api = ApiPath(path);
  std::string narrow;
  if (!platform::NarrowPath(api.c_str(), &narrow)) {
    Fail(Quote(path) +
         ": the name cannot be given to the system exactly (a character outside "
         "the system's code page); rename the file or its folder");
  }
  return api;
}

namespace {

// The default dictionary's places beside the tool.
std::vector<fs::path> DefaultMainPaths() {
  fs::path exe = platform::ExecutablePath();
  std::vector<fs::path> candidates;
  if (!exe.empty()) {
    fs::path dir = exe.parent_path();
    // For a tool at /usr/bin/hanjadb the candidates are /usr/share/hanjadb/main.dic and then
    // /usr/bin/main.dic.
    candidates.push_back(dir.parent_path() / "share" / "hanjadb" / "main.dic");
    candidates.push_back(dir / "main.dic");
  }
  return candidates;
}

}  // namespace

// Only the default places are probed. A path from --main or HANJADB_MAIN is returned even if
// nothing lies there, so that a mistyped one is reported by OpenSet instead of being silently
// replaced by a default.
std::optional<fs::path> FindMainPath(const Settings& s) {
  if (!s.main.empty()) return PathFromUtf8(s.main);
  if (auto env = platform::EnvironmentText("HANJADB_MAIN")) return PathFromUtf8(*env);
  for (const fs::path& c : DefaultMainPaths()) {
    std::error_code ec;
    if (fs::is_regular_file(c, ec)) return c;
  }
  return std::nullopt;
}

fs::path MainPath(const Settings& s) {
  if (std::optional<fs::path> found = FindMainPath(s)) return *found;
  std::string looked;
  for (const fs::path& c : DefaultMainPaths()) looked += (looked.empty() ? "" : ", ") + Quote(c);
  Fail("no main dictionary: give --main or set HANJADB_MAIN" +
       (looked.empty() ? std::string() : " (looked for " + looked + ")"));
}

// The file need not exist: reading does without it and editing creates it.
fs::path UserPath(const Settings& s) {
  if (!s.user.empty()) return PathFromUtf8(s.user);
  if (auto env = platform::EnvironmentText("HANJADB_USER")) return PathFromUtf8(*env);
  fs::path p = platform::DefaultUserDictionary();
  if (p.empty()) Fail("no user dictionary: give --user or set HANJADB_USER");
  return p;
}

bool Exists(const fs::path& p) {
  std::error_code ec;
  if (fs::exists(p, ec)) return true;
  // Windows does not take a device's name (NUL) for an existing file, nor does Wine a FIFO.
  return !platform::OutputProblem(ApiPath(p).c_str()).empty();
}

namespace {

// Why the dictionary file at path did not open: the system's reason, else its contents.
std::string Reason(const fs::path& path, bool writable, const char* contents) {
  std::string problem = platform::OpenProblem(ApiPath(path).c_str(), writable);
  return problem.empty() ? std::string(contents) : problem;
}

}  // namespace

// Both paths are resolved in the initializers, which may already end the command. The options must
// be set before either open function runs, as the files are opened with them.
OpenSet::OpenSet(const Settings& s, Access access, bool rebaseFirst)
    : mainPath_(MainPath(s)), userPath_(UserPath(s)) {
  // The environment's settings, and --sync over HANJADB_SYNC.
  set_.options = EnvironmentOpenOptions();
  if (!s.sync.empty()) set_.options.sync = s.sync == "none" ? SyncLevel::kNone : SyncLevel::kNormal;
  if (!Exists(mainPath_)) {
    Fail("cannot find main dictionary " + Quote(mainPath_) + ": " +
         Reason(mainPath_, false, "no such file"));
  }
  if (access == Access::kRead) {
    OpenForReading(rebaseFirst);
  } else {
    OpenForEditing(rebaseFirst);
  }
}

// Opens the set, and when a rebase is due closes it, lets a writing set open both files, and opens
// it again for reading. The lambda returns false when there is no user dictionary, which also
// means that there is nothing to rebase.
void OpenSet::OpenForReading(bool rebaseFirst) {
  std::u16string mainApi = ExactPath(mainPath_);
  std::u16string userApi;
  auto open = [&] {
    // The null user path leaves the user dictionary to the read-only open below; naming it here
    // would open it for writing, as OpenForEditing does.
    if (set_.Open(mainApi.c_str(), nullptr) != Result::kOk) {
      Fail("cannot open main dictionary " + Quote(mainPath_) + ": " +
           Reason(mainPath_, false, "not a dictionary file"));
    }
    if (!Exists(userPath_)) return false;  // looking up creates nothing
    userApi = ExactPath(userPath_);
    set_.user.options = set_.options;
    // The main dictionary's own file is refused as user dictionary, even though it opens.
    if (set_.user.Open(userApi.c_str(), 0, Sharing::kLive) != Result::kOk ||
        set_.user.file.SameFileAs(set_.main.file) == 1) {
      set_.user.Close();
      Fail("cannot open user dictionary " + Quote(userPath_) + ": " +
           Reason(userPath_, false, "not a dictionary file"));
    }
    return true;
  };
  // The order matters: open() must have filled the set before CRebase can judge it.
  if (!open() || !rebaseFirst || !CRebase(set_).Due()) return;
  // The main dictionary changed since the user dictionary was rebased: as a writer would, the
  // tool rebases it first (a user dictionary it cannot write shows its lists as they are).
  set_.CloseAll();
  {
    CDictionarySet writer;
    writer.options = set_.options;
    // The result is not looked at: if the rebase cannot be done, the reopening below shows the
    // lists as they stand. The inner scope ends writer before that.
    writer.Open(mainApi.c_str(), userApi.c_str());
  }
  open();
}

// Opens both dictionaries for writing, creating the user dictionary and its folder when absent.
// The checks before and after the open serve to name the cause of a failure precisely.
void OpenSet::OpenForEditing(bool rebaseFirst) {
  set_.rebaseAtOpen = rebaseFirst;
  std::u16string mainApi = ExactPath(mainPath_);
  std::u16string userApi = ExactPath(userPath_);
  // Remembered before the open, which may itself create the file; the choice of message below
  // depends on it.
  bool userExists = Exists(userPath_);
  if (userExists) {
    std::string problem = platform::OpenProblem(userApi.c_str(), true);
    // Read-only means that the file opens for reading but not for writing. One that opens for
    // neither goes on to the general message below.
    if (!problem.empty() && platform::OpenProblem(userApi.c_str(), false).empty()) {
      Fail("user dictionary " + Quote(userPath_) + " is read-only (" + problem +
           "); nothing was changed");
    }
  } else if (userPath_.has_parent_path()) {
    std::error_code ec;
    // An error is left to surface as a failed creation of the user dictionary below.
    fs::create_directories(userPath_.parent_path(), ec);
  }
  if (set_.Open(mainApi.c_str(), userApi.c_str()) != Result::kOk) {
    Fail("cannot open main dictionary " + Quote(mainPath_) + ": " +
         Reason(mainPath_, false, "not a dictionary file"));
  }
  // Open also succeeds when just the main dictionary could be opened, so the user dictionary needs
  // a test of its own.
  if (set_.user.isOpen == 0) {
    // Looked at again, because a file that has appeared since the first look makes creation the
    // wrong thing to blame.
    if (!userExists && !Exists(userPath_)) {
      Fail("cannot create user dictionary " + Quote(userPath_) +
           ": its folder cannot be made or is not writable");
    }
    Fail("cannot open user dictionary " + Quote(userPath_) + ": " +
         Reason(userPath_, true, "not a dictionary file, or the main dictionary's own file"));
  }
}

// Looks for the most specific cause first: the journal's problem, then the base record's, and only
// then the result code of the edit. Each case that calls Fail leaves by exception, so no break
// follows it.
void OpenSet::EditFailed(const std::string& what, Result why) {
  fs::path journal = userPath_;
  // += appends to the file name itself: user.dic becomes user.dic-journal, where / would name an
  // entry inside a folder user.dic.
  journal += "-journal";
  const std::string unchanged = "; nothing was changed";
  switch (set_.user.journal.problem()) {
    case JournalProblem::kNone:
    // A plain I/O error of the journal is passed on to the switches below, where the result code
    // can add the system's reason.
    case JournalProblem::kIoError:
      break;
    case JournalProblem::kNotOurs:
      Fail(what + ": the journal beside " + Quote(userPath_) + " is not ours (" + Quote(journal) +
           " is a link, not a regular file, another user's, or writable by others)" + unchanged +
           "; remove it only if no program of yours edits the dictionary");
    case JournalProblem::kUnwritable:
      Fail(what + ": the journal " + Quote(journal) + " cannot be written (" +
           Reason(journal, true, "read-only") + ")" + unchanged +
           "; a transaction it holds is rolled back once it can be written");
    case JournalProblem::kCannotCreate:
      Fail(what + ": the journal " + Quote(journal) + " cannot be made beside " +
           Quote(userPath_) + unchanged);
    case JournalProblem::kDamaged:
      Fail(what + ": the journal " + Quote(journal) +
           " is damaged: a transaction left half done in " + Quote(userPath_) +
           " cannot be rolled back" + unchanged +
           " (see 'hanjadb check' of it; 'hanjadb compact --force' of it onto itself keeps "
           "every list that can still be read)");
  }
  fs::path base = userPath_;
  base += "-base";
  const std::string keep =
      "; remove it (the words it records then keep their lists when the main dictionary is "
      "updated, as with earlier versions)";
  switch (set_.baseRecord.problem()) {
    case BaseProblem::kNone:
      break;
    case BaseProblem::kIoError:
      Fail(what + ": the base record " + Quote(base) + " could not be read or written" +
           unchanged);
    case BaseProblem::kDamaged:
      Fail(what + ": the base record " + Quote(base) + " is damaged (see 'hanjadb check' of it)" +
           unchanged + keep);
    case BaseProblem::kNotOurs:
      Fail(what + ": the base record beside " + Quote(userPath_) + " is not ours (" +
           Quote(base) + " is a link, not a regular file, another user's, or has more than one " +
           "name)" + unchanged + keep);
    case BaseProblem::kUnwritable:
      Fail(what + ": the base record " + Quote(base) + " cannot be written (" +
           Reason(base, true, "read-only") + ")" + unchanged);
    case BaseProblem::kNotADictionary:
      Fail(what + ": the base record " + Quote(base) + " is not a dictionary file" + unchanged +
           keep);
  }
  switch (why) {
    case Result::kBusy:
      Fail("user dictionary " + Quote(userPath_) +
           " is busy: locked by another process; nothing was changed, try again");
    case Result::kDamaged:
      Fail(what + ": " + Quote(userPath_) +
           " is damaged there; nothing was changed (see 'hanjadb check' of it; 'hanjadb compact "
           "--force' of it into a new file keeps every list that can still be read)");
    case Result::kIoError: {
      // Zero means that no system error was recorded, and the message then gives no reason.
      int err = set_.user.osError();
      Fail(what + ": " + Quote(userPath_) + " could not be read or written" +
           (err != 0 ? " (" + platform::ErrorText(err) + ")" : std::string()) +
           "; nothing was changed");
    }
    case Result::kClosed:
      Fail(what + ": the user dictionary " + Quote(userPath_) + " is not open");
    default:
      Fail(what);
  }
}

bool IsDictionaryFile(const fs::path& path) {
  std::u16string api = ApiPath(path);
  CDictionary dictionary;
  bool is = dictionary.Open(api.c_str(), 0) == Result::kOk;
  dictionary.Close();
  return is;
}

// The checks run from those that force cannot lift (folder, device) to those that it can. Only the
// kind of an existing file is guarded: a dictionary written over another dictionary passes without
// force, unless it is one of the inputs.
void GuardOutput(const fs::path& output, const std::vector<fs::path>& inputs, OutputKind kind,
                 bool force) {
  std::u16string out = ExactPath(output);
  std::error_code ec;
  if (fs::is_directory(output, ec)) Fail(Quote(output) + " is a folder, not a file");
  // A device or a FIFO is never replaced, whatever --force says: standard output is '-'.
  if (std::string problem = platform::OutputProblem(out.c_str()); !problem.empty()) {
    Fail(Quote(output) + " exists and is " + problem +
         " (a device, a FIFO or a socket); nothing was written");
  }
  if (force) return;
  for (const fs::path& input : inputs) {
    if (platform::SameExistingFile(out.c_str(), ApiPath(input).c_str())) {
      Fail(Quote(output) + " is the same file as the input " + Quote(input) +
           "; nothing was written (--force replaces it anyway)");
    }
  }
  if (!Exists(output)) return;
  bool dictionary = IsDictionaryFile(output);
  if (kind == OutputKind::kDictionary && !dictionary) {
    Fail(Quote(output) + " exists and is not a dictionary file; nothing was written (are the " +
         "arguments swapped? --force replaces it anyway)");
  }
  if (kind == OutputKind::kText && dictionary) {
    Fail(Quote(output) + " is a dictionary file; nothing was written (are the arguments " +
         "swapped? --force replaces it with text anyway)");
  }
}

DictionaryLock::DictionaryLock(const fs::path& path) : path_(path) {
  // Where a file cannot be renamed over while open, the replacement goes without the lock (and
  // fails, changing nothing, while other processes have the file open).
  if (!platform::CanReplaceOpenFiles() || !Exists(path) || !IsDictionaryFile(path)) return;
  std::u16string api = ApiPath(path);
  if (file_.Open(api.c_str(), 0) != 1) return;
  if (file_.Lock() != Result::kOk) {
    // Fail throws out of the constructor, so this class's destructor will not run; the file is
    // closed by hand first.
    file_.Close();
    Fail("dictionary " + Quote(path) +
         " is busy: another process is editing it; nothing was written, try again");
  }
}

DictionaryLock::~DictionaryLock() {
  if (!held()) return;
  // Processes that only look words up learn of a new file at the path from its journal.
  CDictionary::AnnounceReplacement(ApiPath(path_).c_str());
  file_.Unlock();
  file_.Close();
}

// The old output stays in place until Commit; a failed Create or Write ends the command before
// that.
void WriteOutput(const fs::path& output, const std::string& what, const std::uint8_t* bytes,
                 std::size_t size) {
  std::u16string api = ExactPath(output);
  platform::ReplacementFile file;
  if (!file.Create(api.c_str())) Fail(file.error());
  {
    CProgress progress(what);
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    // 2.5 MiB go out as pieces of 1, 1 and 0.5 MiB, with progress shown at 0, 40 and 80 percent.
    // With size 0 the loop is skipped, and so is the division by size.
    for (std::size_t done = 0; done < size; done += kChunk) {
      progress.Update(static_cast<double>(done) / static_cast<double>(size));
      if (!file.Write(bytes + done, std::min(kChunk, size - done))) Fail(file.error());
    }
  }
  if (!file.Commit()) Fail(file.error());
}

void FlushStandardOutput() {
  // Cleared so that an old value is not reported as the reason. If an earlier write failed and
  // only the stream's error state shows it, errno can stay 0 and the message goes without a
  // reason.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout) {
    int err = errno;
    Fail("cannot write standard output" +
         (err != 0 ? ": " + platform::ErrorText(err) : std::string()));
  }
}

// The list must end with a zero unit, since its length is found by looking for one. An incomplete
// value at the end is dropped: 5 units with n = 2 give two values. n = 0 has to return early, as
// the loop would never advance.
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

// The length is counted in UTF-16 units, not characters. A character above U+FFFF takes two, so
// seven of them (14 units) fit and eight (16) are refused.
std::u16string Word(const std::string& arg) {
  std::u16string w;
  if (!ToUtf16(arg, &w)) Fail(Printable(arg) + " is not valid UTF-8");
  if (w.empty() || w.size() > static_cast<std::size_t>(kMaxKeyUnits)) {
    Fail("'" + arg + "' must be 1 to 15 UTF-16 units long");
  }
  return w;
}

}  // namespace hanjadb::tool
