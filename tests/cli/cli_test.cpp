// The hanjadb tool as its users meet it: the program is run with arguments, and its output,
// messages, files and exit status are looked at.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_api.h"
#include "storage/dictionary_checker.h"
#include "support/dic_image.h"
#include "support/path_kinds.h"
#include "support/test_files.h"
#include "word_list.h"

namespace hanjadb::tool {
namespace {

namespace fs = std::filesystem;

struct Result {
  int status;
  std::string out;
  std::string err;
};

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A scratch folder, and the tool run in it with HOME and XDG_DATA_HOME pointing into it (so no
// test touches the real user dictionary) and HANJADB_MAIN/HANJADB_USER unset. The tool runs from
// a copy in the scratch folder, so the build's default dictionary is not found beside it.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "bin");
    fs::copy_file(HANJADB_TOOL_PATH, tool_);
  }

  fs::path File(const std::string& name) const { return dir_.File(name); }

  // Runs the tool with args. env: more VAR=value words; wrap: a command that the tool runs
  // under (setpriv ...); out: where standard output goes.
  Result Run(const std::vector<std::string>& args, const std::string& env = "",
             const std::string& wrap = "", const std::string& out = "out.txt") {
    std::string cmd =
        "cd " + ShellQuote(dir_.path().string()) +
        " && env -u HANJADB_MAIN -u HANJADB_USER HOME=" + ShellQuote(dir_.path().string()) +
        " XDG_DATA_HOME=" + ShellQuote((dir_.path() / "data").string()) + " " + env + " " + wrap +
        " " + ShellQuote(tool_.string());
    for (const std::string& a : args) cmd += " " + ShellQuote(a);
    cmd += " > " + out + " 2> err.txt";
    if (out != "out.txt") WriteText(File("out.txt"), "");
    int raw = std::system(cmd.c_str());
    Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(File("out.txt")),
             ReadText(File("err.txt"))};
    return r;
  }

  // Checks the dictionary file as `check` does; expects it sound.
  void ExpectSound(const std::string& name) {
    Result r = Run({"check", "--pairs", name});
    EXPECT_EQ(r.status, 0) << name << ":\n" << r.out << r.err;
  }

  test::TempDir dir_;
  fs::path tool_ = dir_.path() / "bin" / "hanjadb";
};

// A small word list: repeated words on both sides, a repeated line, comments and blank lines.
const char kWords[] =
    "# a comment\n"
    "\n"
    "한국:韓國:나라 이름\n"
    "한국:寒國:추운 나라\n"
    "한:韓:\n"
    "한:漢:\n"
    "한국:韓國:again\n"
    "대한:大韓:\n"
    "국:國:\n"
    "한\t寒\n";

// The lists of kWords: a word's own counterparts in line order, then the words naming it.
const std::map<std::string, std::string> kLists = {
    {"한국", "韓國 寒國"}, {"韓國", "한국"}, {"寒國", "한국"}, {"한", "韓 漢 寒"},
    {"韓", "한"},          {"漢", "한"},     {"大韓", "대한"}, {"대한", "大韓"},
    {"국", "國"},          {"國", "국"},     {"寒", "한"},
};

TEST_F(CliTest, BuildThenLookupEveryPairInBothDirections) {
  WriteText(File("words.txt"), kWords);
  Result built = Run({"build", "main.dic", "words.txt"});
  ASSERT_EQ(built.status, 0) << built.err;
  ExpectSound("main.dic");
  std::vector<std::string> args = {"--main", "main.dic", "lookup"};
  std::string expected;
  for (const auto& [word, list] : kLists) {
    args.push_back(word);
    expected += word + ": " + list + "\n";
  }
  Result r = Run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  EXPECT_FALSE(fs::exists(File("data/hanjadb/user.dic")));  // looking up creates nothing

  r = Run({"--main", "main.dic", "lookup", "--prefix", "한국어"});
  EXPECT_EQ(r.out, "한국: 韓國 寒國\n한: 韓 漢 寒\n");
  r = Run({"--main", "main.dic", "lookup", "없음"});
  EXPECT_EQ(r.out, "없음: (no candidates)\n");
}

