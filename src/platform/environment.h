// Settings from the process's environment, read so that a program running with more privileges
// than the user who started it (setuid, setgid, file capabilities) is never steered by them.

#ifndef HANJADB_PLATFORM_ENVIRONMENT_H_
#define HANJADB_PLATFORM_ENVIRONMENT_H_

namespace hanjadb::platform {

// The value of the environment variable name, or null when it is unset or when the process runs
// in secure execution (see SecureExecution): then every setting counts as unset, and only the
// built-in defaults apply. The text stays valid until the environment changes. (Windows, which
// has no such mode, answers as getenv does.)
const char* Setting(const char* name);

// Whether the process runs in secure execution: the kernel said so when it started the program
// (AT_SECURE: a setuid or setgid program, file capabilities, a security module's decision), or a
// test simulates it. Always false on Windows.
bool SecureExecution();

// For tests: makes SecureExecution answer true (and Setting null) until called with false.
void SimulateSecureExecutionForTesting(bool on);

}  // namespace hanjadb::platform

#endif  // HANJADB_PLATFORM_ENVIRONMENT_H_
