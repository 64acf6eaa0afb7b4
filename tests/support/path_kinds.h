// What may lie at a name where a program expects a regular file of its own: a link to another
// file, a FIFO, a folder, a device, another user's file. Tests put one there, run the program
// with that name under a deadline, and check that nothing in the folder changed.
//
// POSIX tests make every kind themselves (a device and another user's file only where the test
// runs as root; elsewhere the kind is unavailable and the case is skipped). The Windows build has
// no FIFOs, devices or links of its own making: under Wine it takes them from a folder that the
// test's driver made on the host beforehand (HANJADB_PREPARED_KINDS, a Windows path, whose
// prepared.txt lists the kinds it holds; see tests/support/prepare_path_kinds.cmake), and has
// only a folder, an empty file and NUL without it.

#ifndef HANJADB_TESTS_SUPPORT_PATH_KINDS_H_
#define HANJADB_TESTS_SUPPORT_PATH_KINDS_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace hanjadb::test {

enum class PathKind {
  kOwnEmptyFile,         // an empty regular file of this user: a creation cut short
  kLinkToOtherFile,      // a symbolic link to another file with text in it
  kLinkToEmptyFile,      // a symbolic link to another, empty file
  kHardLinkToEmptyFile,  // a second name of another, empty file
  kFifo,                 // a FIFO nobody writes to
  kLinkToFifo,           // a symbolic link to a FIFO
  kDirectory,            // a folder
  kCharDevice,           // a character device (the null device's numbers, made with mknod)
  kDeviceName,           // Windows: the name NUL
  kForeignEmptyFile,     // an empty file of another user
};

const char* PathKindName(PathKind kind);

// Puts kind at dir / name (the other file a link leads to beside it, as name + ".other") and
// returns the name to give the program; empty when the kind cannot be had here (see above).
// Under Wine the prepared folder's entry is returned instead, whatever dir and name are.
std::filesystem::path PlacePathKind(PathKind kind, const std::filesystem::path& dir,
                                    const std::string& name);

// Everything in a folder, as a test compares it before and after: for each name its type, its
// owner, a link's target, a regular file's size and a hash of its bytes, a device's numbers.
using FolderState = std::map<std::string, std::string>;
FolderState StateOf(const std::filesystem::path& folder);

// Runs body; ends the process (exit status 3, naming what) when it does not return within
// seconds, so that a case that hangs fails the test instead of stopping the whole run.
void WithinSeconds(int seconds, const std::string& what, const std::function<void()>& body);

}  // namespace hanjadb::test

#endif  // HANJADB_TESTS_SUPPORT_PATH_KINDS_H_
