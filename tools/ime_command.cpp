// hanjadb ime enable|disable|status [ibus|fcitx5]: the user's Korean input method switched to
// HanjaDB's hanja backend and back (platform::InputMethodSetup does the work).

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "commands.h"
#include "platform/input_method_setup.h"
#include "text.h"
#include "platform/process.h"
#include "tool_support.h"

namespace hanjadb::tool {

namespace {

namespace fs = std::filesystem;
using platform::HanjaLibrary;
using platform::InputMethod;
using platform::InputMethodSetup;

// The error_code overload keeps a failed lookup from throwing: a path that cannot be examined
// counts as absent.
bool Present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Our wrappers and replacement library: where the install put them relative to the tool
// (HANJADB_BIN_TO_LIBEXEC, HANJADB_BIN_TO_LIB), else where a build tree has them (the tool in
// <build>/tools).
platform::InputMethodPlaces Places() {
  // These defaults stay in force when neither layout below holds the fcitx5 wrapper.
  platform::InputMethodPlaces p = platform::InputMethodPlaces::ForThisProcess();
  fs::path bin = platform::ExecutablePath().parent_path();
  struct Layout {
    fs::path libexec, lib;
  };
  const Layout layouts[] = {{bin / HANJADB_BIN_TO_LIBEXEC / "hanjadb", bin / HANJADB_BIN_TO_LIB},
                            {bin / ".." / "libexec" / "hanjadb", bin / ".." / "lib"}};
  // The fcitx5 wrapper alone decides whether a layout counts; the ibus wrapper and the library
  // folder are then taken from the same layout without a check of their own. The first match wins,
  // so installed files come before those of a build tree.
  for (const Layout& l : layouts) {
    if (!Present(l.libexec / "fcitx5-hanjadb")) continue;
    // The ".." parts are resolved here: without links on the way, /b/tools/../libexec/hanjadb
    // becomes /b/libexec/hanjadb. The weak form also accepts a path whose last parts do not exist.
    p.ibusWrapper = fs::weakly_canonical(l.libexec / "ibus-engine-hangul-hanjadb");
    p.fcitx5Wrapper = fs::weakly_canonical(l.libexec / "fcitx5-hanjadb");
    p.replacementDir = fs::weakly_canonical(l.lib / "hanjadb" / "libhangul");
    break;
  }
  return p;
}

// Define binds the command line options to the members and Run reads them, so parsing must come
// between the two, and the object must stay alive and in place while the parser holds references
// to its fields.
class ImeCommand : public Command {
 public:
  const char* Name() const override { return "ime"; }
  const char* Help() const override {
    return "switch ibus-hangul or fcitx5-hangul to the user dictionary and back";
  }
  void Define(CLI::App& app) override {
    app.add_option("ACTION", action_,
                   "enable: the session files that start the engine with HanjaDB's hanja "
                   "functions; disable: back as before; status: what runs and what it has mapped")
        ->required()
        ->check(CLI::IsMember({"enable", "disable", "status"}));
    app.add_option("INPUT_METHOD", names_, "ibus or fcitx5 (default: each one installed)")
        ->check(CLI::IsMember({"ibus", "fcitx5"}));
    app.add_flag("--restart", restart_,
                 "restart the session's running daemon so that it takes the change now");
    app.add_flag("--replacement", replacement_,
                 "enable: put the replacement libhangul.so.1 on the engine's library path "
                 "instead of preloading HanjaDB's library");
  }

