// Enable and disable of the input-method session files on a fake home and a fake system tree:
// what enable writes, that it is idempotent, and that disable leaves the home exactly as it was
// (every path, kind, mode, content and link target), whatever the user had there before.

#include "platform/input_method_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "support/test_files.h"

namespace hanjadb::platform {
namespace {

namespace fs = std::filesystem;

// The parent folders are made first because an ofstream creates a file but not its folders. A file
// already at path is truncated, so the text replaces its content.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const fs::path& path) {
  test::Bytes b = test::ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

// Every entry under root: kind, mode, and the content or link target.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  // The map sorts by path, so two snapshots compare equal whatever order the directory iterator,
  // which promises none, returned the entries in.
  std::map<std::string, std::string> out;
  // By default the iterator lists linked folders without entering them, so the walk stays inside
  // root. It throws when root does not exist, and root itself gets no entry.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st;
    // lstat describes the link itself, where stat would follow it and fail on a dangling one.
    lstat(it->path().c_str(), &st);
    // st_mode holds the file type as well as the permission bits: a regular file with mode 0600
    // gives octal 0100600, printed as 33152, so a folder and a file never look alike.
    std::string what = std::to_string(st.st_mode) + " ";
    // Links must be tested first: is_regular_file follows them, and a link to a file would
    // otherwise be recorded by its target's content.
    if (it->is_symlink()) {
      what += "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      // The modification time exposes a file rewritten with the same bytes. Folders are recorded
      // by mode alone, since adding and removing an entry changes a folder's time even when
      // nothing is left behind.
      what += Read(it->path()) + " @" + std::to_string(st.st_mtim.tv_sec) + "." +
              std::to_string(st.st_mtim.tv_nsec);
    }
    out[fs::relative(it->path(), root).string()] = what;
  }
  return out;
}

// Builds the home, the system tree and the install prefix as sibling folders, so a snapshot of the
// home takes in neither of the others. Tests hand places_ to InputMethodSetup, some after changing
// a path in it or in a copy.
class InputMethodSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path system = dir_.File("system");
    Write(system / "component" / "hangul.xml",
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<component>\n"
          "\t<name>org.freedesktop.IBus.Hangul</name>\n"
          "\t<exec>/usr/libexec/ibus-engine-hangul --ibus</exec>\n</component>\n");
    Write(system / "component" / "simple.xml", "<component/>\n");
    Write(system / "component" / "dconf.xml", "<component/>\n");
    Write(system / "ibus-engine-hangul", "");
    // The second section has an Exec line of its own, so a rewrite that replaced each Exec line in
    // the file would be noticed.
    Write(system / "org.fcitx.Fcitx5.desktop",
          "[Desktop Entry]\nName=Fcitx 5\nExec=/usr/bin/fcitx5\nType=Application\n"
          "[Desktop Action Restart]\nExec=/usr/bin/fcitx5 -r\n");
    Write(system / "fcitx5", "");
    Write(system / "addon" / "hangul.conf", "");
    fs::path prefix = dir_.File("prefix");
    Write(prefix / "libexec" / "hanjadb" / "ibus-engine-hangul-hanjadb", "#!/bin/sh\n");
    Write(prefix / "libexec" / "hanjadb" / "fcitx5-hanjadb", "#!/bin/sh\n");
    Write(prefix / "lib" / "hanjadb" / "libhangul" / "libhangul.so.1", "");

    home_ = dir_.File("home");
    // The home must exist even when a test puts nothing in it, because Snapshot cannot walk a
    // missing folder.
    fs::create_directories(home_);
    places_.home = home_;
    places_.configHome = home_ / ".config";
    places_.dataHome = home_ / ".local" / "share";
    places_.ibusWrapper = prefix / "libexec" / "hanjadb" / "ibus-engine-hangul-hanjadb";
    places_.fcitx5Wrapper = prefix / "libexec" / "hanjadb" / "fcitx5-hanjadb";
    places_.replacementDir = prefix / "lib" / "hanjadb" / "libhangul";
    places_.systemComponents = system / "component";
    places_.ibusEngine = system / "ibus-engine-hangul";
    places_.fcitx5Desktop = system / "org.fcitx.Fcitx5.desktop";
    places_.fcitx5Program = system / "fcitx5";
    places_.fcitx5HangulAddon = system / "addon" / "hangul.conf";
  }

  test::TempDir dir_;
  fs::path home_;
  InputMethodPlaces places_;
};

