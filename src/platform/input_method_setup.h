// Switching a user's Korean input method (ibus-hangul, fcitx5-hangul) to HanjaDB's hanja backend
// and back, the way a session is configured on Linux:
//
// ibus:   a component folder of our own ($XDG_DATA_HOME/hanjadb/ibus-component) holding links to
//         every system component but hangul.xml, and a hangul.xml that starts the engine through
//         our wrapper (or with the replacement libhangul on its library path); the session
//         setting IBUS_COMPONENT_PATH naming that folder ($XDG_CONFIG_HOME/environment.d/
//         hanjadb.conf), which the ibus daemon must have in its environment.
// fcitx5: an autostart entry ($XDG_CONFIG_HOME/autostart/org.fcitx.Fcitx5.desktop, the name the
//         system's own entry has, so that it takes that one's place) starting fcitx5 through our
//         wrapper, or with the replacement libhangul on its library path.
//
// Enable and Disable are idempotent. What Enable replaces of the user's (an autostart entry or
// environment.d file of the same name) it keeps aside, and Disable puts it back; the folders
// Enable creates, Disable removes when they are empty again. A state file per input method
// ($XDG_DATA_HOME/hanjadb/ime/<name>.state) records this. Running daemons are found through the
// session (ibus: its address files under $XDG_CONFIG_HOME/ibus/bus; fcitx5: the process of this
// user on this session's D-Bus), never by name alone, and restarted with their own command line
// and environment.

#ifndef HANJADB_PLATFORM_INPUT_METHOD_SETUP_H_
#define HANJADB_PLATFORM_INPUT_METHOD_SETUP_H_

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_table.h"

namespace hanjadb::platform {

enum class InputMethod { kIbus, kFcitx5 };

// "ibus", "fcitx5".
const char* InputMethodName(InputMethod im);

// How the engine reaches our hanja functions: a library preloaded by a wrapper, or the
// replacement libhangul.so.1 on its library path.
enum class HanjaLibrary { kPreload, kReplacement };

// Where everything is, for one user.
struct InputMethodPlaces {
  std::filesystem::path home;
  std::filesystem::path configHome;      // $XDG_CONFIG_HOME, else ~/.config
  std::filesystem::path dataHome;        // $XDG_DATA_HOME, else ~/.local/share
  std::string sessionBus;                // $DBUS_SESSION_BUS_ADDRESS ("" when unset)
  std::vector<std::string> environment;  // this process's, for a daemon started afresh

  // Ours, as installed (found by the caller).
  std::filesystem::path ibusWrapper;     // libexec/hanjadb/ibus-engine-hangul-hanjadb
  std::filesystem::path fcitx5Wrapper;   // libexec/hanjadb/fcitx5-hanjadb
  std::filesystem::path replacementDir;  // lib/hanjadb/libhangul (the replacement library)

  // The system's, as Debian installs them.
  std::filesystem::path systemComponents = "/usr/share/ibus/component";
  std::filesystem::path ibusEngine = "/usr/libexec/ibus-engine-hangul";
  std::filesystem::path fcitx5Desktop = "/usr/share/applications/org.fcitx.Fcitx5.desktop";
  std::filesystem::path fcitx5Program = "/usr/bin/fcitx5";
  std::filesystem::path fcitx5HangulAddon = "/usr/share/fcitx5/addon/hangul.conf";

  // home, the XDG folders, the session bus and the environment of this process; the rest as
  // above, our pieces empty.
  static InputMethodPlaces ForThisProcess();
};

// An engine process and the hanja functions it has mapped.
struct EngineProcess {
  int pid = 0;
  std::string program;
  std::string hanjaLibrary;  // the library answering hanja_*: ours, or libhangul; "" none yet
  bool ours = false;         // hanjaLibrary is HanjaDB's
  std::filesystem::path userDictionary;  // the one the engine's environment gives the backend
};

struct InputMethodStatus {
  bool installed = false;  // the system's engine is there
  bool enabled = false;    // our session files are in place
  HanjaLibrary library = HanjaLibrary::kPreload;
  std::vector<std::filesystem::path> files;  // our session files
  std::optional<ProcessInfo> daemon;         // the running ibus-daemon or fcitx5
  bool daemonSwitched = false;  // it runs with our setting (ibus: IBUS_COMPONENT_PATH; fcitx5:
                                // our wrapper's LD_PRELOAD or the replacement's library path)
  std::vector<EngineProcess> engines;
};

class InputMethodSetup {
 public:
  explicit InputMethodSetup(InputMethodPlaces places) : places_(std::move(places)) {}

  // Each returns "" on success, else why nothing (or, for a failed restart, nothing more)
  // changed; *done gets one line for each thing it did.
  std::string Enable(InputMethod im, HanjaLibrary library, std::vector<std::string>* done);
  std::string Disable(InputMethod im, std::vector<std::string>* done);
  // Restarts the session's running daemon so that it takes the present setting (enabled or
  // not). Nothing to do when none runs.
  std::string Restart(InputMethod im, std::vector<std::string>* done);

  InputMethodStatus Status(InputMethod im) const;

  // Our session files.
  std::filesystem::path ComponentFolder() const;
  std::filesystem::path EnvironmentFile() const;
  std::filesystem::path AutostartFile() const;
  std::filesystem::path StateFile(InputMethod im) const;

 private:
  struct State;
  std::optional<State> ReadState(InputMethod im) const;
  std::string WriteState(InputMethod im, const State& state) const;
  std::string EnableIbus(HanjaLibrary library, State* state, std::vector<std::string>* done);
  std::string EnableFcitx5(HanjaLibrary library, State* state, std::vector<std::string>* done);
  std::string IbusExecLine(HanjaLibrary library) const;
  std::string Fcitx5ExecProgram(HanjaLibrary library) const;
  std::optional<ProcessInfo> FindDaemon(InputMethod im) const;
  std::vector<std::string> Fcitx5Environment(std::vector<std::string> env, bool enabled,
                                             HanjaLibrary library) const;

  InputMethodPlaces places_;
};

}  // namespace hanjadb::platform

#endif  // HANJADB_PLATFORM_INPUT_METHOD_SETUP_H_
