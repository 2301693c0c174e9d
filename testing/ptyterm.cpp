// The pseudo-terminal harness (see ptyterm.h).
#include "ptyterm.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Drives a child program through a pseudo-terminal and two pipes. After start has forked the
// child, poll_once moves master output through feed into raw_ and the libvterm screen, and report
// bytes into report_buffer_. The waiting methods run on that pump, so the screen only advances
// while one of them, or drain, is running. raw_ keeps the whole output, and fed_ marks how much of
// it the screen has had.
constexpr int kCommandFd = 3;
constexpr int kReportFd = 4;
static_assert(kCommandFd == 3 && kReportFd == 4, "the child's descriptors are placed by index");
// Written to the slave by sync and taken out of the output: an application program command
// string, which terminals ignore.
constexpr char kSyncMarker[] = "\x1b_ptyterm-sync\x1b\\";

// Repeats short writes until all bytes are out and retries after EINTR. Any other error drops the
// rest silently, so callers learn of a failure only through a later wait.
void write_all(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

// Picks the sequence length by range and puts six bits in each trailing byte: U+00E9 becomes C3
// A9, U+2500 becomes E2 94 80.
void append_utf8(std::string& text, uint32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (c >> 18));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

PtyColour colour_of(const VTermColor& c) {
  PtyColour colour;
  // Tested first because libvterm marks a default colour with a flag beside its indexed or RGB
  // form; the later tests would report it as an explicit colour.
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return colour;
  if (VTERM_COLOR_IS_INDEXED(&c)) {
    colour.kind = PtyColour::kIndexed;
    colour.index = c.indexed.idx;
  } else {
    colour.kind = PtyColour::kRgb;
    colour.red = c.rgb.red;
    colour.green = c.rgb.green;
    colour.blue = c.rgb.blue;
  }
  return colour;
}

int remaining_ms(PtyTerm::Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - PtyTerm::Clock::now()).count();
  // Clamped because poll takes a negative timeout as wait for ever.
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

PtyTerm::~PtyTerm() {
  // A reaped pid may already belong to another process, so it must not be signalled again.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  for (int fd : {master_, slave_, commands_, reports_}) {
    if (fd >= 0) close(fd);
  }
  // Frees the screen as well, which belongs to the VTerm.
  if (vt_) vterm_free(vt_);
}

