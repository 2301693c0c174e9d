// The driver the pseudo-terminal tests run: a program on the run time (linked statically, the
// console module beside it) that carries out one command a line and reports each result a line.
//
// Commands come from the descriptor PTYTERM_COMMANDS names, else from the arguments (one command
// each, "put 0 0 41 7" as one argument); reports go to the descriptor PTYTERM_REPORT names. Every
// command is answered, so that the test knows it was carried out before it looks at the screen.
//
//   start                      the screen started: "size COLUMNS LINES"
//   put ROW COL HEX ATTR       the bytes HEX into the image from that cell, each with the attribute
//                              word ATTR (hex), shown: "ok"
//   fill                       every line its own letter ('a' + line), attribute 0x07, shown: "ok"
//   show FIRST COUNT           cells shown again as they are: "ok"
//   cursor ROW COL             the device cursor placed: "ok"
//   scroll TOP BOTTOM COUNT    lines scrolled up: "scroll ANSWER" (the console's answer)
//   cells FIRST COUNT          read back (mode 3): "cells HEXCHARS ATTR..." (attributes in hex)
//   key TIMEOUT                "reading", then a key word: "key XXXX" or "key -1"
//   reopen                     the screen closed and started again: "size COLUMNS LINES"
//   cycles N                   N times the tidy, the start-up, the screen started and filled:
//                              "size COLUMNS LINES"
//   end                        the tidy, then exit 0 (after "ok")
//   abort | fault | fastexit   abort(); a store to an unmapped page; a run-time error met while
//                              the run already ends on one (the process ends without the tidy)
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/rterror.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/xestate.h"
#include "rts/screen/opconsol.h"
#include "rts/screen/oprawtty.h"
#include "rts/screen/shinit.h"

