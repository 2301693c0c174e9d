// cobconm: the console module. Its entry zK_termi receives a terminal record, stores the module's
// operations table in it and keeps the module's state for the record behind the record's console
// data word. The back end is the terminal (conterm.h) unless ZK_CONSOLE=headless names the
// headless one, kept here for the tests: each record has an in-memory screen, keys come from a queue the tests fill, and every call is logged with
// its slot and arguments (in memory, and appended to the file ZK_CONSOLE_LOG names, one line per
// call: the slot, then the arguments in decimal; zK_termi is slot -1).
//
// Links nothing of the run time. The test entries are in testing/conmtest.h. State is guarded by
// one mutex, except the file log written by slot 41, which only appends with write(2).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "cobterm.h"
#include "conterm.h"

#define CONM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Screen {
  uint32_t lines = 0;
  uint32_t columns = 0;
  std::vector<uint8_t> characters;
  std::vector<uint32_t> attributes;
};

struct Call {
  int32_t slot;
  std::vector<intptr_t> args;
};

struct State {
  std::mutex lock;
  uint32_t lines = 25, columns = 80, colours = 16;
  std::deque<int32_t> keys;
  std::map<int32_t, int32_t> answers;
  std::vector<Call> log;
  std::vector<std::unique_ptr<Screen>> screens;
  int termi_calls = 0;
};

// Made on first use and freed when the module is unloaded: the run time calls the module only
// while it is loaded.
State* g_state = nullptr;
State& st() {
  static std::once_flag once;
  std::call_once(once, [] { g_state = new State; });
  return *g_state;
}
__attribute__((destructor)) void free_state() {
  delete g_state;
  g_state = nullptr;
}

int log_fd() {
  static int fd = [] {
    const char* path = std::getenv("ZK_CONSOLE_LOG");
    return path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
  }();
  return fd;
}

void file_log(int32_t slot, std::initializer_list<intptr_t> args) {
  int fd = log_fd();
  if (fd < 0) return;
  char line[256];
  int n = std::snprintf(line, sizeof line, "%d", slot);
  for (intptr_t a : args) n += std::snprintf(line + n, sizeof line - n, " %ld", static_cast<long>(a));
  line[n++] = '\n';
  [[maybe_unused]] ssize_t w = write(fd, line, static_cast<size_t>(n));
}

void record_call(int32_t slot, std::initializer_list<intptr_t> args) {
  {
    std::lock_guard<std::mutex> hold(st().lock);
    st().log.push_back(Call{slot, args});
  }
  file_log(slot, args);
}

int32_t answer(int32_t slot) {
  std::lock_guard<std::mutex> hold(st().lock);
  auto it = st().answers.find(slot);
  return it == st().answers.end() ? 0 : it->second;
}

intptr_t iv(const void* p) { return reinterpret_cast<intptr_t>(p); }

Screen* screen_of(ThreadContext* ctx) {
  TerminalRecord* record = cob_screen_record(ctx);
  return record ? static_cast<Screen*>(record->console_data) : nullptr;
}

// The 16-colour palette.
constexpr uint16_t kPalette[16][3] = {
    {0, 0, 0},       {0, 0, 128},     {0, 128, 0},     {0, 128, 128}, {128, 0, 0},     {128, 0, 128},
    {128, 128, 0},   {192, 192, 192}, {128, 128, 128}, {0, 0, 255},   {0, 255, 0},     {0, 255, 255},
    {255, 0, 0},     {255, 0, 255},   {255, 255, 0},   {255, 255, 255}};
constexpr uint8_t kLineDraw[512] = {};

const uint8_t* line_draw() {
  record_call(0, {});
  return kLineDraw;
}
const uint8_t* line_pairs() {
  record_call(1, {});
  return kLineDraw;
}
const uint8_t* graphics() {
  record_call(2, {});
  return kLineDraw;
}
const uint8_t* graphics2() {
  record_call(3, {});
  return kLineDraw;
}
const void* draw_chars(int32_t* count) {
  record_call(4, {iv(count)});
  if (count) *count = 0;
  return kLineDraw;
}

int32_t open_console(ThreadContext* ctx, uint32_t* size) {
  TerminalRecord* record = cob_screen_record(ctx);
  auto* screen = static_cast<Screen*>(record->console_data);
  uint32_t colours;
  {
    std::lock_guard<std::mutex> hold(st().lock);
    screen->lines = st().lines;
    screen->columns = st().columns;
    colours = st().colours;
  }
  screen->characters.assign(size_t{screen->lines} * screen->columns, ' ');
  screen->attributes.assign(size_t{screen->lines} * screen->columns, 0);
  conm::fill_record(record, screen->lines, screen->columns, colours);
  size[0] = screen->columns;
  size[1] = screen->lines;
  record_call(5, {static_cast<intptr_t>(screen->columns), static_cast<intptr_t>(screen->lines)});
  return 0;
}

