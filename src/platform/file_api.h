// The operating system's file functions, as the dictionary files use them.
//
// This is the only interface through which the storage code reaches the OS. The production
// implementations live in file_api_posix.cpp and file_api_windows.cpp; tests can install their own
// implementation (to count, record or fail calls) with SetFileApiForTesting, normally derived
// from FileApiWrapper so that it overrides only the calls it watches.

#ifndef HANJADB_PLATFORM_FILE_API_H_
#define HANJADB_PLATFORM_FILE_API_H_

#include <cstdint>
#include <string>

namespace hanjadb::platform {

// Which file a descriptor refers to, whatever the path that opened it: the device and inode on
// POSIX, the volume serial number and file index on Windows.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity& o) const { return volume == o.volume && file == o.file; }
};

// What tells that a file changed: its length, its number of names (0 once it was renamed over
// or removed) and its modification time in nanoseconds on the clock of FileTimeNow. Two stamps of
// one file are equal when nothing wrote to it between them, except writes within the file
// system's time granularity of the same modification time (see FileTimeNow).
struct FileStamp {
  std::int64_t size = -1;
  std::uint32_t links = 0;
  std::int64_t modified = 0;
  bool operator==(const FileStamp& o) const {
    return size == o.size && links == o.links && modified == o.modified;
  }
};

// The time in nanoseconds on the clock that file modification times are taken from (the
// system's real-time clock), read without a system call where the system allows.
std::int64_t FileTimeNow();

// The system's error number (errno) as the last failed call of this thread left it: what a
// message names as the reason (see ErrorText in output_file.h). 0 when none was told.
int LastErrorNumber();

// A read-only view of the start of a file, made by FileApi::MapForReading. Empty when data is
// null.
struct MappedView {
  const std::uint8_t* data = nullptr;
  std::uint64_t length = 0;  // bytes the view spans
  std::uintptr_t token = 0;  // the implementation's own handle, for Unmap
};

// The largest view MapForReading makes: a 32-bit process keeps its address space for the host.
inline constexpr std::uint64_t kMaxViewBytes =
    sizeof(void*) == 4 ? (std::uint64_t{256} << 20) : (std::uint64_t{2} << 30);

// How OpenCompanion opens a companion file.
enum class CompanionAccess {
  kRead,    // an existing file, read-only
  kWrite,   // an existing file, for reading and writing
  kCreate,  // for reading and writing, made when missing
};

// Why OpenCompanion gave no descriptor.
enum class CompanionProblem {
  kNone,
  kMissing,     // no file at the path (and none was to be made)
  kNotOurs,     // a link, not a regular file, another owner, more than one name, the owner file
                // itself, or open to other users' writes
  kUnwritable,  // there, but it cannot be opened for writing (permissions, read-only medium)
  kFailed,      // any other failure (it could not be made, the system refused)
};

// Descriptor-level file access. Descriptors are small non-negative ints; -1 means failure.
// Positions and counts are bytes. All files are opened in binary mode.
class FileApi {
 public:
  FileApi() = default;
  FileApi(const FileApi&) = delete;
  FileApi& operator=(const FileApi&) = delete;
  virtual ~FileApi() = default;

  // Opens the existing file at path (narrow, see NarrowPath): for reading and writing with
  // permission read+write when writable is true, else read-only with permission read.
  // Never creates the file. Only a regular file opens: a folder, a device, a pipe or a socket
  // (also at the end of a link) gives -1, without waiting (a FIFO without a writer) and before
  // anything is read or written. Returns the descriptor, or -1.
  virtual int Open(const char* path, bool writable) = 0;

  // Creates the file at path, or truncates an existing regular file to length 0, open for
  // writing, with permission read+write. Anything else at path is left as it is (-1, as for
  // Open). Returns the descriptor, or -1.
  virtual int Create(const char* path) = 0;

  // Creates the file at path only when no file of that name exists (atomically), open for reading
  // and writing, with permission read+write. Returns the descriptor, or -1 (also when a file,
  // even an unreadable one, already exists).
  virtual int CreateExclusive(const char* path) = 0;

  // Closes fd. Requires a descriptor returned by Open or Create and not yet closed.
  virtual void Close(int fd) = 0;

  // Reads up to count bytes at offset. Returns the number of bytes read (less than count at the
  // end of the file), or -1 on error.
  virtual std::int64_t ReadAt(int fd, std::uint32_t offset, void* buffer, std::uint32_t count) = 0;

