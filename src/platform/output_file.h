// What the command-line tool needs from the OS to write files safely and to explain failures:
// new files written under a temporary name and renamed over their target, their removal when the
// process is interrupted, and the system's own words for an error.
//
// Paths are zero-terminated UTF-16. On POSIX systems they are converted to UTF-8 (NarrowPath);
// on Windows the wide file functions take them as they are, so no conversion can alter them.

#ifndef HANJADB_PLATFORM_OUTPUT_FILE_H_
#define HANJADB_PLATFORM_OUTPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace hanjadb::platform {

// The system's description of the C runtime error number err (an errno value), in UTF-8.
std::string ErrorText(int err);

// The reason why the file at path cannot be opened (for reading, and for writing as well when
// writable), in the system's words; empty when it can be opened and is a regular file. A folder
// gives the system's "is a directory" text, anything else that is not a regular file (a device,
// a FIFO, a socket) "not a regular file", without opening it or waiting.
std::string OpenProblem(const char16_t* path, bool writable);

// Why path cannot be replaced by an output file: empty when nothing is there (a name the
// system cannot be given included) or a regular file is (also at the end of a link); else the
// reason: the system's "is a directory" text for a folder, "not a regular file" for a device, a
// pipe or a socket. Opens nothing but, on Windows, the name without reading or writing it.
std::string OutputProblem(const char16_t* path);

// Whether the paths a and b name one existing file (a link and its target, two spellings).
bool SameExistingFile(const char16_t* a, const char16_t* b);

// Whether a file may be renamed over while this process keeps it open (POSIX: yes; Windows: no,
// the C runtime's opens do not share delete access).
bool CanReplaceOpenFiles();

// A new file that replaces its target only when complete. Create refuses a target that is not a
// regular file (see OutputProblem: a device or a FIFO is never replaced), then makes a temporary
// file in the target's folder under an unpredictable name, created exclusively (a file or link
// planted at that name makes Create fail; nothing is ever written through a link). Commit gives it its
// final mode, flushes it to the disk and renames it over the target in one step. The temporary
// file is removed when the object is destroyed uncommitted, and when the process is interrupted
// (see RemoveOutputsOnInterrupt). At most a few replacement files may exist at once.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();  // removes the temporary file unless committed

  // Creates the temporary file for target. Returns false, with error() set, on failure.
  bool Create(const char16_t* target);

  // Writes size bytes at the end. Returns false, with error() set, when not all were written.
  bool Write(const void* data, std::size_t size);

  // Writes size bytes at offset, over bytes written before (a head known only at the end); later
  // Writes still go to the end. Returns false, with error() set, when not all were written.
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size);

  // Gives the file the mode of the target it replaces, or for a new target the mode new files
  // get (read and write for everyone less the umask's bits), then syncs, closes and renames it
  // over target. Returns false, with error() set, on failure; the temporary file is then gone.
  bool Commit();

  // The system's reason for the last failure, with the file's name.
  const std::string& error() const { return error_; }

 private:
  void Remove();

  std::u16string target_;
  std::u16string temp_;
  int fd_ = -1;
  int slot_ = -1;  // in the interrupt cleanup list
  bool committed_ = false;
  std::string error_;
};

// A file for data too large for memory while one command runs, made in the folder of a given
// path under an unpredictable name, exclusively (never through a link), readable by its owner
// only, and seen by no other program: on POSIX systems its name is removed as soon as it is made,
// on Windows the system deletes it when it is closed. So it is gone whenever the process ends,
// killed included, and with the object.
class ScratchFile {
 public:
  ScratchFile() = default;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();

  // Makes the file in the folder of beside. Returns false, with error() set, on failure.
  bool Create(const char16_t* beside);

  // Appends size bytes. Returns false, with error() set, when not all were written.
  bool Append(const void* data, std::size_t size);

  // Reads size bytes at offset into data. Returns false, with error() set, when not all were
  // read.
  bool ReadAt(std::uint64_t offset, void* data, std::size_t size);

  // Bytes appended so far.
  std::uint64_t size() const { return size_; }

  // The system's reason for the last failure, with the folder's name.
  const std::string& error() const { return error_; }

 private:
  std::u16string beside_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string error_;
};

// Makes SIGINT and SIGTERM (on Windows also Ctrl-C and Ctrl-Break) remove the temporary files
// of every uncommitted ReplacementFile before the process ends by that signal (status 130 for
// SIGINT, 143 for SIGTERM). Call once, early.
void RemoveOutputsOnInterrupt();

}  // namespace hanjadb::platform

#endif  // HANJADB_PLATFORM_OUTPUT_FILE_H_
