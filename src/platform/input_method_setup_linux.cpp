/*
 * Writes, removes and inspects the session files that make ibus or fcitx5 start their hangul
 * engine with HanjaDB's hanja library, and restarts the running daemon to match. Enable checks
 * that the pieces exist, loads the earlier State, lets EnableIbus or EnableFcitx5 add to it, and
 * stores it again even after a failure; Disable reads it to undo the changes. Restart and Status
 * take the presence of the state file as "enabled", so Enable or Disable must run before a Restart
 * meant to apply it. Files are recognised as ours by a marker in their text. Errors travel as
 * strings, "" meaning success.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/input_method_setup.h"

extern char** environ;

namespace hanjadb::platform {

namespace fs = std::filesystem;

namespace {

// IsOurs looks for this text anywhere in a file. If it changes, files written earlier count as the
// user's: Enable would move them aside and Disable would leave them in place.
constexpr const char* kMarker = "Written by hanjadb ime enable";
// Restart uses this twice, for the old daemon to go and then for the new one to appear, so it can
// wait about 20 s in total. Its messages spell out "10 s" and must change together with this
// value.
constexpr std::chrono::milliseconds kRestartTimeout{10000};

// False when the file cannot be opened, in which case *out keeps its old value; an empty file
// gives true and "".
bool ReadText(const fs::path& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A missing or unreadable file also gives false, so callers that want to know whether a file is
// the user's ask Exists first.
bool IsOurs(const fs::path& path) {
  std::string text;
  return ReadText(path, &text) && text.find(kMarker) != std::string::npos;
}

// The link itself is examined, not its target, so a dangling symbolic link exists here and is
// neither overlooked nor overwritten as if the place were free. A path whose status cannot be read
// counts as absent.
bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Writes text to path through a temporary beside it, unless path holds text already. Whether it
// wrote; *why is set on failure.
bool WriteIfDifferent(const fs::path& path, const std::string& text, std::string* why) {
  std::string present;
  // False here means nothing to do, while false further down means failure. The two differ only in
  // whether *why was set, so callers pass an empty string and look at it afterwards.
  if (ReadText(path, &present) && present == text) return false;
  // The temporary lies in the same folder so that the rename stays within one filesystem and swaps
  // the file in a single step: a reader sees the old text or the new, not half of it.
  fs::path temporary = path;
  temporary += ".hanjadb-new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed by hand before the test, because an error in flushing the buffered text (a full disk,
    // say) shows in the stream's state only then; the destructor would swallow it.
    out.close();
    if (!out) {
      *why = "cannot write " + temporary.string();
      std::error_code ec;
      fs::remove(temporary, ec);
      return false;
    }
  }
  std::error_code ec;
  // Mode 0644, whatever umask the command was run under.
  fs::permissions(temporary,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read,
                  ec);
  fs::rename(temporary, path, ec);
  if (ec) {
    *why = "cannot write " + path.string() + ": " + ec.message();
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

// Enough for text between two tags, which is where EnableIbus puts it; quotes are left as they
// are, so the result is not fit for an attribute value.
std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// A word of a desktop entry's Exec line, quoted when it needs to be.
std::string ExecWord(const std::string& word) {
  // A percent sign is not in this set, so field codes such as %u taken from an existing Exec line
  // pass through unchanged.
  if (word.find_first_of(" \t\"'\\$`") == std::string::npos) return word;
  std::string out = "\"";
  for (char c : word) {
    // These four keep a special meaning inside double quotes. ExecWords takes the backslashes out
    // again, so a quoted word survives being read and rewritten.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The words of a desktop entry's Exec value (double quotes and backslashes as the freedesktop.org
// desktop-entry format has them).
std::vector<std::string> ExecWords(const std::string& value) {
  std::vector<std::string> words;
  std::string word;
  // inWord is kept apart from word being non-empty, so that "" counts as an empty word. Quotes may
  // also open or close in the middle of a word: fcitx5 "a b"c gives the two words fcitx5 and a bc.
  bool inWord = false, quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (quoted) {
      // Inside quotes a backslash makes the next character literal, whichever it is; outside
      // quotes it is an ordinary character. A quote left open runs to the end of the value and its
      // word still counts.
      if (c == '\\' && i + 1 < value.size()) {
        word += value[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '"') {
      quoted = inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// The entries of a colon-separated list without those matching drop.
template <typename Drop>
std::string FilteredList(const std::string& list, Drop drop) {
  // With IsReplacementDir, "/a:/x/hanjadb/libhangul:/b" becomes "/a:/b". Empty entries are dropped
  // as well, and the separator is added only before a second or later entry, so the result has no
  // stray colons.
  std::string out;
  std::size_t start = 0;
  // The bound includes list.size() so that an entry after the last colon is handled too; start
  // then becomes size + 1, which ends the loop.
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(start, end - start);
    if (!entry.empty() && !drop(entry)) out += (out.empty() ? "" : ":") + entry;
    start = end + 1;
  }
  return out;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  // The length test comes first because the subtraction is unsigned and would wrap for an s
  // shorter than tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The leading slash demands a whole file name: a library whose name merely ends the same way does
// not match.
bool IsOurPreload(const std::string& path) { return EndsWith(path, "/libhanjadb-hangul.so"); }

// Trailing slashes are ignored, and the folder is judged by its last two components rather than
// compared with places_.replacementDir, so a setting left from an installation under another
// prefix is recognised too.
bool IsReplacementDir(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return EndsWith(d, "/hanjadb/libhangul");
}

// The command line without the options that restarting sets itself: flags (letters of flags,
// also inside combined short options such as -drx) and the options with a value named in
// valued (short letter, long name).
std::vector<std::string> WithoutOptions(const std::vector<std::string>& arguments,
                                        const std::string& flagLetters,
                                        const std::set<std::string>& longFlags, char valuedLetter,
                                        const std::string& valuedLong) {
  // Starts at 1 because the caller supplies the program itself. With the ibus settings (flags d
  // and r, valued t and --cache), "-drx" becomes "-x", "-t auto" disappears with its value, and
  // "-xtauto" becomes "-x".
  std::vector<std::string> out;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (longFlags.count(a)) continue;
    // The form with the value as a separate word: the extra step skips the value. An empty
    // valuedLong means there is no such option; without that test an empty argument would match it
    // here and swallow the word after it.
    if (!valuedLong.empty() && a == valuedLong) {
      ++i;
      continue;
    }
    if (!valuedLong.empty() && a.rfind(valuedLong + "=", 0) == 0) continue;
    // Combined short options are taken apart letter by letter. A lone "-" and words starting with
    // "--" do not come in here and are passed on whole.
    if (a.size() > 1 && a[0] == '-' && a[1] != '-') {
      std::string kept = "-";
      bool skipNext = false;
      for (std::size_t j = 1; j < a.size(); ++j) {
        if (valuedLetter != 0 && a[j] == valuedLetter) {
          // If the letter ends the word, its value is the next argument, which must go too;
          // otherwise the value is the rest of this word and the next argument stays.
          skipNext = j + 1 == a.size();
          break;  // the rest of the word is its value
        }
        if (flagLetters.find(a[j]) == std::string::npos) kept += a[j];
      }
      // When each letter was dropped only the "-" is left, and passing that on would hand the
      // daemon a stray argument.
      if (kept.size() > 1) out.push_back(kept);
      if (skipNext) ++i;
      continue;
    }
    out.push_back(a);
  }
  return out;
}

// The user dictionary the backend opens under environment (as the backend chooses it).
fs::path UserDictionaryOf(const std::vector<std::string>& environment) {
  // A variable set to nothing counts as unset and the next one is tried; with none of the three
  // the path is empty. The environment is that of the engine's process, which may differ from the
  // one this command runs in.
  if (auto user = EnvironmentValue(environment, "HANJADB_USER"); user && !user->empty()) {
    return *user;
  }
  if (auto data = EnvironmentValue(environment, "XDG_DATA_HOME"); data && !data->empty()) {
    return fs::path(*data) / "hanjadb" / "user.dic";
  }
  if (auto home = EnvironmentValue(environment, "HOME"); home && !home->empty()) {
    return fs::path(*home) / ".local" / "share" / "hanjadb" / "user.dic";
  }
  return {};
}

// The library answering hanja_* in a process: ours when it has mapped it, else libhangul.
EngineProcess EngineOf(const ProcessInfo& p) {
  EngineProcess e;
  e.pid = p.pid;
  e.program = p.program;
  e.userDictionary = UserDictionaryOf(p.environment);
  // Only remembered while the search goes on: with the preload both libraries can be mapped, and
  // ours decides the answer in whatever order the files are listed.
  std::string libhangul;
  for (const std::string& file : ProcessTable::MappedFiles(p.pid)) {
    std::string name = fs::path(file).filename().string();
    // The replacement has the same file name as the system's library, so its folder tells them
    // apart. The name is compared as a prefix to accept a longer version, such as
    // libhangul.so.1.1.0.
    if (name == "libhanjadb-hangul.so" ||
        (name.rfind("libhangul.so.1", 0) == 0 && IsReplacementDir(fs::path(file).parent_path()))) {
      e.hanjaLibrary = file;
      e.ours = true;
      return e;
    }
    if (name.rfind("libhangul.so.1", 0) == 0) libhangul = file;
  }
  // Stays "" when neither library is mapped yet.
  e.hanjaLibrary = libhangul;
  return e;
}

// Creates path's missing folders, recording each in *created.
std::string MakeFolders(const fs::path& path, std::vector<fs::path>* created) {
  std::vector<fs::path> missing;
  // Climbs from path to the nearest folder that exists, collecting the missing ones innermost
  // first; the root is its own parent, so the test below ends the climb there.
  for (fs::path p = path; !p.empty() && !Exists(p); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  // Reversed, so that a parent is made before its child: with ~/.config missing, .config comes
  // before .config/environment.d. Each is recorded as soon as it is made, so a failure halfway
  // still leaves the earlier ones in *created for Disable.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    std::error_code ec;
    fs::create_directory(*it, ec);
    if (ec) return "cannot create " + it->string() + ": " + ec.message();
    created->push_back(*it);
  }
  return "";
}

}  // namespace

// These names are also part of the state file's name, so changing one would make an existing setup
// look as if it were not enabled.
const char* InputMethodName(InputMethod im) { return im == InputMethod::kIbus ? "ibus" : "fcitx5"; }

InputMethodPlaces InputMethodPlaces::ForThisProcess() {
  InputMethodPlaces p;
  // Unset and empty come out alike, so an empty XDG_CONFIG_HOME also falls back to .config under
  // the home folder.
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v == nullptr ? "" : v;
  };
  p.home = env("HOME");
  std::string config = env("XDG_CONFIG_HOME"), data = env("XDG_DATA_HOME");
  p.configHome = !config.empty() ? fs::path(config) : p.home / ".config";
  p.dataHome = !data.empty() ? fs::path(data) : p.home / ".local" / "share";
  p.sessionBus = env("DBUS_SESSION_BUS_ADDRESS");
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) p.environment.push_back(*e);
  return p;
}

// What Enable did that Disable undoes: the folders it created and the user's files it kept
// aside (original path, where it lies meanwhile).
struct InputMethodSetup::State {
  // Restart and Status read this back to know in which of the two ways the engine was set up.
  HanjaLibrary library = HanjaLibrary::kPreload;
  // Grows over repeated Enable calls, since each begins with the state stored before.
  std::vector<fs::path> created;
  std::vector<std::pair<fs::path, fs::path>> saved;
};

fs::path InputMethodSetup::ComponentFolder() const {
  // EnableIbus deletes entries it does not know from this folder and Disable deletes it whole, so
  // nothing else may be stored in it.
  return places_.dataHome / "hanjadb" / "ibus-component";
}
fs::path InputMethodSetup::EnvironmentFile() const {
  return places_.configHome / "environment.d" / "hanjadb.conf";
}
fs::path InputMethodSetup::AutostartFile() const {
  return places_.configHome / "autostart" / places_.fcitx5Desktop.filename();
}
fs::path InputMethodSetup::StateFile(InputMethod im) const {
  // The folder of this file also holds the user's files that Enable moves aside.
  return places_.dataHome / "hanjadb" / "ime" / (std::string(InputMethodName(im)) + ".state");
}

std::optional<InputMethodSetup::State> InputMethodSetup::ReadState(InputMethod im) const {
  std::ifstream in(StateFile(im));
  // No file means not enabled. A file that is there gives a State even if no line in it is
  // understood, with the preload library and empty lists.
  if (!in) return std::nullopt;
  State s;
  std::string line;
  while (std::getline(in, line)) {
    std::size_t tab = line.find('\t');
    // Passes over the marker line at the top, which has no tab. The other lines are a kind, a tab
    // and the rest; for "saved" the rest is the original path, a tab and the path where it is
    // kept.
    if (tab == std::string::npos) continue;
    std::string kind = line.substr(0, tab), rest = line.substr(tab + 1);
    if (kind == "library") {
      s.library = rest == "replacement" ? HanjaLibrary::kReplacement : HanjaLibrary::kPreload;
    } else if (kind == "created") {
      s.created.push_back(rest);
    } else if (kind == "saved") {
      std::size_t second = rest.find('\t');
      if (second != std::string::npos) {
        s.saved.emplace_back(rest.substr(0, second), rest.substr(second + 1));
      }
    }
  }
  return s;
}

std::string InputMethodSetup::WriteState(InputMethod im, const State& s) const {
  std::ostringstream out;
  out << "# " << kMarker << " " << InputMethodName(im) << ": what hanjadb ime disable undoes.\n";
  out << "library\t" << (s.library == HanjaLibrary::kReplacement ? "replacement" : "preload")
      << "\n";
  for (const fs::path& p : s.created) out << "created\t" << p.string() << "\n";
  for (const auto& [original, kept] : s.saved) {
    out << "saved\t" << original.string() << "\t" << kept.string() << "\n";
  }
  std::string why;
  // The result is ignored because an unchanged file is a success too; only why tells of a failure.
  // The folder must exist already, which Enable sees to before it calls this.
  WriteIfDifferent(StateFile(im), out.str(), &why);
  return why;
}

std::string InputMethodSetup::IbusExecLine(HanjaLibrary library) const {
  if (library == HanjaLibrary::kReplacement) {
    // The variable is set through env for the engine's process alone, so the ibus daemon and its
    // other engines keep the system's library path.
    return "/usr/bin/env LD_LIBRARY_PATH=" + places_.replacementDir.string() + " " +
           places_.ibusEngine.string() + " --ibus";
  }
  return places_.ibusWrapper.string() + " --ibus";
}

std::string InputMethodSetup::Fcitx5ExecProgram(HanjaLibrary library) const {
  if (library == HanjaLibrary::kReplacement) {
    // The result is finished Exec text, already quoted and possibly several words long; passing it
    // through ExecWord again would turn it into one word.
    return "env LD_LIBRARY_PATH=" + ExecWord(places_.replacementDir.string()) + " " +
           ExecWord(places_.fcitx5Program.string());
  }
  return ExecWord(places_.fcitx5Wrapper.string());
}

std::string InputMethodSetup::Enable(InputMethod im, HanjaLibrary library,
                                     std::vector<std::string>* done) {
  // Without it the fallback folders would be relative paths, and the files would land under the
  // current directory.
  if (places_.home.empty()) return "HOME is not set";
  // The one piece this choice depends on: the replacement library serves both input methods, while
  // each has a wrapper of its own. An empty path means the caller found none.
  fs::path ours = library == HanjaLibrary::kReplacement
                      ? places_.replacementDir / "libhangul.so.1"
                      : (im == InputMethod::kIbus ? places_.ibusWrapper : places_.fcitx5Wrapper);
  if (ours.empty() || !Exists(ours)) {
    return "HanjaDB's " +
           std::string(library == HanjaLibrary::kReplacement ? "replacement libhangul.so.1"
                                                             : "wrapper") +
           " is not installed" + (ours.empty() ? "" : " (" + ours.string() + ")");
  }
  // Nothing is written unless the input method is there to switch.
  if (im == InputMethod::kIbus &&
      (!Exists(places_.ibusEngine) || !Exists(places_.systemComponents / "hangul.xml"))) {
    return "ibus-hangul is not installed (no " + places_.ibusEngine.string() + ")";
  }
  if (im == InputMethod::kFcitx5 &&
      (!Exists(places_.fcitx5Program) || !Exists(places_.fcitx5HangulAddon))) {
    return "fcitx5-hangul is not installed (no " + places_.fcitx5HangulAddon.string() + ")";
  }
  std::optional<State> previous = ReadState(im);
  // Continues from the earlier record rather than a blank one. Otherwise a second Enable would
  // forget the folders and saved files of the first, and Disable could not put the user's file
  // back.
  State state = previous.value_or(State{});
  state.library = library;
  std::string why = MakeFolders(StateFile(im).parent_path(), &state.created);
  if (why.empty()) {
    why = im == InputMethod::kIbus ? EnableIbus(library, &state, done)
                                   : EnableFcitx5(library, &state, done);
  }
  // Recorded even after a failure, so that disable undoes what was done.
  std::string stateWhy = WriteState(im, state);
  if (!why.empty()) return why;
  if (!stateWhy.empty()) return stateWhy;
  // An empty list stands for "nothing had to be written", so this message relies on the caller
  // handing in an empty vector.
  if (done->empty()) {
    done->push_back(std::string(InputMethodName(im)) + ": already enabled");
  }
  return "";
}

// The component folder is filled before the environment file is written, so that the file does not
// point ibus to a folder still missing its components.
std::string InputMethodSetup::EnableIbus(HanjaLibrary library, State* state,
                                         std::vector<std::string>* done) {
  fs::path systemHangul = places_.systemComponents / "hangul.xml";
  std::string xml;
  if (!ReadText(systemHangul, &xml)) return "cannot read " + systemHangul.string();
  // The system's component file with its engine started our way.
  std::size_t open = xml.find("<exec>"), close = xml.find("</exec>");
  // Also rules out a closing tag before the opening one, for which the length computed below would
  // wrap.
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return systemHangul.string() + " has no <exec> element";
  }
  // 6 is the length of the opening exec tag, so only the text between the tags is replaced.
  xml.replace(open + 6, close - open - 6, XmlEscaped(IbusExecLine(library)));
  // An XML declaration must stay first in the file, so the marker comment goes right after it, or
  // at the very start when there is none. The search runs backwards from the exec element, whose
  // position the replacement did not move.
  std::size_t declaration = xml.rfind("?>", open);
  std::size_t at = declaration == std::string::npos ? 0 : declaration + 2;
  xml.insert(at, std::string(at == 0 ? "" : "\n") + "<!-- " + kMarker +
                     " ibus: the system's hangul component, its engine started with HanjaDB's "
                     "hanja backend. -->" +
                     (at == 0 ? "\n" : ""));

  fs::path folder = ComponentFolder();
  std::string why = MakeFolders(folder, &state->created);
  if (!why.empty()) return why;
  // Links to every other system component; the folder is ours alone, so stale entries go.
  std::set<std::string> wanted = {"hangul.xml"};
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(places_.systemComponents, ec)) {
    std::string name = e.path().filename().string();
    // The system's hangul.xml is left out because our version takes its place in this folder.
    if (name == "hangul.xml" || e.path().extension() != ".xml") continue;
    wanted.insert(name);
    fs::path link = folder / name;
    std::error_code lec;
    // A link that is right already is left alone, so a repeated Enable changes nothing. Any other
    // entry of that name has to go first, since a symbolic link cannot be created over an existing
    // one.
    if (fs::is_symlink(link, lec) && fs::read_symlink(link, lec) == e.path()) continue;
    fs::remove(link, lec);
    fs::create_symlink(e.path(), link, lec);
    if (lec) return "cannot link " + link.string() + ": " + lec.message();
  }
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    if (!wanted.count(e.path().filename().string())) {
      std::error_code rec;
      fs::remove_all(e.path(), rec);
    }
  }
  bool wroteComponent = WriteIfDifferent(folder / "hangul.xml", xml, &why);
  if (!why.empty()) return why;
  if (wroteComponent) {
    done->push_back("wrote " + (folder / "hangul.xml").string() +
                    " (the engine: " + IbusExecLine(library) + ")");
  }

  fs::path env = EnvironmentFile();
  why = MakeFolders(env.parent_path(), &state->created);
  if (!why.empty()) return why;
  // On a second Enable the file carries the marker and is not moved, so our own text is not
  // mistaken for something to restore later.
  if (Exists(env) && !IsOurs(env)) {
    // Kept in the state folder, outside environment.d, where a file ending in .conf would still be
    // read.
    fs::path kept = StateFile(InputMethod::kIbus).parent_path() / "saved-hanjadb.conf";
    std::error_code rec;
    fs::rename(env, kept, rec);
    if (rec) return "cannot keep " + env.string() + " aside: " + rec.message();
    // Recorded directly after the move, so that Enable stores it even if a later step fails and
    // Disable can still bring the file back.
    state->saved.emplace_back(env, kept);
    done->push_back("kept the present " + env.string() + " aside (disable puts it back)");
  }
  // environment.d is read when the user's systemd instance starts, so this serves later logins; a
  // daemon already running gets the variable from Restart.
  std::string line =
      "# " + std::string(kMarker) +
      " ibus; hanjadb ime disable ibus removes it.\nIBUS_COMPONENT_PATH=" + folder.string() + "\n";
  if (WriteIfDifferent(env, line, &why)) {
    done->push_back("wrote " + env.string() + " (IBUS_COMPONENT_PATH for the next login)");
  }
  return why;
}

std::string InputMethodSetup::EnableFcitx5(HanjaLibrary library, State* state,
                                           std::vector<std::string>* done) {
  fs::path autostart = AutostartFile();
  std::string why = MakeFolders(autostart.parent_path(), &state->created);
  if (!why.empty()) return why;
  // Based on the user's own entry when there is one (kept aside), else on the system's.
  fs::path base = places_.fcitx5Desktop;
  if (Exists(autostart) && !IsOurs(autostart)) {
    fs::path kept = StateFile(InputMethod::kFcitx5).parent_path() / "saved-autostart.desktop";
    std::error_code ec;
    fs::rename(autostart, kept, ec);
    if (ec) return "cannot keep " + autostart.string() + " aside: " + ec.message();
    state->saved.emplace_back(autostart, kept);
    done->push_back("kept the present " + autostart.string() + " aside (disable puts it back)");
  }
  // Searches the whole record, not just this run's move: on a second Enable the autostart entry is
  // ours and stays in place, yet the new one must again be built from the user's kept entry and
  // not from the system's.
  for (const auto& [original, kept] : state->saved) {
    if (original == autostart) base = kept;
  }
  std::string desktop;
  if (!ReadText(base, &desktop)) return "cannot read " + base.string();
  std::istringstream in(desktop);
  std::ostringstream out;
  out << "# " << kMarker << " fcitx5; hanjadb ime disable fcitx5 removes it.\n";
  std::string line;
  bool inEntry = false, execDone = false;
  while (std::getline(in, line)) {
    // Lines with the marker in the base are dropped, leaving the one written above.
    if (line.find(kMarker) != std::string::npos) continue;
    // Only the main group's Exec line is changed; those of other groups, such as desktop actions,
    // are copied as they are.
    if (!line.empty() && line[0] == '[') inEntry = line == "[Desktop Entry]";
    if (inEntry && !execDone && line.rfind("Exec=", 0) == 0) {
      // The program replaced, its arguments kept; -r replaces an fcitx5 the session started
      // before this entry.
      std::vector<std::string> words = ExecWords(line.substr(5));
      // Word 0, the old program, is dropped and the rest kept: with a wrapper at
      // /opt/fcitx5-hanjadb, "Exec=/usr/bin/fcitx5 -d" becomes "Exec=/opt/fcitx5-hanjadb -d -r".
      std::string exec = "Exec=" + Fcitx5ExecProgram(library);
      bool replace = false;
      for (std::size_t i = 1; i < words.size(); ++i) {
        replace = replace || words[i] == "-r" || words[i] == "--replace";
        exec += " " + ExecWord(words[i]);
      }
      if (!replace) exec += " -r";
      out << exec << "\n";
      execDone = true;
      continue;
    }
    out << line << "\n";
  }
  // No entry has been written at this point, but the user's own may have been moved already; the
  // state Enable stores lets Disable return it.
  if (!execDone) return base.string() + " has no Exec line";
  if (WriteIfDifferent(autostart, out.str(), &why)) {
    done->push_back("wrote " + autostart.string() + " (fcitx5 " +
                    (library == HanjaLibrary::kReplacement ? "with the replacement libhangul"
                                                           : "through the wrapper") +
                    " at the next login)");
  }
  return why;
}

// The order matters: our files go first to free their names, then the user's files return, then
// the state file goes, and last the folders, which can be removed only once they are empty.
std::string InputMethodSetup::Disable(InputMethod im, std::vector<std::string>* done) {
  std::optional<State> state = ReadState(im);
  std::vector<fs::path> files;
  if (im == InputMethod::kIbus) {
    files = {EnvironmentFile()};
  } else {
    files = {AutostartFile()};
  }
  std::error_code ec;
  for (const fs::path& f : files) {
    // A file of this name without the marker, one the user has put there since, is left alone.
    if (Exists(f) && IsOurs(f)) {
      fs::remove(f, ec);
      if (ec) return "cannot remove " + f.string() + ": " + ec.message();
      done->push_back("removed " + f.string());
    }
  }
  if (im == InputMethod::kIbus && Exists(ComponentFolder())) {
    // Removes the symbolic links themselves and does not follow them, so the system's component
    // files stay.
    fs::remove_all(ComponentFolder(), ec);
    if (ec) return "cannot remove " + ComponentFolder().string() + ": " + ec.message();
    done->push_back("removed " + ComponentFolder().string());
  }
  // Without a record there is nothing to put back and no folder known to be ours; marked files
  // were removed above all the same.
  if (!state) {
    if (done->empty()) done->push_back(std::string(InputMethodName(im)) + ": not enabled");
    return "";
  }
  for (const auto& [original, kept] : state->saved) {
    // A file that has appeared at the original place since then stays, as the rename would
    // silently overwrite it.
    if (Exists(original) || !Exists(kept)) continue;
    fs::rename(kept, original, ec);
    if (ec) return "cannot put " + original.string() + " back: " + ec.message();
    done->push_back("put the earlier " + original.string() + " back");
  }
  // Must precede the folder loop: the state file would keep its own folder from being empty.
  fs::remove(StateFile(im), ec);
  // The folders enable created, deepest first, where nothing else has come into them.
  std::vector<fs::path> created = state->created;
  // Depth is the number of path components: /home/a/.config/autostart has 5 with the root and
  // comes before /home/a/.config with 4, so a child is gone before its parent is tested.
  std::stable_sort(created.begin(), created.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  std::vector<fs::path> kept;
  for (const fs::path& p : created) {
    std::error_code rec;
    if (fs::is_directory(p, rec) && fs::is_empty(p, rec)) fs::remove(p, rec);
    if (Exists(p)) kept.push_back(p);
  }
  // Those the other input method's files still fill (the state folder) are its to remove.
  InputMethod other = im == InputMethod::kIbus ? InputMethod::kFcitx5 : InputMethod::kIbus;
  // For example, disabling ibus while fcitx5 is enabled leaves the ime folder, which holds
  // fcitx5.state. Handing the folder to the other record lets that one's Disable remove it;
  // without this it would stay behind for good.
  if (std::optional<State> otherState = ReadState(other); otherState && !kept.empty()) {
    for (const fs::path& p : kept) {
      if (std::find(otherState->created.begin(), otherState->created.end(), p) ==
          otherState->created.end()) {
        otherState->created.push_back(p);
      }
    }
    return WriteState(other, *otherState);
  }
  return "";
}

std::optional<ProcessInfo> InputMethodSetup::FindDaemon(InputMethod im) const {
  if (im == InputMethod::kIbus) {
    // The daemon a client of this session reaches: named in its address file.
    std::optional<ProcessInfo> found;
    fs::file_time_type newest{};
    std::error_code ec;
    // Address files can outlive their daemon, so one counts only if its process is alive and is an
    // ibus-daemon, not another program that got the same number. Of several that pass, the most
    // recently written wins. A missing folder gives no entries and hence no daemon.
    for (const fs::directory_entry& e :
         fs::directory_iterator(places_.configHome / "ibus" / "bus", ec)) {
      std::ifstream in(e.path());
      std::string line;
      int pid = 0;
      while (std::getline(in, line)) {
        // 16 is the length of "IBUS_DAEMON_PID="; text that is not a number gives 0, which the
        // test below rejects.
        if (line.rfind("IBUS_DAEMON_PID=", 0) == 0) pid = std::atoi(line.c_str() + 16);
      }
      std::optional<ProcessInfo> p = pid > 0 ? ProcessTable::Read(pid) : std::nullopt;
      if (!p || p->name != "ibus-daemon") continue;
      std::error_code tec;
      fs::file_time_type when = fs::last_write_time(e.path(), tec);
      if (!found || when > newest) {
        found = p;
        newest = when;
      }
    }
    return found;
  }
  // fcitx5 of this user on this session's bus.
  if (places_.sessionBus.empty()) return std::nullopt;
  for (int pid : ProcessTable::OfThisUser()) {
    std::optional<ProcessInfo> p = ProcessTable::Read(pid);
    if (!p || p->name != "fcitx5") continue;
    // A process without the variable gives an empty optional, which does not equal any address.
    if (EnvironmentValue(p->environment, "DBUS_SESSION_BUS_ADDRESS") == places_.sessionBus) {
      return p;
    }
  }
  return std::nullopt;
}

std::vector<std::string> InputMethodSetup::Fcitx5Environment(std::vector<std::string> env,
                                                             bool enabled,
                                                             HanjaLibrary library) const {
  // Ours taken out first, whatever was set before.
  std::string preload =
      FilteredList(EnvironmentValue(env, "LD_PRELOAD").value_or(""), IsOurPreload);
  std::string path =
      FilteredList(EnvironmentValue(env, "LD_LIBRARY_PATH").value_or(""), IsReplacementDir);
  // The preload needs nothing here, since Restart starts the wrapper for it. The replacement's
  // folder goes in front because the loader takes the first match: "/opt/lib" becomes the
  // replacement folder, a colon and "/opt/lib".
  if (enabled && library == HanjaLibrary::kReplacement) {
    path = places_.replacementDir.string() + (path.empty() ? "" : ":" + path);
  }
  // A list left empty removes the variable rather than setting it to "".
  env = preload.empty() ? WithoutEnvironmentValue(env, "LD_PRELOAD")
                        : WithEnvironmentValue(env, "LD_PRELOAD", preload);
  env = path.empty() ? WithoutEnvironmentValue(env, "LD_LIBRARY_PATH")
                     : WithEnvironmentValue(env, "LD_LIBRARY_PATH", path);
  return env;
}

std::string InputMethodSetup::Restart(InputMethod im, std::vector<std::string>* done) {
  std::optional<ProcessInfo> old = FindDaemon(im);
  const char* daemonName = im == InputMethod::kIbus ? "ibus-daemon" : "fcitx5";
  if (!old) {
    done->push_back(std::string(daemonName) + " is not running in this session" +
                    (im == InputMethod::kFcitx5 && places_.sessionBus.empty()
                         ? " (no DBUS_SESSION_BUS_ADDRESS to tell which is)"
                         : "") +
                    ": the setting applies when the session starts it");
    return "";
  }
  std::optional<State> state = ReadState(im);
  bool enabled = state.has_value();
  std::vector<std::string> arguments;
  // Built on the old daemon's environment and not on this command's, so that the new one keeps the
  // display and other settings of its session.
  std::vector<std::string> env = old->environment;
  if (im == InputMethod::kIbus) {
    if (enabled) {
      env = WithEnvironmentValue(env, "IBUS_COMPONENT_PATH", ComponentFolder().string());
    } else if (EnvironmentValue(env, "IBUS_COMPONENT_PATH") == ComponentFolder().string()) {
      env = WithoutEnvironmentValue(env, "IBUS_COMPONENT_PATH");
    }
    arguments.push_back(old->program.empty() ? "ibus-daemon" : old->program);
    // Taken out here and added again below, so that repeated restarts do not pile them up: "-drx
    // --cache auto" becomes "-x --replace --daemonize --cache=refresh".
    for (const std::string& a :
         WithoutOptions(old->arguments, "dr", {"--replace", "--daemonize"}, 't', "--cache")) {
      arguments.push_back(a);
    }
    // The component folder changed: the registry cache is made afresh.
    for (const char* a : {"--replace", "--daemonize", "--cache=refresh"}) arguments.push_back(a);
  } else {
    HanjaLibrary library = enabled ? state->library : HanjaLibrary::kPreload;
    env = Fcitx5Environment(env, enabled, library);
    // Only the preload needs another program. With the replacement, or after Disable, the daemon's
    // own program starts again and the environment makes the difference.
    if (enabled && library == HanjaLibrary::kPreload) {
      arguments.push_back(places_.fcitx5Wrapper.string());
    } else {
      arguments.push_back(old->program.empty() ? places_.fcitx5Program.string() : old->program);
    }
    // The 0 and "" say that there is no option with a value to drop here; r, d and D go, and -r
    // and -d follow below.
    for (const std::string& a : WithoutOptions(old->arguments, "rdD", {"--replace"}, 0, "")) {
      arguments.push_back(a);
    }
    arguments.push_back("-r");
    arguments.push_back("-d");
  }
  // The old daemon is not stopped here: the new one is told to replace it. If the start fails,
  // nothing has been done to the old one.
  std::string why = ProcessTable::StartDetached(arguments, env);
  if (!why.empty()) return "cannot restart " + std::string(daemonName) + ": " + why;
  if (!ProcessTable::WaitUntilGone(old->pid, kRestartTimeout)) {
    return std::string(daemonName) + " " + std::to_string(old->pid) +
           " did not give way to the new one within 10 s";
  }
  auto deadline = std::chrono::steady_clock::now() + kRestartTimeout;
  std::optional<ProcessInfo> now;
  // The old number is excluded because ibus's address file may go on naming the former daemon for
  // a moment. This wait has a deadline of its own, counted from when the old process was gone.
  while (!(now = FindDaemon(im)) || now->pid == old->pid) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return "the new " + std::string(daemonName) + " did not come up within 10 s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  done->push_back("restarted " + std::string(daemonName) + " (" + std::to_string(old->pid) +
                  " -> " + std::to_string(now->pid) + ")" +
                  (enabled ? " with HanjaDB's hanja backend" : " as the system starts it"));
  return "";
}

InputMethodStatus InputMethodSetup::Status(InputMethod im) const {
  InputMethodStatus s;
  std::optional<State> state = ReadState(im);
  // Comes from the state file, whereas files lists what is found in place with our marker and
  // daemonSwitched looks at the running process. The three can differ, for instance between Enable
  // and the next Restart.
  s.enabled = state.has_value();
  if (state) s.library = state->library;
  if (im == InputMethod::kIbus) {
    s.installed = Exists(places_.ibusEngine);
    for (const fs::path& f : {ComponentFolder() / "hangul.xml", EnvironmentFile()}) {
      if (Exists(f) && IsOurs(f)) s.files.push_back(f);
    }
  } else {
    s.installed = Exists(places_.fcitx5HangulAddon);
    if (Exists(AutostartFile()) && IsOurs(AutostartFile())) s.files.push_back(AutostartFile());
  }
  s.daemon = FindDaemon(im);
  if (!s.daemon) return s;
  if (im == InputMethod::kIbus) {
    s.daemonSwitched = EnvironmentValue(s.daemon->environment, "IBUS_COMPONENT_PATH") ==
                       ComponentFolder().string();
    for (int pid : ProcessTable::OfThisUser()) {
      std::optional<ProcessInfo> p = ProcessTable::Read(pid);
      // Engines are direct children of the daemon. Linux cuts a process name to 15 characters, so
      // "ibus-engine-hangul" appears as "ibus-engine-han"; comparing with the full name would find
      // none.
      if (p && p->parent == s.daemon->pid && p->name.rfind("ibus-engine-han", 0) == 0) {
        s.engines.push_back(EngineOf(*p));
      }
    }
  } else {
    std::string preload = EnvironmentValue(s.daemon->environment, "LD_PRELOAD").value_or("");
    std::string path = EnvironmentValue(s.daemon->environment, "LD_LIBRARY_PATH").value_or("");
    // If taking our entries out changes a list, they were in it.
    s.daemonSwitched = FilteredList(preload, IsOurPreload) != preload ||
                       FilteredList(path, IsReplacementDir) != path;
    // The daemon is its own engine process here, because fcitx5 loads the hangul engine as an
    // addon.
    s.engines.push_back(EngineOf(*s.daemon));
  }
  return s;
}

}  // namespace hanjadb::platform
