// POSIX implementation of the file functions: regular files only, positioned reads and writes
// with pread/pwrite, close-on-exec descriptors, flock for the advisory lock, UTF-8 path names.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/file_api.h"
#include "platform/utf16.h"

namespace hanjadb::platform {

namespace {

// Keeps the descriptors 0 to 2 free for the standard streams: a host that closed stdin would
// otherwise receive descriptor 0, which the dictionary code treats as "no file".
int MoveAboveStandardStreams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return MoveAboveStandardStreams(fd);
}

// Makes a descriptor opened with O_NONBLOCK (so that the open could not wait) blocking again.
bool MakeBlocking(int fd) {
  int status = fcntl(fd, F_GETFL);
  return status >= 0 && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0;
}

// open(2) for a regular file only. What path names is looked at first, so that a device is never
// opened at all (opening one may act: a watchdog starts, a tape rewinds); the open itself does
// not wait (O_NONBLOCK: a FIFO without a writer would block it), and fstat of the descriptor
// decides, whatever took the name in between. The descriptor is then made blocking again.
int OpenRegular(const char* path, int flags, mode_t mode) {
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  int fd = OpenRetrying(path, flags | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  if (!MakeBlocking(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the file behind fd lies on a file system whose read errors are local disk errors: not
// on a network file system or a FUSE one, where a server that goes away turns a read of a mapped
// page into SIGBUS.
bool OnLocalFileSystem(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  static constexpr std::uint32_t kRemote[] = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x65735546,  // FUSE
      0x01021997,  // 9P
      0x00C36400,  // Ceph
      0x5346414F,  // AFS
      0x73757245,  // Coda
      0x564C,      // NCP
      0x0BD00BD0,  // Lustre
      0x01161970,  // GFS2
      0x7461636F,  // OCFS2
  };
  auto type = static_cast<std::uint32_t>(fs.f_type);
  for (std::uint32_t remote : kRemote) {
    if (type == remote) return false;
  }
  return true;
}

class PosixFileApi final : public FileApi {
 public:
  int Open(const char* path, bool writable) override {
    if (writable) return OpenRegular(path, O_RDWR, S_IRUSR | S_IWUSR);
    return OpenRegular(path, O_RDONLY, S_IRUSR);
  }

  int Create(const char* path) override {
    // Truncated only once it is known to be a regular file: O_TRUNC would act at the open.
    int fd = OpenRegular(path, O_RDWR | O_CREAT, S_IRUSR | S_IWUSR);
    if (fd < 0) return -1;
    int r;
    do {
      r = ftruncate(fd, 0);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  int CreateExclusive(const char* path) override {
    return OpenRetrying(path, O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
  }

  void Close(int fd) override { close(fd); }

  std::int64_t ReadAt(int fd, std::uint32_t offset, void* buffer, std::uint32_t count) override {
    auto* dst = static_cast<char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
      ssize_t n = pread(fd, dst + done, count - done, static_cast<off_t>(offset) + done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      done += static_cast<std::uint32_t>(n);
    }
    return done;
  }

  std::int64_t WriteAt(int fd, std::uint32_t offset, const void* buffer,
                       std::uint32_t count) override {
    const auto* src = static_cast<const char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
      ssize_t n = pwrite(fd, src + done, count - done, static_cast<off_t>(offset) + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return done > 0 ? static_cast<std::int64_t>(done) : -1;
      done += static_cast<std::uint32_t>(n);
    }
    return done;
  }

  std::int64_t Size(int fd) override {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    return st.st_size;
  }

  bool SizeAndLinks(int fd, std::int64_t* size, std::uint32_t* links) override {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    *size = st.st_size;
    *links = static_cast<std::uint32_t>(st.st_nlink);
    return true;
  }

  bool Stamp(int fd, FileStamp* stamp) override {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    stamp->size = st.st_size;
    stamp->links = static_cast<std::uint32_t>(st.st_nlink);
    stamp->modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
  }

  std::int64_t Append(int fd, const void* buffer, std::uint32_t count,
                      std::int64_t* position) override {
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) return -1;
    *position = end;
    return WriteAt(fd, static_cast<std::uint32_t>(end), buffer, count);
  }

  bool Lock(int fd, int timeoutMs) override {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EWOULDBLOCK && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  void Unlock(int fd) override { flock(fd, LOCK_UN); }

  bool SameFile(int fd, int other) override {
    struct stat a, b;
    if (fstat(fd, &a) != 0 || fstat(other, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }

  bool Identity(int fd, FileIdentity* id) override {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    id->volume = static_cast<std::uint64_t>(st.st_dev);
    id->file = static_cast<std::uint64_t>(st.st_ino);
    return true;
  }

  bool PathIdentity(const char* path, FileIdentity* id) override {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    id->volume = static_cast<std::uint64_t>(st.st_dev);
    id->file = static_cast<std::uint64_t>(st.st_ino);
    return true;
  }

  bool OwnFileAt(int fd, const char* path) override {
    struct stat opened, named;
    if (fstat(fd, &opened) != 0 || lstat(path, &named) != 0) return false;
    return S_ISREG(named.st_mode) && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino && opened.st_nlink == 1 && opened.st_uid == geteuid();
  }

  bool Sync(int fd) override {
    int r;
    do {
      r = fdatasync(fd);
    } while (r != 0 && errno == EINTR);
    return r == 0;
  }

  bool MapForReading(int fd, std::uint64_t length, MappedView* view) override {
    *view = MappedView{};
    if (length == 0 || length > kMaxViewBytes || !OnLocalFileSystem(fd)) return false;
    void* at = mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) return false;
    view->data = static_cast<const std::uint8_t*>(at);
    view->length = length;
    return true;
  }

  void Unmap(MappedView* view) override {
    if (view->data != nullptr) {
      munmap(const_cast<std::uint8_t*>(view->data), static_cast<std::size_t>(view->length));
    }
    *view = MappedView{};
  }

  bool ViewsFollowWrites() override { return true; }

  bool SyncFolderOf(const char* narrowPath) override;

  int OpenCompanion(const char* path, int ownerFd, CompanionAccess access,
                    CompanionProblem* problem) override {
    *problem = CompanionProblem::kNone;
    struct stat owner;
    if (fstat(ownerFd, &owner) != 0) {
      *problem = CompanionProblem::kFailed;
      return -1;
    }
    // O_NONBLOCK: a FIFO planted at the name must not block the open.
    int flags = (access == CompanionAccess::kRead ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_NONBLOCK;
    int fd = OpenRetrying(path, flags, 0);
    bool made = false;
    if (fd < 0 && errno == ENOENT && access == CompanionAccess::kCreate) {
      fd = OpenRetrying(path, flags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
      made = fd >= 0;
      if (fd < 0 && errno == EEXIST) fd = OpenRetrying(path, flags, 0);  // made meanwhile
    }
    if (fd < 0) {
      *problem = OpenProblemOf(errno);
      return -1;
    }
    *problem = CheckCompanion(fd, owner, access, made);
    if (*problem != CompanionProblem::kNone) {
      close(fd);
      return -1;
    }
    if (!MakeBlocking(fd)) {
      close(fd);
      *problem = CompanionProblem::kFailed;
      return -1;
    }
    return fd;
  }

 private:
  static CompanionProblem OpenProblemOf(int err) {
    switch (err) {
      case ENOENT:
        return CompanionProblem::kMissing;
      case ELOOP:   // a symbolic link
      case EISDIR:  // a folder
      case ENXIO:   // a FIFO or socket without a peer
        return CompanionProblem::kNotOurs;
      case EACCES:
      case EPERM:
      case EROFS:
      case ETXTBSY:
        return CompanionProblem::kUnwritable;
      default:
        return CompanionProblem::kFailed;
    }
  }

  // The checks of an opened companion file; a file made here is made private and given to the
  // owner file's owner.
  static CompanionProblem CheckCompanion(int fd, const struct stat& owner, CompanionAccess access,
                                         bool made) {
    struct stat st;
    if (fstat(fd, &st) != 0) return CompanionProblem::kFailed;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        (st.st_dev == owner.st_dev && st.st_ino == owner.st_ino)) {
      return CompanionProblem::kNotOurs;
    }
    if (made) {
      if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) return CompanionProblem::kFailed;  // the umask
      if (st.st_uid != owner.st_uid && fchown(fd, owner.st_uid, owner.st_gid) != 0) {
        return CompanionProblem::kFailed;
      }
      return CompanionProblem::kNone;
    }
    // Read-only, nothing of it is written anywhere: the rest does not matter.
    if (access == CompanionAccess::kRead) return CompanionProblem::kNone;
    if (st.st_uid != owner.st_uid) {
      // The superuser working on another user's file may take back a companion it made itself.
      if (geteuid() != 0 || st.st_uid != 0 || fchown(fd, owner.st_uid, owner.st_gid) != 0) {
        return CompanionProblem::kNotOurs;
      }
    }
    // Writable by every user: anyone may have written it.
    if ((st.st_mode & S_IWOTH) != 0) return CompanionProblem::kNotOurs;
    // Open to the group (made by earlier versions under the umask, as 0644 or 0664): made
    // private before anything is written into it.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
      return CompanionProblem::kNotOurs;
    }
    return CompanionProblem::kNone;
  }
};

}  // namespace

int LastErrorNumber() { return errno; }

std::int64_t FileTimeNow() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool PosixFileApi::SyncFolderOf(const char* narrowPath) {
  std::string folder(narrowPath);
  std::size_t slash = folder.find_last_of('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int r;
  do {
    r = fsync(fd);
  } while (r != 0 && errno == EINTR);
  int saved = errno;
  close(fd);
  errno = saved;
  return r == 0;
}

FileApi& SystemFileApi() {
  static PosixFileApi api;
  return api;
}

bool NarrowPath(const char16_t* path, std::string* narrow) {
  narrow->clear();
  if (path == nullptr) return false;
  return Utf16ToUtf8(path, Unpaired::kRefuse, narrow);
}

}  // namespace hanjadb::platform
