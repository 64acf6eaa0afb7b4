// Entry point of the hanjadb tool. On Windows the arguments arrive as UTF-16 (wmain) and are
// passed on as UTF-8, and the console is switched to UTF-8 output.

#include <string>
#include <vector>

#include "commands.h"

#ifdef _WIN32
#include "platform/process.h"
#include "text.h"

int wmain(int argc, wchar_t** argv) {
  hanjadb::platform::UseUtf8Console();
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    std::wstring w(argv[i]);
    args.push_back(hanjadb::tool::ToUtf8(std::u16string(w.begin(), w.end())));
  }
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return hanjadb::tool::RunTool(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return hanjadb::tool::RunTool(argc, argv); }
#endif
