/*
 * Answers the tool's questions about its process and environment on POSIX systems, giving an empty
 * result where a lookup fails. An empty variable counts as unset, so an empty XDG_DATA_HOME falls
 * through to HOME.
 */
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "text.h"
#include "tool_platform.h"

namespace hanjadb::tool {

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

std::optional<std::string> Environment(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::filesystem::path DefaultUserDictionary() {
  std::filesystem::path base;
  if (auto xdg = Environment("XDG_DATA_HOME")) {
    base = PathFromUtf8(*xdg);
  } else if (auto home = Environment("HOME")) {
    base = PathFromUtf8(*home) / ".local" / "share";
  } else {
    return {};
  }
  return base / "hanjadb" / "user.dic";
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

// Nothing to do: POSIX streams do not translate line ends.
void UseBinaryStandardStreams() {}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

}  // namespace hanjadb::tool