std::string PtyTerm::start(const PtyLaunch& launch) {
  if (launch.argv.empty()) return "no program";
  rows_ = launch.rows;
  columns_ = launch.columns;
  std::string slave_name;
  if (!launch.no_terminal) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return "posix_openpt failed";
    const char* name = ptsname(master_);
    if (!name) return "ptsname failed";
    slave_name = name;
    // The parent keeps its own slave descriptor, so the master does not hang up when the child
    // exits and its last output can still be read. sync also writes its marker here.
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return "slave open failed";
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(columns_);
    // Set before the fork, so the child finds the right size from its first query.
    ioctl(master_, TIOCSWINSZ, &size);
    vt_ = vterm_new(rows_, columns_);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    // Static because libvterm keeps the pointer, not a copy. All PtyTerm objects can share the
    // table, since the user argument tells them apart.
    static VTermScreenCallbacks callbacks{};
    callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) -> int {
      auto* self = static_cast<PtyTerm*>(user);
      if (prop == VTERM_PROP_ALTSCREEN) self->alt_screen_ = value->boolean;
      if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = value->boolean;
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    // Answers to the program's queries go back as a terminal's would.
    vterm_output_set_callback(
        vt_, [](const char* bytes, size_t length, void* user) {
          write_all(static_cast<PtyTerm*>(user)->master_, bytes, length);
        },
        this);
    vterm_screen_reset(screen_, 1);
  }

  int commands[2], reports[2];
  if (pipe2(commands, O_CLOEXEC) != 0) return "pipe failed";
  if (pipe2(reports, O_CLOEXEC) != 0) return "pipe failed";

  // Everything the child needs is made before the fork: after it only async-signal-safe calls.
  std::vector<std::string> environment{"LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                                       "PTYTERM_COMMANDS=" + std::to_string(kCommandFd),
                                       "PTYTERM_REPORT=" + std::to_string(kReportFd)};
  if (!launch.term.empty()) environment.push_back("TERM=" + launch.term);
  for (const auto& [name, value] : launch.environment) environment.push_back(name + "=" + value);
  std::vector<char*> envp, argv;
  // Pointers are taken only once the vector is complete: another push_back could move the strings
  // and leave them dangling.
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = launch.argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* output = launch.output_path.empty() ? "/dev/null" : launch.output_path.c_str();

  pid_ = fork();
  if (pid_ < 0) return "fork failed";
  if (pid_ == 0) {
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    // Ignored signals and the blocked mask survive execve, so both are reset to keep the test's
    // settings out of the child. The calls for SIGKILL and SIGSTOP fail harmlessly.
    for (int s = 1; s < NSIG; ++s) sigaction(s, &deflt, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Only a session leader without a terminal can acquire a controlling one, so this must precede
    // opening the slave.
    setsid();
    int in, out;
    if (launch.no_terminal) {
      in = open("/dev/null", O_RDONLY);
      out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else {
      // Opening the slave in the new session makes it the controlling terminal.
      in = open(slave_name.c_str(), O_RDWR);
      if (in >= 0) ioctl(in, TIOCSCTTY, 0);
      out = in;
    }
    if (in < 0 || out < 0) _exit(126);
    // Each descriptor first moves above the targets, so that no dup2 overwrites one still to be
    // moved (or keeps its close-on-exec flag by meeting itself).
    const int from[] = {in, out, out, commands[0], reports[1]};
    int high[5];
    for (int i = 0; i < 5; ++i) high[i] = fcntl(from[i], F_DUPFD, kReportFd + 1);
    for (int i = 0; i < 5; ++i) {
      if (high[i] < 0 || dup2(high[i], i) != i) _exit(126);
    }
    // Closes the temporary copies too, which F_DUPFD made without close-on-exec.
    close_range(kReportFd + 1, ~0U, 0);
    execve(argv[0], argv.data(), envp.data());
    // Reached only if execve fails; wait_end then shows exit code 127, against 126 for a failed
    // descriptor setup.
    _exit(127);
  }
  // The parent must drop the child's ends: while it held reports[1] open, the report pipe would
  // never reach end of file.
  close(commands[0]);
  close(reports[1]);
  commands_ = commands[1];
  reports_ = reports[0];
  return "";
}

void PtyTerm::command(const std::string& line) {
  std::string text = line + "\n";
  write_all(commands_, text.data(), text.size());
}

// Adds bytes to raw_ and passes the screen those not yet fed. While a sync is pending it looks for
// the marker from fed_ on, cuts it out and feeds what stood on both sides.
void PtyTerm::feed(const char* bytes, size_t length) {
  raw_.append(bytes, length);
  size_t limit = raw_.size();
  if (sync_pending_) {
    size_t at = raw_.find(kSyncMarker, fed_);
    if (at != std::string::npos) {
      raw_.erase(at, sizeof kSyncMarker - 1);
      sync_pending_ = false;
      limit = raw_.size();
    } else {
      // A marker's first part may end this read: hold it back.
      limit = std::max(fed_, raw_.size() > sizeof kSyncMarker ? raw_.size() - sizeof kSyncMarker : size_t{0});
    }
  }
  if (vt_ && limit > fed_) {
    vterm_input_write(vt_, raw_.data() + fed_, limit - fed_);
    vterm_screen_flush_damage(screen_);
  }
  fed_ = std::max(fed_, limit);
}

// Works because the terminal keeps write order: once the marker comes out of the master, all that
// was written to the slave earlier has come out before it.
bool PtyTerm::sync(std::chrono::milliseconds deadline) {
  if (slave_ < 0) return false;
  sync_pending_ = true;
  write_all(slave_, kSyncMarker, sizeof kSyncMarker - 1);
  return wait_for([this] { return !sync_pending_; }, deadline);
}

bool PtyTerm::poll_once(Clock::time_point until, int cap_ms) {
  pollfd fds[2] = {{master_, POLLIN, 0}, {reports_, POLLIN, 0}};
  int wait = remaining_ms(until);
  // The shorter of the two limits wins: with a cap of 5, a deadline 200 ms away waits 5 ms and one
  // 3 ms away waits 3.
  int n = poll(fds, 2, cap_ms >= 0 && cap_ms < wait ? cap_ms : wait);
  if (n < 0) return errno == EINTR;
  // A timeout is not an end, so the caller goes on and checks its own deadline.
  if (n == 0) return true;
  char buffer[8192];
  bool more = false;
  if (fds[0].revents & POLLIN) {
    ssize_t got = read(master_, buffer, sizeof buffer);
    if (got > 0) feed(buffer, static_cast<size_t>(got));
    more = true;
  }
  // A pipe whose writers are gone and which is empty may signal POLLHUP alone; the read then
  // returns 0 and the descriptor is retired.
  if (fds[1].revents & (POLLIN | POLLHUP)) {
    ssize_t got = read(reports_, buffer, sizeof buffer);
    if (got > 0) {
      report_buffer_.append(buffer, static_cast<size_t>(got));
      more = true;
    } else if (got == 0) {
      close(reports_);
      reports_ = -1;  // poll ignores a negative descriptor
    }
  }
  return more || master_ >= 0 || reports_ >= 0;
}

// Looks in the buffer before the clock, so a line that has already arrived is returned even with a
// zero deadline. From "a\nb" it answers "a" and keeps "b" until its newline comes.
std::optional<std::string> PtyTerm::report(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    size_t end = report_buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = report_buffer_.substr(0, end);
      report_buffer_.erase(0, end + 1);
      return line;
    }
    if (reports_ < 0 || Clock::now() >= until || !poll_once(until)) return std::nullopt;
  }
}

