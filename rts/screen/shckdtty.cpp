// The tty and raw terminal tables. See shckdtty.h.
#include "rts/screen/shckdtty.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "rts/core/optty.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsig.h"
#include "rts/core/rtthred.h"
#include "rts/screen/opconsol.h"
#include "rts/screen/oprawtty.h"
#include "rts/screen/shinit.h"

RT_MODULE_VERSION("shckdtty");

namespace {

constexpr int32_t kNone = -2;

// The character read ahead from standard input, or kNone. Atomic only so that two threads using
// the tty at once do not race in the language's sense; their characters may still interleave.
constinit std::atomic<int32_t> g_lookahead{kNone};

void nothing(ThreadContext*) {}
int32_t none(ThreadContext*) { return 0; }
int32_t no_size(ThreadContext*) { return -1; }

// ---- The character-stream tty ----------------------------------------------------------------

// True when standard input's stdio buffer holds a character (read or pushed back).
bool stdin_buffered() { return stdin->_IO_read_ptr < stdin->_IO_read_end; }

// Waits until standard input can be read without blocking: data, end of input or an error (the
// read that follows reports the last two). A stream already at its end or in error does not wait.
void stdin_wait() {
  if (stdin_buffered() || std::feof(stdin) || std::ferror(stdin)) return;
  pollfd p{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

// One character from standard input (EOF at its end or on an error), read where a signal cannot
// interrupt the stream half-way. The wait for input is outside the critical section: it holds the
// process-wide error lock, which must not wait for a keystroke.
int32_t tty_getc(ThreadContext* ctx) {
  stdin_wait();
  rt_sig_critical_enter(ctx, 0);
  const int c = std::getc(stdin);
  rt_sig_critical_leave(ctx, 0);
  return c;
}

// Peek (1 when a character is there, 0 at end of input) or take (the character, or -1).
int32_t tty_read_char(ThreadContext* ctx, bool peek) {
  int32_t c = g_lookahead.exchange(kNone, std::memory_order_relaxed);
  if (c == kNone) {
    c = tty_getc(ctx);
    if (c == EOF) return peek ? 0 : -1;
  }
  if (peek) {
    g_lookahead.store(c, std::memory_order_relaxed);
    return 1;
  }
  return c;
}

// A line without its LF; the rest of a line longer than the buffer is read and dropped.
int32_t tty_read_line(ThreadContext* ctx, char* buffer, int32_t length) {
  int32_t c = g_lookahead.exchange(kNone, std::memory_order_relaxed);
  if (c == kNone) {
    if (std::feof(stdin)) return -1;
    c = tty_getc(ctx);
  }
  int32_t stored = 0;
  while (c != EOF && c != '\n') {
    if (stored < length) buffer[stored++] = static_cast<char>(c);
    c = tty_getc(ctx);
  }
  if (std::ferror(stdin)) {
    // Cleared so that later reads can go on.
    std::clearerr(stdin);
    return -2;
  }
  if (stored == 0 && c == EOF) return -1;
  return stored;
}

int32_t tty_write(ThreadContext*, const char* text, int32_t length) {
  if (length <= 0) return 0;
  const size_t written = std::fwrite(text, 1, static_cast<size_t>(length), stdout);
  std::fflush(stdout);
  return static_cast<int32_t>(written);
}

void tty_write_char(ThreadContext*, int32_t character) {
  std::fputc(static_cast<unsigned char>(character), stdout);
  std::fflush(stdout);
}

int32_t tty_read_key(ThreadContext* ctx) { return tty_read_char(ctx, false); }
int32_t tty_read_key_timed(ThreadContext* ctx, int32_t) { return tty_read_char(ctx, false); }
int32_t tty_key_waiting(ThreadContext* ctx) { return tty_read_char(ctx, true); }
void tty_beep(ThreadContext* ctx) { tty_write_char(ctx, 7); }

int32_t tty_wait(ThreadContext* ctx, int32_t timeout) {
  op_tty_delay(sh_current(ctx), timeout);
  return 0;
}

// The tty has no image, colours or attributes: these slots are our own misuse.
int32_t tty_update(ThreadContext*, int32_t, int32_t, uint8_t*, uint32_t*, int32_t, int32_t, int32_t) {
  RT_CHECK(false);
  return 0;
}
int32_t tty_scroll(ThreadContext*, int32_t, int32_t, int32_t) {
  RT_CHECK(false);
  return 0;
}
intptr_t tty_attribute(ThreadContext*, void*, void*, void*, void*) {
  RT_CHECK(false);
  return 0;
}
int32_t tty_colour_count(int32_t*) {
  RT_CHECK(false);
  return 0;
}

// ---- The raw terminal ------------------------------------------------------------------------

// A record reached through the tty table has no console to resume or suspend.
bool raw_now(ThreadContext* ctx) { return sh_current(ctx)->ops != &sh_tty_ops; }

// Only a started console is suspended or resumed: starting one here would open it just to
// suspend it, and a start that failed would fail again inside the report of its own error.
bool raw_open(ThreadContext* ctx) { return raw_now(ctx) && sh_current(ctx)->open_count != 0; }

void raw_resume(ThreadContext* ctx) {
  if (raw_open(ctx)) op_console_resume(ctx);
}
void raw_suspend(ThreadContext* ctx) {
  if (raw_open(ctx)) op_console_suspend(ctx);
}

int32_t raw_columns(ThreadContext* ctx) {
  sh_terminal_start();
  return static_cast<int32_t>(sh_current(ctx)->current->columns);
}
int32_t raw_lines(ThreadContext* ctx) {
  sh_terminal_start();
  return static_cast<int32_t>(sh_current(ctx)->current->lines);
}

int32_t raw_colour_count(int32_t* count) {
  ThreadContext* ctx = rt_thread_context();
  return op_console_colour_count(ctx, count);
}

}  // namespace

constinit const TerminalOps sh_tty_ops{
    .kind = 1,
    .resume = nothing,
    .suspend = nothing,
    .read_line = tty_read_line,
    .write = tty_write,
    .read_key = tty_read_key,
    .read_key_timed = tty_read_key_timed,
    .write_char = tty_write_char,
    .key_waiting = tty_key_waiting,
    .beep = tty_beep,
    .wait_key = tty_wait,
    .columns = no_size,
    .lines = no_size,
    .update = tty_update,
    .scroll_up = tty_scroll,
    .scroll_down = tty_scroll,
    .pass17 = none,
    .pass18 = none,
    .pass19 = none,
    .reserved19 = none,
    .reserved20 = none,
    .after_system = none,
    .attribute_slot = {tty_attribute, tty_attribute, tty_attribute, tty_attribute, tty_attribute,
                       tty_attribute, tty_attribute, tty_attribute, tty_attribute},
    .colour_count = tty_colour_count,
    .attribute_slot2 = {tty_attribute, tty_attribute, tty_attribute, tty_attribute, tty_attribute,
                        tty_attribute, tty_attribute},
};

constinit TerminalOps op_rawtty_ops{
    .kind = 2,
    .resume = raw_resume,
    .suspend = raw_suspend,
    .read_line = oprawtty_read_line,
    .write = oprawtty_write,
    .read_key = oprawtty_read_key,
    .read_key_timed = oprawtty_read_key_timed,
    .write_char = oprawtty_write_char,
    .key_waiting = oprawtty_key_waiting,
    .beep = op_console_beep,
    .wait_key = oprawtty_wait_key,
    .columns = raw_columns,
    .lines = raw_lines,
    .update = opscreen_update_region,
    .scroll_up = opscreen_scroll_up,
    .scroll_down = opscreen_scroll_down,
    .pass17 = op_console_op17,
    .pass18 = op_console_op18,
    .pass19 = op_console_op19,
    .reserved19 = none,
    .reserved20 = none,
    .after_system = none,
    .attribute_slot = {},
    .colour_count = raw_colour_count,
    .attribute_slot2 = {},
};