  // Writes count bytes at offset. Returns the number of bytes written, or -1 on error.
  virtual std::int64_t WriteAt(int fd, std::uint32_t offset, const void* buffer,
                               std::uint32_t count) = 0;

  // The length of the file, or -1 on error.
  virtual std::int64_t Size(int fd) = 0;

  // The length of the file and how many names it has (0 once it was renamed over or removed), in
  // one call. False on error.
  virtual bool SizeAndLinks(int fd, std::int64_t* size, std::uint32_t* links) = 0;

  // The file's stamp (length, names, modification time) in one call. False on error.
  virtual bool Stamp(int fd, FileStamp* stamp) = 0;

  // Writes count bytes at the current end of the file and stores in *position the offset at which
  // they start. Returns the number of bytes written, or -1 on error.
  virtual std::int64_t Append(int fd, const void* buffer, std::uint32_t count,
                              std::int64_t* position) = 0;

  // Takes an exclusive advisory lock on the whole file behind fd, waiting at most timeoutMs
  // milliseconds. The lock belongs to the open file (not the process), so two descriptors of one
  // process exclude each other. Returns true when the lock is held.
  virtual bool Lock(int fd, int timeoutMs) = 0;

  // Gives back a lock taken by Lock.
  virtual void Unlock(int fd) = 0;

  // Whether the descriptors fd and other refer to the same file, whatever the paths that opened
  // them. False when either descriptor cannot be examined.
  virtual bool SameFile(int fd, int other) = 0;

  // Stores the identity of the file behind fd in *id. Returns false when it cannot be had.
  virtual bool Identity(int fd, FileIdentity* id) = 0;

  // Stores the identity of the file that path names now in *id. False when there is none.
  virtual bool PathIdentity(const char* path, FileIdentity* id) = 0;

  // Whether the file behind fd is this process's own file by the name path: path names it
  // itself (no symbolic link, junction or other reparse point on the way), the file has no other
  // name, and on POSIX it belongs to the process's effective user. False when any of this does
  // not hold or cannot be told. (Windows leaves ownership to the folder's access rules.)
  virtual bool OwnFileAt(int fd, const char* path) = 0;

  // Makes what was written to fd durable: returns once the file's data (and its length) have
  // reached the storage device (fdatasync; FlushFileBuffers on Windows). False on error.
  virtual bool Sync(int fd) = 0;

  // Maps the first length bytes of the file behind fd read-only, shared with the file: what any
  // process writes to it shows through the view (at once on POSIX; on Windows only writes made
  // through other views do, see ViewsFollowWrites). Refuses (false, *view empty) when length is
  // 0 or above kMaxViewBytes, when the file does not lie on a local file system (a read error in
  // a view cannot be caught: it kills the process), or when the OS refuses. POSIX may map past
  // the file's end (to follow a file that grows); a byte of the view past the end must not be
  // read until the file has grown over it. Windows maps at most the file's length. The view
  // stays valid after fd is closed, until Unmap.
  virtual bool MapForReading(int fd, std::uint64_t length, MappedView* view) = 0;

  // Gives back a view that MapForReading made and empties *view. Harmless on an empty view.
  virtual void Unmap(MappedView* view) = 0;

  // Whether a view shows at once what WriteAt and Append, in any process, write to the file
  // (true on POSIX, where both go through one page cache).
  virtual bool ViewsFollowWrites() = 0;

  // Makes the entry of the file at narrowPath (a name NarrowPath gave) in its folder durable,
  // after the file was created or renamed there: syncs the folder on POSIX. On Windows, where a
  // rename with MOVEFILE_WRITE_THROUGH and a file's own flush cover it, it does nothing. False on
  // error.
  virtual bool SyncFolderOf(const char* narrowPath) = 0;

  // Opens the companion file at path of the file behind ownerFd (a dictionary's journal), which
  // only that file's writers may have written: never through a symbolic link (or reparse point),
  // and only a regular file with one name that is not the owner file itself, owned by the owner
  // file's owner (POSIX), writable by nobody else. An existing one readable by others is made
  // private (mode 0600) when it is opened for writing; one made here is private whatever the
  // umask, and, made by the superuser for another user's file, given to that user. A FIFO or
  // device at path neither blocks nor is opened. Returns the descriptor (close-on-exec, not
  // inherited), or -1 with *problem set.
  virtual int OpenCompanion(const char* path, int ownerFd, CompanionAccess access,
                            CompanionProblem* problem) = 0;
};

