// The windowed start-up values of the module and their accessors. A module written for the
// windowed entry asks for the values a windowed program is handed at start; a Linux process is a
// console program, so they are the process's own: the main program's handle, the command line
// after the program's name, and the normal show state (1).
//
// The instance value starts as the module's own handle (the entry point stores it at load), so
// until gp_winmain_args_init runs the accessors report the module, not the process. State is
// guarded by one mutex; the command tail is kept for the life of the module.
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string>

#include "cobwin.h"
#include "platform/procargs.h"
#include "modglue/glue.h"

ZK_BIND_STUB(_zKgWinMain2);

namespace modglue {

namespace {

struct WinMainValues {
  std::mutex lock;
  void* instance = nullptr;
  void* previous = nullptr;
  char* tail = nullptr;
  int32_t show = 1;
  std::string tail_text;  // what tail points into once the command line has been read
};
// Constant-initialised: the module's entry stores the instance from a constructor that may run
// before dynamic initialisation.
constinit WinMainValues g_win;

// The process's command line: its words joined by blanks, a word holding a blank or a tab, or an
// empty one, in double quotes.
std::string command_line() {
  const std::string raw = plat_process_arguments();
  std::string line;
  for (size_t i = 0; i < raw.size();) {
    const char* word = raw.c_str() + i;
    size_t n = std::strlen(word);
    if (!line.empty()) line += ' ';
    if (n == 0 || std::strpbrk(word, " \t")) {
      line += '"';
      line.append(word, n);
      line += '"';
    } else {
      line.append(word, n);
    }
    i += n + 1;
  }
  return line;
}

// The command line after its first word (which ends at the first blank) and the blanks after it.
void tail_fill() {
  g_win.tail_text = command_line();
  size_t at = g_win.tail_text.find(' ');
  at = at == std::string::npos ? g_win.tail_text.size() : g_win.tail_text.find_first_not_of(' ', at);
  g_win.tail = g_win.tail_text.data() + (at == std::string::npos ? g_win.tail_text.size() : at);
}

void* main_program_handle() {
  // Loading nothing, the handle stays valid without a close.
  return dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
}

void args_init_locked() {
  g_win.instance = main_program_handle();
  tail_fill();
  g_win.show = 1;
}

}  // namespace

void gp_winmain_instance_set(void* instance) {
  std::lock_guard<std::mutex> hold(g_win.lock);
  g_win.instance = instance;
}

}  // namespace modglue

using modglue::g_win;

void gp_winmain_args_init() {
  std::lock_guard<std::mutex> hold(g_win.lock);
  modglue::args_init_locked();
}

int32_t gp_winmain_args_get(void** instance, void** previous, char** tail, int32_t* show) {
  std::lock_guard<std::mutex> hold(g_win.lock);
  if (!g_win.instance) modglue::args_init_locked();
  // A caller written for the windowed entry reads the tail as text: it is never null.
  if (!g_win.tail) modglue::tail_fill();
  if (instance) *instance = g_win.instance;
  if (previous) *previous = g_win.previous;
  if (tail) *tail = g_win.tail;
  if (show) *show = g_win.show;
  return 0;
}

void* gp_instance_get() {
  std::lock_guard<std::mutex> hold(g_win.lock);
  if (!g_win.instance) modglue::args_init_locked();
  return g_win.instance;
}

void gp_winmain(void* instance, void* previous, char* tail, int32_t show, const void* program,
                const void* config, size_t config_length) {
  {
    std::lock_guard<std::mutex> hold(g_win.lock);
    g_win.instance = instance ? instance : modglue::main_program_handle();
    g_win.previous = previous;
    g_win.tail = tail;
    g_win.show = show;
  }
  _zKgWinMain2(instance, previous, tail, show, program, config, config_length);
}

void gp_winmain_call(void* instance, void* previous, char* tail, int32_t show,
                     const void* program) {
  gp_winmain(instance, previous, tail, show, program, nullptr, 0);
}
