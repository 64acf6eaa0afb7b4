// What a program (the tool) needs from the operating system beyond files: its own location, its
// environment, the user's data folder, and its standard streams. Implemented once per platform.

#ifndef HANJADB_PLATFORM_PROCESS_H_
#define HANJADB_PLATFORM_PROCESS_H_

#include <filesystem>
#include <optional>
#include <string>

namespace hanjadb::platform {

// The running executable's path; empty when it cannot be found.
std::filesystem::path ExecutablePath();

// The value of the environment variable name, as UTF-8; nullopt when unset or empty. (A setting
// that must not steer a privileged program is read through Setting in environment.h instead.)
std::optional<std::string> EnvironmentText(const char* name);

// Where the user dictionary lives by default: $XDG_DATA_HOME/hanjadb/user.dic (falling back to
// ~/.local/share) on POSIX systems, %APPDATA%\HanjaDB\user.dic on Windows. Empty when neither
// the variable nor a home directory is known.
std::filesystem::path DefaultUserDictionary();

// Whether standard error is a terminal (progress is shown only then).
bool StderrIsTerminal();

// Makes standard input and output carry bytes as they are (Windows: no line-end translation).
void UseBinaryStandardStreams();

// Makes the console show UTF-8 output as text (Windows; elsewhere the terminal's own affair).
void UseUtf8Console();

}  // namespace hanjadb::platform

#endif  // HANJADB_PLATFORM_PROCESS_H_
