// The processes of the current user as Linux shows them in /proc: their programs, command lines,
// environments and mapped files, and starting a program that outlives its starter. For the
// tool's input-method commands, which find, inspect and restart a user's input-method daemons.

#ifndef HANJADB_PLATFORM_PROCESS_TABLE_H_
#define HANJADB_PLATFORM_PROCESS_TABLE_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hanjadb::platform {

// One process, as read from /proc/PID at one moment.
struct ProcessInfo {
  int pid = 0;
  int parent = 0;
  std::string name;                      // the kernel's short name (comm), at most 15 bytes
  std::string program;                   // the running executable's path; "" when unreadable
  std::vector<std::string> arguments;    // the command line, arguments[0] included
  std::vector<std::string> environment;  // NAME=value, as the process was started with
};

// The value of name in environment (NAME=value entries); nullopt when absent.
std::optional<std::string> EnvironmentValue(const std::vector<std::string>& environment,
                                            std::string_view name);

// environment with name set to value (replacing every earlier entry of name).
std::vector<std::string> WithEnvironmentValue(std::vector<std::string> environment,
                                              std::string_view name, const std::string& value);

// environment without name.
std::vector<std::string> WithoutEnvironmentValue(std::vector<std::string> environment,
                                                 std::string_view name);

class ProcessTable {
 public:
  // The ids of the running processes owned by this process's real user.
  static std::vector<int> OfThisUser();

  // The process pid, when it runs and belongs to this user (its command line and environment
  // are readable); nullopt otherwise (also for a zombie).
  static std::optional<ProcessInfo> Read(int pid);

  // The distinct files the process has mapped (/proc/PID/maps), in the order first mapped.
  static std::vector<std::string> MappedFiles(int pid);

  // Whether the process pid still runs (a zombie does not).
  static bool Running(int pid);

  // Starts arguments[0] (looked up on PATH when it has no '/') with exactly environment, in a
  // session of its own, detached from this process (it is not this process's child, and
  // outlives it). Its standard streams are /dev/null. Returns "" once the program has been
  // executed, else why not (the program missing, not executable).
  static std::string StartDetached(const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& environment);

  // Waits until the process pid no longer runs, at most timeout; whether it is gone.
  static bool WaitUntilGone(int pid, std::chrono::milliseconds timeout);
};

}  // namespace hanjadb::platform

#endif  // HANJADB_PLATFORM_PROCESS_TABLE_H_
