// POSIX part of the tool's file writing: open(2) with O_CREAT | O_EXCL | O_NOFOLLOW for the
// temporary file, fchmod to its final mode, fsync and rename(2); strerror for the reasons.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/file_api.h"
#include "platform/output_file.h"
#include "platform/output_file_internal.h"

namespace hanjadb::platform {

namespace {

using internal::cleanupSlots;
using internal::kCleanupSlots;
using internal::kNotRegular;

// The result of NarrowPath is dropped because the callers pass target_, beside_ or temp_ after
// Create has already refused a name that does not convert; the suffix added for temp_ is plain
// ASCII.
std::string Narrow(const std::u16string& path) {
  std::string narrow;
  NarrowPath(path.c_str(), &narrow);
  return narrow;
}

std::string Quoted(const std::string& narrow) { return "'" + narrow + "'"; }

// Runs as a signal handler, so it keeps to the slot array and to calls that POSIX allows there
// (unlink, signal, raise); a std::string or the object's own Remove could allocate or free memory
// in the middle of an interrupted allocation.
void RemoveAndReraise(int sig) {
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (cleanupSlots[i].used != 0) unlink(cleanupSlots[i].path);
  }
  // The default action must be back before raise, or the signal would enter this handler again.
  // The signal is blocked while the handler runs, so the raised one stays pending and ends the
  // process on return, which shows the parent a death by that signal and not a plain exit.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// The problem of a file of mode as an input or an output: empty for a regular file.
std::string KindProblem(mode_t mode) {
  if (S_ISREG(mode)) return {};
  return S_ISDIR(mode) ? ErrorText(EISDIR) : std::string(kNotRegular);
}

}  // namespace

std::string ErrorText(int err) { return std::strerror(err); }

std::string OpenProblem(const char16_t* path, bool writable) {
  std::string narrow;
  if (!NarrowPath(path, &narrow)) return "the name is not valid UTF-16";
  // A device is not opened (that may act on it), nor does a FIFO make the open wait.
  struct stat st;
  if (stat(narrow.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return KindProblem(st.st_mode);
  int fd;
  do {
    // O_NONBLOCK covers a FIFO that took the name after the stat above: the open then returns
    // instead of waiting for the other end.
    fd = open(narrow.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrorText(errno);
  // The kind is taken again from the descriptor, since the name may have come to mean another file
  // between stat and open.
  std::string problem = fstat(fd, &st) != 0 ? ErrorText(errno) : KindProblem(st.st_mode);
  close(fd);
  return problem;
}

std::string OutputProblem(const char16_t* path) {
  std::string narrow;
  if (!NarrowPath(path, &narrow)) return {};  // no file can have that name
  struct stat st;
  // Nothing there, or a link to nothing: a new file takes the name.
  if (stat(narrow.c_str(), &st) != 0) return {};
  return KindProblem(st.st_mode);
}

// rename only moves the name; a process that has the old file open keeps reading the old inode.
bool CanReplaceOpenFiles() { return true; }

bool SameExistingFile(const char16_t* a, const char16_t* b) {
  std::string na, nb;
  if (!NarrowPath(a, &na) || !NarrowPath(b, &nb)) return false;
  struct stat sa, sb;
  if (stat(na.c_str(), &sa) != 0 || stat(nb.c_str(), &sb) != 0) return false;
  // An inode number is unique only within its device, so both must match. stat follows symbolic
  // links, so a link and the file it points to count as the same.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool ReplacementFile::Create(const char16_t* target) {
  target_ = target;
  std::string narrowTarget;
  if (!NarrowPath(target, &narrowTarget)) {
    error_ = "the name is not valid UTF-16";
    return false;
  }
  if (std::string problem = OutputProblem(target); !problem.empty()) {
    error_ = "cannot replace " + Quoted(narrowTarget) + ": " + problem + "; nothing was written";
    return false;
  }
  std::random_device random;
  // A name that is already taken is simply drawn again, up to 16 times. The suffix is ".tmp" and
  // 16 hex digits, 20 characters and a terminator, which fits the 32 bytes.
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp%08x%08x", random(), random());
    temp_ = target_ + std::u16string(suffix, suffix + std::strlen(suffix));
    std::string narrow = narrowTarget + suffix;
    // 0666: the kernel takes the umask's bits away, as for any new file.
    fd_ = open(narrow.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      // A full list gives -1 here and Create still succeeds; the file is then removed by Remove
      // but not by the interrupt handler.
      slot_ = internal::ClaimCleanupSlot(narrow.c_str(), narrow.size());
      return true;
    }
    // Other errors, such as a missing folder or no permission, would come back under any name, so
    // they end the loop at once with errno kept for the message.
    if (errno != EEXIST && errno != EINTR) break;
  }
  error_ = "cannot create a temporary file beside " + Quoted(narrowTarget) + ": " +
           ErrorText(errno);
  // After EEXIST this name belongs to somebody else's file; clearing it keeps a later Remove from
  // unlinking that file.
  temp_.clear();
  return false;
}

bool ReplacementFile::Write(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // write may take only part of the data, so the loop goes on from the first byte not yet taken.
    // A return of 0 sets no errno and is reported as a full device.
    ssize_t n = write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = "cannot write " + Quoted(Narrow(temp_)) + ": " + ErrorText(n < 0 ? errno : ENOSPC);
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReplacementFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // pwrite leaves the descriptor's own position alone, so a following Write goes on where the
    // last Write ended, whatever offset was patched here.
    ssize_t n = pwrite(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = "cannot write " + Quoted(Narrow(temp_)) + ": " + ErrorText(n < 0 ? errno : ENOSPC);
      return false;
    }
    p += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReplacementFile::Commit() {
  std::string narrowTarget = Narrow(target_);
  std::string narrowTemp = Narrow(temp_);
  struct stat st;
  // The mode is set before the rename, so the target's name does not show the new file with other
  // permissions in between. The mask drops the file type bits: 0100604 becomes 0604. When the
  // target does not exist, stat fails and the file keeps the mode that the umask gave it.
  if (stat(narrowTarget.c_str(), &st) == 0 && fchmod(fd_, st.st_mode & 07777) != 0) {
    error_ = "cannot give " + Quoted(narrowTemp) + " the mode of " + Quoted(narrowTarget) + ": " +
             ErrorText(errno);
    Remove();
    return false;
  }
  // The data must be on the device before the rename; otherwise a power loss could leave the
  // target's name on a file whose contents never arrived.
  if (fsync(fd_) != 0 || close(fd_) != 0) {
    error_ = "cannot write " + Quoted(narrowTemp) + ": " + ErrorText(errno);
    fd_ = -1;
    Remove();
    return false;
  }
  fd_ = -1;
  if (rename(narrowTemp.c_str(), narrowTarget.c_str()) != 0) {
    error_ = "cannot replace " + Quoted(narrowTarget) + ": " + ErrorText(errno);
    Remove();
    return false;
  }
  // From here on the temporary name no longer exists, so the handler has nothing left to remove.
  internal::ReleaseCleanupSlot(slot_);
  slot_ = -1;
  // Set before the folder is synced because the replacement has already happened: if the sync
  // fails, Commit returns false although the target has the new contents, and there is no
  // temporary file to remove.
  committed_ = true;
  // The new name must reach the device too, or a power loss could bring the old file back.
  if (!SyncFolderOf(narrowTarget.c_str())) {
    error_ = "cannot sync the folder of " + Quoted(narrowTarget) + ": " + ErrorText(errno);
    return false;
  }
  return true;
}

// Each member is reset once it is dealt with, so a second call does nothing. The slot is given up
// last: an interrupt before the unlink still finds the path in the list.
void ReplacementFile::Remove() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(Narrow(temp_).c_str());
  temp_.clear();
  internal::ReleaseCleanupSlot(slot_);
  slot_ = -1;
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) close(fd_);
}

bool ScratchFile::Create(const char16_t* beside) {
  beside_ = beside;
  std::string narrow;
  if (!NarrowPath(beside, &narrow)) {
    error_ = "the name is not valid UTF-16";
    return false;
  }
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".scratch%08x%08x", random(), random());
    std::string name = narrow + suffix;
    // Mode 0600 keeps the contents to this user during the short time the file has a name. No
    // cleanup slot is claimed, since the name is gone right after the open.
    fd_ = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      unlink(name.c_str());  // the descriptor keeps the file; nothing else reaches it
      size_ = 0;
      return true;
    }
    if (errno != EEXIST && errno != EINTR) break;
  }
  error_ = "cannot create a scratch file beside " + Quoted(narrow) + ": " + ErrorText(errno);
  return false;
}

bool ScratchFile::Append(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // size_ is the place of the next append and grows with each partial write, so after a failure
    // it counts exactly the bytes that were written. Giving the offset explicitly makes appends
    // independent of any ReadAt in between.
    ssize_t n = pwrite(fd_, p, size, static_cast<off_t>(size_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = "cannot write a scratch file beside " + Quoted(Narrow(beside_)) + ": " +
               ErrorText(n < 0 ? errno : ENOSPC);
      return false;
    }
    p += n;
    size_ += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ScratchFile::ReadAt(std::uint64_t offset, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = pread(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 is the end of the file: the caller asked for bytes beyond what was appended.
    // It sets no errno, hence the fixed text.
    if (n <= 0) {
      error_ = "cannot read a scratch file beside " + Quoted(Narrow(beside_)) + ": " +
               (n < 0 ? ErrorText(errno) : std::string("it is shorter than written"));
      return false;
    }
    p += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void RemoveOutputsOnInterrupt() {
  struct sigaction action = {};
  action.sa_handler = RemoveAndReraise;
  // No further signals are blocked during the handler; the one being handled is blocked anyway
  // because sa_flags is 0, and RemoveAndReraise relies on that.
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace hanjadb::platform