  // Settles which input methods are meant, then either prints their status or changes them one
  // after another. The first failure ends the command: methods handled before it stay changed, and
  // later ones are not touched.
  int Run(const Settings& s) override {
    InputMethodSetup setup(Places());
    std::vector<InputMethod> ims;
    for (const std::string& n : names_) {
      // The IsMember check in Define lets only two names through, so whatever is not "ibus" is
      // fcitx5.
      ims.push_back(n == "ibus" ? InputMethod::kIbus : InputMethod::kFcitx5);
    }
    if (ims.empty()) {
      for (InputMethod im : {InputMethod::kIbus, InputMethod::kFcitx5}) {
        // With no name given, enable takes just the installed methods, while disable and status
        // take both. A method no longer reported as installed can thus still be switched back.
        if (action_ != "enable" || setup.Status(im).installed) ims.push_back(im);
      }
      if (ims.empty()) Fail("neither ibus-hangul nor fcitx5-hangul is installed");
    }
    if (action_ == "status") {
      for (InputMethod im : ims) PrintStatus(setup, im);
      std::cout << "user dictionary (hanjadb's): " << PathText(UserPath(s)) << "\n";
      return kExitOk;
    }
    for (InputMethod im : ims) {
      std::vector<std::string> done;
      std::string why =
          action_ == "enable"
              ? setup.Enable(im, replacement_ ? HanjaLibrary::kReplacement : HanjaLibrary::kPreload,
                             &done)
              : setup.Disable(im, &done);
      // An empty why means success, so the daemon is restarted only after the switch itself
      // worked.
      if (why.empty() && restart_) why = setup.Restart(im, &done);
      // The lines in done are printed on failure too, so that the user sees what was reported
      // before the error.
      for (const std::string& line : done) std::cout << line << "\n";
      if (!why.empty()) {
        // Fail writes to standard error and throws, so the lines above are flushed first to appear
        // ahead of its message.
        FlushStandardOutput();
        Fail(std::string(platform::InputMethodName(im)) + ": " + why);
      }
      // The status is asked for again after the change; the hint is of use only when a daemon is
      // running and was not restarted.
      if (!restart_ && setup.Status(im).daemon) {
        std::cout << platform::InputMethodName(im)
                  << ": the running daemon keeps its setting until it restarts (--restart)\n";
      }
    }
    return kExitOk;
  }

 private:
  static void PrintStatus(const InputMethodSetup& setup, InputMethod im) {
    const char* name = platform::InputMethodName(im);
    platform::InputMethodStatus st = setup.Status(im);
    std::cout << name << ": "
              << (!st.installed ? "not installed"
                  : st.enabled  ? (st.library == HanjaLibrary::kReplacement
                                       ? "enabled (replacement libhangul.so.1)"
                                       : "enabled (preloaded library)")
                                : "not enabled")
              << "\n";
    for (const fs::path& f : st.files) std::cout << "  file: " << PathText(f) << "\n";
    // Everything below reads st.daemon, so this branch has to return when there is none.
    if (!st.daemon) {
      std::cout << "  " << (im == InputMethod::kIbus ? "ibus-daemon" : "fcitx5")
                << ": not running in this session\n";
      return;
    }
    std::cout << "  " << (im == InputMethod::kIbus ? "ibus-daemon " : "fcitx5 ") << st.daemon->pid
              << ": " << (st.daemonSwitched ? "with" : "without") << " HanjaDB's setting\n";
    if (st.engines.empty()) {
      std::cout << "  engine: not started yet (it starts at the first Korean input)\n";
    }
    for (const platform::EngineProcess& e : st.engines) {
      std::cout << "  engine " << e.pid << " (" << e.program << "): ";
      if (e.hanjaLibrary.empty()) {
        std::cout << "no hanja library mapped yet\n";
      } else {
        std::cout << "hanja from " << (e.ours ? "HanjaDB" : "libhangul") << ": " << e.hanjaLibrary
                  << "\n";
      }
      // This is the path reported for the engine process; Run prints the tool's own separately,
      // since the two can differ.
      if (e.ours) {
        std::cout << "    user dictionary: " << PathText(e.userDictionary)
                  << (Present(e.userDictionary) ? "" : " (not created yet)") << "\n";
      }
    }
  }

  std::string action_;
  // Empty means that Run chooses the methods itself.
  std::vector<std::string> names_;
  bool restart_ = false;
  bool replacement_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeImeCommand() { return std::make_unique<ImeCommand>(); }

}  // namespace hanjadb::tool