namespace {

int g_report = -1;
ThreadContext* g_ctx = nullptr;

void report(const std::string& line) {
  std::string text = line + "\n";
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(g_report, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The console's scroll answer is not visible through the run time's scroll, so the record's
// console table is replaced by a copy whose scroll slot records it.
ConsoleDeviceOps g_shim;
const ConsoleDeviceOps* g_real = nullptr;
int32_t g_scroll_answer = -2;
int32_t shim_scroll_up(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count) {
  g_scroll_answer = g_real->scroll_up(ctx, top, bottom, count);
  return g_scroll_answer;
}

TerminalRecord* record() { return sh_current(g_ctx); }
ScreenImage* image() { return record()->current; }

void start() {
  sh_enter(g_ctx, 0);
  TerminalRecord* r = record();
  if (r->console && r->console != &g_shim) {
    g_real = r->console;
    g_shim = *g_real;
    g_shim.scroll_up = shim_scroll_up;
    r->console = &g_shim;
  }
}

std::string size_line() {
  return "size " + std::to_string(image()->columns) + " " + std::to_string(image()->lines);
}

std::string hex_bytes(const uint8_t* bytes, size_t n) {
  std::string text;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    text += two;
  }
  return text;
}

void put(int row, int column, const std::string& hex, uint32_t attribute) {
  const uint32_t first = static_cast<uint32_t>(row) * image()->columns + static_cast<uint32_t>(column);
  const uint32_t count = static_cast<uint32_t>(hex.size() / 2);
  if (first + count > record()->cells) return;
  for (uint32_t i = 0; i < count; ++i) {
    image()->characters[first + i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    image()->attributes[first + i] = attribute;
  }
  sh_update_region(g_ctx, static_cast<int32_t>(first), static_cast<int32_t>(count), -1);
}

void fill() {
  for (uint32_t row = 0; row < image()->lines; ++row) {
    std::memset(image()->characters + row * image()->columns, 'a' + static_cast<int>(row % 26), image()->columns);
  }
  std::fill(image()->attributes, image()->attributes + record()->cells, 0x07u);
  sh_update_region(g_ctx, 0, static_cast<int32_t>(record()->cells), -1);
}

[[noreturn]] void fault() {
  long page = sysconf(_SC_PAGESIZE);
  void* p = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(p, static_cast<size_t>(page));
  *static_cast<volatile int*>(p) = 1;
  std::abort();
}

// Carries out one command; false for an unknown one.
bool run(const std::string& line) {
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  if (verb == "start") {
    start();
    report(size_line());
  } else if (verb == "put") {
    int row = 0, column = 0;
    std::string hex, attribute;
    words >> row >> column >> hex >> attribute;
    put(row, column, hex, static_cast<uint32_t>(std::stoul(attribute, nullptr, 16)));
    report("ok");
  } else if (verb == "fill") {
    fill();
    report("ok");
  } else if (verb == "show") {
    int32_t first = 0, count = 0;
    words >> first >> count;
    sh_update_region(g_ctx, first, count, -1);
    report("ok");
  } else if (verb == "cursor") {
    int row = 0, column = 0;
    words >> row >> column;
    image()->cursor_row = static_cast<uint8_t>(row);
    image()->cursor_column = static_cast<uint8_t>(column);
    sh_update_region(g_ctx, 0, 0, 1);
    report("ok");
  } else if (verb == "scroll") {
    int32_t top = 0, bottom = 0, count = 0;
    words >> top >> bottom >> count;
    g_scroll_answer = -2;
    sh_scroll_up(g_ctx, top, bottom, count);
    report("scroll " + std::to_string(g_scroll_answer));
  } else if (verb == "cells") {
    int32_t first = 0, count = 0;
    words >> first >> count;
    std::vector<uint8_t> characters(static_cast<size_t>(count));
    std::vector<uint32_t> attributes(static_cast<size_t>(count));
    op_console_cells(g_ctx, first, count, characters.data(), attributes.data(), 3);
    std::string text = "cells " + hex_bytes(characters.data(), characters.size());
    char word[16];
    for (uint32_t a : attributes) {
      std::snprintf(word, sizeof word, " %X", a);
      text += word;
    }
    report(text);
  } else if (verb == "key") {
    int32_t timeout = -1;
    words >> timeout;
    report("reading");
    int32_t key = op_console_read_key(g_ctx, timeout);
    char text[16];
    if (key == -1) {
      std::snprintf(text, sizeof text, "key -1");
    } else {
      std::snprintf(text, sizeof text, "key %04X", static_cast<unsigned>(key) & 0xFFFF);
    }
    report(text);
  } else if (verb == "reopen") {
    sh_terminal_close(g_ctx);
    start();
    report(size_line());
  } else if (verb == "cycles") {
    int count = 0;
    words >> count;
    for (int i = 0; i < count; ++i) {
      cobtidy();
      if (cobinit() != 0) {
        report("cobinit failed");
        return true;
      }
      g_ctx = rt_thread_context();
      start();
      fill();
    }
    report(size_line());
  } else if (verb == "end") {
    report("ok");
    cobtidy();
    std::exit(0);
  } else if (verb == "abort") {
    std::abort();
  } else if (verb == "fault") {
    fault();
  } else if (verb == "fastexit") {
    xe_call_state(g_ctx)->error_in_progress = -1;
    zKt_execerr(173);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* report_fd = std::getenv("PTYTERM_REPORT");
  g_report = report_fd ? std::atoi(report_fd) : STDOUT_FILENO;
  if (cobinit() != 0) {
    report("cobinit failed");
    return 2;
  }
  g_ctx = rt_thread_context();
  for (int i = 1; i < argc; ++i) {
    if (!run(argv[i])) report("unknown " + std::string(argv[i]));
  }
  const char* commands_fd = std::getenv("PTYTERM_COMMANDS");
  if (argc > 1 || !commands_fd) {
    cobtidy();
    return 0;
  }
  FILE* commands = fdopen(std::atoi(commands_fd), "r");
  char line[4096];
  while (commands && std::fgets(line, sizeof line, commands)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!run(text)) report("unknown " + text);
  }
  cobtidy();
  return 0;
}
