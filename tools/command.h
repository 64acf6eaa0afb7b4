// One command of the hanjadb tool, as the table in commands.cpp holds them.

#ifndef HANJADB_TOOLS_COMMAND_H_
#define HANJADB_TOOLS_COMMAND_H_

#include <memory>

#include "CLI/CLI.hpp"
#include "tool_support.h"

namespace hanjadb::tool {

// One command of the tool: its arguments and options (Define) and what it does (Run). The
// settings are parsed before Run is called.
class Command {
 public:
  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  virtual ~Command() = default;

  virtual const char* Name() const = 0;
  virtual const char* Help() const = 0;
  virtual void Define(CLI::App& app) = 0;
  virtual int Run(const Settings& s) = 0;
};

// hanjadb ime (Linux): the input methods switched to the hanja backend and back
// (ime_command.cpp).
std::unique_ptr<Command> MakeImeCommand();

}  // namespace hanjadb::tool

#endif  // HANJADB_TOOLS_COMMAND_H_