TEST_F(InputMethodSetupTest, IbusEnableWritesTheComponentFolderAndTheSessionSetting) {
  InputMethodSetup setup(places_);
  std::vector<std::string> done;
  // An empty string means success and anything else is the reason for failure. ASSERT stops the
  // test here because the checks below read the files this call writes.
  ASSERT_EQ(setup.Enable(InputMethod::kIbus, HanjaLibrary::kPreload, &done), "");
  fs::path folder = home_ / ".local/share/hanjadb/ibus-component";
  EXPECT_EQ(setup.ComponentFolder(), folder);
  // IBus looks for components in the folders IBUS_COMPONENT_PATH names instead of its default one,
  // so the untouched components have to be reachable from this folder too.
  EXPECT_EQ(fs::read_symlink(folder / "simple.xml"), places_.systemComponents / "simple.xml");
  EXPECT_EQ(fs::read_symlink(folder / "dconf.xml"), places_.systemComponents / "dconf.xml");
  std::string xml = Read(folder / "hangul.xml");
  // The program path is swapped while its argument stays: "/usr/libexec/ibus-engine-hangul --ibus"
  // becomes the wrapper's path followed by " --ibus".
  EXPECT_NE(xml.find("<exec>" + places_.ibusWrapper.string() + " --ibus</exec>"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<name>org.freedesktop.IBus.Hangul</name>"), std::string::npos);
  // rfind with position 0 can match at the start alone, which makes this a prefix test. XML allows
  // nothing before the declaration, not even a comment.
  EXPECT_EQ(xml.rfind("<?xml", 0), 0u) << "the declaration stays first";
  // The newlines around the setting require a whole line of its own, with at least one line before
  // it.
  EXPECT_NE(Read(home_ / ".config/environment.d/hanjadb.conf")
                .find("\nIBUS_COMPONENT_PATH=" + folder.string() + "\n"),
            std::string::npos);

  InputMethodStatus s = setup.Status(InputMethod::kIbus);
  EXPECT_TRUE(s.installed);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.files.size(), 2u);

  // The replacement library instead: the engine started with it on its library path.
  done.clear();
  // No Disable comes between the two calls: asking for the other library must rewrite the
  // component, not report it as already enabled.
  ASSERT_EQ(setup.Enable(InputMethod::kIbus, HanjaLibrary::kReplacement, &done), "");
  EXPECT_NE(Read(folder / "hangul.xml")
                .find("<exec>/usr/bin/env LD_LIBRARY_PATH=" + places_.replacementDir.string() +
                      " " + places_.ibusEngine.string() + " --ibus</exec>"),
            std::string::npos);
  EXPECT_EQ(setup.Status(InputMethod::kIbus).library, HanjaLibrary::kReplacement);
}

TEST_F(InputMethodSetupTest, Fcitx5EnableStartsTheWrapperFromTheAutostartEntry) {
  InputMethodSetup setup(places_);
  std::vector<std::string> done;
  ASSERT_EQ(setup.Enable(InputMethod::kFcitx5, HanjaLibrary::kPreload, &done), "");
  std::string entry = Read(home_ / ".config/autostart/org.fcitx.Fcitx5.desktop");
  // The system entry's "Exec=/usr/bin/fcitx5" becomes the wrapper's path plus "-r", the Fcitx 5
  // option that replaces a running instance.
  EXPECT_NE(entry.find("\nExec=" + places_.fcitx5Wrapper.string() + " -r\n"), std::string::npos)
      << entry;
  EXPECT_NE(entry.find("\nExec=/usr/bin/fcitx5 -r\n"), std::string::npos)
      << "only the entry's own Exec line changes";
  EXPECT_NE(entry.find("\nName=Fcitx 5\n"), std::string::npos);

  done.clear();
  ASSERT_EQ(setup.Enable(InputMethod::kFcitx5, HanjaLibrary::kReplacement, &done), "");
  entry = Read(home_ / ".config/autostart/org.fcitx.Fcitx5.desktop");
  EXPECT_NE(entry.find("\nExec=env LD_LIBRARY_PATH=" + places_.replacementDir.string() + " " +
                       places_.fcitx5Program.string() + " -r\n"),
            std::string::npos)
      << entry;
}

// The round trip on homes as users have them: disable gives back exactly what was there.
TEST_F(InputMethodSetupTest, DisableLeavesTheHomeExactlyAsBeforeEnable) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
  };
  const Case cases[] = {
      {"an empty home", [](const fs::path&) {}},
      {"folders there already, some empty",
       [](const fs::path& h) {
         // This folder stays empty, so disable has to tell folders that enable made from those
         // that were there before.
         fs::create_directories(h / ".config/autostart");
         fs::create_directories(h / ".config/environment.d");
         Write(h / ".config/environment.d/10-other.conf", "EDITOR=vi\n");
         // The user's dictionary shares the hanjadb data folder with the component folder, so
         // disable may not remove that folder as a whole.
         Write(h / ".local/share/hanjadb/user.dic", "words");
       }},
      {"the user's own files of the same names",
       [](const fs::path& h) {
         // The value contains further "=" signs, so it has to be split from its key at the first
         // one.
         Write(h / ".config/autostart/org.fcitx.Fcitx5.desktop",
               "[Desktop Entry]\nExec=/usr/bin/fcitx5 -d --verbose=default=5\n");
         // Under a common umask such as 022 a newly written file gets 0644, so restoring the text
         // without the mode would show in the snapshot.
         chmod((h / ".config/autostart/org.fcitx.Fcitx5.desktop").c_str(), 0600);
         Write(h / ".config/environment.d/hanjadb.conf", "HANJADB_SYNC=none\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_);
    fs::create_directories(home_);
    c.prepare(home_);
    const auto before = Snapshot(home_);
    InputMethodSetup setup(places_);
    std::vector<std::string> done;
    for (InputMethod im : {InputMethod::kIbus, InputMethod::kFcitx5}) {
      ASSERT_EQ(setup.Enable(im, HanjaLibrary::kPreload, &done), "");
    }
    // The user's own entry is the base of ours: its arguments stay.
    if (fs::exists(setup.StateFile(InputMethod::kFcitx5).parent_path() /
                   "saved-autostart.desktop")) {
      // The match runs from the user's first argument to the line end, which proves that "-r" is
      // appended after them.
      EXPECT_NE(Read(setup.AutostartFile()).find("-d --verbose=default=5 -r\n"), std::string::npos);
    }
    // Idempotent: a second enable changes nothing.
    const auto enabled = Snapshot(home_);
    for (InputMethod im : {InputMethod::kIbus, InputMethod::kFcitx5}) {
      done.clear();
      ASSERT_EQ(setup.Enable(im, HanjaLibrary::kPreload, &done), "");
      EXPECT_EQ(done,
                std::vector<std::string>{std::string(InputMethodName(im)) + ": already enabled"});
    }
    EXPECT_EQ(Snapshot(home_), enabled);

    // IBus is disabled while Fcitx 5 is still enabled, so undoing one must not spoil what the
    // other needs for its own undo.
    for (InputMethod im : {InputMethod::kIbus, InputMethod::kFcitx5}) {
      ASSERT_EQ(setup.Disable(im, &done), "");
      EXPECT_FALSE(setup.Status(im).enabled);
    }
    // The comparison covers the whole home, so any saved copy or state kept there must be gone,
    // and the user's files must have their old modification times back.
    EXPECT_EQ(Snapshot(home_), before);
    // And again: nothing to undo, nothing changed.
    for (InputMethod im : {InputMethod::kIbus, InputMethod::kFcitx5}) {
      done.clear();
      ASSERT_EQ(setup.Disable(im, &done), "");
      EXPECT_EQ(done, std::vector<std::string>{std::string(InputMethodName(im)) + ": not enabled"});
    }
    EXPECT_EQ(Snapshot(home_), before);
  }
}

TEST_F(InputMethodSetupTest, RefusesWhatIsNotInstalledAndWritesNothing) {
  struct Case {
    const char* name;
    InputMethod im;
    HanjaLibrary library;
    std::function<void(InputMethodPlaces*)> breakIt;
    const char* why;
  };
  const Case cases[] = {
      {"no ibus-hangul", InputMethod::kIbus, HanjaLibrary::kPreload,
       [](InputMethodPlaces* p) { p->ibusEngine = "/nonexistent/ibus-engine-hangul"; },
       "ibus-hangul is not installed"},
      {"no fcitx5-hangul", InputMethod::kFcitx5, HanjaLibrary::kPreload,
       [](InputMethodPlaces* p) { p->fcitx5HangulAddon = "/nonexistent/hangul.conf"; },
       "fcitx5-hangul is not installed"},
      {"no wrapper", InputMethod::kFcitx5, HanjaLibrary::kPreload,
       [](InputMethodPlaces* p) { p->fcitx5Wrapper = "/nonexistent/fcitx5-hanjadb"; },
       "HanjaDB's wrapper is not installed"},
      {"no replacement library", InputMethod::kIbus, HanjaLibrary::kReplacement,
       [](InputMethodPlaces* p) { p->replacementDir = "/nonexistent"; },
       "HanjaDB's replacement libhangul.so.1 is not installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case spoils one path in a fresh copy, so the refusal can come from that path alone.
    InputMethodPlaces places = places_;
    c.breakIt(&places);
    const auto before = Snapshot(home_);
    InputMethodSetup setup(places);
    std::vector<std::string> done;
    std::string why = setup.Enable(c.im, c.library, &done);
    // A prefix test again: the reason may go on after the expected words.
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    EXPECT_EQ(Snapshot(home_), before);
    EXPECT_FALSE(setup.Status(c.im).enabled);
  }
}

TEST_F(InputMethodSetupTest, RestartWithoutARunningDaemonChangesNothing) {
  // With a bus address that leads nowhere, the test cannot reach a daemon in the session of
  // whoever runs it.
  places_.sessionBus = "unix:path=/nonexistent/hanjadb-test-bus";
  InputMethodSetup setup(places_);
  for (InputMethod im : {InputMethod::kIbus, InputMethod::kFcitx5}) {
    std::vector<std::string> done;
    // A daemon that is not running counts as success, reported as a single line in done.
    ASSERT_EQ(setup.Restart(im, &done), "");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].find("is not running in this session"), std::string::npos) << done[0];
    EXPECT_FALSE(setup.Status(im).daemon.has_value());
  }
}

}  // namespace
}  // namespace hanjadb::platform
