/*
 * Reads the state of processes from the text files and links under /proc and starts programs by a
 * double fork. Small helpers build the paths, read a file whole and split it; Read combines them
 * into one ProcessInfo, while Running and WaitUntilGone need only the state letter. A process can
 * end between any two reads, so a file that cannot be read is treated as an ordinary outcome and
 * not as an error.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "platform/process_table.h"

namespace hanjadb::platform {

namespace {

namespace fs = std::filesystem;

fs::path ProcPath(int pid, const char* what) {
  return fs::path("/proc") / std::to_string(pid) / what;
}

bool ReadWhole(const fs::path& path, std::string* out) {
  // Read to the end of the stream, because files under /proc report a size of 0 and cannot be
  // sized beforehand.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The NUL-separated strings of a /proc file (cmdline, environ).
std::vector<std::string> SplitNul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // A NUL ends a string, so the last one adds no empty entry, while an empty argument in the
  // middle is kept: a, NUL, NUL, b, NUL gives "a", "" and "b".
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The state letter and parent of /proc/PID/stat; the name is read from comm.
bool ReadStat(int pid, char* state, int* parent) {
  std::string stat;
  if (!ReadWhole(ProcPath(pid, "stat"), &stat)) return false;
  // "pid (comm) S ppid ...": comm may hold spaces and parentheses; the last ')' ends it.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  // For "12 (a) b) S 1 ..." the rest is " S 1 ...", which gives the state S and the parent 1.
  std::istringstream rest(stat.substr(close + 1));
  rest >> *state >> *parent;
  return static_cast<bool>(rest);
}

}  // namespace

std::optional<std::string> EnvironmentValue(const std::vector<std::string>& environment,
                                            std::string_view name) {
  std::optional<std::string> value;
  for (const std::string& entry : environment) {
    // The size test makes the index of '=' valid, and the '=' test keeps PATH from matching an
    // entry such as PATHEXT=x.
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=') {
      // No early return: when name occurs more than once, the last entry wins.
      value = entry.substr(name.size() + 1);
    }
  }
  return value;
}

std::vector<std::string> WithoutEnvironmentValue(std::vector<std::string> environment,
                                                 std::string_view name) {
  environment.erase(std::remove_if(environment.begin(), environment.end(),
                                   [name](const std::string& entry) {
                                     return entry.size() > name.size() &&
                                            entry.compare(0, name.size(), name) == 0 &&
                                            entry[name.size()] == '=';
                                   }),
                    environment.end());
  return environment;
}

std::vector<std::string> WithEnvironmentValue(std::vector<std::string> environment,
                                              std::string_view name, const std::string& value) {
  // Removing all earlier entries first leaves exactly one, so it does not matter which of several
  // a reader would take.
  environment = WithoutEnvironmentValue(std::move(environment), name);
  environment.push_back(std::string(name) + "=" + value);
  return environment;
}

std::vector<int> ProcessTable::OfThisUser() {
  std::vector<int> pids;
  std::error_code ec;
  uid_t me = getuid();
  // With ec given, a /proc that cannot be opened yields an empty list and no exception.
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    struct stat st;
    // The owner of the directory /proc/PID is the process's user. A failing stat means that the
    // process has ended since it was listed.
    if (stat(entry.path().c_str(), &st) != 0 || st.st_uid != me) continue;
    pids.push_back(std::stoi(name));
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::optional<ProcessInfo> ProcessTable::Read(int pid) {
  ProcessInfo info;
  info.pid = pid;
  char state = 0;
  // Z is a zombie and X a dead process: both still have an entry but no longer run a program.
  if (!ReadStat(pid, &state, &info.parent) || state == 'Z' || state == 'X') return std::nullopt;
  struct stat st;
  if (stat(ProcPath(pid, "").c_str(), &st) != 0 || st.st_uid != getuid()) return std::nullopt;
  std::string text;
  if (!ReadWhole(ProcPath(pid, "cmdline"), &text)) return std::nullopt;
  info.arguments = SplitNul(text);
  if (!ReadWhole(ProcPath(pid, "environ"), &text)) return std::nullopt;
  info.environment = SplitNul(text);
  // The name and the program are optional: if comm or exe cannot be read they stay empty, whereas
  // an unreadable cmdline or environ above gives up on the process.
  if (ReadWhole(ProcPath(pid, "comm"), &text)) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    info.name = text;
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink(ProcPath(pid, "exe"), ec);
  if (!ec) info.program = exe.string();
  return info;
}

std::vector<std::string> ProcessTable::MappedFiles(int pid) {
  std::vector<std::string> files;
  std::set<std::string> seen;
  std::ifstream in(ProcPath(pid, "maps"));
  std::string line;
  while (std::getline(in, line)) {
    // address perms offset dev inode [path]: the path starts at the first '/' after the inode.
    std::size_t slash = line.find('/');
    // Anonymous memory and entries such as [heap] have no path.
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    const std::string deleted = " (deleted)";
    // The kernel adds this mark when a mapped file was removed or replaced, as an upgrade does.
    // Without it, "/usr/lib/a.so (deleted)" is reported as /usr/lib/a.so, so callers can still
    // compare paths.
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
      path.resize(path.size() - deleted.size());
    }
    if (seen.insert(path).second) files.push_back(path);
  }
  return files;
}

bool ProcessTable::Running(int pid) {
  char state = 0;
  int parent = 0;
  return pid > 0 && ReadStat(pid, &state, &parent) && state != 'Z' && state != 'X';
}

std::string ProcessTable::StartDetached(const std::vector<std::string>& arguments,
                                        const std::vector<std::string>& environment) {
  if (arguments.empty()) return "no program";
  std::vector<char*> argv;
  // The exec functions take char* but do not modify the strings. The pointers lead into arguments
  // and environment, which outlive their use here.
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // The grandchild reports a failed exec through a close-on-exec pipe: end of file means the
  // program runs.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return std::strerror(errno);
  pid_t child = fork();
  if (child < 0) {
    // Saved first, since close may change errno.
    int e = errno;
    close(report[0]);
    close(report[1]);
    return std::strerror(e);
  }
  if (child == 0) {
    close(report[0]);
    setsid();
    pid_t grandchild = fork();
    // The middle process exits at once, so the grandchild is adopted by another process and leaves
    // no zombie to this one. Not being the leader of the new session, it cannot acquire a
    // controlling terminal either. _exit avoids flushing stdio buffers copied from the parent.
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (null > 2) close(null);
    }
    // execvpe looks the program up on the PATH of this process, as a shell would.
    execvpe(argv[0], argv.data(), envp.data());
    // Reached only when the exec failed; a successful one closes report[1] through O_CLOEXEC and
    // the parent reads end of file.
    int e = errno;
    ssize_t written = write(report[1], &e, sizeof e);
    (void)written;
    _exit(127);
  }
  // The parent must drop its own write end, or the read below would not see end of file.
  close(report[1]);
  int status = 0;
  // Reaps the middle process, which ends right after its fork, so this wait is short.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int e = 0;
  ssize_t n;
  do {
    n = read(report[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  // A full int is the errno of the failed exec. End of file means success only if the middle
  // process also exited with 0; it exits with 1 when the second fork failed, which the next test
  // catches.
  if (n == static_cast<ssize_t>(sizeof e)) return arguments[0] + ": " + std::strerror(e);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "cannot start " + arguments[0];
  return "";
}

bool ProcessTable::WaitUntilGone(int pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The state is checked before the deadline, so a timeout of 0 still returns true for a process
  // that is already gone.
  while (Running(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace hanjadb::platform
