// What the commands of the hanjadb tool share: ending a command with a message, the dictionaries
// a command works on, guarded and complete output files, and value lists as strings.

#ifndef HANJADB_TOOLS_TOOL_SUPPORT_H_
#define HANJADB_TOOLS_TOOL_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dictionary_set/dictionary_set.h"
#include "storage/dic_file.h"
#include "storage/value_unit.h"

namespace hanjadb::tool {

// Ends a command: thrown by Fail after the message is printed, caught by RunTool.
struct Failure {
  int status;
};

// Prints "hanjadb: message" on standard error and ends the command with status.
[[noreturn]] void Fail(const std::string& message, int status = 2);

// Prints "hanjadb: message" on standard error.
void Warn(const std::string& message);

// 'path' for messages.
std::string Quote(const std::filesystem::path& path);

// arg for messages, with bytes that are not valid UTF-8 written as \xNN.
std::string Printable(const std::string& arg);

// The UTF-16 path the dictionary code takes. Ends the command when the system cannot be given
// the name exactly (on Windows: a character outside the ANSI code page, which would otherwise
// name another file).
std::u16string ExactPath(const std::filesystem::path& path);

// Options every command may take, before or after the command's name.
struct Settings {
  std::string main;      // --main
  std::string user;      // --user
  bool quiet = false;    // --quiet: no per-line reports
  bool verbose = false;  // --verbose: every problem of check
  std::string sync;      // --sync: none or normal (default: $HANJADB_SYNC, else normal)
};

// The main dictionary: --main, else HANJADB_MAIN, else the default dictionary beside the tool.
std::filesystem::path MainPath(const Settings& s);

// The user dictionary: --user, else HANJADB_USER, else the platform's default place.
std::filesystem::path UserPath(const Settings& s);

// Whether anything lies at p: a file, a folder, a device, a FIFO.
bool Exists(const std::filesystem::path& p);

// The main dictionary when one is given or found (as MainPath, without ending the command).
std::optional<std::filesystem::path> FindMainPath(const Settings& s);

// The main and the user dictionary, opened for one command and closed (bucket table written
// back) at its end. For reading, the user dictionary is opened read-only, and only when it
// exists; for editing it is opened writable, created with its folder when absent. Unless
// rebaseFirst is false, a user dictionary whose base record names another main dictionary is
// rebased onto this one first (for reading too, when it can be written; see CRebase).
class OpenSet {
 public:
  enum class Access { kRead, kEdit };
  OpenSet(const Settings& s, Access access, bool rebaseFirst = true);
  OpenSet(const OpenSet&) = delete;
  OpenSet& operator=(const OpenSet&) = delete;
  ~OpenSet() { set_.CloseAll(); }

  CDictionarySet& set() { return set_; }
  const std::filesystem::path& userPath() const { return userPath_; }

  // Ends a command whose edit failed with why, saying what failed and why.
  [[noreturn]] void EditFailed(const std::string& what, Result why);

 private:
  void OpenForReading(bool rebaseFirst);
  void OpenForEditing(bool rebaseFirst);

  std::filesystem::path mainPath_;
  std::filesystem::path userPath_;
  CDictionarySet set_;
};

// Whether the file at path opens as a dictionary (its signature and bucket table read).
bool IsDictionaryFile(const std::filesystem::path& path);

// What a command writes, for GuardOutput.
enum class OutputKind { kDictionary, kText };

// Ends the command when output is a folder or exists and is not a regular file (a device, a
// FIFO: never replaced); unless force, also when output is the same file as one of inputs, or
// exists and is not of the kind that the command writes (a text file for a dictionary, a
// dictionary for text): swapped arguments must not destroy a file.
void GuardOutput(const std::filesystem::path& output,
                 const std::vector<std::filesystem::path>& inputs, OutputKind kind, bool force);

// Writes bytes to a temporary file beside output and renames it over output at the end (see
// platform::ReplacementFile); shows progress under what. Ends the command on failure.
// Holds the edit lock of the dictionary at path, when path names one, for the lifetime of this
// object: writers of that file wait meanwhile, and once it has been replaced they follow the path
// to the new file, as do processes that only look words up (told by the file's journal when the
// lock is given back). Ends the command when another writer holds it for more than two seconds.
// Where open files cannot be renamed over (Windows), it holds nothing.
class DictionaryLock {
 public:
  explicit DictionaryLock(const std::filesystem::path& path);
  DictionaryLock(const DictionaryLock&) = delete;
  DictionaryLock& operator=(const DictionaryLock&) = delete;
  ~DictionaryLock();

  bool held() const { return file_.handle > 0; }

 private:
  std::filesystem::path path_;
  CDicFile file_;  // the file at path, open read-only and locked while held
};

void WriteOutput(const std::filesystem::path& output, const std::string& what,
                 const std::uint8_t* bytes, std::size_t size);

// Ends the command when standard output cannot be written (a full disk, a closed pipe).
void FlushStandardOutput();

// The values of a list (units concatenated), each n units long.
std::vector<std::u16string> Split(const ValueUnit* list, std::size_t n);

// The values as UTF-8, separated by spaces.
std::string Joined(const std::vector<std::u16string>& values);

// The UTF-16 form of a word argument: valid UTF-8, 1 to 15 units; ends the command otherwise.
std::u16string Word(const std::string& arg);

}  // namespace hanjadb::tool

#endif  // HANJADB_TOOLS_TOOL_SUPPORT_H_
