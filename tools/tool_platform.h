// What the tool needs from the operating system beyond files: its own location, environment
// variables, and whether a stream is a terminal. Implemented once per platform.

#ifndef HANJADB_TOOLS_TOOL_PLATFORM_H_
#define HANJADB_TOOLS_TOOL_PLATFORM_H_

#include <filesystem>
#include <optional>
#include <string>

namespace hanjadb::tool {

// The running executable's path; empty when it cannot be found.
std::filesystem::path ExecutablePath();

// The value of the environment variable name, as UTF-8; nullopt when unset or empty.
std::optional<std::string> Environment(const char* name);

// Where the user dictionary lives by default: $XDG_DATA_HOME/hanjadb/user.dic (falling back to
// ~/.local/share) on POSIX systems, %APPDATA%\HanjaDB\user.dic on Windows. Empty when neither
// the variable nor a home directory is known.
std::filesystem::path DefaultUserDictionary();

// Whether standard error is a terminal (progress is shown only then).
bool StderrIsTerminal();

// Makes standard input and output carry bytes as they are (Windows: no line-end translation).
void UseBinaryStandardStreams();

// The process id, for names of temporary files.
unsigned long ProcessId();

}  // namespace hanjadb::tool

#endif  // HANJADB_TOOLS_TOOL_PLATFORM_H_
