// The tty and raw terminal tables. See shckdtty.h.
#include "rts/screen/shckdtty.h"

#include "rts/core/rterror.h"
#include "rts/core/rtthred.h"
#include "rts/screen/opconsol.h"
#include "rts/screen/shinit.h"

RT_MODULE_VERSION("shckdtty");

namespace {

void nothing(ThreadContext*) {}
int32_t none(ThreadContext*) { return 0; }
int32_t no_size(ThreadContext*) { return -1; }

// The tty has no image: these slots are our own misuse.
int32_t tty_update(ThreadContext*, int32_t, int32_t, uint8_t*, uint32_t*, int32_t, int32_t, int32_t) {
  RT_CHECK(false);
  return 0;
}
int32_t tty_scroll(ThreadContext*, int32_t, int32_t, int32_t) {
  RT_CHECK(false);
  return 0;
}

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
};

constinit const TerminalOps op_rawtty_ops{
    .kind = 2,
    .resume = raw_resume,
    .suspend = raw_suspend,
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
    .colour_count = raw_colour_count,
};
