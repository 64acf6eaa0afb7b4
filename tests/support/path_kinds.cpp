/*
 * Sets up unusual directory entries for tests, records what a folder holds, and runs code under a
 * deadline. A test places an entry, takes StateOf the folder, runs its program inside
 * WithinSeconds and compares a second StateOf with the first. An empty path from PlacePathKind
 * means that the entry could not be made here, and the test is expected to skip the case. StateOf
 * looks at links and FIFOs without following or opening them, so taking the state neither hangs
 * nor reports a link's target in place of the link.
 */
#include "support/path_kinds.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "support/test_files.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace hanjadb::test {

namespace fs = std::filesystem;

namespace {

// The user that a foreign file belongs to: nobody.
#ifndef _WIN32
constexpr uid_t kForeignUser = 65534;
#endif

// Opening with trunc creates the file or empties an existing one, so an empty text is enough to
// make an empty file.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

#ifdef _WIN32
// The entry for kind in the folder the driver prepared, or empty. The folder's list names the
// kinds it holds: Windows cannot tell that a FIFO or a device exists.
fs::path Prepared(PathKind kind) {
  // An unset variable, an unreadable list and a kind missing from the list all give an empty path,
  // which callers treat as unavailable.
  const char* folder = std::getenv("HANJADB_PREPARED_KINDS");
  if (folder == nullptr || *folder == '\0') return {};
  std::ifstream list(fs::path(folder) / "prepared.txt");
  for (std::string line; std::getline(list, line);) {
    if (line == PathKindName(kind)) return fs::path(folder) / line;
  }
  return {};
}
#endif

}  // namespace

// Under Windows these strings are also the lines of prepared.txt and the entry names in the
// prepared folder, so a change here must be matched by whatever fills that folder.
const char* PathKindName(PathKind kind) {
  switch (kind) {
    case PathKind::kOwnEmptyFile: return "own-empty-file";
    case PathKind::kLinkToOtherFile: return "link-to-other-file";
    case PathKind::kLinkToEmptyFile: return "link-to-empty-file";
    case PathKind::kHardLinkToEmptyFile: return "hard-link-to-empty-file";
    case PathKind::kFifo: return "fifo";
    case PathKind::kLinkToFifo: return "link-to-fifo";
    case PathKind::kDirectory: return "directory";
    case PathKind::kCharDevice: return "char-device";
    case PathKind::kDeviceName: return "device-name";
    case PathKind::kForeignEmptyFile: return "foreign-empty-file";
  }
  return "?";
}

fs::path PlacePathKind(PathKind kind, const fs::path& dir, const std::string& name) {
  fs::path at = dir / name;
  [[maybe_unused]] fs::path other = dir / (name + ".other");
  std::error_code ec;
  switch (kind) {
    case PathKind::kOwnEmptyFile:
      WriteText(at, "");
      return at;
    case PathKind::kDirectory:
      fs::create_directory(at, ec);
      return ec ? fs::path() : at;
#ifdef _WIN32
    case PathKind::kDeviceName:
      return fs::path(L"NUL");
    default:
      // Kinds without a case above must come from the prepared folder; dir and name play no part.
      return Prepared(kind);
#else
    case PathKind::kDeviceName:
      return {};
    case PathKind::kLinkToOtherFile:
      WriteText(other, "another file's text\n");
      // A relative target is resolved from the link's own folder, so the bare file name is right
      // even when dir is relative. With dir "tmp", the target "tmp/x.other" would lead to
      // tmp/tmp/x.other.
      fs::create_symlink(other.filename(), at, ec);
      return ec ? fs::path() : at;
    case PathKind::kLinkToEmptyFile:
      WriteText(other, "");
      fs::create_symlink(other.filename(), at, ec);
      return ec ? fs::path() : at;
    case PathKind::kHardLinkToEmptyFile:
      WriteText(other, "");
      // Unlike a symbolic link's target, this path is resolved at once from the working directory,
      // so it needs the folder too.
      fs::create_hard_link(other, at, ec);
      return ec ? fs::path() : at;
    case PathKind::kFifo:
      return mkfifo(at.c_str(), 0600) == 0 ? at : fs::path();
    case PathKind::kLinkToFifo:
      if (mkfifo(other.c_str(), 0600) != 0) return {};
      fs::create_symlink(other.filename(), at, ec);
      return ec ? fs::path() : at;
    case PathKind::kCharDevice:
      // Where the test may make device nodes (as root, and not forbidden by its container).
      if (mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return {};
      return at;
    case PathKind::kForeignEmptyFile:
      // Giving a file away takes root, so this is tested before anything is created.
      if (geteuid() != 0) return {};
      WriteText(at, "");
      if (chown(at.c_str(), kForeignUser, kForeignUser) != 0) return {};
      return at;
#endif
  }
  return {};
}

FolderState StateOf(const fs::path& folder) {
  FolderState state;
  std::error_code ec;
  // Subfolders are listed but not entered, and a folder that cannot be opened gives an empty
  // state.
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    std::ostringstream s;
    // Describes the link itself, so replacing a link by a copy of its target shows up as a change.
    fs::file_status st = e.symlink_status(ec);
    s << "type " << static_cast<int>(st.type());
#ifndef _WIN32
    struct stat raw;
    if (lstat(e.path().c_str(), &raw) == 0) {
      // The mode is in octal; the switch back to decimal keeps the device numbers and size below
      // readable.
      s << " owner " << raw.st_uid << " mode " << std::oct << (raw.st_mode & 07777) << std::dec;
      if (S_ISCHR(raw.st_mode) || S_ISBLK(raw.st_mode)) {
        s << " device " << major(raw.st_rdev) << ":" << minor(raw.st_rdev);
      }
    }
#endif
    if (fs::is_symlink(st)) s << " -> " << fs::read_symlink(e.path(), ec).string();
    // Only regular files are opened for hashing: opening a FIFO that nobody writes to would block.
    if (fs::is_regular_file(st)) {
      s << " size " << fs::file_size(e.path(), ec) << " hash " << FileHash(e.path());
    }
    state[e.path().filename().string()] = s.str();
  }
  return state;
}

// body runs on the calling thread, so its exceptions reach the caller, while a second thread
// watches the clock. A stuck thread cannot be stopped from outside, so the watchdog ends the whole
// process.
void WithinSeconds(int seconds, const std::string& what, const std::function<void()>& body) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    // The predicate covers spurious wakeups and a body that finishes before the wait begins.
    if (!cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; })) {
      std::fprintf(stderr, "%s: no answer within %d s (hangs)\n", what.c_str(), seconds);
      std::fflush(stderr);
      // _Exit runs no destructors or exit handlers, which might wait for the stuck body; hence the
      // explicit flush before it.
      std::_Exit(3);
    }
  });
  auto finish = [&] {
    {
      std::lock_guard<std::mutex> lock(m);
      // Set under the lock so that the change cannot fall between the watchdog's check and its
      // sleep; a missed notification would hold up join until the deadline.
      done = true;
    }
    cv.notify_one();
    watchdog.join();
  };
  try {
    body();
  } catch (...) {
    // The watchdog must be joined before the exception leaves, since destroying a joinable
    // std::thread calls std::terminate.
    finish();
    throw;
  }
  finish();
}

}  // namespace hanjadb::test
