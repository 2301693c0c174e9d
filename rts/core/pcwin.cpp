// The windowed-program entries and the PC_WIN routines. See pcwin.h.
#include "rts/core/pcwin.h"

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cobcmdln.h"
#include "cobos.h"
#include "cobterm.h"
#include "platform/procargs.h"
#include "rts/core/owucode.h"
#include "rts/core/rtcmdln.h"
#include "rts/core/rtexport.h"
#include "rts/core/mmkey.h"

RT_MODULE_VERSION("pcwin");

PcWinData pc_win_data;
PcPrinterRedirectProc pc_printer_redirect_proc;

namespace {

std::mutex g_lock;
std::string g_tail;  // the default command tail pc_win_data.tail points at

// The executable's module handle. Loading nothing, it stays valid without a close.
void* executable_handle() { return dlopen(nullptr, RTLD_NOLOAD | RTLD_LAZY); }

// The process's command line as the command-line module composes it (a word holding a blank in
// double quotes), after its first word and the blanks that follow; empty when it cannot be read.
std::string command_tail() {
  const std::string raw = plat_process_arguments();
  std::vector<const char*> words;
  for (size_t i = 0; i < raw.size(); i += std::strlen(raw.c_str() + i) + 1) words.push_back(raw.c_str() + i);
  char* line = nullptr;
  size_t length = 0;
  if (words.empty() || !rt_cmdline_compose(words.data(), words.size(), &line, &length)) return {};
  std::string text(line, length);
  mm_free(line, nullptr, 0);
  size_t start = text.find_first_of(" \t");
  if (start == std::string::npos) return {};
  start = text.find_first_not_of(" \t", start);
  return start == std::string::npos ? std::string() : text.substr(start);
}

// Fills the defaults of a console program that kept no values: a windowed program's values come
// from its entry and are never replaced.
void pc_win_defaults() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (ow_gui_mode != 0 || pc_win_data.instance) return;
  g_tail = command_tail();
  pc_win_data.tail = g_tail.data();
  pc_win_data.show = 1;
  pc_win_data.instance = executable_handle();
}

// OEM and ANSI are both the locale's code page: the conversion is a copy.
int32_t copy_code_page(const char* source, char* destination, int32_t length, int32_t size) {
  size_t n = length == 0 ? std::strlen(source) : static_cast<size_t>(length);
  if (length < 0 || size < 0 || n > static_cast<size_t>(size)) return 1;
  std::memmove(destination, source, n);
  return 0;
}

}  // namespace

int32_t pc_printer_redirect_call(uint32_t printer) {
  PcPrinterRedirectProc proc = __atomic_load_n(&pc_printer_redirect_proc, __ATOMIC_ACQUIRE);
  if (proc) proc(printer);
  return 0;
}

void _zKgWinMain2(void* instance, void* previous, char* tail, int32_t show, const void* program,
                  const void* config, size_t config_length) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    pc_win_data.instance = instance ? instance : executable_handle();
    pc_win_data.previous = previous;
    pc_win_data.tail = tail;
    pc_win_data.show = show;
  }
  _zKgmain2(program, config, config_length);
}

void _zKgWinMain(void* instance, void* previous, char* tail, int32_t show, const void* program) {
  _zKgWinMain2(instance, previous, tail, show, program, nullptr, 0);
}

int32_t PC_WIN_INIT(void** instance, void** previous, char** tail, int32_t* show) {
  pc_win_defaults();
  std::lock_guard<std::mutex> hold(g_lock);
  *instance = pc_win_data.instance;
  *previous = pc_win_data.previous;
  *tail = pc_win_data.tail;
  *show = pc_win_data.show;
  return 0;
}

void* PC_WIN_INSTANCE() {
  pc_win_defaults();
  std::lock_guard<std::mutex> hold(g_lock);
  return pc_win_data.instance;
}

int32_t PC_WIN_YIELD() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}

int32_t PC_WIN_ABOUT() { return 0; }

// A terminal has no window: the handle is null once the terminal is started.
int32_t PC_WIN_HANDLE(void** handle) {
  sh_terminal_start();
  if (handle) *handle = nullptr;
  return 0;
}

int32_t PC_WIN_OEM_TO_CHAR(const char* source, char* destination, int32_t length, int32_t size) {
  return copy_code_page(source, destination, length, size);
}

int32_t PC_WIN_CHAR_TO_OEM(const char* source, char* destination, int32_t length, int32_t size) {
  return copy_code_page(source, destination, length, size);
}

int32_t PC_WIN_SET_CHARSET(int32_t charset) {
  int32_t previous = ow_charset_mode();
  if (charset == 0 || charset == 1) ow_charset_mode_set(charset);
  return previous;
}

PcPrinterRedirectProc PC_PRINTER_REDIRECTION_PROC(int32_t, PcPrinterRedirectProc procedure) {
  if (procedure) __atomic_store_n(&pc_printer_redirect_proc, procedure, __ATOMIC_RELEASE);
  return procedure;
}
