// Tests of envshell: the built program runs against registry fixtures written to a temporary
// ZK_REGISTRY_DIR, with an environment that holds only what each test sets, and its standard output
// is compared byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/utf16le.h"

namespace {

namespace fs = std::filesystem;

// Each test describes its keys with Hive and the value-line helpers, and Registry writes the
// resulting text as HKLM.reg and HKCU.reg into a directory of its own. Registry::run then starts
// the built program through run_program and returns its output and exit code. The expected text is
// put together from line and kMarker in printing order, so a comparison checks order as well as
// content. A Registry has to live until its run has returned, because destroying it deletes the
// files. The last test hands the program to a shell instead and checks what evaluating its output
// does.
const char* const kEnvshell = ZK_ENVSHELL;

// A directory made with mkdtemp, removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, hence the writable string. On failure path_
    // stays empty and the destructor removes nothing.
    std::string pattern = (fs::temp_directory_path() / "envshell_test.XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // A copy would delete the directory while the other holder still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // With an error_code remove_all reports a failure instead of throwing, which would end the
    // process from inside a destructor.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One value line of a registry-export file.
std::string quoted(const std::string& text) {
  // Quotes and backslashes get a backslash in front: a\b is written as "a\\b". A line break is not
  // escaped and would split the value line; use expand_sz for such text.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
std::string sz(const std::string& name, const std::string& text) {
  return quoted(name) + "=" + quoted(text);
}
// An expandable string: UTF-16LE bytes of ASCII text, ending 00,00.
std::string expand_sz(const std::string& name, const std::string& text) {
  // Each character becomes its byte and a zero high byte, which is right for ASCII only: "%C"
  // gives hex(2):25,00,43,00,00,00.
  std::string out = quoted(name) + "=hex(2):";
  char byte[8];
  for (unsigned char c : text) {
    std::snprintf(byte, sizeof byte, "%02x,00,", c);
    out += byte;
  }
  return out + "00,00";
}
std::string dword(const std::string& name, unsigned value) {
  char digits[16];
  // Eight hexadecimal digits, zero-padded: 10 is written as 0000000a.
  std::snprintf(digits, sizeof digits, "%08x", value);
  return quoted(name) + "=dword:" + digits;
}

// The text of one hive: sections below its maker key, in the order first named; naming a key
// also writes its missing parents before it.
class Hive {
 public:
  explicit Hive(std::string root) : root_(std::move(root)) {}
  // Returns the hive itself so that calls chain. An empty path means the maker key; naming a key
  // again appends to its section and leaves the section where it is.
  Hive& key(const std::string& path, std::initializer_list<std::string> values = {}) {
    std::string full = root_ + "\\Software\\Veltranique";
    add(full);
    if (!path.empty()) {
      size_t start = 0;
      while (true) {
        size_t end = path.find('\\', start);
        // The prefix is taken from the start of the path, so each pass adds a key one level
        // deeper: Corvane, then Corvane\5.0, then Corvane\5.0\Tools. On the last pass end is npos
        // and substr yields the whole path.
        add(full + "\\" + path.substr(0, end));
        if (end == std::string::npos) break;
        start = end + 1;
      }
      full += "\\" + path;
    }
    // The calls to add above guarantee that full has a section; otherwise index_of would return an
    // index past the end.
    for (const std::string& value : values) sections_[index_of(full)].second += value + "\n";
    return *this;
  }
  std::string text() const {
    std::string out;
    // A section without values is still written as a bare header, so the key exists but is empty.
    for (const auto& [path, values] : sections_) out += "[" + path + "]\n" + values + "\n";
    return out;
  }

 private:
  // Returns the number of sections when the path is absent, which add uses as its test. The
  // comparison is exact, case included.
  size_t index_of(const std::string& path) const {
    for (size_t i = 0; i < sections_.size(); ++i) {
      if (sections_[i].first == path) return i;
    }
    return sections_.size();
  }
  void add(const std::string& path) {
    if (index_of(path) == sections_.size()) sections_.emplace_back(path, "");
  }
  std::string root_;
  // A vector rather than a sorted map, because the product tests depend on sections staying in the
  // order they were named.
  std::vector<std::pair<std::string, std::string>> sections_;
};

// The chained key calls refer to this temporary, so text() has to be called in the same
// expression.
Hive machine() { return Hive("HKEY_LOCAL_MACHINE"); }
Hive user() { return Hive("HKEY_CURRENT_USER"); }

void write_file(const std::string& path, const std::string& text) {
  // The stream closes on return, so the file is complete before a program is started on it.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

struct RunResult {
  std::string out;
  // Stays -1 when the pipe or fork fails or the program is ended by a signal, so it cannot pass
  // for a real exit code.
  int exit_code = -1;
};

// Runs argv[0] with exactly the environment given, in dir when not empty; collects standard output.
RunResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& dir = {}) {
  RunResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  // The pointers refer to the caller's strings, and both arrays end with a null pointer as execve
  // requires. They are built before the fork, so the child needs no allocation.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    // _exit leaves out the exit handlers and buffered output the child inherited from the test
    // process. 126 means the directory could not be entered, 127 that the program could not be
    // started.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // The parent's write end must be closed first, or the read loop would never see the end of the
  // output.
  close(fds[1]);
  // Output is drained before waiting: a child that fills the pipe would block, and waiting for it
  // first would hang both.
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  // After a failed fork pid is -1, which waitpid would take to mean any child, hence the check.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

// A registry directory with the given hives (an empty text writes no file).
class Registry {
 public:
  Registry(const std::string& machine_hive, const std::string& user_hive = {}) {
    if (!machine_hive.empty()) write_file(dir_.path() + "/HKLM.reg", machine_hive);
    if (!user_hive.empty()) write_file(dir_.path() + "/HKCU.reg", user_hive);
  }
  // Runs envshell with ZK_REGISTRY_DIR and the extra variables as its whole environment.
  RunResult run(std::vector<std::string> env = {}, std::vector<std::string> args = {}) const {
    // Nothing is inherited from the test process, so a marker or setting in the developer's own
    // shell cannot change a result.
    env.push_back("ZK_REGISTRY_DIR=" + dir_.path());
    // execve does not search PATH, so the first argument is the program's path itself.
    args.insert(args.begin(), kEnvshell);
    return run_program(args, env);
  }
  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// The value is inserted as it stands; a caller expecting a quote character has to pass its escaped
// form.
std::string line(const std::string& name, const std::string& value) {
  return "export " + name + "='" + value + "'\n";
}
const std::string kMarker = "export COBREG_PARSED=True\n";

// A maker key with settings for all products and three products below Corvane\5.0, in the file
// order Tools, COBOL, environment, Other, NoVersion.
std::string products_hive() {
  // Tools stands before COBOL to show that COBOL is printed first regardless of file order. COBOL
  // has no Version value because the program supplies 5.0 itself. Other names version 9.9 but has
  // no such key, and NoVersion has a 1.0 key that no Version value points to, so both give only
  // their own settings. The key named environment is passed over whatever its case.
  return machine()
      .key("Environment", {sz("COBDIR", "/opt/cob"), sz("SHARED", "maker"), sz("lower", "l")})
      .key("Corvane\\5.0\\Tools", {sz("Version", "3.2")})
      .key("Corvane\\5.0\\Tools\\3.2\\Environment", {sz("TOOLS_VER", "t32")})
      .key("Corvane\\5.0\\Tools\\Environment", {sz("TOOLS", "t")})
      .key("Corvane\\5.0\\COBOL\\5.0\\Environment", {sz("COB_VER", "c50")})
      .key("Corvane\\5.0\\COBOL\\Environment", {sz("COB", "c"), sz("SHARED", "cobol")})
      .key("Corvane\\5.0\\environment\\Environment", {sz("SKIPPED", "s")})
      .key("Corvane\\5.0\\Other", {sz("Version", "9.9")})
      .key("Corvane\\5.0\\Other\\Environment", {sz("OTHER", "o")})
      .key("Corvane\\5.0\\NoVersion\\1.0\\Environment", {sz("UNREACHED", "u")})
      .key("Corvane\\5.0\\NoVersion\\Environment", {sz("NOVERSION", "n")})
      .text();
}

TEST(EnvshellWalk, FirstRunPrintsUnsetMakerValuesThenProductsThenMarker) {
  Registry registry(products_hive());
  // SHARED is already set: the maker-wide value is left out, the product value is not. A name is
  // also taken as set when its upper-case form is.
  RunResult result = registry.run({"SHARED=before", "LOWER=1"});
  // Within a product the version's settings come before its own, so when the output is evaluated
  // the product's own value wins for a name in both.
  EXPECT_EQ(result.out, line("COBDIR", "/opt/cob") + line("COB_VER", "c50") + line("COB", "c") +
                            line("SHARED", "cobol") + line("TOOLS_VER", "t32") + line("TOOLS", "t") +
                            line("OTHER", "o") + line("NOVERSION", "n") + kMarker);
  EXPECT_EQ(result.exit_code, 0);
}

TEST(EnvshellWalk, ParsedRunPrintsOnlyUnsetMakerValues) {
  Registry registry(products_hive());
  // LOWER is not set here, so lower is printed this time. The product settings and the marker are
  // left out.
  RunResult result = registry.run({"COBREG_PARSED=True", "SHARED=before"});
  EXPECT_EQ(result.out, line("COBDIR", "/opt/cob") + line("lower", "l"));
  EXPECT_EQ(result.exit_code, 0);
}

TEST(EnvshellWalk, OnlyTheExactMarkerTextMeansParsed) {
  Registry registry(machine()
                        .key("Environment", {sz("M", "m")})
                        .key("Corvane\\5.0\\COBOL\\Environment", {sz("P", "p")})
                        .text());
  const std::string first_run = line("M", "m") + line("P", "p") + kMarker;
  // The last row differs in the variable's name: the marker is looked up only as written, without
  // the upper-case second try that setting names get.
  const std::pair<const char*, std::string> cases[] = {
      {"COBREG_PARSED=True", line("M", "m")},
      {"COBREG_PARSED=true", first_run},
      {"COBREG_PARSED=TRUE", first_run},
      {"COBREG_PARSED=True ", first_run},
      {"COBREG_PARSED=Truex", first_run},
      {"COBREG_PARSED=", first_run},
      {"cobreg_parsed=True", first_run},
  };
  for (const auto& [marker, expected] : cases) {
    SCOPED_TRACE(marker);
    EXPECT_EQ(registry.run({marker}).out, expected);
  }
}

TEST(EnvshellWalk, MissingKeysCutTheWalkShort) {
  const std::string maker_only = machine().key("Environment", {sz("M", "m")}).text();
  const std::string cobol = machine().key("Corvane\\5.0\\COBOL\\Environment", {sz("P", "p")}).text();
  const std::string user_maker = user()
                                     .key("Environment", {sz("U", "u")})
                                     .key("Corvane\\5.0\\COBOL\\Environment", {sz("UP", "up")})
                                     .text();
  // The marker depends on the 5.0 key alone: without that key the walk returns before printing it,
  // while an empty one is enough to get it. The hives are not merged either, so U and UP stay out
  // when the machine-wide maker key exists.
  const struct {
    const char* label;
    std::string machine_hive;
    std::string user_hive;
    std::string expected;
  } cases[] = {
      {"no maker key anywhere", "", "", ""},
      {"another maker's key only", "[HKEY_LOCAL_MACHINE\\Software\\Other\\Environment]\n" + sz("M", "m") + "\n", "", ""},
      {"maker key without Corvane", maker_only, "", line("M", "m")},
      {"Corvane without 5.0",
       machine().key("Environment", {sz("M", "m")}).key("Corvane\\4.0\\COBOL\\Environment", {sz("P", "p")}).text(),
       "", line("M", "m")},
      {"empty 5.0 key", machine().key("Corvane\\5.0").text(), "", kMarker},
      {"machine-wide key wins", cobol, user_maker, line("P", "p") + kMarker},
      {"current user when no machine-wide key", "", user_maker, line("U", "u") + line("UP", "up") + kMarker},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Registry registry(c.machine_hive, c.user_hive);
    // The arguments are there to show that they change neither the output nor the exit code.
    RunResult result = registry.run({}, {"--ignored", "argument"});
    EXPECT_EQ(result.out, c.expected);
    EXPECT_EQ(result.exit_code, 0);
  }
}

TEST(EnvshellValues, PrintsStringsUnexpandedAndSkipsOtherTypesAndNames) {
  // There is no Corvane key, so the walk stops after the maker's settings and no marker is
  // expected.
  Registry registry(machine()
                        .key("Environment",
                             {sz("FIRST", "1"), dword("NUMBER", 10), "\"BLOB\"=hex:01,02",
                              expand_sz("EXPANDED", "%COBDIR%\\bin:$HOME"), "@=\"default\"",
                              sz("A;touch pwned", "x"), sz("1ABC", "x"), sz("A-B", "x"), sz("A B", "x"),
                              sz("$(id)", "x"), sz("_under_1", "u"), sz("EMPTY", ""),
                              sz("QUOTE", "it's"), sz("LAST", "z")})
                        .text());
  // LAST shows that an unsuitable type or name skips just that value, and EMPTY that an empty text
  // still gets its export line.
  EXPECT_EQ(registry.run().out, line("FIRST", "1") + line("EXPANDED", "%COBDIR%\\bin:$HOME") +
                                    line("_under_1", "u") + line("EMPTY", "") +
                                    line("QUOTE", "it'\\''s") + line("LAST", "z"));
}

// A value that does not fit the buffers ends the listing of its key there; the walk goes on.
TEST(EnvshellValues, AValueThatDoesNotFitEndsItsKeysListing) {
  // 1023 bytes and the NUL fill the 1024-byte data buffer exactly; one more does not fit. The
  // expandable rows have the same limit although their text takes twice the bytes in the file, so
  // the limit applies to the converted text.
  const std::string text1023(1023, 'v');
  const std::string text1024(1024, 'v');
  // N and 258 more characters make 259, which with the NUL fill the 260-character name buffer.
  const std::string name259 = "N" + std::string(258, 'x');
  const std::string name260 = "N" + std::string(259, 'x');
  const struct {
    const char* label;
    std::string value;
    std::string printed;  // empty when the listing ends at the value
  } cases[] = {
      {"text of 1023 bytes", sz("BIG", text1023), line("BIG", text1023)},
      {"text of 1024 bytes", sz("BIG", text1024), ""},
      {"expandable text of 1023 bytes", expand_sz("BIG", text1023), line("BIG", text1023)},
      {"expandable text of 1024 bytes", expand_sz("BIG", text1024), ""},
      {"name of 259 characters", sz(name259, "n"), line(name259, "n")},
      {"name of 260 characters", sz(name260, "n"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Registry registry(machine()
                          .key("Environment", {sz("BEFORE", "b"), c.value, sz("AFTER", "a")})
                          .key("Corvane\\5.0\\COBOL\\Environment", {sz("PRODUCT", "p")})
                          .text());
    // When the value does not fit, AFTER is missing too, because the listing returns instead of
    // moving on to the next value.
    const std::string rest = c.printed.empty() ? "" : c.printed + line("AFTER", "a");
    EXPECT_EQ(registry.run().out, line("BEFORE", "b") + rest + line("PRODUCT", "p") + kMarker);
  }
}

TEST(EnvshellValues, ProductNamesAndVersionsThatDoNotFitAreSkippedOrEndTheWalk) {
  const std::string name260 = "P" + std::string(259, 'x');
  Registry registry(machine()
                        .key("Corvane\\5.0\\Long", {sz("Version", std::string(30, '1'))})
                        .key("Corvane\\5.0\\Long\\" + std::string(30, '1') + "\\Environment",
                             {sz("LONG_VER", "x")})
                        .key("Corvane\\5.0\\Long\\Environment", {sz("LONG", "l")})
                        .key("Corvane\\5.0\\" + name260 + "\\Environment", {sz("HIDDEN", "h")})
                        .key("Corvane\\5.0\\After\\Environment", {sz("AFTER", "a")})
                        .text());
  // A version of 30 bytes does not fit with its NUL: the product has no version; a product name
  // of 260 characters ends the enumeration of products.
  EXPECT_EQ(registry.run().out, line("LONG", "l") + kMarker);
}

// A hive as a registry editor exports it, a macro so that the compiler spells it both in UTF-8 and
// in UTF-16; its texts go outside ASCII and outside the BMP.
#define ZK_EXPORTED_HIVE                                                                     \
  "Windows Registry Editor Version 5.00\r\n"                                                 \
  "\r\n"                                                                                     \
  "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Environment]\r\n"                             \
  "\"TEXT\"=\"caf\u00e9 \U0001F600\"\r\n"                                                    \
  "\"EXPANDED\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,e9,00,3d,d8,00,de,00,00\r\n"      \
  "\"NUMBER\"=dword:0000000a\r\n"                                                            \
  "\r\n"                                                                                     \
  "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Corvane\\5.0\\COBOL\\Environment]\r\n"        \
  "\"COB\"=\"c\u00f6b\"\r\n"

TEST(EnvshellValues, Utf8AndUtf16HivesPrintTheSame) {
  // NUMBER is left out for its type. The carriage returns that end the file's lines must not show
  // up in the values.
  const std::string expected = line("TEXT", "caf\u00e9 \U0001F600") +
                               line("EXPANDED", "%HOME%\u00e9\U0001F600") + line("COB", "c\u00f6b") +
                               kMarker;
  // The empty u"" literal turns the adjoining literals into UTF-16, so both rows hold the same
  // text.
  const struct {
    const char* label;
    std::string file;
  } cases[] = {
      {"UTF-8", ZK_EXPORTED_HIVE},
      {"UTF-16LE with byte-order mark", kUtf16Bom + utf16le(u"" ZK_EXPORTED_HIVE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Registry(c.file).run().out, expected);
  }
}

// Evaluating the output in a POSIX shell sets the valid names to their exact texts and runs nothing.
TEST(EnvshellShell, EvaluatedOutputIsInert) {
  // Unless its quotes are escaped, this text closes the quoting and runs touch.
  const std::string injection = "'; touch pwned; '";
  const std::string substitution = "$(id)";
  const std::string mixed = "`touch pwned`\\\" $HOME 'x' \\";
  // Command substitution strips line breaks only from the end of the whole output; this one is
  // followed by the closing quote and so survives.
  const std::string multiline = "one\n'two'\n";
  // The empty 5.0 key is there so that the marker is printed and can be checked in the shell.
  Registry registry(machine()
                        .key("Environment",
                             {sz("Q", injection), sz("S", substitution), sz("A;touch pwned", "x"),
                              sz("$(touch pwned)", "x"), sz("M", mixed), expand_sz("L", multiline)})
                        .key("Corvane\\5.0")
                        .text());
  // The shell runs in this empty directory, so a touch that did run would leave its file here.
  TempDir work;
  // The quotes around the substitution keep its line breaks and spacing intact for eval.
  // ${A-unset} shows that the name starting with "A;" did not set A either.
  const std::string script =
      "eval \"$(\"$ENVSHELL\")\"; printf '%s|' \"$Q\" \"$S\" \"$M\" \"$L\" \"${A-unset}\" "
      "\"$COBREG_PARSED\"";
  RunResult result = run_program(
      {"/bin/sh", "-c", script},
      {"PATH=/usr/bin:/bin", "ZK_REGISTRY_DIR=" + registry.dir(), std::string("ENVSHELL=") + kEnvshell},
      work.path());
  EXPECT_EQ(result.out, injection + "|" + substitution + "|" + mixed + "|" + multiline +
                            "|unset|True|");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(fs::exists(fs::path(work.path()) / "pwned"));
}

}  // namespace