// A FileApi that passes every call on to another one. A layer that watches or changes some calls
// (a test's recorder, a benchmark's counter) derives from it and overrides only those; every
// other call, including any added to FileApi later, reaches the target unchanged.
class FileApiWrapper : public FileApi {
 public:
  // Forwards to target, which must outlive this object.
  explicit FileApiWrapper(FileApi& target) : target_(target) {}
  ~FileApiWrapper() override = default;

  // The implementation the calls go to.
  FileApi& target() const { return target_; }

  int Open(const char* path, bool writable) override { return target_.Open(path, writable); }
  int Create(const char* path) override { return target_.Create(path); }
  int CreateExclusive(const char* path) override { return target_.CreateExclusive(path); }
  void Close(int fd) override { target_.Close(fd); }
  std::int64_t ReadAt(int fd, std::uint32_t offset, void* buffer, std::uint32_t count) override {
    return target_.ReadAt(fd, offset, buffer, count);
  }
  std::int64_t WriteAt(int fd, std::uint32_t offset, const void* buffer,
                       std::uint32_t count) override {
    return target_.WriteAt(fd, offset, buffer, count);
  }
  std::int64_t Size(int fd) override { return target_.Size(fd); }
  bool SizeAndLinks(int fd, std::int64_t* size, std::uint32_t* links) override {
    return target_.SizeAndLinks(fd, size, links);
  }
  bool Stamp(int fd, FileStamp* stamp) override { return target_.Stamp(fd, stamp); }
  std::int64_t Append(int fd, const void* buffer, std::uint32_t count,
                      std::int64_t* position) override {
    return target_.Append(fd, buffer, count, position);
  }
  bool Lock(int fd, int timeoutMs) override { return target_.Lock(fd, timeoutMs); }
  void Unlock(int fd) override { target_.Unlock(fd); }
  bool SameFile(int fd, int other) override { return target_.SameFile(fd, other); }
  bool Identity(int fd, FileIdentity* id) override { return target_.Identity(fd, id); }
  bool PathIdentity(const char* path, FileIdentity* id) override {
    return target_.PathIdentity(path, id);
  }
  bool OwnFileAt(int fd, const char* path) override { return target_.OwnFileAt(fd, path); }
  bool Sync(int fd) override { return target_.Sync(fd); }
  bool MapForReading(int fd, std::uint64_t length, MappedView* view) override {
    return target_.MapForReading(fd, length, view);
  }
  void Unmap(MappedView* view) override { target_.Unmap(view); }
  bool ViewsFollowWrites() override { return target_.ViewsFollowWrites(); }
  bool SyncFolderOf(const char* narrowPath) override { return target_.SyncFolderOf(narrowPath); }
  int OpenCompanion(const char* path, int ownerFd, CompanionAccess access,
                    CompanionProblem* problem) override {
    return target_.OpenCompanion(path, ownerFd, access, problem);
  }

 private:
  FileApi& target_;
};

// The bytes that Lock locks on Windows, where byte-range locks are mandatory: past the 2 GiB a
// dictionary can reach, so that the lock-free reads of other processes never touch them.
inline constexpr std::uint64_t kEditLockOffset = 0x80000000u;
inline constexpr std::uint32_t kEditLockBytes = 1;

// GetFileApi().SyncFolderOf(narrowPath).
bool SyncFolderOf(const char* narrowPath);

// The implementation in use: the OS's own unless a test installed another.
FileApi& GetFileApi();

// The OS's own implementation.
FileApi& SystemFileApi();

// Makes api the implementation in use (null restores the OS's own) and returns the previous one.
// Not thread-safe; meant for tests that install it before opening any file.
FileApi* SetFileApiForTesting(FileApi* api);

// Converts the zero-terminated UTF-16 path to the name the OS's narrow file functions take: the
// ANSI code page on Windows, UTF-8 elsewhere. Returns false when path is null or when the
// conversion would not name exactly the same file (a character outside the code page, one the
// conversion would replace by a look-alike, an unpaired surrogate),
// so that no other file than the one named can ever be opened. On false, *narrow is empty.
bool NarrowPath(const char16_t* path, std::string* narrow);

#ifdef _WIN32
// NarrowPath for the Windows code page codePage instead of the system's ANSI code page: refuses
// a path that the conversion cannot render exactly, that is, one that does not convert back to
// the same units (a character that would become a best-fit look-alike or the default character).
bool NarrowPathInCodePage(const char16_t* path, unsigned codePage, std::string* narrow);
#endif

}  // namespace hanjadb::platform

#endif  // HANJADB_PLATFORM_FILE_API_H_
