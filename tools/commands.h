// The hanjadb command line: argument parsing and the commands.

#ifndef HANJADB_TOOLS_COMMANDS_H_
#define HANJADB_TOOLS_COMMANDS_H_

namespace hanjadb::tool {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNo = 1;     // check: damaged; registered: not registered
inline constexpr int kExitError = 2;  // bad arguments or input, a file missing, unreadable,
                                      // damaged or busy, a failed edit or write

// Runs the tool on argc UTF-8 arguments (argv[0] is the program). Writes results to standard
// output and messages to standard error. Returns the exit status.
int RunTool(int argc, char** argv);

}  // namespace hanjadb::tool

#endif  // HANJADB_TOOLS_COMMANDS_H_
