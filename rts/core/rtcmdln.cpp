// The command line and the main entry. See rtcmdln.h.
#include "rts/core/rtcmdln.h"


#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cobcmdln.h"
#include "platform/procargs.h"
#include "rts/core/mmkey.h"
#include "rts/core/owcrash.h"
#include "rts/core/rtcfbin.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexit.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtswitch.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/core/rtunwind.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/loader/ldfindp.h"
#include "rts/loader/svarea.h"
#include "rts/loader/svevent.h"
#include "rts/loader/xebase.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("rtcmdln");

namespace {

enum : uint16_t {
  kTagBuffer = 208,
  kTagControl = 209,
  kTagAppName = 346,
  kTagCopy = 10011,
  kTagVector = 10012,
};

constexpr size_t kBufferStep = 260;
constexpr int kMaxArguments = 99;
constexpr uint32_t kArgKind = 152;
constexpr size_t kNameMax = 259;

// The buffer and its control record.
struct BufferControl {
  unsigned char* buffer;  // 2-byte length, high byte first, the text, a NUL
  size_t capacity;
  int write_state;        // 0 never written, 1 written, 2 read since the write
};

// The argument record of the main program's call: the descriptor of one parameter (the buffer,
// by reference) and the buffer's address.
struct MainParamRecord {
  CallDescriptor head;
  void* buffer;
};

struct CmdState {
  Monitor* monitor = nullptr;
  char* copy = nullptr;
  char** vector = nullptr;  // the word vector as allocated
  char** words = nullptr;   // its first word now (the launcher shifts it)
  int32_t count = 0;
  const char* program_name = nullptr;
  BufferControl* control = nullptr;
  uint32_t unread = 1;
  uint8_t mode = 1;
  bool write_disabled = false;
  void (*one_shot)() = nullptr;
  MainParamRecord record{};
  bool record_made = false;
  char shifted_name[kNameMax + 1] = {};
  char program_dir[kNameMax + 1] = {};
  std::atomic<bool> program_dir_done{false};
  char* app_name = nullptr;
  bool too_long = false;      // the arguments do not fit the buffer's 2-byte length
  bool switch_error = false;  // a switch word without its ")"
};
CmdState g;

class CmdLock : public MonitorHold {
 public:
  CmdLock() : MonitorHold(g.monitor, true) {}
};

void no_memory() { zKt_execerr(105); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

size_t stored_length() {
  if (!g.control || !g.control->buffer) return 0;
  return static_cast<size_t>(g.control->buffer[0]) << 8 | g.control->buffer[1];
}
const char* stored_text() {
  return g.control && g.control->buffer ? reinterpret_cast<const char*>(g.control->buffer + 2) : "";
}

// Makes the control record and a buffer of at least needed bytes (length, text and NUL).
void reserve(size_t needed) {
  if (!g.control) {
    g.control = static_cast<BufferControl*>(mm_alloc(sizeof(BufferControl), nullptr, nullptr, 1, kTagControl));
    if (!g.control) no_memory();
  }
  BufferControl* c = g.control;
  if (c->buffer && needed <= c->capacity) return;
  size_t capacity = std::max(kBufferStep, (needed + kBufferStep - 1) / kBufferStep * kBufferStep);
  auto* b = static_cast<unsigned char*>(mm_alloc(capacity, nullptr, nullptr, 1, kTagBuffer));
  if (!b) no_memory();
  if (c->buffer) {
    std::memcpy(b, c->buffer, std::min(c->capacity, capacity));
    mm_free(c->buffer, nullptr, 0);
  }
  c->buffer = b;
  c->capacity = capacity;
}

void set_text(const char* text, size_t length) {
  length = std::min(length, kCmdlineMax);
  // The text may lie in the buffer that growing frees.
  std::string copy;
  if (g.control && g.control->buffer && text >= reinterpret_cast<const char*>(g.control->buffer) &&
      text < reinterpret_cast<const char*>(g.control->buffer + g.control->capacity)) {
    copy.assign(text, length);
    text = copy.data();
  }
  reserve(length + 3);
  unsigned char* b = g.control->buffer;
  std::memmove(b + 2, text, length);
  b[2 + length] = '\0';
  b[0] = static_cast<unsigned char>(length >> 8);
  b[1] = static_cast<unsigned char>(length);
}

// The buffer from words[first..]: the words separated by single blanks.
void build(int32_t first) {
  std::string text;
  for (int32_t i = first; i < g.count; ++i) {
    if (i > first) text += ' ';
    text += g.words[i];
  }
  set_text(text.data(), text.size());
}

// Copies the buffer text, leading blanks skipped, into field, cut or padded with blanks to
// length. A null field only measures: the text's length when it has a non-blank character.
int32_t read_into(char* field, int32_t length) {
  const char* text = stored_text();
  size_t n = stored_length();
  size_t skip = 0;
  while (skip < n && is_blank(text[skip])) ++skip;
  if (!field) return skip < n ? static_cast<int32_t>(n) : 0;
  if (length <= 0) return 0;
  size_t copy = std::min(n - skip, static_cast<size_t>(length));
  std::memcpy(field, text + skip, copy);
  std::memset(field + copy, ' ', static_cast<size_t>(length) - copy);
  return length;
}

void store(const char* text, int32_t length) {
  set_text(text, length < 0 ? 0 : static_cast<size_t>(length));
  g.control->write_state = 1;
  g.unread = 1;
  if (g.mode == 1) g.mode = 2;
}

// The words of the buffer text: from a non-blank to the next blank, a double quote opening a
// quoted part whose closing quote ends the word; the quotes stay part of the word.
template <class Visit>
int32_t buffer_words(Visit visit) {
  const char* t = stored_text();
  size_t n = stored_length();
  int32_t words = 0;
  size_t i = 0;
  while (i < n) {
    while (i < n && is_blank(t[i])) ++i;
    if (i >= n) break;
    size_t start = i;
    while (i < n && !is_blank(t[i])) {
      if (t[i] == '"') {
        ++i;
        while (i < n && t[i] != '"') ++i;
        if (i < n) ++i;  // the closing quote ends the word
        break;
      }
      ++i;
    }
    ++words;
    if (visit(words, t + start, i - start)) break;
  }
  return words;
}

int32_t argument_count() {
  switch (g.mode) {
    case 0: return g.count;
    case 1: return g.count > 0 ? g.count - 1 : 0;
    case 2: return buffer_words([](int32_t, const char*, size_t) { return false; });
    default: return 0;
  }
}

// Argument i into field (cut or padded to length); false when there is none.
bool argument(int32_t i, char* field, int32_t length) {
  const char* text = nullptr;
  size_t n = 0;
  if (g.mode == 2 && i > 0) {
    buffer_words([&](int32_t w, const char* s, size_t len) {
      if (w != i) return false;
      text = s;
      n = len;
      return true;
    });
  } else if (i >= 0 && i < g.count && i <= kMaxArguments) {
    text = g.words[i];
    while (is_blank(*text)) ++text;
    n = std::strlen(text);
  }
  if (!text) return false;
  if (length > 0) {
    size_t copy = std::min(n, static_cast<size_t>(length));
    std::memcpy(field, text, copy);
    std::memset(field + copy, ' ', static_cast<size_t>(length) - copy);
  }
  return true;
}

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

void make_record() {
  MainParamRecord& r = g.record;
  r.head.count = rt_config_block.command_line_linkage ? 1 : 0;
  r.head.flags = (r.head.flags & 0xFFFE) | 0x100001;
  r.head.args[0].size = static_cast<uint32_t>(stored_length() + 2);
  r.head.args[0].flags = kArgKind;
  r.buffer = g.control->buffer;
  g.record_made = true;
}

// Runs the program under the run-unit base as the run unit's main program; ends the run unit with
// its result.
[[noreturn]] void run_under_base(int32_t (*first)(ThreadContext*)) {
  cobexit(xe_park_base([&] {
    ThreadContext* ctx = rt_thread_context();
    xe_call_state(ctx)->rt_called = 0;
    return xe_run_unit_base(ctx, nullptr, [&] { return first(ctx); });
  }));
}

const void* g_main_program = nullptr;
char g_launched[kNameMax + 1];

// --- Server run units ------------------------------------------------------------------------

enum : uint16_t {
  kTagUnitText = 407,    // the words of a run unit's command text longer than 256 bytes
  kTagUnitVector = 408,  // its word vector (and the words of a shorter text)
  kTagUnitSaved = 409,   // the process's command-line state while a run unit has its own
};

// What a server run unit's start took away, given back at its end, and what it made for itself.
struct SavedCommandLine {
  MainParamRecord record;
  bool record_made;
  BufferControl* control;
  uint32_t unread;
  uint8_t mode;
  const char* program_name;
  char** vector;
  char** words;
  int32_t count;
  const CallDescriptor* call_descriptor;
  uint32_t arg_number;
  uint8_t arg_number_set;
  char** unit_vector;  // the run unit's own vector (its words follow it, or lie in unit_text)
  char* unit_text;
};

// What a server run unit saves of the process's command line, and puts back at its end: the
// same fields in the process's state and in the saved record.
template <class To, class From>
void copy_command_line(To* to, const From* from) {
  to->record = from->record;
  to->record_made = from->record_made;
  to->control = from->control;
  to->unread = from->unread;
  to->mode = from->mode;
  to->program_name = from->program_name;
  to->vector = from->vector;
  to->words = from->words;
  to->count = from->count;
}
// The same for the thread's call state: the command line's descriptor and argument number.
template <class To, class From>
void copy_call_words(To* to, const From* from) {
  to->call_descriptor = from->call_descriptor;
  to->arg_number = from->arg_number;
  to->arg_number_set = from->arg_number_set;
}

// Splits a run unit's command text into words after word 0, the program name: words end at a
// blank or tab outside double quotes; a quote toggles quoting and is dropped, and two quotes
// inside quotes give one. The vector (tag 408) holds the pointers and, for a text of up to 256
// bytes, the words too; a longer text's words go to a block of their own (tag 407).
char** split_unit_command(const char* program, const char* command, int32_t* count, char** text) {
  std::vector<std::string> words{program ? program : ""};
  const char* p = command;
  for (;;) {
    while (is_blank(*p)) ++p;
    if (!*p) break;
    std::string w;
    bool quoting = false;
    for (; *p && (quoting || !is_blank(*p)); ++p) {
      if (*p != '"') {
        w += *p;
      } else if (quoting && p[1] == '"') {
        w += '"';
        ++p;
      } else {
        quoting = !quoting;
      }
    }
    words.push_back(std::move(w));
  }
  size_t bytes = 0;
  for (const std::string& w : words) bytes += w.size() + 1;
  const bool apart = std::strlen(command) > 256;
  const size_t pointers = (words.size() + 1) * sizeof(char*);
  auto* vector = static_cast<char**>(
      mm_alloc(pointers + (apart ? 0 : bytes), nullptr, nullptr, 1, kTagUnitVector));
  if (!vector) no_memory();
  char* out = reinterpret_cast<char*>(vector) + pointers;
  *text = nullptr;
  if (apart) {
    out = *text = static_cast<char*>(mm_alloc(bytes, nullptr, nullptr, 0, kTagUnitText));
    if (!out) {
      mm_free(vector, nullptr, 0);
      no_memory();
    }
  }
  for (size_t i = 0; i < words.size(); ++i) {
    vector[i] = out;
    std::memcpy(out, words[i].c_str(), words[i].size() + 1);
    out += words[i].size() + 1;
  }
  vector[words.size()] = nullptr;
  *count = static_cast<int32_t>(words.size());
  return vector;
}

ThreadCallState* unit_call_state(ThreadContext* ctx) {
  if (!ctx && rt_thread_context_usable()) ctx = rt_thread_context();
  return ctx && xe_call_state_usable() ? xe_call_state(ctx) : nullptr;
}

// Run-unit start: once per block, the process's command line is put aside and the run unit gets
// its own: its command text split behind its program name, the buffer built from it and passed
// as the single parameter; or, when it gives a ready parameter list (or no command text), that
// list as the call's arguments and its words as the word vector.
int cmdline_unit_start(ThreadContext* ctx, void* argument) {
  auto* block = static_cast<SvRunUnitBlock*>(argument);
  if (!block || (block->flags & (kSvBlockKeepSubsystems | kSvBlockCommandSaved))) return 0;
  auto* saved = static_cast<SavedCommandLine*>(
      mm_alloc(sizeof(SavedCommandLine), nullptr, nullptr, 1, kTagUnitSaved));
  if (!saved) no_memory();
  ThreadCallState* cs = unit_call_state(ctx);
  CmdLock lock;
  copy_command_line(saved, &g);
  if (cs) {
    copy_call_words(saved, cs);
    cs->arg_number = 0;
    cs->arg_number_set = 0;
  }
  g.record = MainParamRecord{};
  g.record_made = false;
  g.control = nullptr;
  g.unread = 1;
  g.mode = 1;
  g.vector = g.words = nullptr;
  g.count = 0;
  block->buffers[kSvBufferCommand] = saved;
  block->flags |= kSvBlockCommandSaved;

  const char* program = block->program_name;
  if (block->command && !block->parameters) {
    saved->unit_vector = split_unit_command(program, block->command, &g.count, &saved->unit_text);
    g.words = saved->unit_vector;
    build(1);
    make_record();
    g.record.head.count = 1;  // the run unit's program always receives its buffer
    if (cs) cs->call_descriptor = &g.record.head;
  } else {
    if (block->parameter_words) {
      g.words = block->parameter_words;
      while (g.words[g.count]) ++g.count;
    }
    if (cs) cs->call_descriptor = block->parameters;
  }
  g.program_name = program;
  return 0;
}

// Run-unit end: what the run unit built goes, and the process's command line comes back.
int cmdline_unit_end(ThreadContext* ctx, void* argument) {
  auto* block = static_cast<SvRunUnitBlock*>(argument);
  if (!block || (block->flags & kSvBlockKeepSubsystems) || !(block->flags & kSvBlockCommandSaved)) {
    return 0;
  }
  auto* saved = static_cast<SavedCommandLine*>(block->buffers[kSvBufferCommand]);
  ThreadCallState* cs = unit_call_state(ctx);
  CmdLock lock;
  if (g.control) {
    mm_free(g.control->buffer, nullptr, 0);
    mm_free(g.control, nullptr, 0);
  }
  copy_command_line(&g, saved);
  if (cs) copy_call_words(cs, saved);
  mm_free(saved->unit_vector, nullptr, 0);
  mm_free(saved->unit_text, nullptr, 0);
  mm_free(saved, nullptr, 0);
  block->buffers[kSvBufferCommand] = nullptr;
  block->flags &= ~kSvBlockCommandSaved;
  return 0;
}

int cmdline_event_proc(ThreadContext*, void*) {
  sv_event_register(cmdline_unit_start, 2, 120, 20);
  sv_event_register(cmdline_unit_end, 3, 400, 21);
  return 0;
}

}  // namespace

void rt_cmdline_event_hook() { sv_event_register(cmdline_event_proc, 0, 0, 22); }

bool rt_cmdline_compose(const char* const* words, size_t count, char** out, size_t* length) {
  std::string line;
  size_t text = 0;  // the buffer text: words after the first, blank-separated
  for (size_t i = 0; i < count; ++i) {
    std::string w = words[i];
    // Quoted when it holds a blank or is empty, so that the split finds it again.
    if (w.empty() || w.find_first_of(" \t") != std::string::npos) w = "\"" + w + "\"";
    if (i > 0) {
      line += ' ';
      text += (i > 1 ? 1 : 0) + w.size();
    }
    line += w;
  }
  if (text > kCmdlineMax) return false;
  auto* copy = static_cast<char*>(mm_alloc(line.size() + 2, nullptr, nullptr, 1, kTagCopy));
  if (!copy) no_memory();
  std::memcpy(copy, line.data(), line.size());
  *out = copy;
  *length = line.size();
  return true;
}

void rt_cmdline_init() {
  if (g.copy) return;
  std::string raw = plat_process_arguments();
  std::vector<const char*> words;
  for (size_t i = 0; i < raw.size(); i += std::strlen(raw.c_str() + i) + 1) words.push_back(raw.c_str() + i);
  size_t length = 0;
  // Any process may load the library: a command line it cannot take is refused only when a
  // program uses it.
  if (!rt_cmdline_compose(words.data(), words.size(), &g.copy, &length)) {
    g.too_long = true;
    g.copy = nullptr;
  }
  if (!g.copy) {
    g.copy = static_cast<char*>(mm_alloc(2, nullptr, nullptr, 1, kTagCopy));
    if (!g.copy) no_memory();
  }
  // Cut into words in place; the second word in parentheses is a switch string.
  std::vector<char*> found;
  bool switch_seen = false;
  char* p = g.copy;
  for (;;) {
    while (is_blank(*p)) ++p;
    if (!*p) break;
    if (found.size() == 1 && *p == '(' && !switch_seen) {
      if (char* close = std::strchr(p, ')')) {
        *close = '\0';
        rt_switch_queue(p + 1);
        switch_seen = true;
        p = close + 1;
        continue;
      }
      g.switch_error = true;  // the word stays an ordinary argument
    }
    char* start = p;
    bool quoting = false;
    while (*p && (quoting || !is_blank(*p))) {
      if (*p == '"') quoting = !quoting;
      ++p;
    }
    if (*p) *p++ = '\0';
    found.push_back(start);
  }
  g.vector = static_cast<char**>(
      mm_alloc((found.size() + 1) * sizeof(char*), nullptr, nullptr, 1, kTagVector));
  if (!g.vector) no_memory();
  g.words = g.vector;
  std::copy(found.begin(), found.end(), g.words);
  g.count = static_cast<int32_t>(found.size());
  g.program_name = g.count ? g.words[0] : nullptr;
  build(1);
}

void rt_cmdline_monitor_init() { rt_monitor_create(&g.monitor, 2); }

void rt_cmdline_tidy_words(ThreadContext*) {
  mm_free(g.vector, nullptr, 0);
  mm_free(g.copy, nullptr, 0);
  g.vector = g.words = nullptr;
  g.copy = nullptr;
  g.count = 0;
  g.program_name = nullptr;
  g.too_long = g.switch_error = false;
}

void rt_cmdline_tidy_buffer(ThreadContext*) {
  if (g.control) {
    mm_free(g.control->buffer, nullptr, 0);
    mm_free(g.control, nullptr, 0);
    g.control = nullptr;
  }
  g.record_made = false;
  g.unread = 1;
  g.mode = 1;
  mm_free(g.app_name, nullptr, 0);
  g.app_name = nullptr;
}

void rt_cmdline_tidy_monitor(ThreadContext*) { rt_monitor_destroy(&g.monitor, kMonNoError); }

unsigned char* rt_cmdline_ensure() {
  if (_zKinit.load(std::memory_order_acquire) != kInitAll) rt_process_init(kInitAll);
  if (g.too_long) {
    std::fprintf(stderr,
                 "The command line is too long: its arguments take more than %zu bytes.\n",
                 kCmdlineMax);
    std::fflush(stderr);
    std::_Exit(255);
  }
  if (g.switch_error) {
    g.switch_error = false;
    zKt_execerr(155);
  }
  unsigned char* buffer;
  {
    CmdLock lock;
    build(1);
    if (!g.record_made) make_record();
    if (rt_config_block.arguments_are_initial) g.mode = 0;
    buffer = g.control->buffer;
  }
  if (void (*once)() = g.one_shot) {
    g.one_shot = nullptr;
    once();
  }
  return buffer;
}

void rt_cmdline_one_shot(void (*procedure)()) { g.one_shot = procedure; }

int32_t rt_cmds_flag_select(int32_t value) {
  return rt_config_block.command_line_linkage ? value : 0;
}

unsigned char* cobcommandline(int32_t flags, int32_t* count, char*** vector, void*, char** program) {
  rt_cmdline_ensure();
  CmdLock lock;
  if (count) *count = g.count;
  if (vector) *vector = g.words;
  // Drop the program name: the program to run becomes word 0 and the arguments follow it.
  if ((flags & 1) && g.count > 0) {
    g.words += 1;
    g.count -= 1;
    g.program_name = g.count ? g.words[0] : nullptr;
    if (g.count > 0) {
      const char* first = g.words[0];
      while (is_blank(*first)) ++first;
      g.shifted_name[0] = '\0';
      gp_cobol_to_cname(first, static_cast<int>(std::strlen(first)), g.shifted_name,
                        sizeof g.shifted_name, 0);
      if (program) *program = g.shifted_name;
    }
    build(1);
  }
  if (rt_config_block.arguments_are_initial) g.mode = 0;
  return g.control->buffer;
}

int32_t zK_rt_cmdline_read(char* field, int32_t length) {
  CmdLock lock;
  reserve(3);
  return read_into(field, length);
}

int32_t rt_cmdline_read_changed(char* field, int32_t length, int32_t mode) {
  CmdLock lock;
  reserve(3);
  if (!g.unread) return -1;
  if (mode == 2 && read_into(nullptr, 0) == 0) return -1;
  g.unread = 0;
  if (g.control->write_state == 1) g.control->write_state = 2;
  return read_into(field, length);
}

int32_t rt_cmdline_read_clear(char* field, int32_t length) {
  CmdLock lock;
  reserve(3);
  int32_t n = read_into(field, length);
  set_text("", 0);
  g.unread = 0;
  return n;
}

int32_t rt_cmdline_write(const char* text, int32_t length) {
  CmdLock lock;
  if (!g.write_disabled) store(text, length);
  return length;
}

int32_t rt_cmdline_write_mark(const char* text, int32_t length) {
  CmdLock lock;
  store(text, length);
  g.unread = 1;
  return length;
}

void rt_cmdline_clear() {
  CmdLock lock;
  reserve(3);
  g.control->buffer[0] = g.control->buffer[1] = 0;
  g.control->buffer[2] = '\0';
}

void rt_cmdline_write_disable(bool disabled) {
  CmdLock lock;
  g.write_disabled = disabled;
}

void zK_get_num_arg(unsigned char* field) {
  int32_t n;
  {
    CmdLock lock;
    n = argument_count();
  }
  for (int i = 0; i < 4; ++i) field[i] = static_cast<unsigned char>(static_cast<uint32_t>(n) >> (24 - 8 * i));
  ThreadContext* ctx = rt_thread_context();
  xe_exception_flag_clear(ctx);
  if (n > kMaxArguments) xe_exception_flag_raise(ctx);
}

int32_t rt_cmdline_arg_count_digits(char* field, int32_t length, int32_t* status) {
  int32_t n;
  {
    CmdLock lock;
    n = argument_count();
  }
  // Right-aligned decimal digits, zeros in front; the answer is the number of digits.
  uint32_t v = static_cast<uint32_t>(n);
  for (int32_t i = length - 1; i >= 0; --i) {
    field[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  if (status) *status = n > kMaxArguments ? 128 : 0;
  return v == 0 ? length : -1;
}

void zK_get_arg_val(ArgValueBlock* block) {
  CmdLock lock;
  int32_t index = static_cast<int32_t>(be32(block->index));
  int32_t length = static_cast<int32_t>(be32(block->length));
  block->status = argument(index, block->field, length) ? 0 : 128;
}

const char* rt_program_dir() {
  if (!g.program_dir_done.load(std::memory_order_acquire)) {
    CmdLock lock;
    if (!g.program_dir_done.load(std::memory_order_relaxed)) {
      const char* name = g.program_name ? g.program_name : (g.count ? g.words[0] : "");
      const char* slash = nullptr;
      for (const char* p = name; *p; ++p) {
        if (*p == '/' || *p == '\\') slash = p;
      }
      size_t n = slash ? std::min(static_cast<size_t>(slash - name), kNameMax) : 0;
      std::memcpy(g.program_dir, name, n);
      g.program_dir[n] = '\0';
      g.program_dir_done.store(true, std::memory_order_release);
    }
  }
  return g.program_dir;
}

int32_t rt_app_name_set(const char* name, const char** copy) {
  size_t n = std::strlen(name);
  auto* c = static_cast<char*>(mm_alloc(n + 1, nullptr, nullptr, 0, kTagAppName));
  if (!c) no_memory();
  std::memcpy(c, name, n + 1);
  CmdLock lock;
  mm_free(g.app_name, nullptr, 0);
  g.app_name = c;
  if (copy) *copy = c;
  return static_cast<int32_t>(n);
}

// --- The main entries --------------------------------------------------------------------------

void _zKgmain(const void* program) { _zKgmain2(program, nullptr, 0); }

void _zKgmain2(const void* program, const void* config, size_t config_length) {
  if (_zKinit.load(std::memory_order_acquire) != kInitAll) rt_process_init(kInitAll);
  ThreadContext* ctx = rt_thread_context();
  xe_call_state(ctx);
  if (config) {
    cf_apply_buffer(config, config_length);
    rt_switch_apply(kSwitchNumeric);
  } else {
    cf_read_gcf(nullptr);
    rt_switch_apply(kSwitchNumeric | kSwitchLetters);
  }
  rt_cmdline_ensure();
  g_main_program = program;
  run_under_base([](ThreadContext* c) {
    MainParamRecord& r = g.record;
    r.buffer = g.control->buffer;
    r.head.args[0].size = static_cast<uint32_t>(stored_length() + 2);
    void* argv[] = {r.buffer};
    xe_call_state(c)->call_descriptor = &r.head;
    // A fault while the body runs writes the crash report.
    ow_crash_main_body(c, 1);
    int32_t rc = xe_call_c_entry(g_main_program, r.head.count, argv, &r.head, nullptr);
    ow_crash_main_body(c, 0);
    return rc;
  });
}

void rt_trigger_main(const RtMainArgs*) {
  int32_t count = 0;
  char* name = nullptr;
  cobcommandline(1, &count, nullptr, nullptr, &name);
  if (count < 2 || !name) zKt_rt_print_version();
  std::snprintf(g_launched, sizeof g_launched, "%s", name);
  run_under_base([](ThreadContext* c) {
    void* argv[] = {g.control->buffer};
    return xe_call_by_name(c, g_launched, 1, argv);
  });
}