bool PtyTerm::wait_for(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  while (!condition()) {
    // The condition may change without output (the child ends or stops): look again often.
    if (Clock::now() >= until) return false;
    // The result is ignored on purpose: with both descriptors gone, poll still sleeps up to 5 ms
    // and the condition is tested again.
    poll_once(until, 5);
  }
  return true;
}

void PtyTerm::pump_for(std::chrono::milliseconds period) {
  const auto until = Clock::now() + period;
  while (Clock::now() < until && poll_once(until)) {
  }
}

void PtyTerm::drain() {
  char buffer[8192];
  // The zero timeout makes poll answer at once, so the loop ends when the master is empty instead
  // of blocking in read.
  for (pollfd fd{master_, POLLIN, 0}; master_ >= 0 && poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN);) {
    ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) break;
    feed(buffer, static_cast<size_t>(got));
  }
}

// Without a screen, or for a position libvterm refuses, the answer is a default cell. Only the
// first code point is kept, so combining marks are dropped.
PtyCell PtyTerm::cell(int row, int column) const {
  PtyCell result;
  if (!screen_) return result;
  VTermScreenCell c{};
  if (!vterm_screen_get_cell(screen_, VTermPos{row, column}, &c)) return result;
  result.character = c.chars[0];
  result.bold = c.attrs.bold;
  result.underline = c.attrs.underline != 0;
  result.reverse = c.attrs.reverse;
  result.blink = c.attrs.blink;
  result.foreground = colour_of(c.fg);
  result.background = colour_of(c.bg);
  return result;
}

std::string PtyTerm::line_text(int row) const {
  std::string text;
  for (int column = 0; column < columns_; ++column) {
    uint32_t c = cell(row, column).character;
    append_utf8(text, c ? c : ' ');
  }
  return text;
}

std::pair<int, int> PtyTerm::cursor() const {
  if (!vt_) return {0, 0};
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row, pos.col};
}

void PtyTerm::type(const std::string& keys) { write_all(master_, keys.data(), keys.size()); }

void PtyTerm::type_parts(const std::vector<std::string>& parts, std::chrono::milliseconds gap) {
  for (size_t i = 0; i < parts.size(); ++i) {
    // The pause falls between parts only: three parts give two gaps.
    if (i > 0) pump_for(gap);
    type(parts[i]);
  }
}

// Output not yet read is laid out at the new size, so sync first if the old layout matters. The
// kernel sends SIGWINCH only when the size really changes.
void PtyTerm::resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  if (vt_) vterm_set_size(vt_, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master_, TIOCSWINSZ, &size);
}

void PtyTerm::signal(int number) {
  if (pid_ > 0 && !reaped_) kill(pid_, number);
}

// Polls with WNOHANG instead of blocking, so that output keeps being read; a child stuck writing
// to a full terminal would otherwise never end. After a stop it can be called again, but once the
// child is reaped a further call finds nothing and answers kRunning at the deadline.
PtyEnd PtyTerm::wait_end(std::chrono::milliseconds deadline) {
  PtyEnd end;
  wait_for(
      [&] {
        int status = 0;
        pid_t got = waitpid(pid_, &status, WNOHANG | WUNTRACED);
        if (got != pid_) return false;
        if (WIFSTOPPED(status)) {
          end = {PtyEnd::kStopped, WSTOPSIG(status)};
        } else {
          // Set only for a real end, since a stopped child must still be killed and reaped by the
          // destructor.
          reaped_ = true;
          end = WIFEXITED(status) ? PtyEnd{PtyEnd::kExited, WEXITSTATUS(status)}
                                  : PtyEnd{PtyEnd::kSignalled, WTERMSIG(status)};
        }
        return true;
      },
      deadline);
  // What the child sent just before it ended is on the screen too.
  if (end.kind != PtyEnd::kRunning) drain();
  return end;
}

bool PtyTerm::slave_termios(termios* modes) const { return slave_ >= 0 && tcgetattr(slave_, modes) == 0; }
