// The pseudo-terminal harness: runs a program on the slave side of a new pseudo-terminal and reads
// what it shows through a libvterm screen fed from the master side.
//
// The child runs in its own session with the slave as its controlling terminal and standard
// streams, LANG and LC_ALL C.UTF-8, TERM as asked and only the environment the test gives. Two
// pipes join it to the test: commands it reads on descriptor 3 (PTYTERM_COMMANDS=3) and reports it
// writes on descriptor 4 (PTYTERM_REPORT=4), one line each, so that results never come from
// parsing the screen. Without a terminal the child still gets its own session, standard input from
// /dev/null and output to a file.
//
// Every wait is for a condition with a deadline: the master is polled, and all it sends is fed to
// the screen and counted, while waiting for a report, a condition or the child's end. The slave
// stays open in the parent, so its termios can be read after the child ends. The destructor kills
// a child still running (SIGKILL) and reaps it.
//
// Not thread-safe: one test thread drives one PtyTerm.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

struct PtyColour {
  enum Kind { kDefault, kIndexed, kRgb } kind = kDefault;
  uint8_t index = 0;  // kIndexed
  uint8_t red = 0, green = 0, blue = 0;  // kRgb
};

struct PtyCell {
  uint32_t character = 0;  // Unicode code point; 0 for a cell never written
  bool bold = false, underline = false, reverse = false, blink = false;
  PtyColour foreground, background;
};

struct PtyLaunch {
  std::vector<std::string> argv;  // argv[0] is the program's path; no shell
  std::vector<std::pair<std::string, std::string>> environment;  // besides LANG, LC_ALL, TERM
  std::string term = "xterm-256color";  // empty: TERM unset
  int rows = 25, columns = 80;
  bool no_terminal = false;  // no pseudo-terminal: streams to /dev/null and output_path
  std::string output_path;   // no_terminal: the child's standard output and error
};

// How the child ended, or that it stopped.
struct PtyEnd {
  enum Kind { kRunning, kExited, kSignalled, kStopped } kind = kRunning;
  int value = 0;  // exit code or signal number
};

class PtyTerm {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDeadline{10000};

  PtyTerm() = default;
  ~PtyTerm();
  PtyTerm(const PtyTerm&) = delete;
  PtyTerm& operator=(const PtyTerm&) = delete;

  // Starts the child; an empty answer on success, otherwise what failed.
  std::string start(const PtyLaunch& launch);
  pid_t pid() const { return pid_; }

  // One command line to the child (the newline is added).
  void command(const std::string& line);
  // The next report line from the child, without its newline; none when the deadline passes or
  // the child closed its end.
  std::optional<std::string> report(std::chrono::milliseconds deadline = kDeadline);
  // Feeds the screen until condition holds; false when the deadline passes first.
  bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kDeadline);
  // Feeds the screen with what the master holds now, without waiting.
  void drain();
  // Feeds the screen until everything the child wrote before now has arrived: a marker written to
  // the slave after it comes back through the master (and is taken out). False past the deadline.
  bool sync(std::chrono::milliseconds deadline = kDeadline);
  // Feeds the screen for the whole period (for gaps the program must see, never for results).
  void pump_for(std::chrono::milliseconds period);

  // The screen as the terminal shows it.
  PtyCell cell(int row, int column) const;
  std::string line_text(int row) const;  // UTF-8, trailing blanks kept, 0 as space
  bool alt_screen() const { return alt_screen_; }
  bool cursor_visible() const { return cursor_visible_; }
  std::pair<int, int> cursor() const;  // row, column
  int rows() const { return rows_; }
  int columns() const { return columns_; }

  // Raw output: marks the point from which bytes are counted, and what arrived since.
  void mark() { marked_ = raw_.size(); }
  size_t bytes_since_mark() const { return raw_.size() - marked_; }
  std::string raw_since_mark() const { return raw_.substr(marked_); }
  const std::string& raw() const { return raw_; }

  // Types bytes into the master, as keys typed on the terminal.
  void type(const std::string& keys);
  // Types each part in turn, feeding the screen for gap between parts.
  void type_parts(const std::vector<std::string>& parts, std::chrono::milliseconds gap);
  // A new size on the master (the child gets SIGWINCH) and on the screen.
  void resize(int rows, int columns);
  void signal(int number);

  // Waits for the child to end or stop; kRunning when the deadline passes.
  PtyEnd wait_end(std::chrono::milliseconds deadline = kDeadline);
  // The slave's termios; false without a terminal.
  bool slave_termios(termios* modes) const;

 private:
  void feed(const char* bytes, size_t length);
  // One poll round on the master and the report pipe, at most until `until` (and at most cap_ms
  // when not negative); false when nothing more can arrive.
  bool poll_once(Clock::time_point until, int cap_ms = -1);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int master_ = -1, slave_ = -1, commands_ = -1, reports_ = -1;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_ = 0, columns_ = 0;
  bool alt_screen_ = false, cursor_visible_ = true;
  std::string raw_, report_buffer_;
  size_t marked_ = 0, fed_ = 0;
  bool sync_pending_ = false;
};

// The strings of the terminfo capabilities named (an empty one for each missing), from the entry
// of the terminal type given; all empty when there is no such entry.
std::vector<std::string> pty_terminfo_strings(const std::string& term, const std::vector<std::string>& names);