void close_console(ThreadContext*) { record_call(6, {}); }
void resume(ThreadContext*) { record_call(7, {}); }
void suspend(ThreadContext*) { record_call(8, {}); }

void show(ThreadContext* ctx, int32_t first, int32_t count, const uint8_t* characters, const uint32_t* attributes,
          int32_t column, int32_t row, int32_t mode) {
  record_call(9, {first, count, column, row, mode});
  Screen* screen = screen_of(ctx);
  if (!screen || !characters || !attributes || first < 0) return;
  for (int32_t i = 0; i < count; ++i) {
    size_t n = static_cast<size_t>(first) + static_cast<size_t>(i);
    if (n >= screen->characters.size()) break;
    screen->characters[n] = characters[n];
    screen->attributes[n] = attributes[n];
  }
}

// Moves lines top..bottom by count (up when positive) and blanks the lines left behind.
void shift(Screen* screen, int32_t top, int32_t bottom, int32_t count) {
  if (!screen || top < 0 || bottom < top || static_cast<uint32_t>(bottom) >= screen->lines) return;
  const int32_t w = static_cast<int32_t>(screen->columns);
  std::vector<uint8_t> c(screen->characters);
  std::vector<uint32_t> a(screen->attributes);
  for (int32_t line = top; line <= bottom; ++line) {
    int32_t from = line + count;
    for (int32_t x = 0; x < w; ++x) {
      size_t to = static_cast<size_t>(line * w + x);
      bool inside = from >= top && from <= bottom;
      screen->characters[to] = inside ? c[static_cast<size_t>(from * w + x)] : ' ';
      screen->attributes[to] = inside ? a[static_cast<size_t>(from * w + x)] : 0;
    }
  }
}

int32_t scroll_up(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count) {
  record_call(10, {top, bottom, count});
  shift(screen_of(ctx), top, bottom, count);
  return answer(10);
}
int32_t scroll_down(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count) {
  record_call(11, {top, bottom, count});
  shift(screen_of(ctx), top, bottom, -count);
  return answer(11);
}
void beep(ThreadContext*) { record_call(12, {}); }
void op13(ThreadContext*, void* block) { record_call(13, {iv(block)}); }
void op14(ThreadContext*, void* block) { record_call(14, {iv(block)}); }
void op15(ThreadContext*, void* block) { record_call(15, {iv(block)}); }
void adis(ThreadContext*, int32_t word) { record_call(16, {word}); }
void op17(ThreadContext*) { record_call(17, {}); }
void op18(ThreadContext*) { record_call(18, {}); }
void op19(ThreadContext*) { record_call(19, {}); }

int32_t read_key(ThreadContext*, int32_t timeout) {
  record_call(20, {timeout});
  std::lock_guard<std::mutex> hold(st().lock);
  if (st().keys.empty()) return -1;
  int32_t key = st().keys.front();
  st().keys.pop_front();
  return key;
}

void kbd_state(ThreadContext*, uint16_t* state) {
  record_call(21, {iv(state)});
  if (state) *state = 0;
}

int32_t colour_count(int32_t* count) {
  record_call(22, {iv(count)});
  std::lock_guard<std::mutex> hold(st().lock);
  if (count) *count = static_cast<int32_t>(st().colours);
  return 0;
}

int32_t colour_value(int32_t colour, uint16_t* rgb) {
  record_call(23, {colour, iv(rgb)});
  if (!rgb || colour < 0 || colour > 15) return 0;
  bool two;
  {
    std::lock_guard<std::mutex> hold(st().lock);
    two = st().colours == 2;
  }
  // A two-colour console shows black and white.
  std::memcpy(rgb, kPalette[two && colour == 1 ? 15 : colour], sizeof kPalette[colour]);
  return 0;
}

int32_t key_translate(ThreadContext*, int32_t key) {
  record_call(25, {key});
  return key & 0xFF;
}
int32_t kbd_table(ThreadContext*) {
  record_call(26, {});
  return 0;
}

void cells(ThreadContext* ctx, int32_t first, int32_t count, uint8_t* characters, uint32_t* attributes,
           int32_t mode) {
  record_call(27, {first, count, mode});
  Screen* screen = screen_of(ctx);
  for (int32_t i = 0; i < count; ++i) {
    size_t n = static_cast<size_t>(first) + static_cast<size_t>(i);
    bool on = screen && first >= 0 && n < screen->characters.size();
    if ((mode & 1) && characters) characters[i] = on ? screen->characters[n] : ' ';
    if ((mode & 2) && attributes) attributes[i] = on ? screen->attributes[n] : 0;
  }
}

// The mouse slots answer the value a test set for each.
template <int Slot>
intptr_t mouse(void* a, void* b, void* c, void* d) {
  record_call(Slot, {iv(a), iv(b), iv(c), iv(d)});
  return answer(Slot);
}

// Restores the device at once; may run in a signal handler or on the way out of the process:
// only the file log is written.
void restore_now(void* parameter) { file_log(41, {iv(parameter)}); }
intptr_t op42(void* parameter) {
  record_call(42, {iv(parameter)});
  return 0;
}