TEST(WordListTest, MalformedLinesAreRefusedWithAReason) {
  struct Case {
    std::string line;
    bool pair;
    const char* reason;  // part of the reason; empty for a pair or a skipped comment
  };
  const Case cases[] = {
      {"한국:韓國:comment", true, ""},
      {"한국\t韓國\tcomment", true, ""},
      {"한국:韓國\r", true, ""},
      {"# comment: with colon", false, ""},
      {"", false, ""},
      {"한국韓國", false, "no ':'"},
      {"한국::", false, "empty"},
      {":韓國:", false, "empty"},
      {"한\xFF:韓國:", false, "invalid UTF-8"},
      {"한국:韓國人:", false, "differ in length (2 and 3"},
      {"구:𪚲:", false, "differ in length (1 and 2"},  // a character outside the BMP: two units
      {"가나다라마바사아자차카타파하가나:加那多羅馬婆沙阿自此加他波河加那:", false,
       "longer than 15"},
      {"한국:한국:", false, "equals"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SourcePair pair;
    std::string reason;
    EXPECT_EQ(ParseWordListLine(c.line, &pair, &reason), c.pair);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    if (std::string(c.reason).empty()) {
      EXPECT_TRUE(reason.empty()) << reason;
    }
  }
}

TEST_F(CliTest, MalformedSourceLinesAreSkippedAndNamed) {
  WriteText(File("bad.txt"), "한국:韓國:\n한국韓國\n한국:韓國人:\n\xFF\xFE:ab:\n국:國:\n");
  Result r = Run({"build", "main.dic", "bad.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("bad.txt:2: skipped: no ':'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("bad.txt:3: skipped: word and counterpart differ"), std::string::npos);
  EXPECT_NE(r.err.find("bad.txt:4: skipped: invalid UTF-8"), std::string::npos);
  EXPECT_NE(r.err.find("3 malformed line(s) skipped"), std::string::npos);
  r = Run({"--quiet", "build", "quiet.dic", "bad.txt"});
  EXPECT_EQ(r.err.find("bad.txt:2"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("3 malformed line(s) skipped"), std::string::npos);
  r = Run({"--main", "main.dic", "lookup", "한국", "국"});
  EXPECT_EQ(r.out, "한국: 韓國\n국: 國\n");
}

TEST_F(CliTest, ExitStatusesAndMessages) {
  WriteText(File("words.txt"), kWords);
  ASSERT_EQ(Run({"build", "main.dic", "words.txt"}).status, 0);
  test::DicImage damaged;
  damaged.SetHead(3, 5000);
  damaged.WriteTo(File("damaged.dic"));
  const std::string text = "not a dictionary file\n";
  WriteText(File("text.dic"), text);
  fs::create_directories(File("folder"));
  fs::copy_file(File("main.dic"), File("copy.dic"));
  const std::string words = ReadText(File("words.txt"));
  const std::string mainBytes = ReadText(File("main.dic"));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;  // part of standard output or error
  };
  const Case cases[] = {
      {{"--help"}, 0, "lookup"},
      {{"build", "--help"}, 0, "OUTPUT"},
      {{}, 2, "subcommand"},
      {{"frobnicate"}, 2, ""},
      {{"build", "out.dic", "missing.txt"}, 2, "cannot read word list"},
      {{"check", "main.dic"}, 0, "sound"},
      {{"check", "damaged.dic"}, 1, "damaged"},
      {{"check", "missing.dic"}, 2, "missing.dic"},
      {{"stats", "damaged.dic"}, 2, "damaged"},
      {{"export", "damaged.dic"}, 2, "damaged"},
      {{"compact", "damaged.dic", "c.dic"}, 2, "damaged"},
      {{"--main", "missing.dic", "lookup", "한국"}, 2, "cannot find main dictionary"},
      {{"--main", "text.dic", "lookup", "한국"}, 2, "not a dictionary file"},
      {{"lookup", "한국"}, 2, "no main dictionary"},
      {{"--main", "main.dic", "--user", "text.dic", "add", "가", "家"}, 2, "not a dictionary"},
      {{"--main", "main.dic", "add", "한국", "韓"}, 2, "differ in length"},
      {{"--main", "main.dic", "add", "한국", "한국"}, 2, "own counterpart"},
      {{"--main", "main.dic", "add", "없음", "無音", "--at", "0"}, 2, "position"},
      {{"--main", "main.dic", "order", "한국", "韓國"}, 2, "present candidates"},
      {{"--main", "main.dic", "registered", "한국", "韓國"}, 0, "registered"},
      {{"--main", "main.dic", "registered", "한국", "大韓"}, 1, "not registered"},
      {{"--main", "main.dic", "registered", "한국", "--user-only"}, 1, "not registered"},
      // The tool's own options after the command's name.
      {{"lookup", "--main", "main.dic", "한국"}, 0, "한국: 韓國 寒國"},
      {{"build", "-q", "quiet.dic", "words.txt"}, 0, "built"},
      {{"--version"}, 0, "hanjadb 7.0.1"},
      // Every valid word is answered, then the invalid ones are named.
      {{"--main", "main.dic", "lookup", "한국", "\xFF", "", "국"}, 2, "국: 國"},
      {{"--main", "main.dic", "lookup", "한국", "\xFF"}, 2, "not a word (empty, or not valid UTF-8): '\\xFF'"},
      {{"--main", "main.dic", "add", "없음", "無音", "--at", "-1"}, 0, ""},
      {{"--main", "main.dic", "order", "--front", "한국", "寒國", "韓國"}, 2, "exactly one"},
      {{"--main", "main.dic", "order", "--front", "한국", "大韓"}, 2, "not a candidate"},
      // Swapped or repeated arguments: nothing is replaced without --force.
      {{"build", "words.txt", "main.dic"}, 2, "is not a dictionary file"},
      {{"build", "text.dic", "words.txt"}, 2, "are the arguments swapped?"},
      {{"build", "main.dic", "main.dic"}, 2, "same file as the input"},
      {{"export", "main.dic", "main.dic"}, 2, "same file as the input"},
      {{"export", "main.dic", "copy.dic"}, 2, "is a dictionary file"},
      {{"compact", "main.dic", "text.dic"}, 2, "is not a dictionary file"},
      {{"compact", "main.dic", "./main.dic"}, 2, "same file as the input"},
      {{"build", "folder", "words.txt"}, 2, "is a folder"},
      // The system's reason beside the file's name.
      {{"build", "out.dic", "folder"}, 2, "'folder': Is a directory"},
      {{"build", "out.dic", "missing.txt"}, 2, "'missing.txt': No such file or directory"},
      {{"check", "folder"}, 2, "'folder': Is a directory"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
  }
  EXPECT_FALSE(fs::exists(File("out.dic")));
  EXPECT_FALSE(fs::exists(File("c.dic")));
  EXPECT_EQ(ReadText(File("text.dic")), text);  // left untouched
  EXPECT_EQ(ReadText(File("words.txt")), words);
  EXPECT_EQ(ReadText(File("main.dic")), mainBytes);
  EXPECT_EQ(ReadText(File("copy.dic")), mainBytes);
  // --force replaces what the guard kept.
  EXPECT_EQ(Run({"export", "--force", "copy.dic", "copy.dic"}).status, 0);
  EXPECT_EQ(ReadText(File("copy.dic")).rfind("#hanjadb whole lists\n", 0), 0u);
}

// The damage check finds at the tool level: the problem, its offset, status 1.
TEST_F(CliTest, CheckNamesEachDamageWithItsOffset) {
  struct Case {
    const char* name;
    std::function<std::uint32_t(test::DicImage&)> damage;
  };
  const Case cases[] = {
      {"signature",
       [](test::DicImage& d) {
         d.SetSignatureUnit(0, u'X');
         return 0u;
       }},
      {"used",
       [](test::DicImage& d) {
         std::uint32_t r = d.RecordBlock({test::Group(u"ab", {u"cd"})});
         d.Register(u"ab", r);
         d.SetUsed(r, 70);
         return r + 4;
       }},
      {"cycle",
       [](test::DicImage& d) {
         std::uint32_t r = d.RecordBlock({test::Group(u"ab", {u"cd"})});
         d.Register(u"ab", r);
         d.SetRecordNext(r, r);
         return r;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::DicImage image;
    std::uint32_t offset = c.damage(image);
    image.WriteTo(File("d.dic"));
    Result r = Run({"check", "d.dic"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("offset " + std::to_string(offset) + ": "), std::string::npos) << r.out;
  }
}

TEST_F(CliTest, EditsOverlayTheMainDictionary) {
  WriteText(File("words.txt"), kWords);
  ASSERT_EQ(Run({"build", "main.dic", "words.txt"}).status, 0);
  const std::vector<std::string> main = {"--main", "main.dic"};
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), main.begin(), main.end());
    return Run(args);
  };
  ASSERT_EQ(run({"add", "한국", "漢國"}).status, 0);
  ASSERT_TRUE(fs::exists(File("data/hanjadb/user.dic")));  // $XDG_DATA_HOME/hanjadb/user.dic
  EXPECT_EQ(run({"lookup", "한국", "漢國"}).out, "한국: 韓國 寒國 漢國\n漢國: 한국\n");
  ASSERT_EQ(run({"add", "한국", "限國", "--at", "0"}).status, 0);
  ASSERT_EQ(run({"order", "한국", "韓國", "限國", "寒國", "漢國"}).status, 0);
  ASSERT_EQ(run({"delete", "한국", "寒國"}).status, 0);
  EXPECT_EQ(run({"lookup", "한국", "寒國"}).out, "한국: 韓國 限國 漢國\n寒國: (no candidates)\n");
  EXPECT_EQ(run({"registered", "寒國", "--user-only"}).status, 1);
  Result other = Run({"--main", "main.dic", "--user", "other.dic", "add", "국", "局"});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(Run({"--main", "main.dic", "--user", "other.dic", "lookup", "국"}).out, "국: 國 局\n");
  Result env = Run({"lookup", "국"}, "HANJADB_MAIN=main.dic HANJADB_USER=other.dic");
  EXPECT_EQ(env.out, "국: 國 局\n") << env.err;
  ExpectSound("data/hanjadb/user.dic");
  ExpectSound("other.dic");
}

// An edit that would change nothing makes no user dictionary: the word stays on the main list
// (a later main dictionary's words reach it) and nothing is synced.
TEST_F(CliTest, EditsThatChangeNothingCreateNoUserDictionary) {
  WriteText(File("words.txt"), kWords);
  ASSERT_EQ(Run({"build", "main.dic", "words.txt"}).status, 0);
  const std::vector<std::vector<std::string>> noOps = {
      {"order", "한국", "韓國", "寒國"},  // the list as it stands
      {"order", "--front", "한", "韓"},   // already first
      {"add", "한국", "韓國"},            // registered both ways
      {"delete", "한국", "大韓"},         // in neither list
  };
  for (std::vector<std::string> args : noOps) {
    args.insert(args.begin(), {"--main", "main.dic"});
    Result r = Run(args);
    EXPECT_EQ(r.status, 0) << args[2] << ": " << r.err;
    EXPECT_FALSE(fs::exists(File("data/hanjadb"))) << args[2] << " " << args[3];
  }
  Result changed = Run({"--main", "main.dic", "order", "한국", "寒國", "韓國"});
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_TRUE(fs::exists(File("data/hanjadb/user.dic")));
  EXPECT_EQ(Run({"--main", "main.dic", "lookup", "한국"}).out, "한국: 寒國 韓國\n");
}

TEST_F(CliTest, BusyUserDictionaryIsReported) {
  WriteText(File("words.txt"), kWords);
  ASSERT_EQ(Run({"build", "main.dic", "words.txt"}).status, 0);
  ASSERT_EQ(Run({"--main", "main.dic", "--user", "user.dic", "add", "가", "家"}).status, 0);
  platform::FileApi& api = platform::GetFileApi();
  int fd = api.Open(File("user.dic").c_str(), true);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(api.Lock(fd, 0));
  Result r = Run({"--main", "main.dic", "--user", "user.dic", "add", "나", "那"});
  // Replacing the file in place waits for its lock as an edit does, then gives up unwritten.
  std::string before = ReadText(File("user.dic"));
  Result compact = Run({"compact", "--force", "user.dic", "user.dic"});
  api.Unlock(fd);
  api.Close(fd);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("busy: locked by another process"), std::string::npos) << r.err;
  EXPECT_EQ(compact.status, 2);
  EXPECT_NE(compact.err.find("is busy: another process is editing it; nothing was written"),
            std::string::npos)
      << compact.err;
  EXPECT_EQ(ReadText(File("user.dic")), before);
  EXPECT_EQ(Run({"--main", "main.dic", "--user", "user.dic", "lookup", "나"}).out,
            "나: (no candidates)\n");
  ExpectSound("user.dic");
}

// An import exported and imported again gives the same lists, in the same order.
TEST_F(CliTest, ExportOfAnImportRoundTrips) {
  WriteText(File("main.txt"), "한국:韓國:\n한국:寒國:\n");
  ASSERT_EQ(Run({"build", "main.dic", "main.txt"}).status, 0);
  WriteText(File("mine.txt"), "한국:漢國:\n학교:學校:\n학교:學敎:\n교:校:\n# comment\n교:敎:\n");
  fs::create_directories(File("one"));
  fs::create_directories(File("two"));
  Result imported = Run({"--main", "main.dic", "import", "one/user.dic", "mine.txt"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  ASSERT_EQ(Run({"export", "one/user.dic", "one.txt"}).status, 0);
  std::string one = ReadText(File("one.txt"));
  // The main list was copied down first; the new word is last.
  EXPECT_NE(one.find("한국:韓國:\n한국:寒國:\n한국:漢國:\n"), std::string::npos) << one;
  ASSERT_EQ(Run({"--main", "main.dic", "import", "two/user.dic", "one.txt"}).status, 0);
  ASSERT_EQ(Run({"export", "two/user.dic", "two.txt"}).status, 0);
  EXPECT_EQ(ReadText(File("two.txt")), one);
  // Importing the same list again adds nothing.
  Result again = Run({"--main", "main.dic", "import", "two/user.dic", "one.txt"});
  EXPECT_NE(again.err.find(": 0 pairs added"), std::string::npos) << again.err;
  ASSERT_EQ(Run({"export", "two/user.dic", "two.txt"}).status, 0);
  EXPECT_EQ(ReadText(File("two.txt")), one);
  ExpectSound("one/user.dic");
  ExpectSound("two/user.dic");

  // A dictionary built from an export holds the same lists.
  ASSERT_EQ(Run({"build", "rebuilt.dic", "one.txt"}).status, 0);
  ASSERT_EQ(Run({"export", "rebuilt.dic", "rebuilt.txt"}).status, 0);
  ASSERT_EQ(Run({"compact", "one/user.dic", "compact.dic"}).status, 0);
  ASSERT_EQ(Run({"export", "compact.dic", "compact.txt"}).status, 0);
  // Without the header (the mark line, then the file's name and figures).
  auto body = [](std::string s) { return s.substr(s.find('\n', s.find('\n') + 1)); };
  EXPECT_EQ(body(ReadText(File("compact.txt"))), body(one));
  ExpectSound("compact.dic");
  ExpectSound("rebuilt.dic");
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(CliTest, StatsGivesTheFigures) {
  WriteText(File("words.txt"), kWords);
  ASSERT_EQ(Run({"build", "main.dic", "words.txt"}).status, 0);
  Result r = Run({"stats", "main.dic"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("keys:                11 (0 with an empty list)"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("values:              14"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("file size:           " + std::to_string(fs::file_size(File("main.dic"))) +
                       " bytes"),
            std::string::npos);
}

}  // namespace
}  // namespace hanjadb::tool

namespace hanjadb::tool {
namespace {

fs::perms Mode(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

// New files get the umask's mode, replaced files keep theirs, and no temporary file stays.
TEST_F(CliTest, OutputsTakeTheUmaskOrKeepTheirMode) {
  WriteText(File("words.txt"), kWords);
  mode_t saved = ::umask(022);
  Result built = Run({"build", "main.dic", "words.txt"});
  Result exported = Run({"export", "main.dic", "words.out"});
  fs::permissions(File("main.dic"), fs::perms(0640));
  Result rebuilt = Run({"build", "main.dic", "words.txt"});
  ::umask(saved);
  ASSERT_EQ(built.status, 0) << built.err;
  ASSERT_EQ(exported.status, 0) << exported.err;
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_EQ(Mode(File("words.out")), fs::perms(0644));
  EXPECT_EQ(Mode(File("main.dic")), fs::perms(0640));
  EXPECT_FALSE(fs::is_symlink(File("main.dic")));
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// An output named through a symbolic link replaces the link with the new file: the file the link
// points to is never written (a link planted at an output's name cannot redirect a build).
TEST_F(CliTest, OutputThroughASymbolicLinkNeverWritesItsTarget) {
  WriteText(File("words.txt"), kWords);
  WriteText(File("victim.dic"), "the victim's own bytes\n");
  fs::create_symlink(File("victim.dic"), File("out.dic"));
  Result refused = Run({"build", "out.dic", "words.txt"});
  EXPECT_EQ(refused.status, 2) << "a link to a file that is no dictionary is refused";
  Result built = Run({"build", "out.dic", "words.txt", "--force"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(ReadText(File("victim.dic")), "the victim's own bytes\n");
  EXPECT_FALSE(fs::is_symlink(File("out.dic")));
  ExpectSound("out.dic");
}

// Whatever lies at a dictionary's or an output's name (a FIFO, a device, a folder, a link to one
// of them, another user's or another name's empty file) the command refuses it at once, with
// status 2 and the reason, and nothing in its folder changes: a device or a FIFO is never
// replaced by an output, not even with --force (standard output is '-'), and no command waits
// for a FIFO's writer (each runs under `timeout`).
TEST_F(CliTest, WhatLiesAtANameIsRefusedWithoutWaiting) {
  WriteText(File("words.txt"), kWords);
  ASSERT_EQ(Run({"build", "main.dic", "words.txt"}).status, 0);
  using test::PathKind;
  struct Case {
    PathKind kind;
    bool regular;  // a regular file (at the end of a link): no output refuses it for its kind
  };
  const Case cases[] = {
      {PathKind::kFifo, false},           {PathKind::kLinkToFifo, false},
      {PathKind::kDirectory, false},      {PathKind::kCharDevice, false},
      {PathKind::kLinkToEmptyFile, true}, {PathKind::kHardLinkToEmptyFile, true},
      {PathKind::kForeignEmptyFile, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test::PathKindName(c.kind));
    std::string folder = std::string("kinds-") + test::PathKindName(c.kind);
    fs::create_directories(File(folder));
    fs::path at = test::PlacePathKind(c.kind, File(folder), "x");
    if (at.empty()) continue;  // a device or another user's file needs root
    std::string x = folder + "/x";
    std::vector<std::vector<std::string>> commands = {
        {"--main", "main.dic", "--user", x, "add", "하늘", "天空"},
        {"--main", "main.dic", "--user", x, "lookup", "한국"},
        {"--main", x, "lookup", "한국"},
    };
    if (!c.regular) {
      for (std::vector<std::string> more : std::vector<std::vector<std::string>>{
               {"check", x},
               {"stats", x},
               {"export", x},
               {"compact", x, "c.dic"},
               {"build", x, "words.txt"},
               {"build", "--force", x, "words.txt"},
               {"export", "main.dic", x},
               {"export", "--force", "main.dic", x},
               {"compact", "--force", "main.dic", x},
           }) {
        commands.push_back(more);
      }
    }
    test::FolderState before = test::StateOf(File(folder));
    for (const std::vector<std::string>& args : commands) {
      std::string name;
      for (const std::string& a : args) name += a + " ";
      SCOPED_TRACE(name);
      Result r = Run(args, "", "timeout 20");
      EXPECT_EQ(r.status, 2) << r.out << r.err;
      EXPECT_NE(r.err.find(x), std::string::npos) << r.err;
    }
    EXPECT_EQ(test::StateOf(File(folder)), before);
  }
  EXPECT_FALSE(fs::exists(File("c.dic")));
}

// A write that fails (standard output on a full device, a full file system) ends in the
// system's reason and status 2, and leaves neither a partial target nor a temporary file.
TEST_F(CliTest, WriteErrorsEndInAMessage) {
  WriteText(File("words.txt"), kWords);
  ASSERT_EQ(Run({"build", "main.dic", "words.txt"}).status, 0);
  Result r = Run({"export", "main.dic"}, "", "", "/dev/full");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot write standard output: No space left on device"),
            std::string::npos)
      << r.err;
  r = Run({"--main", "main.dic", "lookup", "한국"}, "", "", "/dev/full");
  EXPECT_EQ(r.status, 2) << r.err;

  // A file system of 8 KiB in a private mount namespace: the dictionary does not fit.
  fs::create_directories(File("small"));
  WriteText(File("small/keep.dic"), "old");
  std::string wrap = "unshare -r -m sh -c 'mount -t tmpfs -o size=8k tmpfs small && "
                     "echo old > small/keep.dic && exec \"$0\" \"$@\"; exit 99'";
  r = Run({"build", "small/keep.dic", "words.txt", "--force"}, "", wrap);
  if (r.status == 99 || r.err.find("unshare") != std::string::npos) {
    GTEST_SKIP() << "no private tmpfs here: " << r.err;
  }
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  std::string listing = "unshare -r -m sh -c 'mount -t tmpfs -o size=8k tmpfs small && "
                        "echo old > small/keep.dic && \"$0\" \"$@\"; ls -a small'";
  r = Run({"--force", "build", "small/keep.dic", "words.txt"}, "", listing);
  EXPECT_EQ(r.out, ".\n..\nkeep.dic\n") << "a temporary file was left";
}

// Look-ups read a user dictionary that cannot be written; edits say that it is read-only.
TEST_F(CliTest, ReadOnlyUserDictionary) {
  WriteText(File("words.txt"), kWords);
  ASSERT_EQ(Run({"build", "main.dic", "words.txt"}).status, 0);
  ASSERT_EQ(Run({"--main", "main.dic", "--user", "user.dic", "add", "가", "家"}).status, 0);
  fs::permissions(File("user.dic"), fs::perms(0444));
  fs::permissions(File("main.dic"), fs::perms(0444));
  // The superuser may write any file: run the tool as nobody then.
  std::string wrap;
  if (::geteuid() == 0) {
    wrap = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    fs::permissions(dir_.path(), fs::perms(0777));
  }
  const std::vector<std::string> dics = {"--main", "main.dic", "--user", "user.dic"};
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), dics.begin(), dics.end());
    return Run(args, "", wrap);
  };
  Result r = run({"lookup", "가", "한국"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "가: 家\n한국: 韓國 寒國\n");
  EXPECT_EQ(run({"registered", "가", "家", "--user-only"}).status, 0);
  r = run({"add", "나", "那"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("'user.dic' is read-only (Permission denied); nothing was changed"),
            std::string::npos)
      << r.err;
  fs::permissions(dir_.path(), fs::perms(0700));
}

// A user dictionary with additions, deletions of main words (one that hides a word's whole main
// list) and reorders, exported and imported into a fresh one, shows the same lists.
TEST_F(CliTest, ExportImportKeepsEveryEdit) {
  WriteText(File("words.txt"), kWords);
  ASSERT_EQ(Run({"build", "main.dic", "words.txt"}).status, 0);
  const std::vector<std::vector<std::string>> edits = {
      {"add", "한국", "漢國"},    {"add", "하늘", "天空"},  {"delete", "한", "漢"},
      {"delete", "국", "國"},     {"order", "--front", "한국", "寒國"},
      {"add", "대한", "對韓", "--at", "0"},
  };
  for (std::vector<std::string> e : edits) {
    e.insert(e.begin(), {"--main", "main.dic", "--user", "one.dic"});
    Result r = Run(e);
    ASSERT_EQ(r.status, 0) << e[4] << ": " << r.err;
  }
  ASSERT_EQ(Run({"export", "one.dic", "one.txt"}).status, 0);
  EXPECT_NE(ReadText(File("one.txt")).find("\n#hidden:국\n"), std::string::npos)
      << ReadText(File("one.txt"));
  Result imported = Run({"--main", "main.dic", "import", "two.dic", "one.txt"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  std::vector<std::string> words = {"lookup", "한국", "漢國", "하늘", "天空", "대한", "對韓", "大韓"};
  for (const auto& [word, list] : kLists) words.push_back(word);
  auto lookup = [&](const char* user) {
    std::vector<std::string> args = {"--main", "main.dic", "--user", user};
    args.insert(args.end(), words.begin(), words.end());
    return Run(args).out;
  };
  std::string one = lookup("one.dic");
  EXPECT_NE(one.find("한국: 寒國 韓國 漢國\n"), std::string::npos) << one;
  EXPECT_NE(one.find("국: (no candidates)\n"), std::string::npos) << one;
  EXPECT_NE(one.find("한: 韓 寒\n"), std::string::npos) << one;
  EXPECT_EQ(lookup("two.dic"), one);
  ExpectSound("two.dic");
}

// reset drops a word's user list: its main list shows again, and both directions follow (a
// deleted main counterpart gets the word back, a user-only one loses it).
TEST_F(CliTest, ResetBringsBackTheMainListBothWays) {
  WriteText(File("words.txt"), kWords);
  ASSERT_EQ(Run({"build", "main.dic", "words.txt"}).status, 0);
  const std::vector<std::string> dics = {"--main", "main.dic", "--user", "user.dic"};
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), dics.begin(), dics.end());
    return Run(args);
  };
  ASSERT_EQ(run({"delete", "한국", "寒國"}).status, 0);
  ASSERT_EQ(run({"add", "한국", "漢國"}).status, 0);
  EXPECT_EQ(run({"lookup", "한국", "寒國", "漢國"}).out,
            "한국: 韓國 漢國\n寒國: (no candidates)\n漢國: 한국\n");
  Result r = run({"reset", "한국"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run({"lookup", "한국", "寒國", "漢國"}).out,
            "한국: 韓國 寒國\n寒國: 한국\n漢國: (no candidates)\n");
  r = run({"reset", "한국"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("has no user list; nothing was changed"), std::string::npos) << r.err;
  ExpectSound("user.dic");
}

// A main dictionary updated after the user's edits: the reproduction of the one-way pair, what
// check and a dry run say, the lists a look-up gives (it rebases first), and rebase itself.
TEST_F(CliTest, UserChangesSurviveAnUpdatedMainDictionary) {
  WriteText(File("v1.txt"), "범용:氾用:\n한국:韓國:\n");
  WriteText(File("v2.txt"), "범용:氾用:\n범용:汎用:\n한국:韓國:\n");
  WriteText(File("v3.txt"), "범용:氾用:\n범용:汎用:\n범용:範用:\n한국:韓國:\n");
  for (const char* n : {"1", "2", "3"}) {
    ASSERT_EQ(Run({"build", std::string("m") + n + ".dic", std::string("v") + n + ".txt"}).status,
              0);
  }
  auto with = [&](const char* main, std::vector<std::string> args) {
    args.insert(args.begin(), {"--main", main, "--user", "u.dic"});
    return Run(args);
  };
  ASSERT_EQ(with("m1.dic", {"add", "범용", "泛用"}).status, 0);
  ASSERT_TRUE(fs::exists(File("u.dic-base")));

  Result check = with("m2.dic", {"check", "--pairs", "u.dic"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.out.find("pair over the main dictionary: '汎用' -> '범용' has no '범용' -> '汎用' "
                           "(a rebase repairs it)\n1 pair(s) over the main dictionary 'm2.dic' "
                           "present in one direction only, 1 of them repaired by 'hanjadb "
                           "rebase'\n"),
            std::string::npos)
      << check.out;
  const std::string before = ReadText(File("u.dic"));
  Result dry = with("m2.dic", {"rebase", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, "범용: 氾用 泛用 -> 氾用 汎用 泛用\n");
  EXPECT_NE(dry.err.find("1 word(s) would change; nothing was written"), std::string::npos);
  EXPECT_EQ(ReadText(File("u.dic")), before);

  EXPECT_EQ(with("m2.dic", {"lookup", "범용", "汎用", "泛用"}).out,
            "범용: 氾用 汎用 泛用\n汎用: 범용\n泛用: 범용\n");
  Result again = with("m2.dic", {"rebase"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");
  check = with("m2.dic", {"check", "--pairs", "u.dic"});
  EXPECT_NE(check.out.find("0 pair(s) over the main dictionary"), std::string::npos) << check.out;

  // rebase itself, whatever the record says, naming each word.
  Result third = with("m3.dic", {"rebase"});
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(third.out, "범용: 氾用 汎用 泛用 -> 氾用 汎用 範用 泛用\n");
  EXPECT_EQ(with("m3.dic", {"lookup", "範用"}).out, "範用: 범용\n");
  ExpectSound("u.dic");
  ExpectSound("u.dic-base");
}

// Without a base record (an earlier version's user dictionary) nothing is rebased; a record
// that is no dictionary stops the edits that need it, and says so.
TEST_F(CliTest, RebaseWithoutOrWithABrokenBaseRecord) {
  WriteText(File("v1.txt"), "범용:氾用:\n");
  WriteText(File("v2.txt"), "범용:氾用:\n범용:汎用:\n");
  ASSERT_EQ(Run({"build", "m1.dic", "v1.txt"}).status, 0);
  ASSERT_EQ(Run({"build", "m2.dic", "v2.txt"}).status, 0);
  Result none = Run({"--main", "m2.dic", "--user", "u.dic", "rebase"});
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.err.find("no user dictionary 'u.dic'; nothing to rebase"), std::string::npos)
      << none.err;
  ASSERT_EQ(Run({"--main", "m1.dic", "--user", "u.dic", "add", "범용", "泛用"}).status, 0);
  fs::remove(File("u.dic-base"));
  Result old = Run({"--main", "m2.dic", "--user", "u.dic", "rebase"});
  EXPECT_EQ(old.status, 0);
  EXPECT_NE(old.err.find("has no base record"), std::string::npos) << old.err;
  EXPECT_EQ(Run({"--main", "m2.dic", "--user", "u.dic", "lookup", "범용"}).out,
            "범용: 氾用 泛用\n");

  WriteText(File("u.dic-base"), std::string(2000, 'x'));
  Result add = Run({"--main", "m2.dic", "--user", "u.dic", "add", "한국", "韓國"});
  EXPECT_EQ(add.status, 2);
  EXPECT_NE(add.err.find("the base record 'u.dic-base' is not a dictionary file; nothing was "
                         "changed; remove it"),
            std::string::npos)
      << add.err;
  EXPECT_EQ(Run({"--main", "m2.dic", "--user", "u.dic", "lookup", "한국"}).out,
            "한국: (no candidates)\n");
}

#ifdef HANJADB_TEST_DEFAULT_MAIN

// The default dictionary, built from libhangul's word list with the initial sound rule's order.
class DefaultDictionaryTest : public CliTest {
 protected:
  Result RunMain(std::vector<std::string> args, const std::string& out = "out.txt") {
    args.insert(args.begin(), {"--main", HANJADB_TEST_DEFAULT_MAIN});
    return Run(args, "", "", out);
  }
  // What convert makes of text on its standard input, in mode.
  std::string Convert(const std::string& text, const std::string& mode = "hangul") {
    WriteText(File("in.txt"), text);
    Result r = RunMain({"convert", "--mode", mode, "-"}, "out.txt < in.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
};

TEST_F(DefaultDictionaryTest, HanjaWordsReadAsTheirStandardReadingFirst) {
  struct Case {
    const char* word;
    const char* lookup;  // the lookup line
    const char* hangul;  // the word converted
  };
  const Case cases[] = {
      {"女子", "여자 녀자", "여자"}, {"旅行", "여행 려행", "여행"}, {"理由", "이유 니유", "이유"},
      {"李", "이 리", "이"},         {"練習", "연습 련습", "연습"}, {"樂園", "낙원 락원", "낙원"},
      {"音樂", "음악", "음악"},      {"快樂", "쾌락", "쾌락"},      {"老人", "노인", "노인"},
      {"敬老", "경로", "경로"},      {"來日", "내일", "내일"},      {"女家", "여가 녀가", "여가"},
  };
  std::vector<std::string> args = {"lookup"};
  std::string lookups;
  for (const Case& c : cases) {
    args.push_back(c.word);
    lookups += std::string(c.word) + ": " + c.lookup + "\n";
    EXPECT_EQ(Convert(c.word), c.hangul) << c.word;
  }
  Result r = RunMain(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, lookups);
  // The reading added to 女家 is paired on the Hangul side too.
  r = RunMain({"lookup", "여가"});
  EXPECT_NE(r.out.find(" 女家"), std::string::npos) << r.out;

  // A user's reading: first in the user list, read as it stands.
  ASSERT_EQ(RunMain({"order", "--front", "李", "리"}).status, 0);
  EXPECT_EQ(RunMain({"lookup", "李"}).out, "李: 리 이\n");
  EXPECT_EQ(Convert("李"), "리");
}

TEST_F(DefaultDictionaryTest, PastedFormsAreFoldedAndSaidSo) {
  Result r = RunMain({"lookup", "\uF981", "\uF900", "\uF91D", "韓国", "大韓民国", "韓國"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\uF981 (as 女 U+5973): 여 녀\n"
            "\uF900 (as 豈 U+8C48): 개 기\n"
            "\uF91D (as 欄 U+6B04): 난 란\n"
            "韓国 (as 韓國): 한국\n"
            "大韓民国 (as 大韓民國): 대한민국\n"
            "韓國: 한국\n");
  EXPECT_EQ(RunMain({"lookup", "--prefix", "韓国語"}).out,
            "韓国語 (as 韓國語): 한국어\n韓国 (as 韓國): 한국\n韓: 한\n");
  // Meanings, from the word list's comments, of the folded form's pairs.
  r = RunMain({"lookup", "--meanings", "--word-list", HANJADB_TEST_WORD_LIST, "韓国", "天"});
  EXPECT_EQ(r.out, "韓国 (as 韓國):\n  한국\t대한민국\n天:\n  천\t하늘 천\n");
}

TEST_F(DefaultDictionaryTest, ConvertsTheParagraphInEachMode) {
  const std::string paragraph =
      "大韓民國의 國民은 女子와 男子, 老人과 敬老를 말한다.\n"
      "音樂과 快樂의 樂園; 比率과 旋律. 來日 李氏가 韓国에 온다. \uF981\r\n";
  EXPECT_EQ(Convert(paragraph),
            "대한민국의 국민은 여자와 남자, 노인과 경로를 말한다.\n"
            "음악과 쾌락의 낙원; 비율과 선율. 내일 이씨가 한국에 온다. 여\r\n");
  EXPECT_EQ(Convert(paragraph, "hangul-hanja"),
            "대한민국(大韓民國)의 국민(國民)은 여자(女子)와 남자(男子), 노인(老人)과 경로(敬老)를 "
            "말한다.\n음악(音樂)과 쾌락(快樂)의 낙원(樂園); 비율(比率)과 선율(旋律). 내일(來日) "
            "이씨(李氏)가 한국(韓国)에 온다. 여(\uF981)\r\n");
  EXPECT_EQ(Convert(paragraph, "hanja-hangul"),
            "大韓民國(대한민국)의 國民(국민)은 女子(여자)와 男子(남자), 老人(노인)과 敬老(경로)를 "
            "말한다.\n音樂(음악)과 快樂(쾌락)의 樂園(낙원); 比率(비율)과 旋律(선율). 來日(내일) "
            "李氏(이씨)가 韓国(한국)에 온다. \uF981(여)\r\n");
  // Files, in order, as one text; a missing one is named before anything is written.
  WriteText(File("a.txt"), "女子");
  WriteText(File("b.txt"), "와 男子\n");
  Result r = RunMain({"convert", "a.txt", "b.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "여자와 남자\n");
  r = RunMain({"convert", "a.txt", "missing.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("missing.txt"), std::string::npos) << r.err;
}

TEST_F(DefaultDictionaryTest, ConvertReadsAWordOnlyTheUserDictionaryHolds) {
  EXPECT_EQ(Convert("佳那 氏"), "가나 씨");  // no word: each character's own reading
  ASSERT_EQ(RunMain({"add", "철수", "佳那"}).status, 0);
  EXPECT_EQ(Convert("佳那 氏"), "철수 씨");
}

TEST_F(DefaultDictionaryTest, ConvertLeavesAnythingElseUnchanged) {
  // Beyond the Basic Multilingual Plane without a reading, invalid UTF-8 (a stray continuation
  // byte, an encoded surrogate, an overlong slash, a cut sequence at the end), NUL and CR LF.
  const char kText[] = "\xF0\xA0\x80\x80 \x80女\xED\xA0\x80子\xC0\xAF\0\r\nend\xE5\xA5";
  const char kExpected[] = "\xF0\xA0\x80\x80 \x80여\xED\xA0\x80자\xC0\xAF\0\r\nend\xE5\xA5";
  const std::string text(kText, sizeof kText - 1);
  const std::string expected(kExpected, sizeof kExpected - 1);
  EXPECT_EQ(Convert(text), expected);
  EXPECT_EQ(Convert(""), "");
}

// 100 MB through a pipe: the tool's memory does not grow with its input.
TEST_F(DefaultDictionaryTest, ConvertOfAHundredMegabytesInConstantMemory) {
  std::string block;
  while (block.size() < (1u << 20)) {
    block +=
        "大韓民國의 國民은 女子와 男子. plain ASCII text of a log line, and some Hangul 한글 "
        "텍스트가 이어진다.\n";
  }
  WriteText(File("block.txt"), block);
  auto peak = [] {
    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;  // KiB
  };
  // The tool's output is counted, not kept. Under AddressSanitizer its quarantine of freed
  // memory would grow with the work done: it is kept small.
  auto convert = [&](int copies) {
    return std::system(("cd " + ShellQuote(dir_.path().string()) + " && for i in $(seq " +
                        std::to_string(copies) + "); do cat block.txt; done | " +
                        "ASAN_OPTIONS=\"$ASAN_OPTIONS:quarantine_size_mb=1\" " +
                        ShellQuote(tool_.string()) + " --main " +
                        ShellQuote(HANJADB_TEST_DEFAULT_MAIN) + " convert | wc -c > count.txt")
                           .c_str());
  };
  ASSERT_EQ(convert(1), 0);
  long small = peak();
  ASSERT_EQ(convert(100), 0);
  long large = peak();
  EXPECT_LT(large - small, 16 * 1024)
      << "KiB: " << small << " for 1 MB, " << large << " for 100 MB";
  std::string count = ReadText(File("count.txt"));
  EXPECT_GT(std::stoull(count), 100ull * block.size() * 9 / 10);
}

// none gives the word list's own order: the same bytes as a build before the rule existed.
TEST_F(DefaultDictionaryTest, InitialSoundRuleNoneBuildsTheWordListOrderByteForByte) {
  Result r =
      Run({"--quiet", "build", "--initial-sound-rule=none", "none.dic", HANJADB_TEST_WORD_LIST});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "hanjadb: 78 malformed line(s) skipped\nhanjadb: built 'none.dic': 521741 keys, "
            "606848 values, 10069566 bytes\n");
  // SHA-256 of the Debian 12 word list, and of the dictionary built from it before the rule.
  std::string cmd = "cd " + ShellQuote(dir_.path().string()) + " && sha256sum " +
                    ShellQuote(HANJADB_TEST_WORD_LIST) + " none.dic > sums.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string sums = ReadText(File("sums.txt"));
  if (sums.find("25d258588a37816fdcd49b86195087bdb4374132dc8088c2cfefbb03d9b348f4") ==
      std::string::npos) {
    GTEST_SKIP() << "another word list than Debian 12's: " << sums;
  }
  EXPECT_NE(sums.find("1b80e5dcafeb10e4912d6f404794414900fbbc834ab08f7bca8a41c186ef1b07  none.dic"),
            std::string::npos)
      << sums;
  // The default (south) reorders and adds, and says how many.
  r = Run({"--quiet", "build", "south.dic", HANJADB_TEST_WORD_LIST});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("; initial sound rule: 1320 lists reordered, 2911 readings added\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(test::FileHash(File("south.dic")), test::FileHash(HANJADB_TEST_DEFAULT_MAIN));
  ExpectSound("south.dic");
}

#endif  // HANJADB_TEST_DEFAULT_MAIN

}  // namespace
}  // namespace hanjadb::tool
