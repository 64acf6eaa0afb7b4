/*
 * Answers the questions about the running process from /proc, the environment and isatty; the two
 * stream functions have nothing to do here.
 */
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/process.h"

namespace hanjadb::platform {

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  // /proc/self/exe is a Linux link; without it the result is empty.
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

std::optional<std::string> EnvironmentText(const char* name) {
  const char* v = std::getenv(name);
  // An empty XDG_DATA_HOME thus falls back to HOME below.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::filesystem::path DefaultUserDictionary() {
  std::filesystem::path base;
  // Path names are bytes here: the variables' bytes are the path.
  if (auto xdg = EnvironmentText("XDG_DATA_HOME")) {
    base = std::filesystem::path(*xdg);
  } else if (auto home = EnvironmentText("HOME")) {
    base = std::filesystem::path(*home) / ".local" / "share";
  } else {
    return {};
  }
  // HOME=/home/u alone gives /home/u/.local/share/hanjadb/user.dic.
  return base / "hanjadb" / "user.dic";
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void UseBinaryStandardStreams() {}

void UseUtf8Console() {}

}  // namespace hanjadb::platform