int32_t get_flags(void* p1) {
  record_call(43, {iv(p1)});
  return answer(43);
}
int32_t get_title(void* p1, void* p2) {
  record_call(44, {iv(p1), iv(p2)});
  return answer(44);
}
int32_t msg_box(void* p1, void* p2, void* p3, void* p4) {
  record_call(45, {iv(p1), iv(p2), iv(p3), iv(p4)});
  return answer(45);
}
int32_t set_flags(void* p1, void* p2) {
  record_call(46, {iv(p1), iv(p2)});
  return answer(46);
}
int32_t set_focus() {
  record_call(47, {});
  return answer(47);
}
int32_t set_title(void* p1) {
  record_call(48, {iv(p1)});
  return answer(48);
}
int32_t show_window(void* p1) {
  record_call(49, {iv(p1)});
  return answer(49);
}
int32_t vio_get_mode(void* p1, void* p2) {
  record_call(50, {iv(p1), iv(p2)});
  return answer(50);
}
int32_t vio_set_mode(void* p1, void* p2) {
  record_call(51, {iv(p1), iv(p2)});
  return answer(51);
}

const ConsoleDeviceOps kHeadless{
    line_draw,   line_pairs, graphics, graphics2, draw_chars,    open_console, close_console,
    resume,      suspend,    show,     scroll_up, scroll_down,   beep,         op13,
    op14,        op15,       adis,     op17,      op18,          op19,         read_key,
    kbd_state,   colour_count, colour_value, nullptr, key_translate, kbd_table, cells,
    {mouse<28>, mouse<29>, mouse<30>, mouse<31>, mouse<32>, mouse<33>, mouse<34>, mouse<35>, mouse<36>,
     mouse<37>, mouse<38>, mouse<39>, mouse<40>},
    restore_now, op42, get_flags, get_title, msg_box, set_flags, set_focus, set_title, show_window,
    vio_get_mode, vio_set_mode};

}  // namespace

// The entry: the record gets the table and a screen of its own.
CONM_EXPORT void zK_termi(TerminalRecord* record) {
  const char* kind = std::getenv("ZK_CONSOLE");
  if (!kind || std::strcmp(kind, "headless") != 0) {
    conm::conterm_attach(record);
    return;
  }
  auto screen = std::make_unique<Screen>();
  record->console_data = screen.get();
  record->console = &kHeadless;
  {
    std::lock_guard<std::mutex> hold(st().lock);
    st().screens.push_back(std::move(screen));
    ++st().termi_calls;
  }
  record_call(-1, {});
}

// ---- Test entries (testing/conmtest.h) ----

CONM_EXPORT void conm_test_reset() {
  std::lock_guard<std::mutex> hold(st().lock);
  st().lines = 25;
  st().columns = 80;
  st().colours = 16;
  st().keys.clear();
  st().answers.clear();
  st().log.clear();
  st().termi_calls = 0;
}

CONM_EXPORT void conm_test_set_size(uint32_t lines, uint32_t columns) {
  std::lock_guard<std::mutex> hold(st().lock);
  st().lines = lines;
  st().columns = columns;
}

CONM_EXPORT void conm_test_set_colours(uint32_t colours) {
  std::lock_guard<std::mutex> hold(st().lock);
  st().colours = colours;
}

CONM_EXPORT void conm_test_push_key(int32_t word) {
  std::lock_guard<std::mutex> hold(st().lock);
  st().keys.push_back(word);
}

CONM_EXPORT void conm_test_set_answer(int32_t slot, int32_t value) {
  std::lock_guard<std::mutex> hold(st().lock);
  st().answers[slot] = value;
}

CONM_EXPORT int conm_test_cell(const TerminalRecord* record, uint32_t n, uint8_t* character, uint32_t* attribute) {
  auto* screen = static_cast<const Screen*>(record->console_data);
  if (!screen || n >= screen->characters.size()) return 0;
  *character = screen->characters[n];
  *attribute = screen->attributes[n];
  return 1;
}

CONM_EXPORT int conm_test_log_size() {
  std::lock_guard<std::mutex> hold(st().lock);
  return static_cast<int>(st().log.size());
}

// Entry i of the call log: its slot, and up to 8 arguments; answers the argument count.
CONM_EXPORT int conm_test_log_entry(int i, int32_t* slot, intptr_t* args) {
  std::lock_guard<std::mutex> hold(st().lock);
  if (i < 0 || static_cast<size_t>(i) >= st().log.size()) return -1;
  const Call& c = st().log[static_cast<size_t>(i)];
  *slot = c.slot;
  size_t n = c.args.size() < 8 ? c.args.size() : 8;
  for (size_t k = 0; k < n; ++k) args[k] = c.args[k];
  return static_cast<int>(n);
}

CONM_EXPORT int conm_test_termi_calls() {
  std::lock_guard<std::mutex> hold(st().lock);
  return st().termi_calls;
}
