// The terminal back end (conterm.h).
#include "conterm.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conchars.h"
#include "concaps.h"
#include "conkeys.h"
#include "conpaint.h"

namespace conm {
namespace {

// ---- What signal handlers and the restore slot use: plain data, never destroyed ----

// Room for the bytes that enter and leave the terminal, made once and written from handlers.
constexpr size_t kFixedBytes = 512;

struct Device {
  std::atomic<int> fd{-1};
  std::atomic<int> pipe_write{-1};
  termios saved{};
  termios raw{};
  char leave[kFixedBytes] = {};  // sgr0, cnorm, rmkx, rmcup (or the cursor to the last line)
  size_t leave_length = 0;
  char enter[kFixedBytes] = {};  // smcup (or clear), smkx
  size_t enter_length = 0;
  std::atomic<bool> drawn{false};   // open and not suspended: the terminal should be ours
  std::atomic<bool> active{false};  // the terminal is in raw mode on the alternate screen
  std::atomic<bool> modes_changed{false};  // termios differs from the saved modes
  std::atomic<bool> resize_due{false};
  std::atomic<bool> repaint_due{false};
  std::atomic<bool> handlers{false};
  struct sigaction replaced[4] = {};
};
constinit Device g_device;

constexpr int kSignals[4] = {SIGWINCH, SIGTSTP, SIGCONT, SIGABRT};

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void wake_reader() {
  int fd = g_device.pipe_write.load();
  if (fd >= 0) {
    char b = 1;
    [[maybe_unused]] ssize_t w = write(fd, &b, 1);
  }
}

// Puts the terminal back as it was found. Async-signal-safe and idempotent.
void leave_terminal() {
  int fd = g_device.fd.load();
  if (fd < 0) return;
  const bool was_active = g_device.active.exchange(false);
  if (was_active) write_all(fd, g_device.leave, g_device.leave_length);
  // A suspended screen's key read changes the modes too, without taking the screen.
  if (g_device.modes_changed.exchange(false) || was_active) tcsetattr(fd, TCSANOW, &g_device.saved);
}

// Takes the terminal again: raw mode, alternate screen, keypad. Async-signal-safe.
void enter_terminal() {
  int fd = g_device.fd.load();
  if (fd < 0) return;
  // Marked first, so that a restore running meanwhile (a signal, another thread) undoes it all.
  g_device.active.store(true);
  g_device.modes_changed.store(true);
  tcsetattr(fd, TCSANOW, &g_device.raw);
  write_all(fd, g_device.enter, g_device.enter_length);
}

void on_winch(int) {
  int saved = errno;
  g_device.resize_due.store(true);
  wake_reader();
  errno = saved;
}

// Ctrl-Z: the terminal goes back, the process stops (SIGSTOP stops an orphaned process group
// too, where SIGTSTP would be ignored); once continued the screen is taken again and repainted.
// Takes the screen back when it is meant to be ours, and asks the waiting reader (else the next
// call) to repaint it.
void take_back(bool only_when_left) {
  if (!g_device.drawn.load() || (only_when_left && g_device.active.load())) return;
  enter_terminal();
  // A close that ran meanwhile has cleared drawn before leaving: undo what was just taken.
  if (!g_device.drawn.load()) {
    leave_terminal();
    return;
  }
  g_device.repaint_due.store(true);
  wake_reader();
}

void on_tstp(int) {
  int saved = errno;
  leave_terminal();
  kill(getpid(), SIGSTOP);
  // SIGCONT's handler has usually taken it back already.
  take_back(true);
  errno = saved;
}

void on_cont(int) {
  int saved = errno;
  take_back(false);
  errno = saved;
}

// abort(): the terminal goes back, then the disposition we replaced takes the signal.
void on_abrt(int) {
  int saved = errno;
  g_device.drawn.store(false);
  leave_terminal();
  sigaction(SIGABRT, &g_device.replaced[3], nullptr);
  raise(SIGABRT);
  errno = saved;
}

void install_handlers() {
  if (g_device.handlers.exchange(true)) return;
  void (*handlers[4])(int) = {on_winch, on_tstp, on_cont, on_abrt};
  for (int i = 0; i < 4; ++i) {
    struct sigaction sa{};
    sa.sa_handler = handlers[i];
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(kSignals[i], &sa, &g_device.replaced[i]);
  }
}

void remove_handlers() {
  if (!g_device.handlers.exchange(false)) return;
  for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &g_device.replaced[i], nullptr);
}

// A host ending without the tidy (or unloading us) gets its terminal back.
__attribute__((destructor)) void device_exit() {
  leave_terminal();
  remove_handlers();
}

// ---- The rest of the terminal's state, made at the first open and never freed ----

struct Terminal {
  std::mutex lock;
  bool tried = false;
  bool utf8 = false;
  TermCaps caps;
  int pipe_read = -1;
  int escape_delay = 50;
  std::atomic<bool> suspended{false};
  std::mutex read_lock;
  std::vector<uint8_t> ahead;  // bytes read and not yet decoded
};
Terminal* g_terminal = nullptr;
Terminal& term() {
  static Terminal* t = g_terminal = new Terminal;
  return *t;
}
struct Screen {
  explicit Screen(const TermCaps* caps, bool utf8) : painter(caps, utf8) {}
  Painter painter;
  int32_t cursor_row = 0, cursor_column = 0;
  bool cursor_visible = true;
};

std::mutex g_screens_lock;
std::list<std::unique_ptr<Screen>>* g_screens = new std::list<std::unique_ptr<Screen>>;

Screen* screen_of(ThreadContext* ctx) {
  TerminalRecord* record = ctx ? cob_screen_record(ctx) : nullptr;
  return record ? static_cast<Screen*>(record->console_data) : nullptr;
}

bool image_cursor_shown(ThreadContext* ctx) {
  TerminalRecord* record = ctx ? cob_screen_record(ctx) : nullptr;
  return record && record->current ? record->current->cursor_shown != 0 : true;
}

bool have_terminal() { return g_device.fd.load() >= 0; }
bool drawing() { return have_terminal() && g_device.active.load() && !term().suspended.load(); }

void append(char* buffer, size_t* length, const std::string& s) {
  size_t n = s.size() < kFixedBytes - 1 - *length ? s.size() : kFixedBytes - 1 - *length;
  std::memcpy(buffer + *length, s.data(), n);
  *length += n;
}

void terminal_size(uint32_t* lines, uint32_t* columns) {
  winsize ws{};
  *lines = 25;
  *columns = 80;
  if (ioctl(g_device.fd.load(), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    // Cursor and region fields are bytes: a larger terminal is used in its top-left part.
    *lines = ws.ws_row > 255 ? 255 : ws.ws_row;
    *columns = ws.ws_col > 255 ? 255 : ws.ws_col;
  }
}

// First open: /dev/tty, its entry, its modes and the bytes that enter and leave it.
void first_open(Terminal& t) {
  t.tried = true;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  termios saved{};
  if (tcgetattr(fd, &saved) != 0 || !caps_load(nullptr, fd, &t.caps)) {
    close(fd);
    return;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(fd);
    return;
  }
  t.pipe_read = fds[0];
  g_device.pipe_write.store(fds[1]);
  const char* codeset = nl_langinfo(CODESET);
  t.utf8 = codeset && std::strcmp(codeset, "UTF-8") == 0;
  if (const char* delay = std::getenv("ESCDELAY")) {
    char* end = nullptr;
    long ms = std::strtol(delay, &end, 10);
    if (end != delay && *end == '\0' && ms >= 0 && ms <= 10000) t.escape_delay = static_cast<int>(ms);
  }
  // As cfmakeraw, but signals kept: Ctrl-C and Ctrl-\ reach the run time's signal thread.
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_device.saved = saved;
  g_device.raw = raw;
  const TermCaps& c = t.caps;
  g_device.enter_length = 0;
  append(g_device.enter, &g_device.enter_length, c.smcup.empty() ? c.clear : c.smcup);
  append(g_device.enter, &g_device.enter_length, c.smkx);
  uint32_t lines, columns;
  g_device.fd.store(fd);
  terminal_size(&lines, &columns);
  g_device.leave_length = 0;
  append(g_device.leave, &g_device.leave_length, c.sgr0);
  append(g_device.leave, &g_device.leave_length, c.cnorm);
  append(g_device.leave, &g_device.leave_length, c.rmkx);
  append(g_device.leave, &g_device.leave_length,
         c.rmcup.empty() ? caps_param(c.cup, static_cast<int>(lines) - 1, 0) : c.rmcup);
}

uint32_t device_colours() {
  if (!have_terminal()) return 16;
  int n = term().caps.colours;
  return n >= 16 ? 16 : n >= 8 ? 8 : 2;
}

// Sends a composed buffer, under the terminal's lock.
void send(const std::string& out) {
  if (!out.empty() && have_terminal()) write_all(g_device.fd.load(), out.data(), out.size());
}

// Takes a new size or repaints when a signal asked for it. Called with the terminal's lock held.
void service(Screen* screen) {
  if (!screen || !drawing()) return;
  std::string out;
  if (g_device.resize_due.exchange(false)) {
    uint32_t lines, columns;
    terminal_size(&lines, &columns);
    screen->painter.resize(lines, columns, out);
  }
  if (g_device.repaint_due.exchange(false)) screen->painter.invalidate(out);
  if (out.empty()) return;
  screen->painter.paint(out);
  screen->painter.place_cursor(screen->cursor_row, screen->cursor_column, screen->cursor_visible, out);
  send(out);
}

// ---- The slots ----

const uint8_t* line_draw() { return line_draw_table(); }
const uint8_t* line_pairs() { return line_pair_table(); }
const uint8_t* graphics() { return graphics_table(); }
const uint8_t* graphics2() { return graphics2_table(); }
const void* drawing_chars(int32_t* count) { return draw_chars(count); }

int32_t open_console(ThreadContext* ctx, uint32_t* size) {
  TerminalRecord* record = cob_screen_record(ctx);
  auto* screen = static_cast<Screen*>(record->console_data);
  Terminal& t = term();
  std::lock_guard<std::mutex> hold(t.lock);
  if (!t.tried) first_open(t);
  uint32_t lines = 25, columns = 80;
  if (have_terminal()) {
    install_handlers();
    t.suspended.store(false);
    g_device.drawn.store(true);
    g_device.resize_due.store(false);
    g_device.repaint_due.store(false);
    enter_terminal();
    terminal_size(&lines, &columns);
  }
  screen->painter.set_utf8(t.utf8);
  screen->painter.reset(lines, columns);
  screen->cursor_row = screen->cursor_column = 0;
  screen->cursor_visible = true;
  fill_record(record, lines, columns, device_colours());
  size[0] = columns;
  size[1] = lines;
  return 0;
}

void close_console(ThreadContext*) {
  Terminal& t = term();
  std::lock_guard<std::mutex> hold(t.lock);
  g_device.drawn.store(false);
  leave_terminal();
  remove_handlers();
}

// Reached from a fault's report too, possibly on a thread that faulted holding the lock: what it
// changes is atomic, so it goes on without the lock rather than wait for itself.
void suspend(ThreadContext*) {
  Terminal& t = term();
  std::unique_lock<std::mutex> hold(t.lock, std::try_to_lock);
  t.suspended.store(true);
  g_device.drawn.store(false);
  leave_terminal();
}

void resume(ThreadContext* ctx) {
  Terminal& t = term();
  std::lock_guard<std::mutex> hold(t.lock);
  if (!have_terminal()) return;
  t.suspended.store(false);
  g_device.drawn.store(true);
  enter_terminal();
  if (Screen* screen = screen_of(ctx)) {
    g_device.repaint_due.store(true);
    service(screen);
  }
}

void show(ThreadContext* ctx, int32_t first, int32_t count, const uint8_t* characters, const uint32_t* attributes,
          int32_t column, int32_t row, int32_t mode) {
  Screen* screen = screen_of(ctx);
  if (!screen) return;
  Terminal& t = term();
  std::lock_guard<std::mutex> hold(t.lock);
  if (mode == 3) {
    // Before an operating-system command: the cursor to the last line.
    row = static_cast<int32_t>(screen->painter.lines()) - 1;
    column = 0;
  } else {
    screen->painter.set(first, count, characters, attributes);
  }
  screen->cursor_row = row;
  screen->cursor_column = column;
  screen->cursor_visible = mode == 3 || image_cursor_shown(ctx);
  if (!drawing()) return;
  service(screen);
  std::string out;
  screen->painter.paint(out);
  screen->painter.place_cursor(screen->cursor_row, screen->cursor_column, screen->cursor_visible, out);
  send(out);
}

int32_t scroll(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count, bool up) {
  Screen* screen = screen_of(ctx);
  if (!screen) return 1;
  Terminal& t = term();
  std::lock_guard<std::mutex> hold(t.lock);
  if (!drawing()) {
    screen->painter.scroll_shadow(top, bottom, count, up);
    return 0;
  }
  service(screen);
  std::string out;
  if (!screen->painter.scroll(top, bottom, count, up, out)) return 1;
  screen->painter.place_cursor(screen->cursor_row, screen->cursor_column, screen->cursor_visible, out);
  send(out);
  return 0;
}
int32_t scroll_up(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count) {
  return scroll(ctx, top, bottom, count, true);
}
int32_t scroll_down(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count) {
  return scroll(ctx, top, bottom, count, false);
}

void beep(ThreadContext*) {
  Terminal& t = term();
  std::lock_guard<std::mutex> hold(t.lock);
  if (drawing()) send(t.caps.bel.empty() ? std::string("\a") : t.caps.bel);
}

void accept_block(ThreadContext*, void*) {}
void accept_word(ThreadContext*, int32_t) {}
void accept(ThreadContext*) {}

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads what the terminal has into the bytes read ahead; false at end of file or an error.
bool read_ahead(Terminal& t, int fd) {
  uint8_t buffer[64];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      t.ahead.insert(t.ahead.end(), buffer, buffer + n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// Waits until the deadline (-1: none) for a key; -1 when none came or the terminal went away.
int32_t wait_key(Terminal& t, Screen* screen, int fd, int64_t deadline) {
  for (;;) {
    KeyResult r = key_decode(t.caps.keys, t.ahead.data(), t.ahead.size(), false);
    if (r.status == KeyStatus::kMore) {
      // A prefix: ESCDELAY for the rest, else it is what it is on its own.
      pollfd more{fd, POLLIN, 0};
      int ready = poll(&more, 1, t.escape_delay);
      if (ready > 0 && (more.revents & POLLIN)) {
        if (!read_ahead(t, fd)) return -1;
        continue;
      }
      if (ready < 0 && errno == EINTR) continue;
      r = key_decode(t.caps.keys, t.ahead.data(), t.ahead.size(), true);
    }
    if (r.status == KeyStatus::kKey || r.status == KeyStatus::kDropped) {
      t.ahead.erase(t.ahead.begin(), t.ahead.begin() + static_cast<std::ptrdiff_t>(r.used));
      if (r.status == KeyStatus::kKey) return r.word;
      continue;
    }
    int wait = -1;
    if (deadline >= 0) {
      int64_t left = deadline - now_ms();
      if (left < 0) return -1;
      wait = static_cast<int>(left);
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {t.pipe_read, POLLIN, 0}};
    int ready = poll(fds, 2, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (ready == 0) {
      if (deadline >= 0) return -1;
      continue;
    }
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (read(t.pipe_read, drain, sizeof drain) > 0) {
      }
      std::lock_guard<std::mutex> hold(t.lock);
      service(screen);
    }
    if (fds[0].revents & POLLIN) {
      if (!read_ahead(t, fd)) return -1;
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      return -1;
    }
  }
}

// Timeout in op_tty_delay's unit ((t + 5) / 10 ms), so that a record's two tables wait alike.
int32_t read_key(ThreadContext* ctx, int32_t timeout) {
  if (!have_terminal()) return -1;
  Terminal& t = term();
  Screen* screen = screen_of(ctx);
  std::lock_guard<std::mutex> reading(t.read_lock);
  int fd = g_device.fd.load();
  int64_t deadline = timeout < 0 ? -1 : now_ms() + (static_cast<int64_t>(timeout) + 5) / 10;
  {
    std::lock_guard<std::mutex> hold(t.lock);
    service(screen);
  }
  // Suspended (an error report waiting for its key): one key without echo, line mode off for it.
  bool cooked = t.suspended.load();
  if (cooked) {
    termios one = g_device.saved;
    one.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    one.c_cc[VMIN] = 1;
    one.c_cc[VTIME] = 0;
    g_device.modes_changed.store(true);
    tcsetattr(fd, TCSANOW, &one);
  }
  int32_t key = wait_key(t, screen, fd, deadline);
  if (cooked && t.suspended.load() && g_device.modes_changed.exchange(false)) {
    tcsetattr(fd, TCSANOW, &g_device.saved);
  }
  return key;
}

void kbd_state(ThreadContext*, uint16_t* state) {
  if (state) *state = 0;
}

int32_t colour_count(int32_t* count) {
  if (count) *count = static_cast<int32_t>(device_colours());
  return 0;
}

int32_t colour_value(int32_t colour, uint16_t* rgb) {
  if (!rgb || colour < 0 || colour > 15) return 0;
  // A monochrome terminal shows black and white.
  int pc = device_colours() == 2 ? (colour == 0 ? 0 : 15) : colour;
  std::memcpy(rgb, kPcPalette[pc], sizeof kPcPalette[pc]);
  return 0;
}

int32_t key_translate(ThreadContext*, int32_t key) { return key & 0xFF; }
int32_t kbd_table(ThreadContext*) { return 0; }

void cells(ThreadContext* ctx, int32_t first, int32_t count, uint8_t* characters, uint32_t* attributes,
           int32_t mode) {
  Screen* screen = screen_of(ctx);
  std::lock_guard<std::mutex> hold(term().lock);
  for (int32_t i = 0; i < count; ++i) {
    uint8_t c = ' ';
    uint32_t a = 0;
    if (screen) screen->painter.cell(static_cast<int64_t>(first) + i, &c, &a);
    if ((mode & 1) && characters) characters[i] = c;
    if ((mode & 2) && attributes) attributes[i] = a;
  }
}

// This console module offers no mouse: it neither asks the terminal for mouse reports nor
// decodes them, so every mouse operation answers 1 (no mouse).
intptr_t no_mouse(void*, void*, void*, void*) { return 1; }

// The screen is no longer ours: a stop or continue signal until the end must not take it back.
void restore_now(void*) {
  g_device.drawn.store(false);
  leave_terminal();
}
intptr_t no_op42(void*) { return 0; }

// A terminal has no window.
int32_t no_window1(void*) { return 0; }
int32_t no_window2(void*, void*) { return 0; }
int32_t no_window4(void*, void*, void*, void*) { return 0; }
int32_t no_window0() { return 0; }

const ConsoleDeviceOps kTerminal{
    line_draw,     line_pairs,    graphics,      graphics2,  drawing_chars, open_console, close_console,
    resume,        suspend,       show,          scroll_up,  scroll_down,   beep,         accept_block,
    accept_block,  accept_block,  accept_word,   accept,     accept,        accept,       read_key,
    kbd_state,     colour_count,  colour_value,  nullptr,    key_translate, kbd_table,    cells,
    {no_mouse, no_mouse, no_mouse, no_mouse, no_mouse, no_mouse, no_mouse, no_mouse, no_mouse, no_mouse,
     no_mouse, no_mouse, no_mouse},
    restore_now,   no_op42,       no_window1,    no_window2, no_window4,    no_window2,   no_window0,
    no_window1,    no_window1,    no_window2,    no_window2};

}  // namespace

// Unloaded (or the process ending): the run time calls the module no more, and what it made goes
// with it rather than stay behind unreachable.
__attribute__((destructor)) static void conterm_free() {
  // A process ending with the screen still drawn may yet restore it through the module.
  if (g_device.drawn.load()) return;
  // A process ended from another thread (a terminating signal's handling ends it from the signal
  // thread) runs this while a thread may still wait in a key read, on the terminal and its
  // screen: they are left to the process's end.
  if (g_terminal) {
    if (!g_terminal->read_lock.try_lock()) return;
    g_terminal->read_lock.unlock();
  }
  delete g_screens;
  g_screens = nullptr;
  delete g_terminal;
  g_terminal = nullptr;
}

void conterm_attach(TerminalRecord* record) {
  Terminal& t = term();
  auto screen = std::make_unique<Screen>(&t.caps, false);
  record->console_data = screen.get();
  record->console = &kTerminal;
  std::lock_guard<std::mutex> hold(g_screens_lock);
  g_screens->push_back(std::move(screen));
}

}  // namespace conm
